// The exchange fuzzer's starting inputs and the inputs it kept, read back as
// the fuzzer reads them (exchangeinput.h). Starting inputs are well formed:
// they load and round trip. Kept inputs must fail with a message or load
// and round trip.
#include "exchangeinput.h"
#include "failure.h"
#include "pointtable.h"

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
    QDirIterator it(QStringLiteral(KELVORA_TEST_DATA_DIR "/exchange/") + QLatin1String(kind),
                    QDir::Files);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly))
            inputs.push_back({file.fileName(), file.readAll()});
    }
    return inputs;
}

ExchangeInput inputOf(const QByteArray& bytes)
{
    return exchangeInput(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                         std::size_t(bytes.size()));
}

TEST(ExchangeFuzzInputs, StartingInputsLoadAndRoundTrip)
{
    const auto inputs = inputsUnder("seeds");
    ASSERT_FALSE(inputs.empty());
    for (const Input& seed : inputs) {
        SCOPED_TRACE(seed.path.toStdString());
        const ExchangeInput input = inputOf(seed.bytes);
        PointTable table(QStringLiteral("IMPBase"));
        try {
            EXPECT_GT(readExchangeInput(input, input.file, table, input.delimiter).records, 0);
        } catch (const Failure& failure) {
            ADD_FAILURE() << failure.what();
            continue;
        }
        EXPECT_TRUE(roundTrips(table, input));
    }
}

TEST(ExchangeFuzzInputs, KeptInputsFailCleanlyOrLoadAndRoundTrip)
{
    for (const Input& kept : inputsUnder("fuzz")) {
        SCOPED_TRACE(kept.path.toStdString());
        if (kept.bytes.isEmpty())
            continue;
        const ExchangeInput input = inputOf(kept.bytes);
        QElapsedTimer clock;
        clock.start();
        PointTable table(QStringLiteral("IMPBase"));
        try {
            readExchangeInput(input, input.file, table, input.delimiter);
            EXPECT_TRUE(roundTrips(table, input));
        } catch (const Failure& failure) {
            EXPECT_FALSE(failure.message().isEmpty());
        }
        // Only against a freeze.
        EXPECT_LT(clock.elapsed(), 20000);
    }
}

} // namespace
} // namespace kelvora
