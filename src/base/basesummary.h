#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace kelvora {

class PointTable;

// The format version in a base file's header: 100 for a file without one,
// else the integer after the signature. Throws DatabaseError as a load
// does: "Cannot open file "<path>". <reason>", "Stream read error",
// "Invalid stream format", "Invalid property value".
int baseFileVersion(const QString& fileName);

// What a loaded base holds, for a summary.
struct BaseSummary
{
    struct Range
    {
        double least = 0;
        double most = 0;
    };

    std::int64_t records = 0; // not counting deleted ones
    std::int64_t deleted = 0; // status 3: never shown, copied or saved
    // The smallest and largest X and Y over the records that have them;
    // empty when none has, or the table has no such field.
    std::optional<Range> x;
    std::optional<Range> y;
};

// Counts and measures the records of the open table, filter or not.
BaseSummary summarize(PointTable& table);

} // namespace kelvora
