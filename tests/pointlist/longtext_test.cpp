// Descriptions and names of millions of characters, with and without
// blanks: the memo, the grid and the edit window show them at once, cut and
// read-only, and the stored values stay whole down to the saved file.
#include "basefile.h"
#include "datasource.h"
#include "dbmemo.h"
#include "integerspin.h"
#include "longtext.h"
#include "pointgrid.h"
#include "pointlistmodel.h"
#include "scriptedprompts.h"
#include "testpoints.h"
#include "tfedit.h"

#include <QAction>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <vector>

namespace kelvora {
namespace {

using test::addPoint;

// Builds a text of exactly `length` UTF-16 units by repeating `piece` and cutting the last repeat
// short.
QString repeated(const QString& piece, qsizetype length)
{
    QString text;
    // The extra piece.size() leaves room for the last whole repeat before the cut, so the loop
    // does not reallocate.
    text.reserve(length + piece.size());
    while (text.size() < length)
        text += piece;
    text.truncate(length);
    return text;
}

// The point fields, with the names made as long as a base may make them.
std::vector<FieldDef> longFields()
{
    // Fields 2 and 3 are replaced: NAME_EN becomes a memo and NAME_RUS a string of up to 1 << 30,
    // that is 1073741824, characters; the other fields stay as pointFields gives them.
    std::vector<FieldDef> fields = pointFields();
    fields[2] = FieldDef::memo(QStringLiteral("NAME_EN"));
    fields[3] = FieldDef::string(QStringLiteral("NAME_RUS"), 1 << 30);
    return fields;
}

class LongTexts : public ::testing::Test
{
protected:
    // Fields are set before the table opens, and the source is attached to the open table. The
    // memo and grid are shown at fixed sizes so that the repaints in makeCurrent do real work.
    void SetUp() override
    {
        table.setFields(longFields());
        table.open();
        source.attach(table);
        memo.resize(305, 65);
        memo.show();
        grid.resize(305, 305);
        grid.show();
    }
    void TearDown() override
    {
        // Focus leaves the window while it still is one.
        dialog.hide();
    }

    // Three points, the middle one holding `text` in its names and its
    // description.
    void fill(const QString& text)
    {
        // The same table is used for every case, so it is emptied first.
        table.empty();
        addPoint(table, {1, 1, QStringLiteral("short"), {}, {}, false});
        // The long point is built through append and post, not addPoint, so that all three text
        // fields receive `text`.
        table.append();
        table.fieldByName(u"X").setAsInteger(2);
        for (const char16_t* field : {u"NAME_EN", u"NAME_RUS", u"DESC"})
            table.fieldByName(field).setAsString(text);
        table.post();
        addPoint(table, {3, 3, QStringLiteral("other"), {}, {}, true});
        // The short point is made current and events are processed, so each case starts away from
        // the long row.
        table.setCurrentRow(0);
        QCoreApplication::processEvents();
    }

    // Makes `row` current with everything bound showing it; the time taken.
    qint64 makeCurrent(int row)
    {
        // Times the row change together with the repaints and queued events it sets off, since the
        // cost of a long text lands there.
        QElapsedTimer clock;
        clock.start();
        table.setCurrentRow(row);
        memo.repaint();
        grid.viewport()->repaint();
        // The dialog is repainted only when it is visible; the second test opens it only after its
        // first makeCurrent.
        if (dialog.isVisible())
            dialog.repaint();
        QCoreApplication::processEvents();
        return clock.elapsed();
    }

    // Checks the stored values through fieldText, not through any widget, so a cut shown text
    // cannot pass for a whole one.
    bool stillWhole(const QString& text)
    {
        for (const char16_t* name : {u"NAME_EN", u"NAME_RUS", u"DESC"})
            if (table.fieldText(table.fieldIndex(name)) != text)
                return false;
        return true;
    }

    // A cut line edit carries an action named cutMark, and it counts only if that action is
    // visible and has a tooltip.
    static bool marked(QLineEdit* edit)
    {
        const auto* mark = edit->findChild<QAction*>(QStringLiteral("cutMark"));
        return mark && mark->isVisible() && !mark->toolTip().isEmpty();
    }

