// Reading a base: the definitions, the index definitions and the records,
// into a table.
#include "basefile.h"
#include "pointtable.h"
#include "valuereader.h"

#include <cmath>

namespace kelvora {

using namespace basefile;

namespace {

// One field's value from a record group, held until the record is added; a text is kept as an
// offset and a byte count into the loader's text buffer. readCells sets `null` for every field of
// each group, so values left from an earlier record are never stored.
struct Cell
{
    bool null = true;
    std::int64_t integer = 0;
    double real = 0;
    bool boolean = false;
    bool latin1 = true;
    std::size_t textAt = 0;
    std::size_t textBytes = 0;
};

// Worked out once per load from the table's fields: how a value is read, how it is stored, and the
// String size that caps its text.
struct FieldPlan
{
    ValueKind kind;
    FieldType held;
    int size;
};

// Reads the stream in a fixed order: header, then definitions, index definitions and records, with
// version_ from the header deciding which values each part holds. The table is first changed only
// when a definition is present, so a failure in the header leaves it as it was.
class Loader
{
public:
    Loader(PointTable& table, ByteReader& in) : table_(table), in_(in), values_(in) {}

    // Reads the signature and version; nothing of the table is touched.
    void readHeader()
    {
        std::uint8_t signature[4];
        in_.read(signature, 4);
        if (std::memcmp(signature, "TPF0", 4) != 0)
            throw DatabaseError(QStringLiteral("Invalid stream format"));
        // A list tag right after the signature means the stream carries no version number; it is
        // read as version 100, which has no index definitions, status lists, null flags, kinds or
        // default expressions.
        if (in_.peek() == tagList) {
            version_ = 100;
            return;
        }
        version_ = values_.integer();
    }

    void readBody()
    {
        readDefinitions();
        if (version_ >= 200)
            readIndexDefinitions();
        readData();
    }

private:
    void expectList()
    {
        if (in_.byte() != tagList)
            throw DatabaseError(badValueMessage);
    }
    // Consumes the end of a list when it is next.
    bool listEnds()
    {
        if (in_.peek() != tagEnd)
            return false;
        in_.byte();
        return true;
    }

    void readDefinitions()
    {
        expectList();
        // `started` delays closing the table and clearing its fields until a first definition is
        // actually present, so an empty definitions list leaves the table as it was.
        bool started = false;
        bool firstSizeFault = false;
        std::vector<FieldDef> defs;
        FieldNameSet names;
        try {
            while (!listEnds()) {
                if (!started) {
                    started = true;
                    table_.close();
                    table_.setFields({});
                }
                FieldDef def = readDefinition(names, firstSizeFault);
                defs.push_back(std::move(def));
            }
        } catch (const DatabaseError&) {
            // When no definition was completed, the failure is replaced by the size message if the
            // size check threw, else by the one saying a field is needed; the table stays closed
            // without fields.
            if (started && defs.empty())
                throw DatabaseError(firstSizeFault ? badSizeMessage : noFieldMessage);
            // Otherwise the definitions read before the failure are kept and the table opened
            // before rethrowing.
            if (started) {
                table_.setFields(std::move(defs));
                table_.open();
            }
            throw;
        }
        if (started) {
            table_.setFields(std::move(defs));
            table_.open();
        }
    }

