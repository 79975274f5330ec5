#pragma once

#include <span>
#include <vector>

namespace kelvora {

// A column's share of the width and its limits (0: none). A minimum above
// the maximum raises the maximum to it.
struct ColumnLimit
{
    int nominal = 0;
    int maximum = 0;
    int minimum = 0;
};

// Fits columns into `space` pixels: each free column gets its nominal share;
// a column whose share is below its minimum is held there, then one above
// its maximum is held there, and the rest shared again. The rounding
// remainder goes to the last free column, never below its minimum or 0.
// When the minimums alone pass `space`, every column has its minimum and the
// widths add up to more than `space`.
std::vector<int> fitColumnWidths(std::span<const ColumnLimit> columns, int space);

} // namespace kelvora
