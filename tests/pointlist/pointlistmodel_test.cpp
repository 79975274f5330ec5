/*
 * Tests PointListModel as a Qt item model over a PointTable reached through a DataSource. The
 * fixture opens the table and attaches it to the source in SetUp, so the model follows a live
 * table from the first point added. QAbstractItemModelTester watches every change the model
 * signals and stops the test on any break of the item-model rules. The tests drive the table
 * directly (append, edit, post, cancel, delete, close, detach) and check that rows, headers, cells
 * and roles follow. The last test compares the model's prefix search on stored names with
 * upper-casing the whole name.
 */
#include "datasource.h"
#include "pointlistmodel.h"
#include "testpoints.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace kelvora {
namespace {

using test::addPoint;

class PointModel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        table.open();
        source.attach(table);
    }

    // Reads one cell through the model's own index, so row and column are display positions, not
    // table records.
    QVariant cell(int row, int column, int role = Qt::DisplayRole) const
    {
        return model.data(model.index(row, column), role);
    }

    // The order of these members matters: table and source are built before the model that takes
    // the source, and the tester comes last because it needs the finished model.
    PointTable table{QStringLiteral("PointTable")};
    DataSource source;
    PointListModel model{source};
    // Fatal mode ends the test at the first broken model rule, so every test also checks signals
    // and indexes it never inspects itself.
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

