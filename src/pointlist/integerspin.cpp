/*
 * Implements a spin box whose only state is its line edit's text. value parses that text on every
 * call and setValue writes it. validate and fixup keep the text to an optional sign and ASCII
 * digits within the int range. Stepping adds in 64 bits and clamps to int, and stepEnabled turns
 * off a direction at either end of the range.
 */
#include "integerspin.h"

#include <QLineEdit>
#include <QStyle>
#include <algorithm>
#include <cstdint>
#include <limits>

namespace kelvora {

namespace {

// Held in 64 bits so a value plus steps can pass int's range before it is clamped.
constexpr std::int64_t lowest = std::numeric_limits<int>::min();
constexpr std::int64_t highest = std::numeric_limits<int>::max();

// A sign and digits, nothing else; leaves `digits` false for a lone sign.
bool signAndDigits(QStringView text, bool& digits)
{
    digits = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // isDigit alone accepts digits of other scripts; the < 128 test admits only ASCII 0 to 9.
        if (c.isDigit() && c.unicode() < 128)
            digits = true;
        else if (i > 0 || (c != u'-' && c != u'+'))
            return false;
    }
    return true;
}

} // namespace

std::optional<int> spinNumber(QStringView text)
{
    bool ok = false;
    // toInt fails on overflow, so text beyond 32 bits gives none.
    const int number = text.trimmed().toInt(&ok);
    return ok ? std::optional<int>(number) : std::nullopt;
}

int steppedSpinValue(std::optional<int> from, int steps)
{
    // Example: INT_MAX stepped by 1 stays INT_MAX instead of wrapping; an empty field stepped by
    // -3 gives -3.
    return int(std::clamp(std::int64_t(from.value_or(0)) + steps, lowest, highest));
}

IntegerSpin::IntegerSpin(QWidget* parent) : QAbstractSpinBox(parent)
{
    // The text is the whole state: the base class has no value to track.
    setKeyboardTracking(false);
    // valueChanged fires on every text change, setValue's included.
    connect(lineEdit(), &QLineEdit::textChanged, this, &IntegerSpin::valueChanged);
}

std::optional<int> IntegerSpin::value() const
{
    return spinNumber(lineEdit()->text());
}

void IntegerSpin::setValue(std::optional<int> value)
{
    const QString text = value ? QString::number(*value) : QString();
    // setText is skipped when the text is unchanged, so setting the same value emits no
    // valueChanged.
    if (lineEdit()->text() != text)
        lineEdit()->setText(text);
}

int IntegerSpin::entry() const
{
    return value().value_or(0);
}

QValidator::State IntegerSpin::validate(QString& input, int&) const
{
    const QStringView text = QStringView(input).trimmed();
    if (text.isEmpty())
        return QValidator::Acceptable;
    bool digits = false;
    if (!signAndDigits(text, digits))
        return QValidator::Invalid;
    // A lone '-' or '+' may stand on the way to a number.
    if (!digits)
        return QValidator::Intermediate;
    // Typed digits that pass 32 bits are refused outright.
    return spinNumber(text) ? QValidator::Acceptable : QValidator::Invalid;
}

void IntegerSpin::fixup(QString& input) const
{
    // Runs when editing ends on Intermediate text, which is a lone sign, and clears it.
    if (!spinNumber(input))
        input.clear();
}

void IntegerSpin::stepBy(int steps)
{
    setValue(steppedSpinValue(value(), steps));
    if (style()->styleHint(QStyle::SH_SpinBox_SelectOnStep, nullptr, this))
        selectAll();
}

QAbstractSpinBox::StepEnabled IntegerSpin::stepEnabled() const
{
    if (isReadOnly())
        return StepNone;
    const std::optional<int> now = value();
    StepEnabled enabled = StepNone;
    // An empty field may step both ways, since stepping starts from 0.
    if (!now || *now < highest)
        enabled |= StepUpEnabled;
    if (!now || *now > lowest)
        enabled |= StepDownEnabled;
    return enabled;
}

} // namespace kelvora
