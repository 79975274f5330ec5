#include "columnfit.h"
#include "pointgrid.h"

#include <gtest/gtest.h>

namespace kelvora {
namespace {

struct FitCase
{
    int space;
    std::vector<int> widths;
};

class ColumnFit : public ::testing::TestWithParam<FitCase>
{
};

TEST_P(ColumnFit, GridColumnsShareTheSpace)
{
    const FitCase& c = GetParam();
    EXPECT_EQ(fitColumnWidths(PointGrid::columnLimits, c.space), c.widths);
}

// 266 is the sum of the nominal widths. Once X, Y and PRN are held at 40, 40
// and 29 the names share the rest 75 : 92, the remainder going to NAME_RUS.
INSTANTIATE_TEST_SUITE_P(
    Widths, ColumnFit,
    ::testing::Values(FitCase{266, {35, 35, 75, 92, 29}}, FitCase{0, {0, 0, 0, 0, 0}},
                      FitCase{100, {13, 13, 28, 34, 12}}, FitCase{300, {40, 40, 85, 106, 29}},
                      FitCase{400, {40, 40, 130, 161, 29}}, FitCase{1000, {40, 40, 400, 491, 29}}));

// Columns held at their least widths (a title or a number that must show
// whole) take their room first; the others share the rest.
struct LeastCase
{
    const char* name;
    std::vector<ColumnLimit> columns;
    int space;
    std::vector<int> widths;
};

void PrintTo(const LeastCase& c, std::ostream* out)
{
    *out << c.name;
}

class ColumnFitLeast : public ::testing::TestWithParam<LeastCase>
{
};

TEST_P(ColumnFitLeast, HoldsEveryColumnAtItsLeast)
{
    const LeastCase& c = GetParam();
    EXPECT_EQ(fitColumnWidths(c.columns, c.space), c.widths);
}

INSTANTIATE_TEST_SUITE_P(
    Widths, ColumnFitLeast,
    ::testing::Values(
        // X's share of 266 is 35; holding "16000" it takes 45, over its
        // maximum of 40; the rest is shared as before, the remainder going
        // to PRN, the last free column.
        LeastCase{"AboveTheMaximum",
                  {{35, 40, 45}, {35, 40}, {75, 0}, {92, 0}, {29, 29}},
                  266,
                  {45, 33, 71, 88, 29}},
        // PRN's title needs 48 of a maximum 29 on a wide grid.
        LeastCase{"TitleWiderThanTheMaximum",
                  {{35, 40}, {35, 40}, {75, 0}, {92, 0}, {29, 29, 48}},
                  400,
                  {40, 40, 122, 150, 48}},
        // Holding one column short of its least takes room from the others,
        // which may then fall short of theirs.
        LeastCase{"OneHeldMakesAnotherShort", {{10, 0, 60}, {10, 0, 45}}, 100, {60, 45}},
        // The least widths alone pass the space: each column keeps its least.
        LeastCase{"LeastPassTheSpace", {{10, 0, 30}, {10, 0, 30}, {10, 0, 0}}, 40, {30, 30, 0}},
        LeastCase{"NoSpace", {{10, 0, 5}, {10, 0}}, -3, {5, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ColumnFitRules, NoSpaceGivesNoColumnANegativeWidth)
{
    const std::vector<ColumnLimit> columns{{10, 0}, {10, 0}};
    EXPECT_EQ(fitColumnWidths(columns, -7), (std::vector<int>{0, 0}));
}

TEST(ColumnFitRules, AllColumnsHeldLeaveNoFreeColumn)
{
    const std::vector<ColumnLimit> columns{{10, 5}, {10, 5}};
    EXPECT_EQ(fitColumnWidths(columns, 100), (std::vector<int>{5, 5}));
}

} // namespace
} // namespace kelvora