    FieldDef readDefinition(FieldNameSet& names, bool& sizeFault)
    {
        // Every value of the definition is read in the stream's order before any check: the kind
        // from version 250, the default expression from 251.
        const QString name = values_.text();
        const QString typeName = values_.text();
        const std::int64_t size = values_.integer();
        const QString displayName = values_.text();
        const QString editMask = values_.text();
        const std::int64_t width = values_.integer();
        const bool required = values_.boolean();
        const bool readOnly = values_.boolean();
        QString kind = QStringLiteral("Data");
        if (version_ >= 250)
            kind = values_.text();
        QString defaultExpression;
        if (version_ >= 251)
            defaultExpression = values_.text();

        const TypeInfo* type = acceptedType(typeName);
        if (!type)
            throw DatabaseError(QStringLiteral("Unknown field type (%1)").arg(typeName));
        bool knownKind = false;
        // An unknown kind is not refused; it is stored as Data.
        for (const char16_t* known : fieldKinds)
            knownKind = knownKind || kind == QStringView(known);
        if (name.isEmpty())
            throw DatabaseError(QStringLiteral("Field name missing"));
        if (!names.insert(name))
            throw DatabaseError(QStringLiteral("A component named %1 already exists").arg(name));
        const bool fixedSize = type->held == FieldType::Integer || type->held == FieldType::Boolean;
        // Integer and Boolean fields must carry size 0, and no size may be negative: an Integer
        // field with size 4 is refused, a String with size 20 passes.
        if ((fixedSize && size != 0) || size < 0) {
            sizeFault = true;
            throw DatabaseError(badSizeMessage);
        }

        FieldDef def;
        def.name = name;
        def.type = type->held;
        def.typeName = typeName;
        def.size = int(size);
        def.required = required;
        def.kind = knownKind ? kind : QStringLiteral("Data");
        def.displayLabel = displayName;
        def.editMask = editMask;
        def.readOnly = readOnly;
        def.displayWidth = int(width);
        def.defaultExpression = defaultExpression;
        return def;
    }

    void readIndexDefinitions()
    {
        expectList();
        while (!listEnds()) {
            // Seven values; the point tables keep no index definitions.
            values_.text();
            values_.text();
            values_.text();
            for (int i = 0; i < 4; ++i)
                values_.boolean();
        }
    }

    void readData()
    {
        if (!table_.isOpen())
            throw DatabaseError(closedMessage);
        // A pending edit or insert is cancelled and the sort order dropped before any record is
        // added.
        if (table_.state() != PointTable::State::Browse)
            table_.cancel();
        table_.dropSortOrder();

        plan_.clear();
        // A per-record byte figure is built from each field's type; the stream size divided by it
        // estimates how many records follow.
        std::size_t recordBytes = 1 + sizeof(Slot) + sizeof(std::uint32_t);
        for (const FieldDef& def : table_.fields()) {
            plan_.push_back({valueKindOf(def), def.type, def.size});
            switch (def.type) {
            case FieldType::Integer:
                recordBytes += 5;
                break;
            case FieldType::Float:
                recordBytes += 9;
                break;
            case FieldType::Boolean:
                recordBytes += 1;
                break;
            case FieldType::String:
            case FieldType::Memo:
                recordBytes += 12;
                break;
            }
        }
        cells_.assign(plan_.size(), Cell{});
        dropped_.assign(plan_.size(), Cell{});

        expectList();
        const std::size_t expected = std::size_t(in_.size() / recordBytes);
        // The estimate plus 2% goes to BulkLoad: 1000 expected records give 1020.
        BulkLoad bulk(table_, expected + expected / 50);
        readRecords(bulk);
        bulk.finish();
    }

