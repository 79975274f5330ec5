/*
 * Tests the merge of a saved point file into an open point table through BaseImport, driven by
 * scripted answers and recording hooks. Each test fills the live table, writes the points to
 * import into a temporary file in the base format, runs a fresh import, and then compares the
 * table's rows, every question asked with its exact text, the hook events and the progress
 * position. The fixture's hooks hand out the current choices, log detach, attach and the maximum,
 * move a position capped at that maximum and record the position at each repaint. The scenario
 * tables give, for each case, the base, the imported points, the choices, the replies and what the
 * table must hold afterwards.
 */
#include "basefile.h"
#include "baseimport.h"
#include "failure.h"
#include "pointtable.h"
#include "testpoints.h"

#include <QFile>
#include <QQueue>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <vector>

namespace kelvora {
namespace {

using Answer = BaseImport::ReplaceAnswer;
using Rule = BaseImport::NameRule;

// A point row as the tests compare it. Equality covers all six fields, so a check also fails on a
// differing description or flag.
struct P
{
    int x;
    int y;
    QString name;
    QString rus;
    QString desc = {};
    bool obr = false;

    bool operator==(const P& other) const
    {
        return x == other.x && y == other.y && name == other.name && rus == other.rus &&
               desc == other.desc && obr == other.obr;
    }
};

// Lets gtest print a differing point field by field.
std::ostream& operator<<(std::ostream& out, const P& p)
{
    return out << "(" << p.x << ", " << p.y << ", \"" << p.name.toStdString() << "\", \""
               << p.rus.toStdString() << "\", \"" << p.desc.toStdString() << "\", " << p.obr << ")";
}

// A name left null stays null; the Russian name and the flag are always set.
void fill(PointTable& table, const std::vector<P>& points)
{
    // The scenario loops close the table and then fill it again. They expect only that scenario's
    // base afterwards, so they rely on this open starting the table empty.
    table.open();
    for (const P& p : points)
        test::addPoint(table,
                       {p.x, p.y, p.name.isNull() ? std::nullopt : std::optional(p.name), p.rus,
                        p.desc.isEmpty() ? std::nullopt : std::optional(p.desc), p.obr});
}

// Reads the table from first to eof in its current order. Under a filter only the shown rows come
// back, and null fields come back as empty strings.
std::vector<P> contents(PointTable& table)
{
    std::vector<P> points;
    table.first();
    while (!table.eof()) {
        points.push_back(
            {table.fieldByName(u"X").asInteger(), table.fieldByName(u"Y").asInteger(),
             table.fieldByName(u"NAME_EN").asString(), table.fieldByName(u"NAME_RUS").asString(),
             table.fieldByName(u"DESC").asString(), table.fieldByName(u"OBR").asBoolean()});
        table.next();
    }
    return points;
}

// Answers from a script and records every question with its text.
class ScriptedQuestions : public BaseImport::Questions
{
public:
    enum class Kind { Replace, Add };
    struct Asked
    {
        Kind kind;
        QString text;
        bool operator==(const Asked&) const = default;
    };
    // Yes, No, Ignore; an unanswered question is skipped.
    enum class Reply { Yes, No, Ignore };

    // Records the question before answering it. Yes maps to Replace, No to Add, and Ignore or an
    // exhausted script maps to Skip.
    Answer askReplace(const QString& text) override
    {
        asked.push_back({Kind::Replace, text});
        const Reply reply = replies.isEmpty() ? Reply::Ignore : replies.dequeue();
        return reply == Reply::Yes  ? Answer::Replace
               : reply == Reply::No ? Answer::Add
                                    : Answer::Skip;
    }
    // Accepts only on a scripted Yes. No or Ignore declines, and an empty queue declines without
    // consuming anything because of the short-circuit.
    bool askAdd(const QString& text) override
    {
        asked.push_back({Kind::Add, text});
        return !replies.isEmpty() && replies.dequeue() == Reply::Yes;
    }

