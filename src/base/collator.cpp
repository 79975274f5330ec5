/*
 * Wraps an ICU collator for the Qt default locale so texts can be compared or turned into
 * byte-comparable sort keys. forLocale hands out one shared instance per case mode from a static
 * cache and opens a new one when the default locale no longer matches the cached one's. clone
 * makes a separate ICU collator for use on another thread.
 */
#include "collator.h"

#include "failure.h"

#include <memory>
#include <unicode/ucol.h>
#include <unicode/uvernum.h>

namespace kelvora {

namespace {

// QStringView holds UTF-16 units, as does ICU's UChar; every call passes the length explicitly, so
// no terminating zero is needed.
const UChar* units(QStringView text)
{
    return reinterpret_cast<const UChar*>(text.utf16());
}

} // namespace

std::shared_ptr<const Collator> Collator::forLocale(int localeId, bool caseInsensitive)
{
    // Index 0 holds the case-sensitive collator and index 1 the case-insensitive one; both live
    // for the whole program.
    static std::shared_ptr<const Collator> cache[2];
    if (localeId != 1024)
        throw DatabaseError(QStringLiteral("Invalid locale. %1").arg(localeId));
    std::shared_ptr<const Collator>& slot = cache[caseInsensitive ? 1 : 0];
    // A default-constructed QLocale is the current default, so a changed default replaces the
    // cached collator on the next call.
    const QLocale locale;
    if (!slot || slot->locale() != locale)
        slot = std::make_shared<const Collator>(locale, caseInsensitive, localeId);
    return slot;
}

Collator::Collator(const QLocale& locale, bool caseInsensitive, int localeId) : locale_(locale)
{
    UErrorCode status = U_ZERO_ERROR;
    // ICU locale names use underscores, so a BCP 47 name such as "en-US" becomes "en_US".
    const QByteArray name = locale.bcp47Name().replace('-', '_').toLatin1();
    collator_ = ucol_open(name.constData(), &status);
    if (U_SUCCESS(status) && caseInsensitive)
        ucol_setAttribute(collator_, UCOL_STRENGTH, UCOL_SECONDARY, &status);
    if (U_FAILURE(status)) {
        // A constructor that throws gets no destructor call, so the ICU collator is closed here.
        if (collator_)
            ucol_close(collator_);
        throw DatabaseError(QStringLiteral("Invalid locale. %1").arg(localeId));
    }
}

Collator::~Collator()
{
    ucol_close(collator_);
}

std::unique_ptr<Collator> Collator::clone() const
{
    UErrorCode status = U_ZERO_ERROR;
#if U_ICU_VERSION_MAJOR_NUM >= 71
    UCollator* copy = ucol_clone(collator_, &status);
#else
    UCollator* copy = ucol_safeClone(collator_, nullptr, nullptr, &status);
#endif
    if (U_FAILURE(status)) {
        if (copy)
            ucol_close(copy);
        return nullptr;
    }
    // The private constructor takes ownership of `copy`, which the destructor then closes.
    return std::unique_ptr<Collator>(new Collator(copy, locale_));
}

int Collator::compare(QStringView a, QStringView b) const
{
    const UCollationResult result =
        ucol_strcoll(collator_, units(a), int32_t(a.size()), units(b), int32_t(b.size()));
    return result == UCOL_LESS ? -1 : result == UCOL_GREATER ? 1 : 0;
}

void Collator::sortKey(QStringView text, std::string& key) const
{
    // ucol_getSortKey returns the length it needs, terminating zero included; when that exceeds
    // the buffer, the buffer grows to it and the call is repeated.
    if (key.size() < 64)
        key.resize(64);
    for (;;) {
        const int32_t needed =
            ucol_getSortKey(collator_, units(text), int32_t(text.size()),
                            reinterpret_cast<uint8_t*>(key.data()), int32_t(key.size()));
        if (needed <= int32_t(key.size())) {
            // Dropping one byte removes the terminating zero; a result of 0 leaves an empty key.
            key.resize(needed > 0 ? std::size_t(needed - 1) : 0);
            return;
        }
        key.resize(std::size_t(needed));
    }
}

} // namespace kelvora

namespace kelvora {

std::int32_t Collator::sortKey(QStringView text, std::uint8_t* buffer, std::int32_t capacity) const
{
    return ucol_getSortKey(collator_, units(text), int32_t(text.size()), buffer, capacity);
}

} // namespace kelvora
