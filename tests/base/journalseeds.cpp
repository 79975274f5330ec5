// Writes the starting inputs of the journal fuzzer: journals written by
// BaseJournal as the program writes them, of changes made to the five
// points the fuzzer replays them onto (journalinput.h), so that mutation
// starts from journals that replay instead of at the header checks.
//
//   kelvora_journal_seeds <directory>   writes <directory>/journal/seeds
#include "basejournal.h"
#include "journalformat.h"
#include "journalinput.h"
#include "journalledtable.h"
#include "pointtable.h"
#include "undostep.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace {

using namespace kelvora;

// A table, its journal and undo steps recorded as the program records them.
class Session : public test::JournalledTable
{
public:
    explicit Session(const QString& folder)
    {
        journal.setFolder(folder);
        journal.failed = [](const QString& message) {
            std::fprintf(stderr, "%s\n", qPrintable(message));
            std::exit(1);
        };
    }

    void begin(const QString& basePath = QString())
    {
        journal.baseOnDisk(basePath, table.rowOrder());
    }

    void edit(int row, const char16_t* field, const std::function<void(Field)>& write)
    {
        table.setCurrentRow(row);
        table.edit();
        write(table.fieldByName(field));
        table.post();
    }
    void remove(int row)
    {
        table.setCurrentRow(row);
        table.deleteRecord();
    }
    void add(int x, int y, const QString& name)
    {
        table.append();
        table.fieldByName(u"X").setAsInteger(x);
        table.fieldByName(u"Y").setAsInteger(y);
        table.fieldByName(u"NAME_EN").setAsString(name);
        table.post();
    }
    QByteArray written() const
    {
        QFile file(journal.path());
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "no journal written\n");
            std::exit(1);
        }
        return file.readAll();
    }
};

// Every field type rewritten: a text cut to its size, a memo emptied to
// null, a null put in.
QByteArray edits(Session& s)
{
    fillJournalPoints(s.table);
    s.begin(QStringLiteral("нет такой папки/база.Lorvet"));
    s.edit(2, u"NAME_EN", [](Field f) { f.setAsString(QStringLiteral("Изменена")); });
    s.edit(0, u"X", [](Field f) { f.setAsInteger(-7); });
    s.edit(4, u"OBR", [](Field f) { f.setAsBoolean(false); });
    s.edit(3, u"DESC", [](Field f) { f.clear(); });
    s.edit(1, u"NAME_RUS", [](Field f) { f.setAsString(QString(300, u'я')); });
    s.edit(1, u"DESC", [](Field f) { f.setAsString(QString()); });
    s.edit(4, u"Y", [](Field f) { f.clear(); });
    return s.written();
}

// Records put back where they stood: after another, at the front.
QByteArray deletionsUndone(Session& s)
{
    fillJournalPoints(s.table);
    s.begin();
    s.remove(2);
    s.remove(0);
    s.undo();
    s.undo();
    s.redo();
    return s.written();
}

// Records added at the end, changed and removed again.
QByteArray additions(Session& s)
{
    fillJournalPoints(s.table);
    s.begin();
    s.add(1, 2, QStringLiteral("Новая"));
    s.add(3, 4, QStringLiteral("Ещё одна"));
    s.edit(6, u"DESC", [](Field f) { f.setAsString(QStringLiteral("описание")); });
    s.remove(5);
    s.undo();
    s.remove(1);
    return s.written();
}

// An import: one entry of many records, undone and redone.
QByteArray import(Session& s)
{
    fillJournalPoints(s.table);
    s.begin();
    {
        const StepGroup group(s.recorder, QStringLiteral("импорт базы"));
        for (int i = 0; i < 20; ++i)
            s.add(i, -i, QStringLiteral("Imported %1").arg(i));
        s.edit(1, u"NAME_EN", [](Field f) { f.setAsString(QStringLiteral("Replaced")); });
        s.remove(3);
    }
    s.undo();
    s.redo();
    return s.written();
}

// Another field set, with a float field: a base that is no point base.
QByteArray otherFields(Session& s)
{
    FieldDef height;
    height.name = QStringLiteral("H");
    height.type = FieldType::Float;
    height.typeName = QStringLiteral("Float");
    s.table.setFields({FieldDef::integer(QStringLiteral("N")), height,
                       FieldDef::string(QStringLiteral("NOTE"), 20),
                       FieldDef::memo(QStringLiteral("MEMO")),
                       FieldDef::boolean(QStringLiteral("B"))});
    s.table.open();
    for (int i = 0; i < 3; ++i) {
        s.table.append();
        s.table.fieldByName(u"N").setAsInteger(i);
        s.table.fieldByName(u"H").setAsFloat(i * 0.25);
        s.table.post();
    }
    s.begin();
    s.edit(0, u"H", [](Field f) { f.setAsFloat(1e300); });
    s.edit(1, u"H", [](Field f) { f.setAsFloat(-0.0); });
    s.edit(2, u"NOTE", [](Field f) { f.setAsString(QStringLiteral("длиннее двадцати букв")); });
    s.edit(2, u"B", [](Field f) { f.setAsBoolean(true); });
    s.table.append();
    s.table.fieldByName(u"MEMO").setAsString(QStringLiteral("добавлена"));
    s.table.post();
    s.remove(0);
    return s.written();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: kelvora_journal_seeds <directory>\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]) + QStringLiteral("/journal/seeds"));
    if (!out.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "%s: not made\n", qPrintable(out.path()));
        return 1;
    }
    std::vector<std::pair<QString, QByteArray>> seeds;
    const auto record = [&](const char* name, QByteArray (*make)(Session&)) {
        const QTemporaryDir folder;
        Session session(folder.path());
        seeds.emplace_back(QString::fromLatin1(name), make(session));
    };
    record("edits", edits);
    record("deletions-undone", deletionsUndone);
    record("additions", additions);
    record("import", import);
    record("other-fields", otherFields);
    // As a crash leaves a journal: part of an entry after the last one.
    const QByteArray& first = seeds.front().second;
    JournalEntry torn;
    torn.removed = {0, 1, 2};
    seeds.emplace_back(QStringLiteral("torn-tail"), first + encodeJournalEntry(torn).left(13));
    // The header alone: what a journal holds before its first entry lands.
    seeds.emplace_back(QStringLiteral("header-only"),
                       first.left(encodeJournalHeader(decodeJournalHeader(first)).size()));

    for (const auto& [name, bytes] : seeds) {
        QFile file(out.filePath(name + QStringLiteral(".journal")));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            std::fprintf(stderr, "%s: not written\n", qPrintable(file.fileName()));
            return 1;
        }
    }
    return 0;
}
