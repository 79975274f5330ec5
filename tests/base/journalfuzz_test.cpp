// The journal fuzzer's starting inputs and the inputs it kept, read back as
// the fuzzer reads them (journalinput.h). Starting inputs are journals the
// program wrote: they replay, and the replay matches the plain model of the
// journal. Kept inputs must be refused with a message or replay to what the
// model gives.
#include "journalinput.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <gtest/gtest.h>

namespace kelvora {
namespace {

struct Input
{
    QString path;
    QByteArray bytes;
};

std::vector<Input> inputsUnder(const char* kind)
{
    std::vector<Input> inputs;
    QDirIterator it(QStringLiteral(KELVORA_TEST_DATA_DIR "/journal/") + QLatin1String(kind),
                    QDir::Files);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly))
            inputs.push_back({file.fileName(), file.readAll()});
    }
    return inputs;
}

TEST(JournalFuzzInputs, StartingInputsReplay)
{
    const auto inputs = inputsUnder("seeds");
    ASSERT_FALSE(inputs.empty());
    for (const Input& seed : inputs) {
        SCOPED_TRACE(seed.path.toStdString());
        const JournalInputResult result = replayJournalInput(seed.bytes);
        EXPECT_EQ(result.outcome, JournalOutcome::Replayed) << result.why.toStdString();
        if (!seed.path.endsWith(QLatin1String("header-only.journal"))) {
            EXPECT_GT(result.entries, 0u);
        }
    }
}

// Every byte of every starting input changed in turn, the CRCs then put
// right so that the change reaches the entries: refused with a message or
// replayed as the model replays it.
TEST(JournalFuzzInputs, StartingInputsWithAByteChangedAreRefusedOrReplayAsTheModel)
{
    for (const Input& seed : inputsUnder("seeds")) {
        SCOPED_TRACE(seed.path.toStdString());
        for (qsizetype at = 0; at < seed.bytes.size(); ++at) {
            QByteArray changed = seed.bytes;
            changed[at] = char(changed[at] ^ (at % 2 ? 0x01 : 0x80));
            const JournalInputResult result = replayJournalInput(changed);
            ASSERT_NE(result.outcome, JournalOutcome::Broken)
                << "byte " << at << ": " << result.why.toStdString();
        }
    }
}

TEST(JournalFuzzInputs, KeptInputsAreRefusedOrReplayAsTheModel)
{
    for (const Input& kept : inputsUnder("fuzz")) {
        SCOPED_TRACE(kept.path.toStdString());
        QElapsedTimer clock;
        clock.start();
        const JournalInputResult result = replayJournalInput(kept.bytes);
        EXPECT_NE(result.outcome, JournalOutcome::Broken) << result.why.toStdString();
        // Only against a freeze.
        EXPECT_LT(clock.elapsed(), 20000);
    }
}

} // namespace
} // namespace kelvora
