/*
 * Tests the integer field used by the main window's Find, together with the two free functions it
 * rests on. spinNumber reads text as a signed decimal int or gives nothing. steppedSpinValue steps
 * a value that may be absent. The IntegerSpin tests show the field holding an optional value
 * across the whole int range. They also show entry() reporting bad text as 0, a lone sign being
 * erased on leaving, and stepping from 0 when the field is empty.
 */
#include "integerspin.h"

#include <QApplication>
#include <QFocusEvent>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <vector>

namespace kelvora {
namespace {

// These are the two ends of int, which parsing and stepping must reach but not pass.
constexpr int lowest = std::numeric_limits<int>::min();
constexpr int highest = std::numeric_limits<int>::max();

TEST(SpinNumber, ReadsSignedDecimalIntegersOnly)
{
    // An empty `number` means the text must be refused.
    const struct
    {
        const char* text;
        std::optional<int> number;
    } cases[] = {{"", {}},
                 {"  ", {}},
                 {"-", {}},
                 {"+", {}},
                 {"17", 17},
                 {"-5", -5},
                 {"+5", 5},
                 {" 42 ", 42},
                 {"2147483647", highest},
                 {"-2147483648", lowest},
                 {"2147483648", {}},
                 {"1x", {}},
                 {"0x10", {}},
                 {"1.5", {}}};
    // Worked cases: "2147483648" is one past the top and is refused rather than wrapped; " 42 "
    // shows that outer blanks are skipped, and "0x10" and "1.5" show that only plain decimal
    // digits count.
    for (const auto& c : cases) {
        // The trace names the failing text, since one loop holds every case.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(spinNumber(QString::fromLatin1(c.text)), c.number);
    }
}

TEST(SteppedSpinValue, StartsFromZeroAndStaysInThe32BitRange)
{
    // An absent value steps from 0, so +1 gives 1 and -1 gives -1.
    EXPECT_EQ(steppedSpinValue(std::nullopt, 1), 1);
    EXPECT_EQ(steppedSpinValue(std::nullopt, -1), -1);
    EXPECT_EQ(steppedSpinValue(7, 10), 17);
    // Stepping clamps at the ends instead of overflowing: highest + 1 stays highest and lowest -
    // 10 stays lowest.
    EXPECT_EQ(steppedSpinValue(highest, 1), highest);
    EXPECT_EQ(steppedSpinValue(lowest, -10), lowest);
    // Only the edge clamps; lowest + 1 moves normally.
    EXPECT_EQ(steppedSpinValue(lowest, 1), lowest + 1);
}

// The field as the main window's Find uses it: no bounds, and an empty or
// unfinished entry counts as 0.
TEST(IntegerSpin, HasNoBoundsAndCountsABadEntryAsZero)
{
    IntegerSpin spin;
    // A value this far from zero is held without being clamped to any range.
    spin.setValue(-2000000000);
    EXPECT_EQ(spin.value(), -2000000000);
    spin.setValue(lowest);
    // The lowest int is shown in full, sign included.
    EXPECT_EQ(spin.text(), QStringLiteral("-2147483648"));

    const struct
    {
        const char* typed;
        int entry;
    } cases[] = {{"", 0}, {"  ", 0}, {"-", 0}, {"17", 17}, {"-5", -5}, {"2147483647", highest}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // Each case starts from 7 and then overwrites the line edit's text directly, so entry()
        // reads the typed text rather than the value held before.
        spin.setValue(7);
        spin.findChild<QLineEdit*>()->setText(QString::fromLatin1(c.typed));
        // Empty, blank and lone-sign texts give 0, not the 7 set before them.
        EXPECT_EQ(spin.entry(), c.entry);
    }

    // A sign left alone is erased when the field is left.
    spin.setValue(std::nullopt);
    // An empty field accepts a lone minus as the start of a number.
    QTest::keyClick(&spin, Qt::Key_Minus);
    EXPECT_EQ(spin.text(), QStringLiteral("-"));
    QFocusEvent leave(QEvent::FocusOut, Qt::TabFocusReason);
    // The focus-out event is sent directly, so the field need not be shown or focused.
    QApplication::sendEvent(&spin, &leave);
    EXPECT_EQ(spin.text(), QString());
    // After the erase the value is absent, not 0.
    EXPECT_EQ(spin.value(), std::nullopt);
}

// One key test holds its start value (absent for an empty field), the keys pressed in order, and
// the text expected at the end.
struct KeyCase
{
    const char* name;
    std::optional<int> start;
    std::vector<Qt::Key> keys;
    const char* shown;
};

class SpinKeys : public ::testing::TestWithParam<KeyCase>
{
};

TEST_P(SpinKeys, StepFromZeroWhenEmptyAndKeepOnlyIntegers)
{
    const KeyCase& c = GetParam();
    IntegerSpin spin;
    spin.setValue(c.start);
    // The field is shown and focused so that the clicks arrive as typed input.
    spin.show();
    spin.setFocus();
    for (const Qt::Key key : c.keys)
        QTest::keyClick(&spin, key);
    EXPECT_EQ(spin.text(), QString::fromLatin1(c.shown));
    // value() must agree with what spinNumber reads from the shown text, so for "" both are
    // absent.
    EXPECT_EQ(spin.value(), spinNumber(QString::fromLatin1(c.shown)));
}

// Page Up steps by 10 from empty; letters are refused while the digit between them is kept; Up
// after a lone minus steps from 0 to 1, because the sign alone is no number.
INSTANTIATE_TEST_SUITE_P(
    Keys, SpinKeys,
    ::testing::Values(KeyCase{"EmptyUp", {}, {Qt::Key_Up}, "1"},
                      KeyCase{"EmptyDown", {}, {Qt::Key_Down}, "-1"},
                      KeyCase{"EmptyPageUp", {}, {Qt::Key_PageUp}, "10"},
                      KeyCase{"Up", 41, {Qt::Key_Up}, "42"},
                      KeyCase{"UpStopsAtTheTop", highest, {Qt::Key_Up}, "2147483647"},
                      KeyCase{"DownStopsAtTheBottom", lowest, {Qt::Key_Down}, "-2147483648"},
                      KeyCase{"ErasingEmpties", 5, {Qt::Key_End, Qt::Key_Backspace}, ""},
                      KeyCase{"LettersAreRefused", {}, {Qt::Key_A, Qt::Key_1, Qt::Key_B}, "1"},
                      KeyCase{"TypedDigits", {}, {Qt::Key_Minus, Qt::Key_3, Qt::Key_0}, "-30"},
                      KeyCase{"StepFromALoneSign", {}, {Qt::Key_Minus, Qt::Key_Up}, "1"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kelvora