    // Consumed in order, one reply per question. The scenario loops check that it ends empty,
    // which proves that exactly the scripted number of questions was asked.
    QQueue<Reply> replies;
    std::vector<Asked> asked;
};

std::ostream& operator<<(std::ostream& out, const ScriptedQuestions::Asked& a)
{
    return out << (a.kind == ScriptedQuestions::Kind::Add ? "add: " : "replace: ")
               << a.text.toStdString();
}

using Reply = ScriptedQuestions::Reply;
using Asked = ScriptedQuestions::Asked;
constexpr auto Add = ScriptedQuestions::Kind::Add;
constexpr auto Replace = ScriptedQuestions::Kind::Replace;

// Fixture points. The Solace variants share one name but stand at different positions, so they
// exercise matching by name elsewhere.
const P solace{10, 20, QStringLiteral("Solace"), QStringLiteral("Утеха")};
const P haven{30, 40, QStringLiteral("Haven"), QStringLiteral("Гавань")};
const P qualinost{-5, 7, QStringLiteral("Qualinost"), QStringLiteral("Квалиност")};
// Same name as solace but a new position, new texts, a description and the flag set, so a replace
// can be told from an add by every column.
const P solaceMoved{
    11,  21, QStringLiteral("Solace"), QStringLiteral("Новая Утеха"), QStringLiteral("перенесена"),
    true};
const P solaceSecond{50, 60, QStringLiteral("Solace"), QStringLiteral("Вторая Утеха")};
const P solaceFar{70, 80, QStringLiteral("Solace"), QStringLiteral("Дальняя Утеха")};

// The replace question lists the existing point's name, Russian name and "x by y" coordinates,
// then the imported point's Russian name and coordinates. The lines are separated by CRLF.
const QString replaceSolaceByMoved =
    QStringLiteral("В Базе есть точка с таким же наименованием ORIGIN: \r\n"
                   "Solace\r\n"
                   "Наименование RUS: Утеха\r\n"
                   "Координаты: 10 x 20\r\n\r\n"
                   "Импортируемая точка:\r\n"
                   "Наименование RUS: Новая Утеха\r\n"
                   "Координаты: 11 x 21\r\n\r\n"
                   "Заменить? (Yes= Заменить, No = Добавить, Ignore=пропустить)");
// The add question gives the coordinates first, then both names.
const QString addHaven = QStringLiteral("Добавить точку?\r\nКоординаты: 30 x 40\r\n"
                                        "Наименование ORIGIN: Haven\r\n"
                                        "Наименование RUS: Гавань");
const QString addQualinost = QStringLiteral("Добавить точку?\r\nКоординаты: -5 x 7\r\n"
                                            "Наименование ORIGIN: Qualinost\r\n"
                                            "Наименование RUS: Квалиност");

class BaseImportTest : public ::testing::Test
{
protected:
    // Builds a separate table and saves it in the fixture's format. The counter gives each call a
    // new file name, such as import0 and then import1, so a scenario never reads the file of an
    // earlier one.
    QString writeBase(const std::vector<P>& points)
    {
        PointTable source(QStringLiteral("Source"));
        fill(source, points);
        const QString path = dir.filePath(QStringLiteral("import%1.Lorvet").arg(files++));
        saveToFile(source, path, format);
        return path;
    }

    BaseImport::Hooks hooks()
    {
        BaseImport::Hooks h;
        // Counts every read and returns the fixture's choices as they are at that moment, so a
        // test can set them before run.
        h.choices = [this] {
            ++choiceReads;
            return choices;
        };
        h.detach = [this] {
            events << QStringLiteral("detach");
        };
        h.attach = [this] {
            events << QStringLiteral("attach");
        };
        h.setMaximum = [this](int maximum) {
            events << QStringLiteral("maximum %1").arg(maximum);
            this->maximum = maximum;
        };
        // Each call moves one step but never past the last maximum. For example, with a maximum of
        // 1, two calls both return 1. The return value is the new position.
        h.advance = [this] {
            return position = std::min(position + 1, maximum);
        };
        // Stores the position at each repaint, so a test can see at which records the progress was
        // redrawn.
        h.repaint = [this] {
            repaints.push_back(position);
        };
        return h;
    }