    void readRecords(BulkLoad& bulk)
    {
        for (;;) {
            std::int64_t status = 0;
            // From version 230 each record is a list: its status, its values, then any older
            // versions, closed by an end tag. Before that a record is its values alone, with
            // status 0.
            if (version_ >= 230) {
                const std::uint8_t tag = in_.byte();
                if (tag == tagEnd)
                    return;
                if (tag != tagList)
                    throw DatabaseError(badValueMessage);
                status = values_.integer();
                // Statuses outside 0 to 254 are refused with the invalid value message.
                if (status < 0 || status > 254)
                    throw DatabaseError(badValueMessage);
                // Each record's texts are placed in text_ from offset 0 again; the offsets in
                // cells_ refer to it until the record is handed to bulk.
                textUsed_ = 0;
                readCells(cells_, textUsed_);
                // Older versions of the same record follow; the first is the record.
                while (!listEnds()) {
                    // The older version's status is read and discarded.
                    values_.integer();
                    // Their texts go after the record's and are dropped with them.
                    std::size_t droppedUsed = textUsed_;
                    readCells(dropped_, droppedUsed);
                }
            } else {
                if (listEnds())
                    return;
                textUsed_ = 0;
                readCells(cells_, textUsed_);
            }

            const Slot slot = bulk.addRecord(std::uint8_t(status));
            for (std::size_t i = 0; i < plan_.size(); ++i) {
                const Cell& cell = cells_[i];
                // A null cell sets nothing on the new record.
                if (cell.null)
                    continue;
                const int field = int(i);
                switch (plan_[i].held) {
                case FieldType::Integer:
                    bulk.setInteger(field, slot, std::int32_t(cell.integer));
                    break;
                case FieldType::Boolean:
                    bulk.setBoolean(field, slot, cell.boolean);
                    break;
                case FieldType::Float:
                    bulk.setReal(field, slot, cell.real);
                    break;
                case FieldType::String:
                case FieldType::Memo:
                    bulk.setText(
                        field, slot,
                        StoredText(text_.data() + cell.textAt, cell.textBytes, cell.latin1));
                    break;
                }
            }
        }
    }

    // Reads one status-and-values group's per-field items, converted as the
    // fields require.
    void readCells(std::vector<Cell>& cells, std::size_t& used)
    {
        // Null flags come before each value from version 249; before that, every field carries a
        // value.
        const bool nullFlags = version_ >= 249;
        for (std::size_t i = 0; i < plan_.size(); ++i) {
            Cell& cell = cells[i];
            const FieldPlan& plan = plan_[i];
            cell.null = nullFlags && values_.boolean();
            if (cell.null)
                continue;
            // The value kind always matches the type the field is held in.
            switch (plan.kind) {
            case ValueKind::Integer:
                cell.integer = values_.integer();
                break;
            case ValueKind::Boolean:
                cell.boolean = values_.boolean();
                break;
            case ValueKind::Float:
            case ValueKind::Currency:
            case ValueKind::Date: {
                double value = values_.real();
                // Beyond 1e14 a double has no fourth decimal to round.
                if (plan.kind == ValueKind::Currency && std::fabs(value) < 1e14)
                    value = std::round(value * 10000.0) / 10000.0;
                cell.real = value;
                // A Date of 0 is taken as no date and stored as null.
                if (plan.kind == ValueKind::Date && value == 0)
                    cell.null = true;
                break;
            }
            case ValueKind::Text: {
                const std::size_t at = used;
                // A String field with a positive size caps the bytes read at that size; Memo
                // fields and unsized Strings have no cap.
                const std::size_t limit = plan.held == FieldType::String && plan.size > 0
                                              ? std::size_t(plan.size)
                                              : std::size_t(-1);
                const std::size_t bytes = values_.storedText(text_, used, limit, cell.latin1);
                cell.textAt = at;
                cell.textBytes = bytes;
                // An empty Memo is stored as null.
                if (plan.held == FieldType::Memo && bytes == 0)
                    cell.null = true;
                break;
            }
            }
        }
    }

    PointTable& table_;
    ByteReader& in_;
    ValueReader values_;
    std::int64_t version_ = currentVersion;
    std::vector<FieldPlan> plan_;
    std::vector<Cell> cells_;
    std::vector<Cell> dropped_;
    std::vector<std::uint8_t> text_;
    std::size_t textUsed_ = 0;
};

} // namespace

void readBase(PointTable& table, QIODevice& device, const BaseFileFormat& format)
{
    ByteReader in(device, std::size_t(format.bufferSize()));
    Loader loader(table, in);
    // The header is read before notifications are held, so a bad signature fails with the table
    // untouched; from then on notifications stay held until the body is read or fails.
    loader.readHeader();

    const NotificationHold hold(table);
    loader.readBody();
}

} // namespace kelvora