    ScopedPrompts scripted;
    // Memo, grid and dialog are built after the source and all bind to it, so all three follow the
    // same table.
    PointTable table{QStringLiteral("PointTable")};
    DataSource source;
    DBMemo memo{source, QStringLiteral("DESC")};
    PointGrid grid{source};
    TFedit dialog{source};
};

TEST_F(LongTexts, AreShownCutAtOnceAndStayWhole)
{
    const struct
    {
        const char* name;
        QString piece;
    } cases[] = {
        {"no blanks", QStringLiteral("x")},
        {"words", QStringLiteral("word ")},
        {"line breaks", QStringLiteral("x\n")},
        {"conjuncts without blanks", QStringLiteral("\u0915\u094d\u0937")},
        {"combining marks", QStringLiteral("a\u0301\u0302")},
        {"characters of two units", QStringLiteral("\U0001F600")},
    };
    // Two million units per case, far above memoTextLimit and cellTextLimit.
    constexpr qsizetype length = 2'000'000;
    // The dialog stays open across all cases so that its controls follow every row change.
    dialog.show();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = repeated(c.piece, length);
        fill(text);

        // A million characters without blanks took two minutes and more;
        // the bound only catches such a freeze.
        EXPECT_LT(makeCurrent(1), 10000);
        EXPECT_TRUE(memo.isCut());
        EXPECT_TRUE(memo.isReadOnly());
        // The shown text may pass memoTextLimit only by a small tail, bounded here at 200 units.
        EXPECT_LT(memo.toPlainText().size(), memoTextLimit + 200);
        // The text's first memoTextLimit - 2 units are shown unchanged.
        EXPECT_TRUE(memo.toPlainText().contains(text.first(memoTextLimit - 2)));
        EXPECT_TRUE(dialog.DBMemo1->isCut());

        const QAbstractItemModel* model = grid.model();
        for (const int column : {PointListModel::ColumnName, PointListModel::ColumnNameRus}) {
            const QModelIndex cell = model->index(1, column);
            const QString shown = cell.data().toString();
            // A cell shows at most cellTextLimit units plus the ellipsis U+2026, which ends every
            // cut cell.
            EXPECT_LE(shown.size(), cellTextLimit + 1);
            EXPECT_TRUE(shown.endsWith(u'\u2026'));
            // With the ellipsis dropped, what remains is a prefix of the stored text.
            EXPECT_TRUE(text.startsWith(shown.chopped(1)));
            // A cut cell has a tooltip and is not editable, so its shortened text cannot be
            // written back.
            EXPECT_FALSE(cell.data(Qt::ToolTipRole).toString().isEmpty());
            EXPECT_FALSE(model->flags(cell) & Qt::ItemIsEditable);
        }
        for (QLineEdit* edit : {dialog.DBEdit1, dialog.DBEdit2}) {
            EXPECT_TRUE(edit->isReadOnly());
            // Each edit shows a prefix, is read-only and carries the cut mark.
            EXPECT_TRUE(text.startsWith(edit->text()));
            EXPECT_TRUE(marked(edit));
        }
        EXPECT_TRUE(stillWhole(text));

        // Back on a short text, everything takes typing again.
        makeCurrent(0);
        EXPECT_FALSE(memo.isCut());
        EXPECT_FALSE(memo.isReadOnly());
        EXPECT_EQ(memo.toPlainText(), QString());
        EXPECT_TRUE(model->flags(model->index(0, PointListModel::ColumnName)) & Qt::ItemIsEditable);
        EXPECT_EQ(model->index(0, PointListModel::ColumnName).data(Qt::ToolTipRole), QVariant());
        EXPECT_FALSE(dialog.DBEdit1->isReadOnly());
        EXPECT_EQ(dialog.DBEdit1->text(), QStringLiteral("short"));
        EXPECT_FALSE(marked(dialog.DBEdit1));
    }
}

TEST_F(LongTexts, TypingIntoThemChangesNothingAndTheBaseSavesBackByteForByte)
{
    // 3,000,000 units with a no-break space, U+00A0, between the words; the saved file must exceed
    // 9,000,000 bytes below.
    const QString text = repeated(QStringLiteral("long\u00a0description "), 3'000'000);
    fill(text);
    QTemporaryDir dir;
    const QString before = dir.filePath(QStringLiteral("before.Lorvet"));
    const QString after = dir.filePath(QStringLiteral("after.Lorvet"));
    // Saving, closing and loading means the long texts are typed over as they were read back from
    // the file.
    saveToFile(table, before, BaseFileFormat());
    table.close();
    loadFromFile(table, before, BaseFileFormat());
    makeCurrent(1);

    // The memo under the grid.
    memo.setFocus();
    QTest::keyClicks(&memo, QStringLiteral("typed"));
    // Typing and Delete in the cut memo leave the table in Browse once focus moves away.
    QTest::keyClick(&memo, Qt::Key_Delete);
    grid.setFocus();
    EXPECT_EQ(table.state(), PointTable::State::Browse);

    // A grid cell: its editor does not open.
    grid.setCurrentIndex(grid.model()->index(1, PointListModel::ColumnName));
    // F2 opens no visible in-place editor on a cut cell.
    QTest::keyClick(&grid, Qt::Key_F2);
    for (const QLineEdit* editor : grid.viewport()->findChildren<QLineEdit*>())
        EXPECT_FALSE(editor->isVisible());
    EXPECT_EQ(table.state(), PointTable::State::Browse);

    // The edit window, closed with OK.
    table.edit();
    dialog.show();
    for (QWidget* control :
         {static_cast<QWidget*>(dialog.DBEdit1), static_cast<QWidget*>(dialog.DBEdit2),
          static_cast<QWidget*>(dialog.DBMemo1)}) {
        // Each cut control gets focus and takes typing and Backspace, none of which may change the
        // stored text.
        control->setFocus();
        QTest::keyClicks(control, QStringLiteral("typed"));
        QTest::keyClick(control, Qt::Key_Backspace);
    }
    // Focus moves to the spin edit before OK, so the last text control loses focus first.
    dialog.DBSpinEdit1->setFocus();
    // BitBtn1 closes the window with OK, and the record is back in Browse afterwards.
    dialog.BitBtn1->click();
    EXPECT_EQ(table.state(), PointTable::State::Browse);
    EXPECT_TRUE(stillWhole(text));

    saveToFile(table, after, BaseFileFormat());
    QFile a(before), b(after);
    ASSERT_TRUE(a.open(QIODevice::ReadOnly));
    ASSERT_TRUE(b.open(QIODevice::ReadOnly));
    const QByteArray first = a.readAll();
    // 3 * 3,000,000 bytes is a floor, since each of the three fields holds 3,000,000 units.
    EXPECT_GT(first.size(), 3 * 3'000'000);
    // The file saved after all the typing matches the first save byte for byte.
    EXPECT_TRUE(first == b.readAll());
}

TEST(ShownText, ACutNeverSplitsACharacterOfTwoUnits)
{
    // Ten characters of two UTF-16 units each, 20 units in all.
    const QString pairs = repeated(QStringLiteral("\U0001F600"), 10);
    const struct
    {
        QString whole;
        qsizetype limit;
        QString shown;
        bool cut;
    } cases[] = {
        {QStringLiteral("abc"), 3, QStringLiteral("abc"), false},
        {QStringLiteral("abcd"), 3, QStringLiteral("abc"), true},
        {pairs, 20, pairs, false},
        {pairs, 5, pairs.first(4), true},
        {pairs, 6, pairs.first(6), true},
        {QStringLiteral("a") + QChar(0xD83D) + QStringLiteral("bc"), 2,
         QStringLiteral("a") + QChar(0xD83D), true},
        {QStringLiteral("абвг"), 3, QStringLiteral("абв"), true},
        {QStringLiteral("абвг"), 4, QStringLiteral("абвг"), false},
        {QStringLiteral("一二三"), 3, QStringLiteral("一二三"), false},
        {QStringLiteral("一二三"), 2, QStringLiteral("一二"), true},
        {QString(), 0, QString(), false},
    };
    // Worked cases: on the 20-unit pairs, a limit of 5 would end inside the third pair, so 4 units
    // are shown, while a limit of 6 ends between pairs and keeps 6. A lone high surrogate followed
    // by "b" is kept at a limit of 2, because no pair is split. Cyrillic and CJK letters are one
    // unit each.
    for (const auto& c : cases) {
        // The same text held as UTF-16 (a record being edited) and in the
        // store's own form.
        const StoredForm form = storedForm(c.whole);
        // The buffer is one byte longer than form.bytes, but StoredText is given only form.bytes.
        std::vector<std::uint8_t> bytes(form.bytes + 1);
        encodeStored(c.whole, form, bytes.data());
        // Both holders must give the same cut, the same size in UTF-16 units and equality with the
        // original.
        const HeldText held[] = {HeldText(QStringView(c.whole)),
                                 HeldText(StoredText(bytes.data(), form.bytes, form.latin1))};
        for (const HeldText& whole : held) {
            const ShownText shown = shownText(whole, c.limit);
            EXPECT_EQ(shown.text, c.shown) << c.limit;
            EXPECT_EQ(shown.cut, c.cut) << c.limit;
            // longerThan(limit) agrees with comparing the UTF-16 size to the limit, whichever form
            // holds the text.
            EXPECT_EQ(whole.longerThan(c.limit), c.whole.size() > c.limit) << c.limit;
            EXPECT_EQ(whole.size(), c.whole.size());
            EXPECT_TRUE(whole == c.whole);
        }
    }
}

} // namespace
} // namespace kelvora