    // A new BaseImport is built for every run, sharing the fixture's tables, scripted questions
    // and hooks.
    bool runImport(const QString& path)
    {
        BaseImport import(table, impBase, questions, hooks());
        return import.run(path, format);
    }

    // QTemporaryDir removes itself with the fixture, so the written files do not outlive a test.
    QTemporaryDir dir;
    int files = 0;
    BaseFileFormat format;
    PointTable table{QStringLiteral("PointTable")};
    // The table the import loads the file into before comparing it with the live table.
    PointTable impBase{QStringLiteral("IMPBase")};
    ScriptedQuestions questions;
    BaseImport::Choices choices;
    int choiceReads = 0;
    QStringList events;
    int maximum = 0;
    int position = 0;
    std::vector<int> repaints;
};

// A single loop walks every scenario on the same fixture, resetting the table, the script and the
// position between them.
TEST_F(BaseImportTest, DecidesEveryRecordByTheNameThePositionAndTheChoices)
{
    struct Scenario
    {
        const char* what;
        std::vector<P> base;
        std::vector<P> imported;
        BaseImport::Choices choices;
        std::vector<Reply> replies;
        std::vector<Asked> asked;
        std::vector<P> after;
    };
    // The first field is noQuestion and the third is the names rule. The last scenario shows the
    // split between the two flags: with both set, an absent name is added silently while a name
    // found elsewhere still raises the replace question.
    const BaseImport::Choices quiet{true, false, Rule::None};
    const BaseImport::Choices ask{false, true, Rule::None};
    // Stands at the same position as solace with only the case of its names changed, so its
    // outcome shows whether names are compared case-sensitively.
    const P solaceLower{10, 20, QStringLiteral("solace"), QStringLiteral("утеха")};
    // Read together, the scenarios show how a record is decided. A record with the same name at
    // the same position is skipped without a question, whatever its other texts and whichever of
    // several same-named records stands there. A name found elsewhere is asked about, or else
    // decided by the rule: Replace removes the first match and appends the import at the end, Add
    // appends beside it, and Next or None skips it.
    const Scenario scenarios[] = {
        {"an empty import file", {solace}, {}, ask, {}, {}, {solace}},
        {"the open base itself", {solace, haven}, {solace, haven}, ask, {}, {}, {solace, haven}},
        {"two new points added without asking",
         {solace},
         {haven, qualinost},
         quiet,
         {},
         {},
         {solace, haven, qualinost}},
        {"two new points asked for one by one",
         {solace},
         {haven, qualinost},
         ask,
         {Reply::Yes, Reply::No},
         {{Add, addHaven}, {Add, addQualinost}},
         {solace, haven}},
        {"an absent name declined",
         {solace},
         {haven},
         ask,
         {Reply::No},
         {{Add, addHaven}},
         {solace}},
        {"elsewhere, asked, Yes replaces",
         {solace, haven},
         {solaceMoved},
         ask,
         {Reply::Yes},
         {{Replace, replaceSolaceByMoved}},
         {haven, solaceMoved}},
        {"elsewhere, asked, No adds beside",
         {solace, haven},
         {solaceMoved},
         ask,
         {Reply::No},
         {{Replace, replaceSolaceByMoved}},
         {solace, haven, solaceMoved}},
        {"elsewhere, asked, Ignore skips",
         {solace, haven},
         {solaceMoved},
         ask,
         {Reply::Ignore},
         {{Replace, replaceSolaceByMoved}},
         {solace, haven}},
        {"twice, the second at the imported position",
         {solace, haven, solaceSecond},
         {solaceSecond},
         ask,
         {},
         {},
         {solace, haven, solaceSecond}},
        {"twice, the first at the imported position",
         {solaceSecond, solace},
         {solaceSecond},
         ask,
         {},
         {},
         {solaceSecond, solace}},
        {"same name and position, other texts: skipped",
         {solace},
         {P{10, 20, QStringLiteral("Solace"), QStringLiteral("Другая")}},
         ask,
         {},
         {},
         {solace}},
        {"rule replace: the first match goes",
         {solace, haven, solaceSecond},
         {solaceFar},
         {false, false, Rule::Replace},
         {},
         {},
         {haven, solaceSecond, solaceFar}},
        {"rule add",
         {solace, haven},
         {solaceFar},
         {false, false, Rule::Add},
         {},
         {},
         {solace, haven, solaceFar}},
        {"rule next",
         {solace, haven},
         {solaceFar},
         {false, false, Rule::Next},
         {},
         {},
         {solace, haven}},
        {"no rule on",
         {solace, haven},
         {solaceFar},
         {false, false, Rule::None},
         {},
         {},
         {solace, haven}},
        {"the question wins over the rule",
         {solace},
         {solaceMoved},
         {false, true, Rule::Replace},
         {Reply::No},
         {{Replace, replaceSolaceByMoved}},
         {solace, solaceMoved}},
        {"names differing in case are different",
         {solace},
         {solaceLower},
         ask,
         {Reply::Yes},
         {{Add, QStringLiteral("Добавить точку?\r\nКоординаты: 10 x 20\r\n"
                               "Наименование ORIGIN: solace\r\nНаименование RUS: утеха")}},
         {solace, solaceLower}},
        {"an added point is then found by its name",
         {haven},
         {solace, solaceMoved},
         {true, true, Rule::None},
         {Reply::Yes},
         {{Replace, replaceSolaceByMoved}},
         {haven, solaceMoved}},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.what);
        // Closed first so that the following open starts from this scenario's base alone.
        table.close();
        fill(table, s.base);
        const QString path = writeBase(s.imported);
        choices = s.choices;
        questions.asked.clear();
        questions.replies.clear();
        for (Reply r : s.replies)
            questions.replies.enqueue(r);
        // Only the position is reset. The maximum comes from each run's setMaximum call.
        position = 0;

        EXPECT_TRUE(runImport(path));
        EXPECT_EQ(questions.asked, s.asked);
        // An unused reply would mean a question that was expected but never asked.
        EXPECT_TRUE(questions.replies.isEmpty());
        EXPECT_EQ(contents(table), s.after);
        // Emptied and closed: nothing is left for a later open.
        EXPECT_FALSE(impBase.isOpen());
        // Reopening the import table proves that its records were discarded rather than just
        // hidden by the close.
        impBase.open();
        EXPECT_EQ(impBase.recordCount(), 0);
        impBase.close();
        // The position is advanced once per imported record, so an empty file leaves it at 0.
        EXPECT_EQ(position, int(s.imported.size()));
    }
}

// Fields of a point that are empty or absent are printed as nothing rather than as zero. A present
// 0 and the largest int are printed in full, as "0 x " and "-3 x 2147483647" show.
TEST_F(BaseImportTest, QuestionTextsLeaveEmptyFieldsOut)
{
    BaseImport::Point empty;
    EXPECT_EQ(BaseImport::addQuestion(empty),
              QStringLiteral("Добавить точку?\r\nКоординаты:  x \r\nНаименование ORIGIN: \r\n"
                             "Наименование RUS: "));
    // The fields appear to be name, Russian name, X and an optional Y, going by the text the call
    // below expects.
    BaseImport::Point existing{QStringLiteral("Solace"), QString(), 0, std::nullopt};
    BaseImport::Point imported{QStringLiteral("Solace"), QStringLiteral("Утеха"), -3, 2147483647};
    EXPECT_EQ(BaseImport::replaceQuestion(existing, imported),
              QStringLiteral("В Базе есть точка с таким же наименованием ORIGIN: \r\n"
                             "Solace\r\n"
                             "Наименование RUS: \r\n"
                             "Координаты: 0 x \r\n\r\n"
                             "Импортируемая точка:\r\n"
                             "Наименование RUS: Утеха\r\n"
                             "Координаты: -3 x 2147483647\r\n\r\n"
                             "Заменить? (Yes= Заменить, No = Добавить, Ignore=пропустить)"));
}

// The live table holds one unnamed point at (1, 2). The source repeats it and adds a record that
// has only Y set to 9.
TEST_F(BaseImportTest, NullFieldsAreReadAsEmpty)
{
    table.open();
    table.append();
    table.fieldByName(u"X").setAsInteger(1);
    table.fieldByName(u"Y").setAsInteger(2);
    table.post();
    PointTable source(QStringLiteral("Source"));
    source.open();
    source.append();
    source.fieldByName(u"X").setAsInteger(1);
    source.fieldByName(u"Y").setAsInteger(2);
    source.post();
    source.append();
    source.fieldByName(u"Y").setAsInteger(9);
    source.post();
    const QString path = dir.filePath(QStringLiteral("nulls.Lorvet"));
    saveToFile(source, path, format);
    // Questions are on and no replies are scripted, so any add question is declined.
    choices = {false, true, Rule::None};

    EXPECT_TRUE(runImport(path));
    // The unnamed point at (1, 2) is already there; the one at (null, 9) is
    // a new point.
    ASSERT_EQ(questions.asked.size(), 1u);
    EXPECT_EQ(questions.asked[0].kind, Add);
    EXPECT_EQ(questions.asked[0].text,
              QStringLiteral("Добавить точку?\r\nКоординаты:  x 9\r\n"
                             "Наименование ORIGIN: \r\nНаименование RUS: "));
}

// A null name matches a null name only to find that the point is already
// there; otherwise an unnamed point is a new one, never one that replaces.
TEST_F(BaseImportTest, UnnamedPointsAreSkippedOnlyWhereTheyStand)
{
    // Three unnamed points at distinct positions, the last also without a Russian name.
    const P a{1, 2, QString(), QStringLiteral("первая")};
    const P b{5, 6, QString(), QStringLiteral("вторая")};
    const P c{7, 8, QString(), QString()};
    // The import settings a first start has: no question, replace on.
    const BaseImport::Choices firstStart{true, false, Rule::Replace};
    const BaseImport::Choices ask{false, true, Rule::Replace};
    // With the Replace rule on, an unnamed import elsewhere is still added beside an unnamed base
    // point rather than replacing it. At a position taken by an unnamed point, it is skipped.
    const struct
    {
        const char* what;
        std::vector<P> base;
        std::vector<P> imported;
        BaseImport::Choices choices;
        std::vector<Reply> replies;
        std::vector<Asked> asked;
        std::vector<P> after;
    } cases[] = {
        {"three at three places, all added", {}, {a, b, c}, firstStart, {}, {}, {a, b, c}},
        {"one elsewhere leaves the one there",
         {a, solace},
         {b},
         firstStart,
         {},
         {},
         {a, solace, b}},
        {"one at an unnamed point's place is skipped", {a}, {a}, firstStart, {}, {}, {a}},
        {"one at the second unnamed point's place is skipped",
         {a, b},
         {b},
         firstStart,
         {},
         {},
         {a, b}},
        {"asked about, it is offered for adding",
         {a},
         {b},
         ask,
         {Reply::No},
         {{Add, QStringLiteral("Добавить точку?\r\nКоординаты: 5 x 6\r\n"
                               "Наименование ORIGIN: \r\nНаименование RUS: вторая")}},
         {a}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        table.close();
        fill(table, c.base);
        choices = c.choices;
        questions.asked.clear();
        questions.replies.clear();
        for (Reply r : c.replies)
            questions.replies.enqueue(r);
        EXPECT_TRUE(runImport(writeBase(c.imported)));
        EXPECT_EQ(questions.asked, c.asked);
        EXPECT_EQ(contents(table), c.after);
        // A separate check of nullness is needed because QString compares a null string equal to
        // an empty one, so the comparison above cannot tell a null name from an empty one.
        table.first();
        for (const P& p : c.after) {
            EXPECT_EQ(table.fieldByName(u"NAME_EN").isNull(), p.name.isNull());
            table.next();
        }
    }
}

// The choices are read once per record and not once before the loop. Two records give exactly two
// reads, and the second read already turns questions off.
TEST_F(BaseImportTest, ReadsTheChoicesAtEveryDecision)
{
    fill(table, {solace});
    const QString path = writeBase({haven, qualinost});
    BaseImport::Hooks h = hooks();
    // The choice changes while the import runs: asked for the first, not the second.
    h.choices = [this] {
        ++choiceReads;
        // The first read returns noQuestion false, so haven is asked about. Every later read
        // returns true, so qualinost is added silently.
        return BaseImport::Choices{choiceReads > 1, false, Rule::None};
    };
    questions.replies.enqueue(Reply::Yes);
    BaseImport import(table, impBase, questions, h);
    EXPECT_TRUE(import.run(path, format));
    EXPECT_EQ(choiceReads, 2);
    EXPECT_EQ(questions.asked, (std::vector<Asked>{{Add, addHaven}}));
    EXPECT_EQ(contents(table), (std::vector<P>{solace, haven, qualinost}));
}

// Twenty-five records with questions off. A repaint happens at the tenth and twentieth records
// only, not at the final 25th.
TEST_F(BaseImportTest, RepaintsTheProgressAtEveryTenthRecord)
{
    fill(table, {});
    std::vector<P> many;
    for (int i = 0; i < 25; ++i)
        many.push_back({i, i, QStringLiteral("P%1").arg(i), QString()});
    choices.noQuestion = true;
    EXPECT_TRUE(runImport(writeBase(many)));
    EXPECT_EQ(repaints, (std::vector<int>{10, 20}));
    EXPECT_EQ(position, 25);
    // Detach comes before the maximum is set, and attach comes last.
    EXPECT_EQ(events, QStringList({QStringLiteral("detach"), QStringLiteral("maximum 25"),
                                   QStringLiteral("attach")}));
    EXPECT_EQ(table.recordCount(), 25);
}

// Contents that are not a base make run return false before any record is touched or any question
// is asked.
TEST_F(BaseImportTest, ANonBaseFileFailsAndChangesNothing)
{
    fill(table, {solace, haven});
    const QString path = dir.filePath(QStringLiteral("picture.Lorvet"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("GIF89a not a base at all");
    file.close();

    EXPECT_FALSE(runImport(path));
    EXPECT_EQ(contents(table), (std::vector<P>{solace, haven}));
    // Attached again although it was never detached.
    EXPECT_EQ(events, QStringList{QStringLiteral("attach")});
    EXPECT_TRUE(questions.asked.empty());
    // A missing file fails the same way.
    EXPECT_FALSE(runImport(dir.filePath(QStringLiteral("missing.Lorvet"))));
}

// The import file loads, but with no live table open nothing is merged and run returns false.
TEST_F(BaseImportTest, WithNoBaseOpenNothingIsMerged)
{
    const QString path = writeBase({haven});
    ASSERT_FALSE(table.isOpen());
    choices.noQuestion = true;
    EXPECT_FALSE(runImport(path));
    EXPECT_FALSE(table.isOpen());
    EXPECT_EQ(events, QStringList({QStringLiteral("detach"), QStringLiteral("maximum 1"),
                                   QStringLiteral("attach")}));
    // The import source keeps what it held until the next import.
    EXPECT_TRUE(impBase.isOpen());
    EXPECT_EQ(impBase.recordCount(), 1);

    // With no base open an empty import file has nothing to search for.
    EXPECT_TRUE(runImport(writeBase({})));
}

// The second read of the choices throws. The run therefore fails after haven was merged and before
// qualinost.
TEST_F(BaseImportTest, AFailureInTheLoopKeepsWhatWasMerged)
{
    fill(table, {solace});
    const QString path = writeBase({haven, qualinost, solaceFar});
    BaseImport::Hooks h = hooks();
    int reads = 0;
    h.choices = [&reads]() -> BaseImport::Choices {
        if (++reads == 2)
            throw Failure(QStringLiteral("the settings went away"));
        return {true, false, Rule::None};
    };
    BaseImport import(table, impBase, questions, h);
    EXPECT_FALSE(import.run(path, format));
    EXPECT_EQ(contents(table), (std::vector<P>{solace, haven}));
    EXPECT_EQ(events.last(), QStringLiteral("attach"));
    // Only the first record advanced the progress before the failure.
    EXPECT_EQ(position, 1);
    EXPECT_TRUE(impBase.isOpen());
    // Unlike a successful run, a failed one leaves the import table open with every loaded record.
    EXPECT_EQ(impBase.recordCount(), 3);
}

// The old Solace, at a different position with its own description, is removed. The imported one
// is appended with its description and flag.
TEST_F(BaseImportTest, AReplacedPointIsAppendedWithAllItsValues)
{
    const P old{
        11, 21, QStringLiteral("Solace"), QStringLiteral("Утеха"), QStringLiteral("старая"), false};
    fill(table, {old, haven});
    choices = {false, false, Rule::Replace};
    const P moved{12,
                  22,
                  QStringLiteral("Solace"),
                  QStringLiteral("Новая"),
                  QStringLiteral("новое описание"),
                  true};
    EXPECT_TRUE(runImport(writeBase({moved})));
    EXPECT_EQ(contents(table), (std::vector<P>{haven, moved}));
}

// Three runs check which record is left current after an import.
TEST_F(BaseImportTest, LeavesTheLastCopiedRecordCurrent)
{
    fill(table, {solace, haven});
    choices.noQuestion = true;
    // Qualinost is appended, then Solace at its own position is found by name and skipped, which
    // leaves that found record current.
    EXPECT_TRUE(runImport(writeBase({qualinost, solace})));
    // The last decision skipped after finding Solace by name.
    EXPECT_EQ(table.fieldByName(u"NAME_EN").asString(), QStringLiteral("Solace"));
    const P xak{1, 1, QStringLiteral("Xak Tsaroth"), QString()};
    EXPECT_TRUE(runImport(writeBase({xak, haven, solaceFar, xak})));
    // The last record was already there: its name search left it current.
    EXPECT_EQ(table.fieldByName(u"NAME_EN").asString(), QStringLiteral("Xak Tsaroth"));
    EXPECT_EQ(table.currentRow(), table.visibleCount() - 1);
    // From here on, a name found elsewhere is appended beside the existing point.
    choices.names = Rule::Add;
    EXPECT_TRUE(runImport(writeBase({solaceSecond})));
    // The last decision copied: the appended record is current.
    EXPECT_EQ(table.fieldByName(u"NAME_RUS").asString(), QStringLiteral("Вторая Утеха"));
}

// After sorting by X the order is solace (10), haven (30), solaceSecond (50). The Replace rule
// removes the first Solace in that order, not the first one appended.
TEST_F(BaseImportTest, TheReplaceRuleTakesTheFirstMatchInTheCurrentOrder)
{
    fill(table, {solaceSecond, haven, solace});
    table.setSortFields(QStringLiteral("X"));
    table.sort();
    choices = {false, false, Rule::Replace};
    EXPECT_TRUE(runImport(writeBase({solaceFar})));
    // Sorted by X, Solace at (10, 20) comes first although it was added last.
    EXPECT_EQ(contents(table), (std::vector<P>{haven, solaceSecond, solaceFar}));
}

} // namespace
} // namespace kelvora

namespace kelvora {
namespace {

// The proximity filter of the last right press hides points from the
// grid, not from the import.
TEST_F(BaseImportTest, LooksUpEveryRecordWhateverTheFilterAndPutsItBack)
{
    fill(table, {solace, haven, solaceSecond});
    // A circle of squared radius 200 around (40, 50). Haven at (30, 40) gives 100 + 100 = 200 and
    // is shown, solaceSecond at (50, 60) also gives 200 and is shown, while solace at (10, 20)
    // gives 1800 and is hidden.
    const QString around = QStringLiteral("(X-40)*(X-40)+(Y-50)*(Y-50)<=200");
    table.setFilter(around);
    table.setFiltered(true);
    ASSERT_EQ(table.recordCount(), 2); // Haven and the second Solace
    // Questions off and the Replace rule on, so every decision is taken without asking.
    choices = {true, false, Rule::Replace};

    // Solace where the hidden Solace stands is already there; Solace far
    // away replaces the first Solace of the whole base, the hidden one.
    EXPECT_TRUE(runImport(writeBase({solace, solaceFar})));
    EXPECT_TRUE(questions.asked.empty());
    EXPECT_EQ(events, QStringList({QStringLiteral("detach"), QStringLiteral("maximum 2"),
                                   QStringLiteral("attach")}));

    // The filter is back in force, the grid's rows as before; the replaced
    // point, current after the copy, lies outside it.
    EXPECT_TRUE(table.filterInForce());
    EXPECT_EQ(table.filter(), around);
    EXPECT_EQ(contents(table), (std::vector<P>{haven, solaceSecond}));
    table.setFiltered(false);
    // With the filter off, the hidden solace is gone and solaceFar is appended at the end.
    EXPECT_EQ(contents(table), (std::vector<P>{haven, solaceSecond, solaceFar}));
}

// What the import left current stays current when the filter shows it.
TEST_F(BaseImportTest, UnderAFilterTheLastFoundShownRecordStaysCurrent)
{
    fill(table, {solace, haven, solaceSecond});
    table.setFilter(QStringLiteral("(X-40)*(X-40)+(Y-50)*(Y-50)<=200"));
    table.setFiltered(true);
    // With questions off and the Next rule, the imported second Solace at its own position is
    // skipped, and nothing is added.
    choices = {true, false, Rule::Next};
    EXPECT_TRUE(runImport(writeBase({solaceSecond})));
    EXPECT_TRUE(table.filterInForce());
    EXPECT_EQ(table.fieldByName(u"NAME_RUS").asString(), solaceSecond.rus);
    // The filter still hides the first Solace after the run.
    EXPECT_EQ(table.recordCount(), 2);
}

// A failure in the walk still puts the filter back.
TEST_F(BaseImportTest, AFailureUnderAFilterPutsItBack)
{
    fill(table, {solace, haven});
    // Only haven at (30, 40) lies within squared radius 25, so it alone is shown.
    table.setFilter(QStringLiteral("(X-30)*(X-30)+(Y-40)*(Y-40)<=25"));
    table.setFiltered(true);
    BaseImport::Hooks h = hooks();
    // The very first decision throws, so nothing is merged.
    h.choices = []() -> BaseImport::Choices {
        throw Failure(QStringLiteral("the settings went away"));
    };
    BaseImport import(table, impBase, questions, h);
    EXPECT_FALSE(import.run(writeBase({qualinost}), format));
    EXPECT_TRUE(table.filterInForce());
    EXPECT_EQ(contents(table), (std::vector<P>{haven}));
}

} // namespace
} // namespace kelvora
