// Feeds arbitrary bytes to the recovery journal's reader and replays what
// it reads onto a small table (journalinput.h): the reader must refuse with
// a message or read, the replay refuse without changing the table or put
// back what the journal says, never crash, hang or allocate without bound.
#include "journalinput.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const kelvora::JournalInputResult result = kelvora::replayJournalInput(bytes);
    if (result.outcome == kelvora::JournalOutcome::Broken) {
        std::fprintf(stderr, "journal_fuzz: %s\n", qPrintable(result.why));
        __builtin_trap();
    }
    return 0;
}
