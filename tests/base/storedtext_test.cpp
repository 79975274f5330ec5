// Texts are held as UTF-8 (Latin-1 where every character fits) and
// converted where they enter and leave: every rule that counts, compares or
// writes text sees the same UTF-16 text as before, lone surrogates and
// characters beyond U+FFFF included.
#include "basefile.h"
#include "collator.h"
#include "fieldcomparison.h"
#include "likemask.h"
#include "pointtable.h"
#include "recordstore.h"
#include "storedtext.h"

#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>
#include <vector>

// Lets gtest print a QString in failure messages as the text followed by its UTF-8 bytes in hex.
// It sits in Qt's namespace so that argument-dependent lookup finds it for QString.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << "\" (" << text.toUtf8().toHex(' ').toStdString() << ')';
}
QT_END_NAMESPACE

namespace kelvora {
namespace {

// Builds a QString straight from UTF-16 code units, so a test can write NUL, lone surrogates and
// reversed pairs that a literal cannot. It relies on QChar having the same layout as char16_t.
QString units(std::initializer_list<char16_t> codes)
{
    return QString(reinterpret_cast<const QChar*>(codes.begin()), qsizetype(codes.size()));
}

struct Text
{
    QString text;
    std::size_t bytes; // stored
    // Whether the stored form is Latin-1. It is true only when every code unit fits in one Latin-1
    // byte.
    bool latin1;
};

// ASCII, Latin-1, Cyrillic, three-byte, supplementary-plane characters,
// U+E000..U+FFFF (which UTF-16 orders after the supplementary ones, UTF-8
// before), lone and reversed surrogates, and NUL.
const std::vector<Text>& texts()
{
    // Built once. The order matters: TableText appends the texts in this order, and the sort test
    // finds a record's text by indexing with its slot. Worked sizes for the last entry: "Ab " is 3
    // bytes, "Мо" 4, U+1D11E 4, é 2 (the text is not all Latin-1, so é takes its UTF-8 form), and
    // the lone U+DBFF 3, giving 16.
    static const std::vector<Text> all = {
        {QString(), 0, true},
        {QStringLiteral("Kelvora"), 7, true},
        {QStringLiteral("café ÿ"), 6, true},
        {units({0}), 1, true},
        {QStringLiteral("Москва"), 12, false},
        {QStringLiteral("a€b"), 5, false},
        {QStringLiteral("\U0001F600x"), 5, false},
        {units({0xE000, 0xFFFD}), 6, false},
        {units({'a', 0xD800, 'b'}), 5, false},
        {units({0xDC00}), 3, false},
        {units({0xDC00, 0xD800}), 6, false},
        {units({'x', 0xD83D}), 4, false},
        {QStringLiteral("Ab Мо\U0001D11Eé") + units({0xDBFF}), 16, false},
    };
    return all;
}

TEST(StoredText, EveryTextComesBackAsItWasStored)
{
    RecordStore store;
    store.setFields(
        {FieldDef::string(QStringLiteral("A"), 0), FieldDef::memo(QStringLiteral("B"))});
    for (const Text& t : texts()) {
        SCOPED_TRACE(t.text.toStdString());
        // storedForm reports the form a text would take without storing it. Its answer must match
        // what the store really does.
        const StoredForm form = storedForm(t.text);
        EXPECT_EQ(form.bytes, t.bytes);
        EXPECT_EQ(form.latin1, t.latin1);

        // Each text gets its own new slot, so slot k holds the k-th text.
        const Slot slot = store.addSlot();
        store.setText(0, slot, t.text);
        store.setText(1, slot, store.text(0, slot)); // stored form to stored form
        for (int field : {0, 1}) {
            const StoredText stored = store.text(field, slot);
            EXPECT_FALSE(store.isNull(field, slot));
            EXPECT_EQ(stored.toString(), t.text);
            // size() counts UTF-16 code units and byteSize() counts stored bytes. For
            // "\U0001F600x" these are 3 and 5.
            EXPECT_EQ(stored.size(), t.text.size());
            EXPECT_EQ(stored.byteSize(), t.bytes);
            EXPECT_TRUE(stored == QStringView(t.text));
            // Comparing against the same text plus one character must fail, so equality cannot
            // just be a prefix match.
            EXPECT_FALSE(stored == QStringView(t.text + QLatin1Char('.')));
            Utf16Buffer buffer;
            EXPECT_EQ(stored.toUtf16(buffer), t.text);
            // The first n code units, a pair cut in two included.
            for (qsizetype n = 0; n <= t.text.size(); ++n) {
                // The buffer has one unit more than is asked for. toUtf16 returns how many units
                // it wrote, and only that many are compared. With n = 1 on "\U0001F600x" the
                // expected head is the lone high surrogate U+D83D.
                std::vector<char16_t> head(std::size_t(n) + 1);
                const std::size_t count = stored.toUtf16(head.data(), std::size_t(n));
                EXPECT_EQ(QStringView(head.data(), qsizetype(count)), t.text.left(n));
            }
        }
        // One form per text: equal texts, equal bytes.
        EXPECT_TRUE(store.text(0, slot) == store.text(1, slot));
    }
    // A shorter text is written over a longer one in place.
    store.setText(0, 0, QStringLiteral("Москва и область"));
    store.setText(0, 0, QStringLiteral("Мо"));
    // Reading back must give exactly the short text, with none of the longer text's tail.
    EXPECT_EQ(store.text(0, 0).toString(), QStringLiteral("Мо"));
}

TEST(StoredText, LongTextsSurviveTheBlockBeingPacked)
{
    RecordStore store;
    store.setFields({FieldDef::memo(QStringLiteral("M"))});
    // Longer than a text's place holds its size (8 MiB) in.
    const QString huge = QString(9 << 20, QLatin1Char('x')) + QStringLiteral("Ж");
    // Three slots in one memo field: two huge texts with a short one between them.
    const Slot first = store.addSlot();
    const Slot second = store.addSlot();
    const Slot third = store.addSlot();
    // huge is 9 MiB of 'x' plus Ж. Ж is not Latin-1, so the stored form is UTF-8 and takes 9 MiB
    // plus 2 bytes.
    store.setText(0, first, huge);
    store.setText(0, second, QStringLiteral("kept"));
    store.setText(0, third, huge + QStringLiteral("!"));
    // Most of the block becomes garbage; the next text packs it.
    store.setNull(0, first);
    store.setText(0, first, QStringLiteral("new"));
    EXPECT_EQ(store.text(0, first).toString(), QStringLiteral("new"));
    EXPECT_EQ(store.text(0, second).toString(), QStringLiteral("kept"));
    // The third text, written after the freed one, must come through the packing whole.
    EXPECT_EQ(store.text(0, third).toString(), huge + QStringLiteral("!"));
    // Two live texts of about 9 MiB each must fit under 40 MiB. A block that kept the freed text
    // as well as its copies would not stay under this bound.
    EXPECT_LT(store.memoryBytes(), std::size_t(40) << 20);
}

class TableText : public ::testing::Test
{
protected:
    // Each text is appended and posted in texts() order, so with no sort or filter the shown rows
    // follow that list.
    void SetUp() override
    {
        // The Russian default locale is set before the table opens.
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
        table.open();
        for (const Text& t : texts()) {
            table.append();
            table.fieldByName(u"NAME_EN").setAsString(t.text);
            table.post();
        }
    }
    // The NAME_EN texts of the shown rows, in grid order, read straight from the store.
    std::vector<QString> names()
    {
        std::vector<QString> result;
        for (int row = 0; row < table.visibleCount(); ++row)
            result.push_back(table.store().text(nameField, table.slotAtRow(row)).toString());
        return result;
    }
    // The texts that the test predicate accepts, kept in texts() order. This matches names() only
    // while no sort is set.
    std::vector<QString> namesWhere(const std::function<bool(const QString&)>& test)
    {
        std::vector<QString> result;
        for (const Text& t : texts())
            if (test(t.text))
                result.push_back(t.text);
        return result;
    }

