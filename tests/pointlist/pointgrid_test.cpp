/*
 * Tests PointGrid, the grid bound to the point table through a DataSource. It covers how the
 * current cell follows the table, search by typing, key and mouse edits, title-click markers,
 * column widths and the callbacks the grid raises. The Grid fixture fills five points whose names
 * differ in case, gives the grid a clock that tests advance by hand, and starts on the first row.
 * The table is the single store: keys move its current row, and its Browse, Edit or Insert state
 * is what most tests check afterwards. Prompts raised go to a scripted set so that errors can be
 * read back as text.
 */
#include "datasource.h"
#include "pointgrid.h"
#include "pointlistmodel.h"
#include "scriptedprompts.h"
#include "testpoints.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTest>
#include <gtest/gtest.h>

namespace kelvora {
namespace {

using test::addPoint;
using test::nameAt;

class Grid : public ::testing::Test
{
protected:
    void SetUp() override
    {
        table.open();
        // Five points: X is 5, 15, 120, 1, 7; names are Alpha, Mars, moon, MOSCOW, Oslo; OBR is
        // true, false, empty, true, false.
        addPoint(table, {5, 50, QStringLiteral("Alpha"), {}, {}, true});
        addPoint(table, {15, 51, QStringLiteral("Mars"), {}, {}, false});
        addPoint(table, {120, 52, QStringLiteral("moon"), {}, {}, {}});
        addPoint(table, {1, 53, QStringLiteral("MOSCOW"), {}, {}, true});
        addPoint(table, {7, 54, QStringLiteral("Oslo"), {}, {}, false});
        source.attach(table);
        // The grid reads time from `clock`, so tests move time by adding to it instead of waiting.
        grid.setClock([this] { return clock; });
        table.first();
    }

    void selectColumn(int column)
    {
        // Keeps the table's row and moves to `column`; std::max turns a current row of -1 into row
        // 0.
        grid.setCurrentIndex(grid.model()->index(std::max(0, table.currentRow()), column));
    }

