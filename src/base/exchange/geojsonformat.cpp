// GeoJSON (points in picture pixels) and plain JSON arrays of records.

#include "exchangetext.h"
#include "failure.h"
#include "pointtable.h"

#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QSet>
#include <QStringList>
#include <cmath>

namespace kelvora {

namespace {

// Larger files are refused rather than parsed: the parsed document takes
// several times the file's size.
constexpr qint64 maxGeoJsonBytes = qint64(512) << 20;

// Writes `text` as a quoted JSON string. Runs of plain characters are written whole by one
// appendUtf8 call, with `from` marking where the pending run starts. Only the quote, the backslash
// and characters below 0x20 are escaped.
void appendJsonString(OutputBuffer& out, QStringView text)
{
    static const char hex[] = "0123456789abcdef";
    out.append('"');
    qsizetype from = 0;
    for (qsizetype at = 0; at < text.size(); ++at) {
        const char16_t c = text[at].unicode();
        // Characters at or above 0x20, non-ASCII ones included, stay in the run and go out as
        // UTF-8 unescaped.
        if (c >= 0x20 && c != u'"' && c != u'\\')
            continue;
        out.appendUtf8(text.mid(from, at - from));
        from = at + 1;
        switch (c) {
        case u'"':
            out.append("\\\"");
            break;
        case u'\\':
            out.append("\\\\");
            break;
        case u'\n':
            out.append("\\n");
            break;
        case u'\r':
            out.append("\\r");
            break;
        case u'\t':
            out.append("\\t");
            break;
        default:
            out.append("\\u00");
            out.append(hex[c >> 4]);
            out.append(hex[c & 0xF]);
            break;
        }
    }
    // The run after the last escaped character, or the whole text when nothing needed escaping.
    out.appendUtf8(text.mid(from));
    out.append('"');
}

// A field's value as JSON; a float that JSON cannot hold (infinite, not a
// number) is null.
void appendJsonValue(OutputBuffer& out, const Field& field)
{
    // Checked before the type, so a null field of any type is JSON null.
    if (field.isNull()) {
        out.append("null");
        return;
    }
    switch (field.definition().type) {
    case FieldType::Integer:
        out.appendInteger(field.asInteger());
        break;
    case FieldType::Boolean:
        out.append(field.asBoolean() ? QByteArrayView("true") : QByteArrayView("false"));
        break;
    case FieldType::Float: {
        const double value = field.asFloat();
        if (std::isfinite(value))
            out.appendReal(value);
        else
            out.append("null");
        break;
    }
    case FieldType::String:
    case FieldType::Memo:
        appendJsonString(out, field.asString());
        break;
    }
}

// Only integer and float fields can give a point's coordinates. A text X or Y leaves every feature
// in writeGeoJson without geometry.
bool isNumeric(const FieldDef& def)
{
    return def.type == FieldType::Integer || def.type == FieldType::Float;
}

// The text a JSON value stands for in a text field.
QString jsonText(const QJsonValue& value)
{
    // The boolean spelling is the one parseBoolean reads back. Numbers take the shortest text that
    // reads back to the same double. Arrays and objects become compact JSON text. Null and
    // undefined give an empty string.
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QJsonValue::Double:
        return realText(value.toDouble());
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return QString();
}

// Writes a JSON value into field `index` of the new record; the reason it
// could not, or an empty string.
QString writeJsonValue(RecordWriter& writer, int index, const QJsonValue& value, bool& rounded)
{
    // An absent or null value clears the field, whatever its type, and is never a fault.
    if (value.isNull() || value.isUndefined()) {
        writer.clear(index);
        return QString();
    }
    const FieldDef& def = writer.field(index);
    // A JSON string goes through the same text reading as a CSV cell, so "12,5" can fill a float
    // field and "ИСТИНА" a boolean one.
    if (value.isString())
        return writer.writeText(index, value.toString(), rounded);
    switch (def.type) {
    case FieldType::Integer:
        if (value.isDouble()) {
            // wholeNumber rounds half to even and sets `rounded`: 2.5 gives 2 with `rounded` true.
            // A value outside 32 bits gives nothing and falls to the message below.
            if (const auto whole = wholeNumber(value.toDouble(), rounded)) {
                writer.setInteger(index, *whole);
                return QString();
            }
            return QStringLiteral("%1 is not a whole number of 32 bits")
                .arg(realText(value.toDouble()));
        }
        break;
    case FieldType::Float:
        if (value.isDouble()) {
            writer.setReal(index, value.toDouble());
            return QString();
        }
        break;
    case FieldType::Boolean:
        if (value.isBool()) {
            writer.setBoolean(index, value.toBool());
            return QString();
        }
        // A boolean field also takes the numbers 0 and 1; 2 or 0.5 fall through to the type
        // mismatch.
        if (value.isDouble() && (value.toDouble() == 0 || value.toDouble() == 1)) {
            writer.setBoolean(index, value.toDouble() == 1);
            return QString();
        }
        break;
    case FieldType::String:
    case FieldType::Memo:
        // Text fields take any non-null value as the text jsonText gives it, so they never report
        // a fault.
        writer.setText(index, jsonText(value));
        return QString();
    }
    // Reached when the value's JSON kind does not suit the field, such as a boolean in a float
    // field or an object in an integer field. The value is quoted through shownValue.
    return QStringLiteral("%1 does not fit a field of type %2")
        .arg(shownValue(jsonText(value)), def.typeName);
}

// X and Y in any letter case are kept out of the collected property names, because readGeoJson
// always puts them first.
bool isCoordinateName(const QString& name)
{
    return name.compare(QLatin1String("X"), Qt::CaseInsensitive) == 0 ||
           name.compare(QLatin1String("Y"), Qt::CaseInsensitive) == 0;
}

} // namespace

// Whether features can have a geometry is decided once for the whole table. It needs both an X and
// a Y field, each integer or float; otherwise every feature gets a null geometry and X and Y stay
// among the properties.
std::int64_t writeGeoJson(PointTable& table, OutputBuffer& out, const ExchangeProgress& progress)
{
    const int xField = table.fieldIndex(u"X");
    const int yField = table.fieldIndex(u"Y");
    const bool located = xField >= 0 && yField >= 0 &&
                         isNumeric(table.fields()[std::size_t(xField)]) &&
                         isNumeric(table.fields()[std::size_t(yField)]);
    const int fields = table.fieldCount();
    out.append("{\"type\":\"FeatureCollection\",\"features\":[");
    bool first = true;
    const std::int64_t count = forEachRecord(table, progress, [&] {
        // Each feature starts on its own line, with a comma before every one but the first.
        out.append(first ? "\n" : ",\n");
        first = false;
        // A point without both coordinates has no geometry; the coordinate
        // it has stays among the properties.
        const bool point =
            located && !Field(&table, xField).isNull() && !Field(&table, yField).isNull();
        out.append("{\"type\":\"Feature\",\"geometry\":");
        if (point) {
            out.append("{\"type\":\"Point\",\"coordinates\":[");
            appendJsonValue(out, Field(&table, xField));
            out.append(',');
            appendJsonValue(out, Field(&table, yField));
            out.append("]}");
        } else {
            out.append("null");
        }
        out.append(",\"properties\":{");
        bool firstProperty = true;
        for (int index = 0; index < fields; ++index) {
            // Coordinates written into the geometry are left out of the properties, so reading the
            // file back finds them in one place only.
            if (point && (index == xField || index == yField))
                continue;
            if (!firstProperty)
                out.append(',');
            firstProperty = false;
            appendJsonString(out, table.fields()[std::size_t(index)].name);
            out.append(':');
            appendJsonValue(out, Field(&table, index));
        }
        out.append("}}");
        // Flushing after each whole feature keeps the buffer from growing with the record count.
        out.flushIfLarge();
    });
    out.append("\n]}\n");
    return count;
}

// The same record loop as writeGeoJson without a geometry. Each record becomes one object with
// every field as a key, in field order.
std::int64_t writeJson(PointTable& table, OutputBuffer& out, const ExchangeProgress& progress)
{
    const int fields = table.fieldCount();
    out.append('[');
    bool first = true;
    const std::int64_t count = forEachRecord(table, progress, [&] {
        out.append(first ? "\n{" : ",\n{");
        first = false;
        for (int index = 0; index < fields; ++index) {
            if (index > 0)
                out.append(',');
            appendJsonString(out, table.fields()[std::size_t(index)].name);
            out.append(':');
            appendJsonValue(out, Field(&table, index));
        }
        out.append('}');
        out.flushIfLarge();
    });
    out.append("\n]\n");
    return count;
}

ReadResult readGeoJson(QIODevice& in, PointTable& table, const std::vector<FieldDef>& like)
{
    // Reads at most one byte past the limit. A file exactly at the limit is accepted, and a larger
    // one is found without being read whole.
    QByteArray data = in.read(maxGeoJsonBytes + 1);
    if (data.size() > maxGeoJsonBytes)
        throw Failure(QStringLiteral("The file is larger than %1 MiB").arg(maxGeoJsonBytes >> 20));
    // A UTF-8 byte order mark is dropped, so it is neither parsed nor counted in `bytes`.
    if (data.startsWith("\xEF\xBB\xBF"))
        data.remove(0, 3);
    const qint64 bytes = data.size();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    // The raw bytes are released before the features are walked; from here only the parsed
    // document holds the data.
    data.clear();
    if (error.error != QJsonParseError::NoError)
        throw Failure(QStringLiteral("Not a JSON file: %1 at byte %2")
                          .arg(error.errorString())
                          .arg(error.offset));
    // A document whose root is not an object gives an empty object here. Its type is then empty,
    // and it is refused as not a FeatureCollection.
    const QJsonObject root = document.object();
    const QString type = root.value(QLatin1String("type")).toString();
    QJsonArray features;
    // A lone Feature at the root is read as a collection of one.
    if (type == QLatin1String("FeatureCollection") &&
        root.value(QLatin1String("features")).isArray())
        features = root.value(QLatin1String("features")).toArray();
    else if (type == QLatin1String("Feature"))
        features.append(root);
    else
        throw Failure(QStringLiteral("Not a GeoJSON FeatureCollection"));

    // X and Y first, then every property name once.
    QStringList names{QStringLiteral("X"), QStringLiteral("Y")};
    // The first pass gathers property names in the order they first appear across all features. A
    // feature that is not an object, or has no properties object, adds no names.
    QSet<QString> named;
    for (const QJsonValue& feature : features) {
        const QJsonObject properties =
            feature.toObject().value(QLatin1String("properties")).toObject();
        for (auto at = properties.begin(); at != properties.end(); ++at)
            if (!isCoordinateName(at.key()) && !named.contains(at.key())) {
                named.insert(at.key());
                names.append(at.key());
            }
    }
    FileFields file = fieldsFor(names, like);
    // Checked before any record is written. For example, 1000 features against 50 fields make
    // 50000 values.
    checkValueCount(features.size(), std::int64_t(file.fields.size()), bytes);
    // X and Y with no `like` field of their name become Integer fields rather than Memo. Float
    // coordinates are then rounded and counted in `result.rounded`.
    for (int axis = 0; axis < 2; ++axis)
        if (indexOfField(like, names[axis]) < 0)
            file.fields[std::size_t(file.ofName[std::size_t(axis)])] =
                FieldDef::integer(names[axis]);
    // The field of each name by position: 0 for X, 1 for Y, then the properties in the order of
    // `names`.
    const std::vector<int> ofName = file.ofName;
    // The writer replaces the table's fields here. A Failure thrown after this point leaves the
    // table holding the features posted before it.
    RecordWriter writer(table, std::move(file.fields));
    ReadResult result;
    qint64 number = 0;
    for (const QJsonValue& value : features) {
        ++number;
        // `number` counts from 1, so messages name features as a reader counts them.
        const auto fail = [number](const QString& what) {
            return Failure(QStringLiteral("Feature %1: %2").arg(number).arg(what));
        };
        if (!value.isObject())
            throw fail(QStringLiteral("not an object"));
        const QJsonObject feature = value.toObject();
        const QJsonValue geometry = feature.value(QLatin1String("geometry"));
        const QJsonObject properties = feature.value(QLatin1String("properties")).toObject();
        writer.begin();
        bool rounded = false;
        // A default QJsonValue is Null, so an axis given no value clears its field.
        QJsonValue coordinates[2];
        if (geometry.isObject()) {
            const QJsonObject shape = geometry.toObject();
            const QString kind = shape.value(QLatin1String("type")).toString();
            if (kind.isEmpty())
                throw fail(QStringLiteral("the geometry has no type"));
            if (kind != QLatin1String("Point"))
                throw fail(QStringLiteral("the geometry is a %1, not a Point").arg(kind));
            const QJsonArray position = shape.value(QLatin1String("coordinates")).toArray();
            // Positions past the second, such as an elevation, are ignored.
            if (position.size() < 2 || !position[0].isDouble() || !position[1].isDouble())
                throw fail(QStringLiteral("the point's coordinates are not two numbers"));
            coordinates[0] = position[0];
            coordinates[1] = position[1];
        } else if (geometry.isNull() || geometry.isUndefined()) {
            // Without a geometry the coordinates may stand among the properties.
            for (auto at = properties.begin(); at != properties.end(); ++at)
                for (int axis = 0; axis < 2; ++axis)
                    if (at.key().compare(names[axis], Qt::CaseInsensitive) == 0)
                        coordinates[axis] = at.value();
        } else {
            // A geometry that is a number, string, boolean or array is refused.
            throw fail(QStringLiteral("the geometry is not an object"));
        }
        for (int axis = 0; axis < 2; ++axis) {
            // `rounded` is reset after each value, so `result.rounded` counts values rather than
            // features.
            const QString fault =
                writeJsonValue(writer, ofName[std::size_t(axis)], coordinates[axis], rounded);
            if (!fault.isEmpty())
                throw fail(QStringLiteral("%1: %2").arg(names[axis], fault));
            if (rounded)
                ++result.rounded;
            rounded = false;
        }
        // Properties are looked up by their exact name. A feature lacking one gets Undefined,
        // which clears that field.
        for (int index = 2; index < names.size(); ++index) {
            const QString fault = writeJsonValue(writer, ofName[std::size_t(index)],
                                                 properties.value(names[index]), rounded);
            if (!fault.isEmpty())
                throw fail(QStringLiteral("property %1: %2").arg(names[index], fault));
            if (rounded)
                ++result.rounded;
            rounded = false;
        }
        writer.post();
    }
    // The count comes from the writer, which counts each post.
    result.records = writer.posted();
    return result;
}

} // namespace kelvora