    // The store index the tests read NAME_EN from.
    static constexpr int nameField = 2;
    PointTable table{QStringLiteral("PointTable")};
};

TEST_F(TableText, LengthLimitsCountUtf16CodeUnits)
{
    // The table is closed before its fields are replaced and then reopened, giving a single NAME
    // field of size 4.
    table.close();
    table.setFields({FieldDef::string(QStringLiteral("NAME"), 4)});
    table.open();
    // Sizes count code units, not characters or bytes. "Москва" (6 units) keeps "Моск".
    // "ab\U0001F600c" (5 units) keeps the whole pair. "abc\U0001F600" keeps only the high
    // surrogate. "éé" is 2 units and is kept whole even though its UTF-8 form is 4 bytes.
    const struct
    {
        QString typed;
        QString kept;
    } cases[] = {
        {QStringLiteral("Москва"), QStringLiteral("Моск")},
        {QStringLiteral("ab\U0001F600c"), QStringLiteral("ab\U0001F600")},
        {QStringLiteral("abc\U0001F600"), units({'a', 'b', 'c', 0xD83D})},
        {QStringLiteral("éé"), QStringLiteral("éé")},
    };
    for (const auto& c : cases) {
        table.append();
        table.fieldByName(u"NAME").setAsString(c.typed);
        table.post();
        EXPECT_EQ(table.fieldByName(u"NAME").asString(), c.kept);
        // The stored text's size in code units must equal the kept text's, so the cut happens
        // before storing.
        EXPECT_EQ(table.store().text(0, table.slotAtRow(table.currentRow())).size(), c.kept.size());
    }
}

TEST_F(TableText, FiltersCompareAndMatchByUtf16CodeUnit)
{
    const QString e000 = units({0xE000});
    // Plain code-unit order on the raw UTF-16, which is what the "<" filter must follow.
    const auto less = [&](const QString& text) {
        return std::lexicographical_compare(text.utf16(), text.utf16() + text.size(), e000.utf16(),
                                            e000.utf16() + e000.size());
    };
    const struct
    {
        QString filter;
        std::function<bool(const QString&)> expected;
    } cases[] = {
        // By code point U+1F600 comes after U+E000; by code unit before.
        {QStringLiteral("NAME_EN < '") + e000 + u'\'', less},
        {QStringLiteral("NAME_EN = 'Москва'"),
         [](const QString& text) {
             return text == QStringLiteral("Москва");
         }},
        // "?" is one code unit: half of a pair.
        {QStringLiteral("NAME_EN LIKE '?") + units({0xDE00}) + u'*' + u'\'',
         [](const QString& text) {
             // The pattern is checked with LikeMask directly. U+1F600 is D83D DE00 in UTF-16, so
             // "?" followed by U+DE00 matches "\U0001F600x" by taking its high surrogate alone.
             return LikeMask(QLatin1Char('?') + units({0xDE00}) + QLatin1Char('*')).matches(text);
         }},
        {QStringLiteral("NAME_EN LIKE '*\U0001D11E*'"),
         [](const QString& text) {
             return text.contains(QStringLiteral("\U0001D11E"));
         }},
        {QStringLiteral("SUBSTRING(NAME_EN, 2, 1) = '") + units({0xD800}) + u'\'',
         [](const QString& text) {
             // SUBSTRING counts from 1, so position 2 is mid(1, 1). Only {'a', 0xD800, 'b'} has
             // U+D800 there.
             return text.mid(1, 1) == units({0xD800});
         }},
        {QStringLiteral("UPPER(NAME_EN) = 'CAFé ÿ'"),
         [](const QString& text) {
             // Only "café ÿ" is expected, so the test requires UPPER of it to equal 'CAFé ÿ'
             // exactly.
             return text == QStringLiteral("café ÿ");
         }},
        {QStringLiteral("NAME_EN IN ('Kelvora', 'x") + units({0xD83D}) + QStringLiteral("')"),
         [](const QString& text) {
             return text == QStringLiteral("Kelvora") || text == units({'x', 0xD83D});
         }},
    };
    table.setFiltered(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter.toStdString());
        table.setFilter(c.filter);
        std::vector<QString> expected = namesWhere(c.expected);
        // Each case must select at least one text, so an empty result cannot pass by matching an
        // empty expectation.
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(names(), expected);
    }
}

TEST_F(TableText, SortOrdersAreThoseOfTheUtf16Texts)
{
    // The ties and the order are rebuilt here with the same collator or compareOrdinal that the
    // table is expected to use.
    const std::shared_ptr<const Collator> collator = Collator::forLocale(1024, false);
    for (const char* list : {"NAME_EN", "NAME_EN:D", "NAME_EN:L"}) {
        SCOPED_TRACE(list);
        table.setSortFields(QString::fromLatin1(list));
        table.sort();
        std::vector<std::pair<QString, Slot>> expected;
        // The rows the table shows are reordered from scratch. The slot is the index into texts()
        // because of SetUp's append order.
        for (const Slot slot : table.rowOrder())
            expected.emplace_back(texts()[slot].text, slot);
        // A ":D" suffix sorts descending and ":L" sorts by compareOrdinal instead of the collator.
        const bool descending = std::string(list).ends_with(":D");
        const bool ordinal = std::string(list).ends_with(":L");
        std::stable_sort(expected.begin(), expected.end(), [&](const auto& a, const auto& b) {
            int result = ordinal ? compareOrdinal(a.first, b.first, false)
                                 : collator->compare(a.first, b.first);
            if (descending)
                result = -result;
            if (result != 0)
                return result < 0;
            // Equal texts keep slot order, and that order is reversed too when descending.
            return descending ? a.second > b.second : a.second < b.second;
        });
        std::vector<QString> expectedNames;
        for (const auto& [text, slot] : expected)
            expectedNames.push_back(text);
        EXPECT_EQ(names(), expectedNames);
    }
}

TEST_F(TableText, SaveWritesTheBytesOfTheUtf16TextAndLoadsThemBack)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("texts.Lorvet"));
    saveToFile(table, file, BaseFileFormat());
    QFile saved(file);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray bytes = saved.readAll();
    // The tagged text of each record, as the UTF-16 writer makes it: ASCII
    // as it is, other text through Qt's UTF-8 encoder.
    qsizetype from = 0;
    for (const Text& t : texts()) {
        // The null text has no tagged form to look for here.
        if (t.text.isNull())
            continue;
        QByteArray expected;
        const bool ascii =
            std::all_of(t.text.begin(), t.text.end(), [](QChar c) { return c.unicode() < 0x80; });
        const QByteArray encoded =
            ascii ? t.text.toLatin1()
                  : QStringEncoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless)
                        .encode(t.text);
        // ASCII text gets tag 0x06 and one length byte. Other text gets tag 0x14, a four-byte
        // little-endian length, and the UTF-8 bytes from Qt's encoder, including whatever it
        // writes for lone surrogates.
        expected += char(ascii ? 0x06 : 0x14);
        if (ascii) {
            expected += char(encoded.size());
        } else {
            for (int shift = 0; shift < 32; shift += 8)
                expected += char((encoded.size() >> shift) & 0xFF);
        }
        expected += encoded;
        const qsizetype at = bytes.indexOf(expected, from);
        EXPECT_GE(at, 0) << t.text.toStdString();
        if (at >= 0)
            from = at + expected.size();
    }
    PointTable loaded(QStringLiteral("PointTable"));
    loadFromFile(loaded, file, BaseFileFormat());
    // The null text is loaded as a record too, so the counts match.
    ASSERT_EQ(loaded.rowOrder().size(), texts().size());
    for (std::size_t i = 0; i < texts().size(); ++i) {
        const QString& text = texts()[i].text;
        // What the UTF-16 loader made of the written bytes.
        const QByteArray written =
            QStringEncoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless).encode(text);
        // The expected text is whatever Qt's UTF-8 decoder makes of those same encoder bytes, so
        // lone surrogates come back as Qt turns them.
        const QString expected =
            QStringDecoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless)
                .decode(written);
        EXPECT_EQ(loaded.store().text(nameField, loaded.rowOrder()[i]).toString(), expected);
    }
    const QString again = dir.filePath(QStringLiteral("again.Lorvet"));
    saveToFile(loaded, again, BaseFileFormat());
    QFile second(again);
    ASSERT_TRUE(second.open(QIODevice::ReadOnly));
    // Saving what was loaded must give the very same bytes, so a load and save round trip is
    // stable.
    EXPECT_EQ(second.readAll(), bytes);
}