TEST_F(PointModel, ShowsColumnsAsTheTableHoldsThem)
{
    // The first point fills every field, the second leaves all of them empty with the flag false,
    // and the third leaves the flag unset, which rows 2 and 0 of column 4 show differently below.
    addPoint(table, {12, -3, QStringLiteral("Moscow"), QStringLiteral("Москва"), {}, true});
    addPoint(table, {{}, {}, {}, {}, {}, false});
    addPoint(table, {1, 2, QStringLiteral("a"), {}, {}, {}});

    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.headerData(2, Qt::Horizontal).toString(), QStringLiteral("NAME"));
    EXPECT_EQ(model.headerData(4, Qt::Horizontal).toString(), QStringLiteral("PRN"));
    EXPECT_EQ(cell(0, 0).toString(), QStringLiteral("12"));
    EXPECT_EQ(cell(0, 1).toString(), QStringLiteral("-3"));
    EXPECT_EQ(cell(0, 3).toString(), QStringLiteral("Москва"));
    // Numeric columns are right-aligned, while the name column gives no alignment at all (an
    // invalid variant), so the view's default applies.
    EXPECT_EQ(cell(0, 0, Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignRight,
              Qt::AlignRight);
    EXPECT_FALSE(cell(0, 2, Qt::TextAlignmentRole).isValid());
    // An empty coordinate shows as an empty string, not as "0".
    EXPECT_EQ(cell(1, 0).toString(), QString());
    EXPECT_EQ(cell(0, 4, Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);
    EXPECT_EQ(cell(1, 4, Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Unchecked);
    // An unset flag is neither checked nor unchecked: it shows as partially checked, and its
    // search text is empty.
    EXPECT_EQ(cell(2, 4, Qt::CheckStateRole).value<Qt::CheckState>(), Qt::PartiallyChecked);
    EXPECT_EQ(cell(0, 4, PointListModel::SearchTextRole).toString(), QStringLiteral("True"));
    EXPECT_EQ(cell(2, 4, PointListModel::SearchTextRole).toString(), QString());
}

TEST_F(PointModel, InsertIsAnExtraRowUntilPostedOrCancelled)
{
    addPoint(table, {1, 1, QStringLiteral("a"), {}, {}, {}});
    // An appended point appears as an extra last row before it is posted, and it becomes the
    // current display row.
    table.append();
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.currentDisplayRow(), 1);
    EXPECT_EQ(model.headerData(1, Qt::Vertical).toString(), QStringLiteral("*"));
    // A field changed on the unposted record shows in the model at once.
    table.fieldByName(u"NAME_EN").setAsString(QStringLiteral("new"));
    EXPECT_EQ(cell(1, 2).toString(), QStringLiteral("new"));
    EXPECT_TRUE(model.recordModified());
    // Posting turns the extra row into a stored one in the same place, so the row count stays 2
    // and the current row stays 1.
    table.post();
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(cell(1, 2).toString(), QStringLiteral("new"));
    EXPECT_EQ(model.currentDisplayRow(), 1);

    table.append();
    EXPECT_EQ(model.rowCount(), 3);
    // Cancelling an append removes the extra row again.
    table.cancel();
    EXPECT_EQ(model.rowCount(), 2);
}

TEST_F(PointModel, EditShowsTheChangedValueAndCancelRestoresIt)
{
    addPoint(table, {1, 1, QStringLiteral("old"), {}, {}, {}});
    // The spy is made before edit so it sees the dataChanged that typing into the record causes.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    table.edit();
    // In edit state the current row's vertical header shows "I", where an insert shows "*".
    EXPECT_EQ(model.headerData(0, Qt::Vertical).toString(), QStringLiteral("I"));
    table.fieldByName(u"NAME_EN").setAsString(QStringLiteral("typed"));
    EXPECT_EQ(cell(0, 2).toString(), QStringLiteral("typed"));
    EXPECT_FALSE(changed.isEmpty());
    // Cancel puts the stored value back in the cell.
    table.cancel();
    EXPECT_EQ(cell(0, 2).toString(), QStringLiteral("old"));
}

TEST_F(PointModel, SetDataEditsTheRecordOfTheRow)
{
    addPoint(table, {1, 1, QStringLiteral("a"), {}, {}, {}});
    addPoint(table, {2, 2, QStringLiteral("b"), {}, {}, {}});
    // The current row is 0, yet setData on row 1 moves the table to row 1 and starts editing
    // there, so a view edits the record of the row it shows.
    table.first();
    EXPECT_TRUE(model.setData(model.index(1, 0), QStringLiteral("77")));
    EXPECT_EQ(table.state(), PointTable::State::Edit);
    EXPECT_EQ(table.currentRow(), 1);
    table.post();
    EXPECT_EQ(cell(1, 0).toString(), QStringLiteral("77"));
}

TEST_F(PointModel, DeleteResetAndDetachKeepTheModelConsistent)
{
    for (int i = 0; i < 5; ++i)
        addPoint(table, {i, i, QString::number(i), {}, {}, {}});
    // Five points with X from 0 to 4; deleting display row 2 shifts the later ones up, so row 2
    // then shows X "3".
    table.setCurrentRow(2);
    table.deleteRecord();
    EXPECT_EQ(model.rowCount(), 4);
    EXPECT_EQ(cell(2, 0).toString(), QStringLiteral("3"));
    QSignalSpy current(&model, &PointListModel::currentRowChanged);
    // Four rows are left after the delete, so moving to the last record reports display row 3
    // through currentRowChanged.
    table.last();
    ASSERT_FALSE(current.isEmpty());
    EXPECT_EQ(current.last().at(0).toInt(), 3);

    // Detaching empties the model; reattaching rebuilds it from the table's four stored points.
    source.detach();
    EXPECT_EQ(model.rowCount(), 0);
    table.append(); // a detached model does not follow
    table.cancel();
    source.attach(table);
    EXPECT_EQ(model.rowCount(), 4);

    // Closing empties the model, and the test expects no rows after reopening either.
    table.close();
    EXPECT_EQ(model.rowCount(), 0);
    table.open();
    EXPECT_EQ(model.rowCount(), 0);
}

// The incremental search reads only the beginning of a stored name; it
// decides as upper-casing the whole name would.
TEST_F(PointModel, SearchOnStoredNamesDecidesAsTheWholeName)
{
    // A lone high surrogate ends one name, so a prefix read from the stored name can stop in the
    // middle of a pair.
    const QChar highSurrogate(0xD83D);
    const struct
    {
        QString name;
        QString typed;
        // Locale used both to upper-case the typed text and to pass to the search, since case
        // rules such as the Turkish or Lithuanian ones depend on it.
        QLocale::Language language;
    } cases[] = {
        {QStringLiteral("Москва и область"), QStringLiteral("мос"), QLocale::Russian},
        {QStringLiteral("Москва и область"), QStringLiteral("мор"), QLocale::Russian},
        {QStringLiteral("ab\U0001F600cd"), QStringLiteral("ab\U0001F600"), QLocale::Russian},
        {QStringLiteral("ab\U0001F600cd"), QStringLiteral("ab"), QLocale::Russian},
        {QStringLiteral("ab") + highSurrogate, QStringLiteral("ab"), QLocale::Russian},
        {QStringLiteral("Straße und Weg"), QStringLiteral("strass"), QLocale::German},
        {QStringLiteral("ﬁeld"), QStringLiteral("fi"), QLocale::Russian},
        {QStringLiteral("café ÿ"), QStringLiteral("CAFÉ"), QLocale::French},
        // Upper-casing drops each dot above: the whole name counts.
        {QStringLiteral("i\u0307i\u0307i\u0307i\u0307 kalnas"), QStringLiteral("iiii"),
         QLocale::Lithuanian},
        {QStringLiteral("istanbul"), QStringLiteral("İST"), QLocale::Turkish},
    };
    // Each case appends a new point, so the row checked is always the last one, and column 2 is
    // the name column.
    for (const auto& c : cases) {
        addPoint(table, {1, 1, c.name});
        const QLocale locale(c.language);
        const QString upper = locale.toUpper(c.typed);
        SCOPED_TRACE(c.name.toStdString() + " / " + upper.toStdString());
        // The expected result is computed, not written down: the whole name upper-cased in the
        // same locale starts with the upper-cased typed text. This holds the search to the same
        // answer even where upper-casing changes a string's length.
        EXPECT_EQ(model.searchTextStartsWith(model.rowCount() - 1, 2, upper, locale),
                  locale.toUpper(c.name).startsWith(upper));
    }
}

} // namespace
} // namespace kelvora