    ScopedPrompts scripted;
    PointTable table{QStringLiteral("PointTable")};
    DataSource source;
    PointGrid grid{source};
    // The clock starts at 1000 and moves only when a test adds to it.
    std::int64_t clock = 1000;
};

TEST_F(Grid, CurrentRowFollowsTheTableBothWays)
{
    // Trace: last() puts the grid on row 4, clicking row 1 moves the table there, and setting row
    // 3 moves the grid while column 2 is kept.
    table.last();
    EXPECT_EQ(grid.currentIndex().row(), 4);
    grid.setCurrentIndex(grid.model()->index(1, 2));
    EXPECT_EQ(table.currentRow(), 1);
    table.setCurrentRow(3);
    EXPECT_EQ(grid.currentIndex().row(), 3);
    EXPECT_EQ(grid.currentIndex().column(), 2);
}

TEST_F(Grid, TypingFindsTheFirstNameStartingWithTheTextInAnyCase)
{
    selectColumn(PointListModel::ColumnName);
    QTest::keyClicks(&grid, QStringLiteral("mo"));
    // "mo" skips Mars and matches moon regardless of case; adding "S" moves on to MOSCOW, the
    // first name starting with "mos".
    EXPECT_EQ(nameAt(table), QStringLiteral("moon"));
    EXPECT_TRUE(grid.searching());
    EXPECT_EQ(grid.searchText(), QStringLiteral("mo"));
    QTest::keyClicks(&grid, QStringLiteral("S"));
    EXPECT_EQ(nameAt(table), QStringLiteral("MOSCOW"));
}

TEST_F(Grid, AnUnmatchedCharacterIsDropped)
{
    selectColumn(PointListModel::ColumnName);
    QTest::keyClicks(&grid, QStringLiteral("mx"));
    // "m" finds Mars; no name starts with "mx", so the "x" is dropped and the search stays "m" on
    // Mars.
    EXPECT_EQ(nameAt(table), QStringLiteral("Mars"));
    EXPECT_EQ(grid.searchText(), QStringLiteral("m"));
}

TEST_F(Grid, APauseStartsANewSearch)
{
    selectColumn(PointListModel::ColumnName);
    QTest::keyClicks(&grid, QStringLiteral("m"));
    // 1499 after the last key the "o" still extends the search to "mo"; at 1500 the search starts
    // over, so the next "o" finds Oslo.
    clock += 1499;
    QTest::keyClicks(&grid, QStringLiteral("o"));
    EXPECT_EQ(nameAt(table), QStringLiteral("moon"));
    clock += 1500;
    QTest::keyClicks(&grid, QStringLiteral("o"));
    EXPECT_EQ(nameAt(table), QStringLiteral("Oslo"));
    EXPECT_EQ(grid.searchText(), QStringLiteral("o"));
}

TEST_F(Grid, SearchKeysWhileSearching)
{
    selectColumn(PointListModel::ColumnName);
    QTest::keyClicks(&grid, QStringLiteral("mo"));
    // Ctrl+Return goes to the next name starting with "mo" after moon, which is MOSCOW;
    // Ctrl+Shift+Return goes back to the previous one.
    QTest::keyClick(&grid, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(nameAt(table), QStringLiteral("MOSCOW"));
    QTest::keyClick(&grid, Qt::Key_Return, Qt::ControlModifier); // none further: stays
    EXPECT_EQ(nameAt(table), QStringLiteral("MOSCOW"));
    QTest::keyClick(&grid, Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(nameAt(table), QStringLiteral("moon"));
    // Backspace shortens the search to "m" but leaves the current row on moon.
    QTest::keyClick(&grid, Qt::Key_Backspace);
    EXPECT_EQ(grid.searchText(), QStringLiteral("m"));
    EXPECT_EQ(nameAt(table), QStringLiteral("moon"));
    QTest::keyClick(&grid, Qt::Key_Escape);
    EXPECT_FALSE(grid.searching());
    EXPECT_EQ(grid.searchText(), QString());
}

TEST_F(Grid, CtrlFSearchHasNoTimeOutAndAMoveEndsIt)
{
    selectColumn(PointListModel::ColumnName);
    // Ctrl+F starts a search with no pause limit, so an "o" typed 5000 later still joins the "m".
    QTest::keyClick(&grid, Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(grid.searching());
    QTest::keyClicks(&grid, QStringLiteral("m"));
    clock += 5000;
    QTest::keyClicks(&grid, QStringLiteral("o"));
    EXPECT_EQ(nameAt(table), QStringLiteral("moon"));
    // Moving the current row through the table ends the search.
    table.first();
    EXPECT_FALSE(grid.searching());
}

TEST_F(Grid, DigitSearchesTheShownNumber)
{
    selectColumn(PointListModel::ColumnX);
    // On the X column the search runs over X as shown: "1" finds 15, the first row whose X starts
    // with 1, and "12" finds 120.
    QTest::keyClicks(&grid, QStringLiteral("1"));
    EXPECT_EQ(table.fieldByName(u"X").asInteger(), 15);
    QTest::keyClicks(&grid, QStringLiteral("2"));
    EXPECT_EQ(table.fieldByName(u"X").asInteger(), 120);
}

TEST_F(Grid, BlankInThePrnColumnTogglesTheFlag)
{
    // Row 2's OBR is empty; Space on the PRN column toggles it rather than starting a search,
    // taking empty to true and putting the record in Edit.
    table.setCurrentRow(2); // OBR empty
    selectColumn(PointListModel::ColumnPrn);
    QTest::keyClick(&grid, Qt::Key_Space);
    EXPECT_FALSE(grid.searching());
    EXPECT_EQ(table.state(), PointTable::State::Edit);
    EXPECT_TRUE(table.fieldByName(u"OBR").asBoolean());
    // A second Space gives false, not empty.
    QTest::keyClick(&grid, Qt::Key_Space);
    EXPECT_FALSE(table.fieldByName(u"OBR").isNull());
    EXPECT_FALSE(table.fieldByName(u"OBR").asBoolean());
    QTest::keyClick(&grid, Qt::Key_Up); // leaving the row posts
    EXPECT_EQ(table.state(), PointTable::State::Browse);
    // Returning to row 2 reads the false that was posted.
    table.setCurrentRow(2);
    EXPECT_FALSE(table.fieldByName(u"OBR").isNull());
    EXPECT_FALSE(table.fieldByName(u"OBR").asBoolean());
}

TEST_F(Grid, DownOnTheLastRowThenUpLeavesNoTrace)
{
    table.last();
    // Down on the last row appends a new row in Insert, making 6 rows.
    QTest::keyClick(&grid, Qt::Key_Down);
    EXPECT_EQ(table.state(), PointTable::State::Insert);
    EXPECT_EQ(grid.model()->rowCount(), 6);
    QTest::keyClick(&grid, Qt::Key_Down); // untouched at the end: nothing
    EXPECT_EQ(grid.model()->rowCount(), 6);
    // Up from the untouched new row drops it, leaving 5 rows with the old last row current in both
    // table and grid.
    QTest::keyClick(&grid, Qt::Key_Up);
    EXPECT_EQ(table.state(), PointTable::State::Browse);
    EXPECT_EQ(table.visibleCount(), 5);
    EXPECT_EQ(grid.model()->rowCount(), 5);
    EXPECT_EQ(table.currentRow(), 4);
    EXPECT_EQ(grid.currentIndex().row(), 4);
}

TEST_F(Grid, NavigationKeys)
{
    // Ctrl+End and Ctrl+Home go to the last and first rows, End goes to PRN, the last column, Tab
    // from there wraps to column 0 of the next row, and Backtab wraps back.
    QTest::keyClick(&grid, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(table.currentRow(), 4);
    QTest::keyClick(&grid, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(table.currentRow(), 0);
    QTest::keyClick(&grid, Qt::Key_End);
    EXPECT_EQ(grid.currentIndex().column(), PointListModel::ColumnPrn);
    QTest::keyClick(&grid, Qt::Key_Tab);
    EXPECT_EQ(table.currentRow(), 1);
    EXPECT_EQ(grid.currentIndex().column(), 0);
    QTest::keyClick(&grid, Qt::Key_Backtab);
    EXPECT_EQ(table.currentRow(), 0);
    EXPECT_EQ(grid.currentIndex().column(), PointListModel::ColumnPrn);
    QTest::keyClick(&grid, Qt::Key_PageDown);
    EXPECT_GT(table.currentRow(), 0);
}

// Delete with any modifier is the Delete point command and nothing else:
// the grid asks no question and deletes nothing of its own.
TEST_F(Grid, DeleteKeysRunTheCommandOnly)
{
    int commands = 0;
    grid.onDeleteKey = [&] {
        ++commands;
    };
    const Qt::KeyboardModifiers modifiers[] = {Qt::NoModifier, Qt::ControlModifier,
                                               Qt::ShiftModifier, Qt::AltModifier};
    for (const Qt::KeyboardModifiers modifier : modifiers) {
        // An Ok is queued before each press so that any question would have an answer; the checks
        // below show none was asked.
        scripted.answer(Prompts::Button::Ok);
        QTest::keyClick(&grid, Qt::Key_Delete, modifier);
    }
    EXPECT_EQ(commands, 4);
    // All five points remain; only onDeleteKey ran, once for each modifier.
    EXPECT_EQ(table.visibleCount(), 5);
    EXPECT_TRUE(scripted.textsOf(ScriptedPrompts::Kind::Question).isEmpty());
}

TEST_F(Grid, TitleClicksAdvanceTheMarkers)
{
    QList<std::pair<int, PointGrid::Marker>> seen;
    // The callback sees the marker as it was before the click, as the expected `seen` shows.
    grid.onTitleClick = [&](int column) {
        seen.append({column, grid.marker(column)});
    };
    using M = PointGrid::Marker;
    const int name = PointListModel::ColumnName;
    // A plain click cycles a column through Down, Up and Down again, and clicking another column
    // resets the first one to None.
    grid.titleClick(name, false);
    EXPECT_EQ(grid.marker(name), M::Down);
    grid.titleClick(name, false);
    EXPECT_EQ(grid.marker(name), M::Up);
    grid.titleClick(name, false);
    EXPECT_EQ(grid.marker(name), M::Down);
    grid.titleClick(0, false);
    EXPECT_EQ(grid.marker(0), M::Down);
    EXPECT_EQ(grid.marker(name), M::None);
    EXPECT_EQ(seen, (QList<std::pair<int, M>>{
                        {name, M::None}, {name, M::Down}, {name, M::Up}, {0, M::None}}));

    // With the second argument true, column 0 goes from Down to Up and then to None instead of
    // back to Down.
    grid.titleClick(0, true);
    EXPECT_EQ(grid.marker(0), M::Up);
    grid.titleClick(0, true);
    EXPECT_EQ(grid.marker(0), M::None);
}

TEST_F(Grid, ColumnsFitTheWidthAsTheGridWidens)
{
    grid.show();
    for (const int width : {300, 600, 1200}) {
        grid.resize(width, 200);
        QCoreApplication::processEvents();
        // The space is the viewport width less 6, and each column is compared at its width less 1.
        const int space = grid.viewport()->width() - 6;
        std::vector<int> widths;
        for (int column = 0; column < 5; ++column)
            widths.push_back(grid.columnWidth(column) - 1);
        // The expected widths come from fitColumnWidths over the limits measured in the grid's
        // font.
        const std::vector<ColumnLimit> limits = grid.columnLimitsInFont();
        EXPECT_EQ(widths, fitColumnWidths(limits, space)) << width;
        if (width >= 600) {
            // X, Y and PRN stop at their maximums, or at their titles' widths
            // where a title needs more.
            EXPECT_EQ(widths[0], std::max(40, limits[0].minimum));
            EXPECT_EQ(widths[1], std::max(40, limits[1].minimum));
            EXPECT_EQ(widths[4], std::max(29, limits[4].minimum));
            EXPECT_NEAR(double(widths[2]) / widths[3], 75.0 / 92.0, 0.01);
        }
    }
    EXPECT_EQ(grid.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    // Only columns that cannot be narrowed to the grid are scrolled to.
    EXPECT_EQ(grid.horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
}

// The X and Y columns hold their widest coordinate whole: the open
// picture's size, or without a picture the smallest and largest of the base.
struct CoordinateCase
{
    const char* name;
    QSize picture;                           // empty: no picture open
    std::vector<std::pair<int, int>> before; // points in the base when the grid opens it
    std::vector<std::pair<int, int>> after;  // points added afterwards
    QStringList x;                           // texts the X column must hold
    QStringList y;
};

void PrintTo(const CoordinateCase& c, std::ostream* out)
{
    *out << c.name;
}

class GridCoordinates : public ::testing::TestWithParam<CoordinateCase>
{
protected:
    // The width a cell needs for `text`, as the toolkit's item view measures
    // a text cell.
    int cellWidth(const QString& text) const
    {
        // Measures through a fresh QStyledItemDelegate on a one-cell model with the grid's style,
        // font and widget, so the result is what one of the grid's own text cells needs.
        QStandardItemModel cells(1, 1);
        cells.setData(cells.index(0, 0), text);
        QStyleOptionViewItem option;
        option.initFrom(&grid);
        option.font = grid.font();
        option.widget = &grid;
        return QStyledItemDelegate().sizeHint(option, cells.index(0, 0)).width();
    }

    PointTable table{QStringLiteral("PointTable")};
    DataSource source;
    PointGrid grid{source};
};

TEST_P(GridCoordinates, HoldTheirWidestNumber)
{
    const CoordinateCase& c = GetParam();
    table.open();
    for (const auto& [x, y] : c.before)
        addPoint(table, {x, y, QStringLiteral("P"), {}, {}, false});
    // Points in `before` exist when the source is attached, and `after` points arrive once the
    // grid is shown, so the widths must also grow with new data.
    source.attach(table);
    // An empty QSize means no picture, so the widths come from the base's points.
    grid.setCoordinateExtent(c.picture);
    grid.resize(305, 305); // the grid's designed size in the main window
    grid.show();
    for (const auto& [x, y] : c.after)
        addPoint(table, {x, y, QStringLiteral("Q"), {}, {}, false});
    QCoreApplication::processEvents();
    for (const QString& text : c.x)
        EXPECT_GE(grid.columnWidth(0) - 1, cellWidth(text)) << text.toStdString();
    for (const QString& text : c.y)
        EXPECT_GE(grid.columnWidth(1) - 1, cellWidth(text)) << text.toStdString();
    // The names still share what is left.
    EXPECT_GT(grid.columnWidth(2), 0);
}

// BaseWithoutPicture's widest X text is "-123456", seven characters with its sign; the lowest int
// is written -2147483647 - 1 because 2147483648 alone is not an int literal.
INSTANTIATE_TEST_SUITE_P(
    Bases, GridCoordinates,
    ::testing::Values(
        CoordinateCase{"LargeMap", QSize(16000, 12000), {{5, 7}}, {}, {"16000"}, {"12000"}},
        CoordinateCase{"BaseWithoutPicture",
                       {},
                       {{15999, 3}, {-123456, 40}, {7, -16000}},
                       {},
                       {"15999", "-123456"},
                       {"-16000"}},
        CoordinateCase{
            "PointAddedLater", {}, {{1, 2}}, {{987654, 1234567}}, {"987654"}, {"1234567"}},
        CoordinateCase{"LargestIntegers",
                       {},
                       {{-2147483647 - 1, 2147483647}},
                       {},
                       {"-2147483648"},
                       {"2147483647"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Grid, DoubleClickSendsTheCurrentPoint)
{
    grid.show();
    grid.resize(400, 300);
    // Events are processed after showing and resizing, so visualRect gives real cell positions.
    QCoreApplication::processEvents();
    std::pair<int, int> got{-1, -1};
    grid.onDoubleClick = [&](int x, int y) {
        got = {x, y};
    };
    const QRect cell = grid.visualRect(grid.model()->index(1, 2));
    // The single click makes row 1 current first; the double click then reports that point's X and
    // Y, 15 and 51.
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(got, (std::pair{15, 51}));
}

TEST_F(Grid, ClickInThePrnCellTogglesTheFlag)
{
    grid.show();
    grid.resize(400, 300);
    QCoreApplication::processEvents();
    const QRect cell = grid.visualRect(grid.model()->index(0, PointListModel::ColumnPrn));
    // Row 0's OBR was true, so one click on its PRN cell makes it false and puts the record in
    // Edit.
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(table.currentRow(), 0);
    EXPECT_EQ(table.state(), PointTable::State::Edit);
    EXPECT_FALSE(table.fieldByName(u"OBR").asBoolean());
}

TEST_F(Grid, ClosedTableShowsNothingAndOnlyDeleteActs)
{
    int commands = 0;
    grid.onDeleteKey = [&] {
        ++commands;
    };
    // With the table closed the model has no rows, Down and typing do nothing and no search
    // starts, yet Delete still reaches onDeleteKey.
    table.close();
    EXPECT_EQ(grid.model()->rowCount(), 0);
    QTest::keyClick(&grid, Qt::Key_Down);
    QTest::keyClicks(&grid, QStringLiteral("m"));
    EXPECT_FALSE(grid.searching());
    QTest::keyClick(&grid, Qt::Key_Delete);
    EXPECT_EQ(commands, 1);
}

TEST_F(Grid, InPlaceEditWritesOnEnterAndPostsOnLeavingTheRow)
{
    grid.show();
    grid.resize(400, 300);
    grid.setFocus();
    selectColumn(PointListModel::ColumnName);
    QTest::keyClick(&grid, Qt::Key_F2);
    // The in-place editor is a QLineEdit child of the viewport.
    auto* editor = grid.viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("Athens"));
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents(); // the editor commits by a queued call
    // Enter writes the name into the record, which stays in Edit until the row is left.
    EXPECT_EQ(table.state(), PointTable::State::Edit);
    EXPECT_EQ(nameAt(table), QStringLiteral("Athens"));
    // Leaving the row with Down posts it.
    QTest::keyClick(&grid, Qt::Key_Down);
    EXPECT_EQ(table.state(), PointTable::State::Browse);
    EXPECT_EQ(table.currentRow(), 1);
    table.first();
    EXPECT_EQ(nameAt(table), QStringLiteral("Athens"));
}

TEST_F(Grid, EscapeCancelsTheRecordsEdit)
{
    table.edit();
    table.fieldByName(u"NAME_EN").setAsString(QStringLiteral("typed"));
    // Escape on the grid cancels the record's edit even though no in-place editor was open, so the
    // name goes back to Alpha.
    QTest::keyClick(&grid, Qt::Key_Escape);
    EXPECT_EQ(table.state(), PointTable::State::Browse);
    EXPECT_EQ(nameAt(table), QStringLiteral("Alpha"));
}

TEST_F(Grid, AFailedPostIsShownAndTheRecordStaysInEdit)
{
    table.close();
    std::vector<FieldDef> fields = pointFields();
    // X is made required, so clearing it makes the post fail.
    fields[0].required = true;
    table.setFields(fields);
    table.open();
    addPoint(table, {1, 1, QStringLiteral("a"), {}, {}, {}});
    addPoint(table, {2, 2, QStringLiteral("b"), {}, {}, {}});
    table.first();
    table.edit();
    table.fieldByName(u"X").clear();
    // Down tries to leave the row and post; the failure is shown as an error with this text, and
    // both the row and the Edit state are kept.
    QTest::keyClick(&grid, Qt::Key_Down);
    EXPECT_EQ(scripted.textsOf(ScriptedPrompts::Kind::Error),
              QStringList{QStringLiteral("Field 'X' must have a value.")});
    EXPECT_EQ(table.state(), PointTable::State::Edit);
    EXPECT_EQ(grid.currentIndex().row(), 0);
}

TEST_F(Grid, TheSearchTextIsPaintedBlackOnYellowOverTheCell)
{
    grid.show();
    grid.resize(400, 300);
    selectColumn(PointListModel::ColumnName);
    // Counts the pure yellow pixels in the current cell of a grab of the viewport.
    const auto yellowIn = [&] {
        const QImage image = grid.viewport()->grab().toImage();
        const QRect cell = grid.visualRect(grid.currentIndex());
        int count = 0;
        for (int y = cell.top(); y <= cell.bottom(); ++y)
            for (int x = cell.left(); x <= cell.right(); ++x)
                count += image.pixelColor(x, y) == QColor(Qt::yellow);
        return count;
    };
    // There is no yellow before a search, some while "mo" is searched, and none again after
    // Escape.
    EXPECT_EQ(yellowIn(), 0);
    QTest::keyClicks(&grid, QStringLiteral("mo"));
    EXPECT_GT(yellowIn(), 0);
    QTest::keyClick(&grid, Qt::Key_Escape);
    EXPECT_EQ(yellowIn(), 0);
}

TEST_F(Grid, ShiftInsertAddsTheClipboardToTheSearch)
{
    selectColumn(PointListModel::ColumnName);
    // Shift+Insert appends the clipboard's "os" to the typed "m", and "mos" finds MOSCOW.
    QApplication::clipboard()->setText(QStringLiteral("os"));
    QTest::keyClicks(&grid, QStringLiteral("m"));
    QTest::keyClick(&grid, Qt::Key_Insert, Qt::ShiftModifier);
    EXPECT_EQ(grid.searchText(), QStringLiteral("mos"));
    EXPECT_EQ(nameAt(table), QStringLiteral("MOSCOW"));
}

} // namespace
} // namespace kelvora