// A base of one String(3) field whose records hold the given tagged texts.
QByteArray stringBase(const std::vector<QByteArray>& taggedTexts)
{
    // The fixed header and field description of the file image are followed by one record per
    // tagged text.
    QByteArray b = QByteArray::fromHex("54504630 03FB00 01");
    // Writes tag 0x06, one length byte and the ASCII bytes. The length byte is the size cut to 8
    // bits.
    const auto str = [&](const QByteArray& ascii) {
        b += char(0x06);
        b += char(ascii.size());
        b += ascii;
    };
    str("NAME");
    str("String");
    b += QByteArray::fromHex("0203");
    str("NAME");
    b += QByteArray::fromHex("0600 0205 0808");
    str("Data");
    b += QByteArray::fromHex("0600 00 0100 01");
    for (const QByteArray& text : taggedTexts)
        b += QByteArray::fromHex("01 0200 08") + text + QByteArray::fromHex("00");
    b += QByteArray::fromHex("00");
    return b;
}

TEST(StoredTextLoad, EveryTagIsCutToTheFieldSizeInCodeUnits)
{
    // Tag 0x14, then the byte count as four little-endian bytes, then the bytes.
    const auto utf8 = [](const QByteArray& text) {
        QByteArray tagged = QByteArray::fromHex("14");
        for (int shift = 0; shift < 32; shift += 8)
            tagged += char((text.size() >> shift) & 0xFF);
        return tagged + text;
    };
    const struct
    {
        QByteArray tagged;
        QString loaded;
    } cases[] = {
        {QByteArray::fromHex("0605") + "Kelvo", QStringLiteral("Kel")},
        {QByteArray::fromHex("0604 CFF3EDEA"), QStringLiteral("Пун")}, // Windows-1251
        {QByteArray::fromHex("12 04000000 41004200 3DD800DE"), units({'A', 'B', 0xD83D})},
        {utf8("é\xC3\xBF"), QStringLiteral("éÿ")},                  // Latin-1
        {utf8("ab\xF0\x9F\x98\x80"), units({'a', 'b', 0xD83D})},    // a pair cut
        {utf8("a\xF0\x9F\x98\x80"), QStringLiteral("a\U0001F600")}, // a pair kept
        {utf8("\xD0\x96\xD0\x96\xD0\x96\xD0\x96"), QStringLiteral("ЖЖЖ")},
        {utf8("\xED\xA0\x80z"), {}}, // not UTF-8: as Qt decodes it, cut
        {utf8("\xE2\x82\xAC"), QStringLiteral("€")},
    };
    std::vector<QByteArray> tagged;
    for (const auto& c : cases)
        tagged.push_back(c.tagged);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("cut.Lorvet"));
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(stringBase(tagged));
    }
    PointTable loaded(QStringLiteral("PointTable"));
    loadFromFile(loaded, file, BaseFileFormat());
    ASSERT_EQ(loaded.rowOrder().size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const StoredText text = loaded.store().text(0, loaded.rowOrder()[i]);
        QString expected = cases[i].loaded;
        // A null expectation means the text is decoded after its 5-byte tag and length, the way
        // Qt's UTF-8 decoder makes it, and then cut to 3 units.
        if (expected.isNull())
            expected =
                QString(QStringDecoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless)
                            .decode(cases[i].tagged.mid(5)))
                    .left(3);
        EXPECT_EQ(text.toString(), expected) << i;
        // Stored in the one form of that text.
        const StoredForm form = storedForm(expected);
        EXPECT_EQ(text.isLatin1(), form.latin1) << i;
        EXPECT_EQ(text.byteSize(), form.bytes) << i;
    }
}

} // namespace
} // namespace kelvora
