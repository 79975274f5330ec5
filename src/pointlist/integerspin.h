#pragma once

#include <QAbstractSpinBox>
#include <QStringView>
#include <optional>

namespace kelvora {

// The number an integer spin field's text holds: an optional sign and
// decimal digits within 32 bits, blanks around them allowed; none otherwise.
std::optional<int> spinNumber(QStringView text);
// One step of `steps` from `from`, an empty field counting as 0, held to
// the 32-bit range.
int steppedSpinValue(std::optional<int> from, int steps);

// An integer spin field over the whole 32-bit range that may be empty. Its
// text is its state: no value stands for "empty", so every integer can be
// shown. Up and Down step by 1, from 0 when the field is empty; erasing the
// text empties it; text that is not an integer cannot be typed, and a lone
// sign left behind is erased when the field is left.
class IntegerSpin : public QAbstractSpinBox
{
    Q_OBJECT

public:
    explicit IntegerSpin(QWidget* parent = nullptr);

    // The number shown, or none when the field is empty.
    std::optional<int> value() const;
    // Shows `value`, or nothing for none.
    void setValue(std::optional<int> value);
    // The number as typed now, 0 when the field holds none.
    int entry() const;

    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;
    void stepBy(int steps) override;

signals:
    // The text changed: typed, stepped or set.
    void valueChanged();

protected:
    StepEnabled stepEnabled() const override;
};

} // namespace kelvora
