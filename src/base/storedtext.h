#pragma once

#include <QString>
#include <QStringView>
#include <QVarLengthArray>
#include <cstddef>
#include <cstdint>

namespace kelvora {

// Room for the UTF-16 form of a stored text; short texts stay on the stack.
using Utf16Buffer = QVarLengthArray<char16_t, 128>;

// A text as the record store holds it, in the one form its content allows:
// Latin-1 (one byte a code unit) when every UTF-16 code unit is below 0x100,
// else UTF-8 in which a surrogate without its partner is written as the
// three bytes of its code unit, so that any UTF-16 text, well-formed or
// not, comes back unchanged. Equal texts have equal bytes.
//
// Everything that compares, counts or cuts text does so on the UTF-16 form,
// as before: a text never has more code units than bytes.
class StoredText
{
public:
    StoredText() = default;
    StoredText(const std::uint8_t* bytes, std::size_t size, bool latin1)
        : bytes_(bytes), size_(size), latin1_(latin1)
    {}

    const std::uint8_t* bytes() const { return bytes_; }
    std::size_t byteSize() const { return size_; }
    bool isLatin1() const { return latin1_; }
    bool isEmpty() const { return size_ == 0; }

    // The number of UTF-16 code units.
    qsizetype size() const;
    // Writes the first `limit` UTF-16 code units (all when there are fewer)
    // to `out`, which has room for that many; returns how many it wrote.
    std::size_t toUtf16(char16_t* out, std::size_t limit) const
    {
        if (!latin1_)
            return utf8ToUtf16(out, limit);
        const std::size_t count = size_ < limit ? size_ : limit;
        for (std::size_t i = 0; i < count; ++i)
            out[i] = bytes_[i];
        return count;
    }
    // The whole text in UTF-16, in `buffer`.
    QStringView toUtf16(Utf16Buffer& buffer) const;
    QString toString() const;

    friend bool operator==(const StoredText& a, const StoredText& b);
    friend bool operator==(const StoredText& a, QStringView b);

private:
    std::size_t utf8ToUtf16(char16_t* out, std::size_t limit) const;

    const std::uint8_t* bytes_ = nullptr;
    std::size_t size_ = 0;
    bool latin1_ = true;
};

// How `text` is stored: its size in bytes and whether it is Latin-1.

// A text where the table holds it without a copy: in the store's form, or
// as UTF-16 while its record is being edited. Valid until the record or the
// table changes. Controls that show only the beginning of a long text read
// that much of it and no more.
class HeldText
{
public:
    HeldText() = default;
    HeldText(QStringView utf16) : utf16_(utf16) {}
    HeldText(StoredText stored) : stored_(stored), isStored_(true) {}

    bool isEmpty() const { return isStored_ ? stored_.isEmpty() : utf16_.isEmpty(); }
    // The number of UTF-16 code units; linear in the text's length.
    qsizetype size() const { return isStored_ ? stored_.size() : utf16_.size(); }
    // Whether the text has more than `units` UTF-16 code units; reads at
    // most about that much of it.
    bool longerThan(qsizetype units) const;
    // The first `count` UTF-16 code units, or the whole text when it is shorter.
    QString left(qsizetype count) const;
    QString toString() const { return isStored_ ? stored_.toString() : utf16_.toString(); }

    friend bool operator==(const HeldText& a, QStringView b)
    {
        return a.isStored_ ? a.stored_ == b : a.utf16_ == b;
    }

private:
    QStringView utf16_;
    StoredText stored_;
    bool isStored_ = false;
};

struct StoredForm
{
    std::size_t bytes = 0;
    bool latin1 = true;
};
StoredForm storedForm(QStringView text);
// Writes the stored form of `text` (form.bytes bytes) to `out`.
void encodeStored(QStringView text, StoredForm form, std::uint8_t* out);

// Whether the stored (not Latin-1) bytes are plain UTF-8, without a lone
// surrogate.
bool isPlainUtf8(const std::uint8_t* bytes, std::size_t size);

} // namespace kelvora
