/*
 * Compiles a mask string into a flat list of items, then tests values against it. The constructor
 * reads the mask once, folding ASCII lower-case letters to upper case in single characters and set
 * ranges alike, merging consecutive stars and throwing DatabaseError for a bad mask. matches walks
 * the value with one backtrack point at the last star and calls matchesOne for every other item,
 * which folds the value's character the same way.
 */
#include "likemask.h"

#include "failure.h"

namespace kelvora {

namespace {

// Repeated stars are merged before counting, so "a**b" counts one run.
constexpr int maxStarRuns = 30;

char16_t foldAscii(char16_t c)
{
    return (c >= 'a' && c <= 'z') ? char16_t(c - 'a' + 'A') : c;
}

[[noreturn]] void invalidMask(const QString& mask, qsizetype position)
{
    throw DatabaseError(QStringLiteral("'%1' is an invalid mask at (%2)").arg(mask).arg(position));
}

} // namespace

LikeMask::LikeMask(const QString& mask)
{
    int starRuns = 0;
    for (qsizetype i = 0; i < mask.size(); ++i) {
        const char16_t c = mask[i].unicode();
        Item item;
        if (c == '*') {
            if (!items_.empty() && items_.back().kind == Item::Star)
                continue;
            // The reported position is 1-based.
            if (++starRuns > maxStarRuns)
                invalidMask(mask, i + 1);
            item.kind = Item::Star;
        } else if (c == '?') {
            item.kind = Item::Any;
        } else if (c == '[') {
            const qsizetype open = i;
            item.kind = Item::Set;
            ++i;
            if (i < mask.size() && mask[i] == u'!') {
                item.negated = true;
                ++i;
            }
            bool closed = false;
            for (; i < mask.size(); ++i) {
                const char16_t d = mask[i].unicode();
                if (d == ']') {
                    closed = true;
                    break;
                }
                // A "-" that is last or comes before "]" is taken literally: "[a-]" gives the
                // ranges a..a and -..-.
                if (i + 2 < mask.size() && mask[i + 1] == u'-' && mask[i + 2] != u']') {
                    char16_t low = foldAscii(d);
                    char16_t high = foldAscii(mask[i + 2].unicode());
                    // "[z-a]" matches the same characters as "[a-z]".
                    if (low > high)
                        std::swap(low, high);
                    item.ranges.emplace_back(low, high);
                    i += 2;
                } else {
                    item.ranges.emplace_back(foldAscii(d), foldAscii(d));
                }
            }
            // "[]" and "[!]" close with no ranges and are refused.
            if (!closed || item.ranges.empty())
                invalidMask(mask, open + 1);
        } else {
            item.c = foldAscii(c);
        }
        items_.push_back(std::move(item));
    }
}

bool LikeMask::matchesOne(const Item& item, char16_t c) const
{
    switch (item.kind) {
    case Item::Char:
        return item.c == foldAscii(c);
    case Item::Any:
        return true;
    case Item::Set: {
        const char16_t f = foldAscii(c);
        bool in = false;
        for (const auto& [low, high] : item.ranges)
            if (f >= low && f <= high) {
                in = true;
                break;
            }
        // A negated set turns a hit into a miss and a miss into a hit.
        return in != item.negated;
    }
    // matches handles stars itself, so here they match nothing.
    case Item::Star:
        break;
    }
    return false;
}

bool LikeMask::matches(QStringView value) const
{
    // Greedy matching that backtracks only to the last star: one star at a
    // time is enough, as every other item matches exactly one character.
    std::size_t m = 0;
    qsizetype v = 0;
    std::size_t starItem = std::size_t(-1);
    qsizetype starValue = 0;
    const qsizetype length = value.size();
    // Example: mask "a*c" on "abc": "a" matches, the star is saved at v=1, "c" fails on "b", the
    // star takes "b", then "c" matches.
    while (v < length) {
        if (m < items_.size() && items_[m].kind == Item::Star) {
            starItem = m++;
            starValue = v;
        } else if (m < items_.size() && matchesOne(items_[m], value[v].unicode())) {
            ++m;
            ++v;
        } else if (starItem != std::size_t(-1)) {
            // Retries after the star with the star taking one more character.
            m = starItem + 1;
            v = ++starValue;
        } else {
            return false;
        }
    }
    // Trailing stars match the empty rest of the value.
    while (m < items_.size() && items_[m].kind == Item::Star)
        ++m;
    return m == items_.size();
}

} // namespace kelvora
