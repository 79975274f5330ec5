/*
 * Shares `space` pixels among the columns in proportion to their nominal weights, over several
 * passes. Each pass gives the free columns the room that held columns leave. It holds every free
 * column that fell below its minimum. Only in a pass where none did, it holds those above their
 * maximum. The loop stops when a pass holds nothing or no free nominal weight is left. The last
 * free column then absorbs the rounding remainder.
 */
#include "columnfit.h"

#include <algorithm>
#include <cstdint>

namespace kelvora {

std::vector<int> fitColumnWidths(std::span<const ColumnLimit> columns, int space)
{
    const std::size_t count = columns.size();
    std::vector<int> widths(count, 0);
    std::vector<bool> held(count, false);
    // A maximum of 0 or less counts as none.
    const auto maximum = [&columns](std::size_t i) {
        return columns[i].maximum > 0 ? std::max(columns[i].maximum, columns[i].minimum) : 0;
    };
    // A grid narrower than its lines has no room for any column.
    space = std::max(0, space);
    int left = space;
    // Held columns are never released and each pass that continues holds at least one more, so the
    // loop ends before its bound.
    for (std::size_t pass = 0; pass <= 2 * count; ++pass) {
        std::int64_t nominalSum = 0;
        left = space;
        for (std::size_t i = 0; i < count; ++i) {
            if (held[i])
                left -= widths[i];
            else
                nominalSum += columns[i].nominal;
        }
        if (nominalSum <= 0)
            break;
        for (std::size_t i = 0; i < count; ++i)
            if (!held[i])
                widths[i] = int(std::int64_t(columns[i].nominal) * std::max(0, left) / nominalSum);
        // Columns short of their minimum first: holding them takes room from
        // the others, which may then fall short too.
        bool changed = false;
        for (std::size_t i = 0; i < count; ++i)
            if (!held[i] && widths[i] < columns[i].minimum) {
                widths[i] = columns[i].minimum;
                held[i] = changed = true;
            }
        if (changed)
            continue;
        for (std::size_t i = 0; i < count; ++i)
            if (!held[i] && maximum(i) > 0 && widths[i] > maximum(i)) {
                widths[i] = maximum(i);
                held[i] = changed = true;
            }
        if (!changed)
            break;
    }
    int used = 0;
    int last = -1;
    for (std::size_t i = 0; i < count; ++i) {
        used += widths[i];
        if (!held[i])
            last = int(i);
    }
    if (last >= 0) {
        const std::size_t i = std::size_t(last);
        // Example: shares of 33, 33 and 33 out of 100 give the last one 34. When held minimums
        // overshoot, the added difference is negative and only the minimum and 0 bound it.
        widths[i] = std::max({0, columns[i].minimum, widths[i] + space - used});
    }
    return widths;
}

} // namespace kelvora
