/*
 * Compiles a typed filter tree into a matching tree of evaluation nodes and tests records in
 * blocks of at most 256. For each block, a node first evaluates its children and then fills its
 * own number, null and text-view buffers for records 0 to n-1. `test` turns the root's buffers
 * into pass flags. A record passes only when its result is not null and nonzero. A root of the
 * form "(A-a)*(A-a)+(B-b)*(B-b)<=r" or "<r" over integer fields is recognised at construction and
 * skips the tree entirely in favour of one loop over the two columns.
 */
#include "blockfilter.h"

#include "failure.h"
#include "likemask.h"

#include <QDateTime>
#include <QLocale>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

namespace kelvora {

namespace {

// Every node's buffers are sized to this once, and `test` hands nodes at most this many records,
// so an index i below n is always within the buffers.
constexpr std::size_t blockSize = 256;
// Limit on IN list items and on function arguments, checked when a block is evaluated rather than
// at build time, by throwing DatabaseError.
constexpr std::size_t maxListValues = 51;

// Date-times are held as days since 30 December 1899, the time of day as
// the fraction: adding a number adds days.
const qint64 dayZero = QDate(1899, 12, 30).toJulianDay();

// Whole days since dayZero plus the time of day as a fraction of 86400000 milliseconds: 1 January
// 1900 at 12:00 gives 2 + 0.5 = 2.5.
double toDays(const QDateTime& time)
{
    return double(time.date().toJulianDay() - dayZero) +
           double(time.time().msecsSinceStartOfDay()) / 86400000.0;
}

QDateTime fromDays(double days)
{
    // Non-finite values, or values more than 3e6 days from dayZero in either direction, give an
    // invalid QDateTime.
    if (!std::isfinite(days) || std::fabs(days) > 3e6)
        return {};
    // Flooring rather than truncating keeps the fraction non-negative for negative days: -0.25
    // gives whole -1 and fraction 0.75, that is 18:00 on 29 December 1899.
    const double whole = std::floor(days);
    // The rounded fraction can reach 86400000 for values just below a whole day, so it is clamped
    // to the day's last millisecond before being added to midnight.
    const qint64 ms = qint64(std::llround((days - whole) * 86400000.0));
    return QDateTime(QDate::fromJulianDay(qint64(whole) + dayZero),
                     QTime(0, 0).addMSecs(int(std::min<qint64>(ms, 86399999))));
}

// The store plus the slots of the current block; nodes read records[0] to records[n-1] only.
struct Context
{
    const RecordStore& store;
    const Slot* records;
};

// Loops over raw, non-aliasing pointers, so that the compiler vectorises
// them: a byte store could otherwise alias any buffer.
template <typename T>
void gather(const T* __restrict values, const std::uint8_t* __restrict nulls,
            const Slot* __restrict records, std::size_t n, double* __restrict out,
            std::uint8_t* __restrict outNull)
{
    if (n == 0)
        return;
    // `differs` stays zero only when records[i] == first + i for every i: slots 7, 8, 9 give zero,
    // while 7, 9 give a nonzero value and the indexed loop.
    const Slot first = records[0];
    Slot differs = 0;
    for (std::size_t i = 0; i < n; ++i)
        differs |= records[i] ^ (first + Slot(i));
    if (differs == 0) {
        // Shifting both base pointers by the first slot turns the run of consecutive slots into a
        // plain contiguous copy.
        values += first;
        nulls += first;
        for (std::size_t i = 0; i < n; ++i) {
            out[i] = double(values[i]);
            outNull[i] = nulls[i];
        }
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = double(values[records[i]]);
        outNull[i] = nulls[records[i]];
    }
}

// An arithmetic result is null whenever either operand is null.
void eitherNull(const std::uint8_t* __restrict a, const std::uint8_t* __restrict b,
                std::uint8_t* __restrict r, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        r[i] = a[i] | b[i];
}

template <typename Op>
void arithmetic(const double* __restrict a, const double* __restrict b, double* __restrict r,
                std::size_t n, Op op)
{
    for (std::size_t i = 0; i < n; ++i)
        r[i] = op(a[i], b[i]);
}

// A null on either side yields 0 (false) rather than a null result, so comparison nodes can keep
// their own null buffer all zero.
template <typename Op>
void compare(const double* __restrict a, const double* __restrict b,
             const std::uint8_t* __restrict na, const std::uint8_t* __restrict nb,
             double* __restrict r, std::size_t n, Op op)
{
    for (std::size_t i = 0; i < n; ++i)
        r[i] = double(((na[i] | nb[i]) == 0) & op(a[i], b[i]));
}

} // namespace

// One node of the evaluation tree; `eval` fills its buffers for n records.
class EvalNode
{
public:
    // The three buffers are allocated here at blockSize, so evaluation writes into them without
    // allocating; `owned` is the one buffer filled lazily.
    explicit EvalNode(ValueType type)
        : type(type), number(blockSize), null(blockSize), view(blockSize)
    {}
    virtual ~EvalNode() = default;
    virtual void eval(const Context& context, std::size_t n) = 0;

    // The value of record i as text, for LIKE and the string functions.
    QStringView textAt(std::size_t i, QString& scratch) const
    {
        // For non-text types the converted text lives in `scratch`, so the returned view is valid
        // only until the caller changes that string.
        switch (type) {
        case ValueType::String:
        case ValueType::Memo:
        case ValueType::Null:
            return view[i];
        case ValueType::Boolean:
            scratch = number[i] != 0 ? QStringLiteral("True") : QStringLiteral("False");
            return scratch;
        case ValueType::Number:
            scratch = QString::number(number[i], 'g', 15);
            return scratch;
        case ValueType::DateTime:
            scratch = QLocale().toString(fromDays(number[i]), QLocale::ShortFormat);
            return scratch;
        }
        return {};
    }
    // `owned` is resized once, before any entry is written, and never again, so earlier views into
    // its strings are not moved by later calls.
    void ownText(std::size_t i, QString text)
    {
        if (owned.size() < blockSize)
            owned.resize(blockSize);
        owned[i] = std::move(text);
        view[i] = owned[i];
    }

    // The result's value type, which decides whether `number` or `view` carries the value.
    ValueType type;
    std::vector<double> number; // numbers, Booleans as 0 and 1, date-times
    // Nonzero marks record i's result as null; the other buffers are then not meaningful for i.
    std::vector<std::uint8_t> null;
    std::vector<QStringView> view; // texts
    std::vector<QString> owned;    // computed texts the views point into
};

namespace {

using EvalPtr = std::unique_ptr<EvalNode>;
EvalPtr build(const FilterNode& node);

class FieldEval : public EvalNode
{
public:
    FieldEval(const FilterNode& node)
        : EvalNode(node.type), field_(node.field), fieldType_(node.fieldType)
    {}
    void eval(const Context& c, std::size_t n) override
    {
        switch (fieldType_) {
        // Integer and float columns are converted to double by `gather`, with the column's null
        // bytes copied alongside.
        case FieldType::Integer: {
            gather(c.store.integerColumn(field_), c.store.nullColumn(field_), c.records, n,
                   number.data(), null.data());
            return;
        }
        case FieldType::Float: {
            gather(c.store.realColumn(field_), c.store.nullColumn(field_), c.records, n,
                   number.data(), null.data());
            return;
        }
        // A Boolean field's state is read from its null-column byte: 1 is true, 0 false, and any
        // value above 1 is null.
        case FieldType::Boolean: {
            const std::uint8_t* flags = c.store.nullColumn(field_);
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint8_t flag = flags[c.records[i]];
                number[i] = flag == 1 ? 1 : 0;
                null[i] = flag > 1;
            }
            return;
        }
        case FieldType::String:
        case FieldType::Memo: {
            // The block's texts in UTF-16, in one buffer: a text has no more
            // code units than bytes.
            std::size_t bytes = 0;
            // The first pass collects each record's stored text and totals its bytes. The buffer
            // is then grown once, so views set in the second pass are not invalidated, and they
            // stay valid until the next eval.
            for (std::size_t i = 0; i < n; ++i) {
                null[i] = c.store.isNull(field_, c.records[i]);
                texts_[i] = c.store.text(field_, c.records[i]);
                bytes += texts_[i].byteSize();
            }
            if (units_.size() < bytes)
                units_.resize(bytes);
            char16_t* at = units_.data();
            for (std::size_t i = 0; i < n; ++i) {
                const std::size_t count = texts_[i].toUtf16(at, texts_[i].byteSize());
                view[i] = QStringView(at, qsizetype(count));
                at += count;
            }
            return;
        }
        }
    }

private:
    int field_;
    FieldType fieldType_;
    // Holds the block's stored texts between the counting pass and the conversion pass.
    std::vector<StoredText> texts_ = std::vector<StoredText>(blockSize);
    std::vector<char16_t> units_;
};

class ConstantEval : public EvalNode
{
public:
    // The constant is spread over all blockSize entries once; eval has nothing to do, and every
    // view points into `text_`, which lives as long as the node.
    ConstantEval(const FilterNode& node) : EvalNode(node.type), text_(node.string)
    {
        std::fill(number.begin(), number.end(), node.number);
        std::fill(null.begin(), null.end(), node.null ? 1 : 0);
        std::fill(view.begin(), view.end(), QStringView(text_));
    }
    void eval(const Context&, std::size_t) override {}

private:
    QString text_;
};

class ArithmeticEval : public EvalNode
{
public:
    ArithmeticEval(const FilterNode& node)
        : EvalNode(node.type), op_(node.op), left_(build(*node.left)), right_(build(*node.right))
    {}
    void eval(const Context& c, std::size_t n) override
    {
        left_->eval(c, n);
        right_->eval(c, n);
        eitherNull(left_->null.data(), right_->null.data(), null.data(), n);
        // A String-typed result always means concatenation, whatever op_ is; null records keep no
        // text.
        if (type == ValueType::String) {
            for (std::size_t i = 0; i < n; ++i)
                if (!null[i])
                    ownText(i, left_->view[i].toString() + right_->view[i].toString());
            return;
        }
        const double* a = left_->number.data();
        const double* b = right_->number.data();
        double* r = number.data();
        // Sums, differences and products of 32-bit integers are exact in
        // double precision, and a 32-bit result that overflows is redone in
        // double precision: one double operation gives both.
        switch (op_) {
        case FilterOp::Add:
            arithmetic(a, b, r, n, std::plus<>());
            break;
        case FilterOp::Subtract:
            arithmetic(a, b, r, n, std::minus<>());
            break;
        case FilterOp::Multiply:
            arithmetic(a, b, r, n, std::multiplies<>());
            break;
        // Reached only by Divide, since `build` sends just the four arithmetic operators here.
        default:
            arithmetic(a, b, r, n, std::divides<>());
            break;
        }
    }

private:
    FilterOp op_;
    EvalPtr left_;
    EvalPtr right_;
};

// Maps the sign of a three-way comparison to the operator: compare returning -3 under Less gives
// true. Anything not listed, that is GreaterEqual, falls to the default.
bool ordered(FilterOp op, int order)
{
    switch (op) {
    case FilterOp::Equal:
        return order == 0;
    case FilterOp::NotEqual:
        return order != 0;
    case FilterOp::Less:
        return order < 0;
    case FilterOp::LessEqual:
        return order <= 0;
    case FilterOp::Greater:
        return order > 0;
    default:
        return order >= 0;
    }
}

// Only String and Memo count as text; a Null-typed operand does not switch a comparison to text.
bool textual(ValueType type)
{
    return type == ValueType::String || type == ValueType::Memo;
}

class ComparisonEval : public EvalNode
{
public:
    // Text comparison is chosen once, when either side is text, and uses QStringView::compare,
    // which is case-sensitive on UTF-16 code units.
    ComparisonEval(const FilterNode& node)
        : EvalNode(ValueType::Boolean), op_(node.op), left_(build(*node.left)),
          right_(build(*node.right)), text_(textual(node.left->type) || textual(node.right->type))
    {}
    void eval(const Context& c, std::size_t n) override
    {
        left_->eval(c, n);
        right_->eval(c, n);
        const std::uint8_t* na = left_->null.data();
        const std::uint8_t* nb = right_->null.data();
        // Comparisons never produce a null: a null operand simply gives 0.
        std::fill_n(null.begin(), n, 0);
        double* r = number.data();
        if (text_) {
            for (std::size_t i = 0; i < n; ++i)
                r[i] = !(na[i] | nb[i]) && ordered(op_, left_->view[i].compare(right_->view[i]));
            return;
        }
        const double* a = left_->number.data();
        const double* b = right_->number.data();
        switch (op_) {
        case FilterOp::Equal:
            compare(a, b, na, nb, r, n, std::equal_to<>());
            break;
        case FilterOp::NotEqual:
            compare(a, b, na, nb, r, n, std::not_equal_to<>());
            break;
        case FilterOp::Less:
            compare(a, b, na, nb, r, n, std::less<>());
            break;
        case FilterOp::LessEqual:
            compare(a, b, na, nb, r, n, std::less_equal<>());
            break;
        case FilterOp::Greater:
            compare(a, b, na, nb, r, n, std::greater<>());
            break;
        default:
            compare(a, b, na, nb, r, n, std::greater_equal<>());
            break;
        }
    }

private:
    FilterOp op_;
    EvalPtr left_;
    EvalPtr right_;
    bool text_;
};

// "=" and "<>" against a text constant, optionally on prefixes and without
// regard to case.
class StringCompareEval : public EvalNode
{
public:
    // Any operator other than NotEqual is treated as equality; prefixLength of 0 or less compares
    // whole texts.
    StringCompareEval(const FilterNode& node)
        : EvalNode(ValueType::Boolean), equal_(node.op != FilterOp::NotEqual),
          prefix_(node.prefixLength), insensitive_(node.caseInsensitive), left_(build(*node.left)),
          right_(build(*node.right))
    {}
    void eval(const Context& c, std::size_t n) override
    {
        left_->eval(c, n);
        right_->eval(c, n);
        const QLocale locale;
        QString a;
        QString b;
        for (std::size_t i = 0; i < n; ++i) {
            null[i] = 0;
            // Null on either side gives false, for "<>" as well as "=", and never a null result.
            if (left_->null[i] || right_->null[i]) {
                number[i] = 0;
                continue;
            }
            QStringView x = left_->textAt(i, a);
            QStringView y = right_->textAt(i, b);
            // toString copies the text before `a` or `b` is overwritten, which matters because
            // textAt may have returned a view into that very string.
            if (insensitive_) {
                a = locale.toUpper(x.toString());
                b = locale.toUpper(y.toString());
                x = a;
                y = b;
            }
            // Case folding happens before cutting: with prefix 3, "Apple" and "Appendix" both
            // become "APP" and match, while "Apricot" becomes "APR" and does not.
            if (prefix_ > 0) {
                x = x.left(prefix_);
                y = y.left(prefix_);
            }
            // The result is 1 when the equality outcome agrees with equal_, so "<>" yields 1 for
            // texts that differ.
            number[i] = (x == y) == equal_;
        }
    }

private:
    bool equal_;
    qsizetype prefix_;
    bool insensitive_;
    EvalPtr left_;
    EvalPtr right_;
};

class LikeEval : public EvalNode
{
public:
    LikeEval(const FilterNode& node)
        : EvalNode(ValueType::Boolean), insensitive_(node.caseInsensitive),
          left_(build(*node.left)), right_(build(*node.right))
    {
        // A non-null constant pattern is compiled once here, upper-cased with the default locale
        // when matching ignores case; any other pattern is compiled again for every record.
        const FilterNode& mask = *node.right;
        if (mask.kind == NodeKind::Constant && !mask.null)
            mask_.emplace(insensitive_ ? QLocale().toUpper(mask.string) : mask.string);
    }
    void eval(const Context& c, std::size_t n) override
    {
        left_->eval(c, n);
        right_->eval(c, n);
        const QLocale locale;
        QString a;
        QString b;
        for (std::size_t i = 0; i < n; ++i) {
            null[i] = 0;
            if (left_->null[i] || right_->null[i]) {
                number[i] = 0;
                continue;
            }
            QStringView value = left_->textAt(i, a);
            // The value is upper-cased with the same locale as the pattern, so both sides of the
            // match are folded alike.
            if (insensitive_) {
                a = locale.toUpper(value.toString());
                value = a;
            }
            if (mask_) {
                number[i] = mask_->matches(value);
                continue;
            }
            // Per-record pattern path, used when the right side is not a non-null constant.
            QString pattern = right_->textAt(i, b).toString();
            if (insensitive_)
                pattern = locale.toUpper(pattern);
            number[i] = LikeMask(pattern).matches(value);
        }
    }

private:
    bool insensitive_;
    EvalPtr left_;
    EvalPtr right_;
    std::optional<LikeMask> mask_;
};

class InEval : public EvalNode
{
public:
    InEval(const FilterNode& node) : EvalNode(ValueType::Boolean), left_(build(*node.left))
    {
        for (const auto& item : node.arguments)
            items_.push_back(build(*item));
    }
    void eval(const Context& c, std::size_t n) override
    {
        // The item count is checked on every evaluation, so an over-long list fails on the first
        // block tested.
        if (items_.size() > maxListValues)
            throw DatabaseError(
                QStringLiteral("IN predicate list may not hold more than 51 values"));
        left_->eval(c, n);
        std::fill_n(null.begin(), n, 0);
        std::fill_n(number.begin(), n, 0);
        for (const EvalPtr& item : items_) {
            item->eval(c, n);
            // Text items are compared exactly, case-sensitive; otherwise the doubles must be
            // equal. This is chosen per item, since items may differ in type.
            const bool text = textual(left_->type) || textual(item->type);
            for (std::size_t i = 0; i < n; ++i) {
                // Null values never match. The result stays 0 rather than null when nothing
                // matches.
                if (left_->null[i] || item->null[i])
                    continue;
                if (text ? left_->view[i] == item->view[i] : left_->number[i] == item->number[i])
                    number[i] = 1;
            }
        }
    }

private:
    EvalPtr left_;
    std::vector<EvalPtr> items_;
};

class IsNullEval : public EvalNode
{
public:
    IsNullEval(const FilterNode& node)
        : EvalNode(ValueType::Boolean), negated_(node.op == FilterOp::IsNotNull),
          left_(build(*node.left))
    {}
    void eval(const Context& c, std::size_t n) override
    {
        left_->eval(c, n);
        for (std::size_t i = 0; i < n; ++i) {
            null[i] = 0;
            // With negated_ false, a null operand gives 1; IS NOT NULL inverts this, and the
            // result itself is never null.
            number[i] = (left_->null[i] != 0) != negated_;
        }
    }

private:
    bool negated_;
    EvalPtr left_;
};

class LogicalEval : public EvalNode
{
public:
    LogicalEval(const FilterNode& node)
        : EvalNode(ValueType::Boolean), op_(node.op), left_(build(*node.left)),
          right_(node.right ? build(*node.right) : nullptr)
    {}
    void eval(const Context& c, std::size_t n) override
    {
        left_->eval(c, n);
        const double* a = left_->number.data();
        const std::uint8_t* na = left_->null.data();
        // NOT keeps a null operand null; otherwise it gives 1 exactly when the operand is 0.
        if (op_ == FilterOp::Not) {
            for (std::size_t i = 0; i < n; ++i) {
                null[i] = na[i];
                number[i] = !na[i] && a[i] == 0;
            }
            return;
        }
        right_->eval(c, n);
        const double* b = right_->number.data();
        const std::uint8_t* nb = right_->null.data();
        const bool conjunction = op_ == FilterOp::And;
        // AND and OR give 0, not null, when either side is null, and both sides are always
        // evaluated for the whole block.
        for (std::size_t i = 0; i < n; ++i) {
            null[i] = 0;
            const bool x = a[i] != 0;
            const bool y = b[i] != 0;
            number[i] = !(na[i] | nb[i]) && (conjunction ? (x && y) : (x || y));
        }
    }

private:
    FilterOp op_;
    EvalPtr left_;
    EvalPtr right_;
};

class FunctionEval : public EvalNode
{
public:
    FunctionEval(const FilterNode& node)
        : EvalNode(node.type), function_(node.function), name_(node.name)
    {
        for (const auto& argument : node.arguments)
            arguments_.push_back(build(*argument));
    }
    void eval(const Context& c, std::size_t n) override
    {
        // An empty block returns before the arity check, so a wrong argument count is reported
        // only once some records are tested.
        if (n == 0)
            return;
        check();
        for (const EvalPtr& argument : arguments_)
            argument->eval(c, n);
        // GETDATE reads the clock once per block, so all records in a block see the same moment.
        if (function_ == FilterFunction::GetDate) {
            const double now = toDays(QDateTime::currentDateTime());
            std::fill_n(null.begin(), n, 0);
            std::fill_n(number.begin(), n, now);
            return;
        }
        QString scratch;
        const QLocale locale;
        for (std::size_t i = 0; i < n; ++i) {
            null[i] = 0;
            // Any null argument makes the result null, and the per-argument type check below is
            // then skipped for that record.
            for (const EvalPtr& argument : arguments_)
                if (argument->null[i])
                    null[i] = 1;
            if (null[i])
                continue;
            for (std::size_t k = 0; k < arguments_.size(); ++k)
                if (!accepts(k, arguments_[k]->type))
                    fail();
            const EvalNode& first = *arguments_[0];
            switch (function_) {
            case FilterFunction::Upper:
            // Only ASCII letters change case, by shifting 32 code points; accented and other
            // letters are left as they are.
            case FilterFunction::Lower: {
                QString text = first.view[i].toString();
                for (QChar& ch : text) {
                    const char16_t u = ch.unicode();
                    if (function_ == FilterFunction::Upper && u >= 'a' && u <= 'z')
                        ch = QChar(char16_t(u - 32));
                    else if (function_ == FilterFunction::Lower && u >= 'A' && u <= 'Z')
                        ch = QChar(char16_t(u + 32));
                }
                ownText(i, std::move(text));
                break;
            }
            case FilterFunction::Substring: {
                const QStringView text = first.view[i];
                const double start = arguments_[1]->number[i];
                const double length = arguments_.size() > 2 ? arguments_[2]->number[i] : 0;
                if (!std::isfinite(start) || !std::isfinite(length))
                    fail();
                // Start is 1-based and clamped into the text. For "filter" with start 2 and length
                // 3, `from` is 1 and `count` is 3, giving "ilt". A start of 0 or below begins at
                // the first character; a start past the end gives an empty result.
                const qsizetype from =
                    start < 1 ? 0 : qsizetype(std::min<double>(start - 1, double(text.size())));
                qsizetype count = text.size() - from;
                // A negative length gives an empty text. A length of at least 1 is truncated (2.7
                // takes 2). A missing length, or one between 0 and 1, keeps the rest of the text.
                if (length < 0)
                    count = 0;
                else if (length >= 1)
                    count = qsizetype(std::min<double>(length, double(count)));
                ownText(i, text.mid(from, count).toString());
                break;
            }
            case FilterFunction::Trim:
            case FilterFunction::TrimLeft:
            case FilterFunction::TrimRight: {
                const QStringView text = first.view[i];
                qsizetype begin = 0;
                qsizetype end = text.size();
                // Code units up to 32 (space and control characters) are removed. For "\t ab  ",
                // TRIM gives "ab", TRIMLEFT "ab  " and TRIMRIGHT "\t ab".
                if (function_ != FilterFunction::TrimRight)
                    while (begin < end && text[begin].unicode() <= 32)
                        ++begin;
                if (function_ != FilterFunction::TrimLeft)
                    while (end > begin && text[end - 1].unicode() <= 32)
                        --end;
                ownText(i, text.mid(begin, end - begin).toString());
                break;
            }
            case FilterFunction::Year:
            case FilterFunction::Month:
            case FilterFunction::Day:
            case FilterFunction::Hour:
            case FilterFunction::Minute:
            case FilterFunction::Second: {
                // This range check matches fromDays, so the QDateTime below is always valid.
                if (!std::isfinite(first.number[i]) || std::fabs(first.number[i]) > 3e6)
                    fail();
                const QDateTime time = fromDays(first.number[i]);
                const int parts[] = {time.date().year(),   time.date().month(),
                                     time.date().day(),    time.time().hour(),
                                     time.time().minute(), time.time().second()};
                // Indexes `parts` by distance from Year, which requires Year, Month, Day, Hour,
                // Minute and Second to stay consecutive and in this order.
                number[i] = parts[int(function_) - int(FilterFunction::Year)];
                break;
            }
            case FilterFunction::Date:
            case FilterFunction::Time: {
                const bool date = function_ == FilterFunction::Date;
                // Text is parsed with the default locale's short format, then its long format. A
                // parsed date gives whole days since dayZero, and a parsed time gives the fraction
                // of a day.
                if (textual(first.type)) {
                    const QString text = first.view[i].toString();
                    if (date) {
                        QDate value = locale.toDate(text, QLocale::ShortFormat);
                        if (!value.isValid())
                            value = locale.toDate(text, QLocale::LongFormat);
                        if (!value.isValid())
                            fail();
                        number[i] = double(value.toJulianDay() - dayZero);
                    } else {
                        QTime value = locale.toTime(text, QLocale::ShortFormat);
                        if (!value.isValid())
                            value = locale.toTime(text, QLocale::LongFormat);
                        if (!value.isValid())
                            fail();
                        number[i] = double(value.msecsSinceStartOfDay()) / 86400000.0;
                    }
                } else {
                    const double value = first.number[i];
                    if (!std::isfinite(value))
                        fail();
                    // Numbers split into whole days and the fraction: 2.75 gives 2 for DATE and
                    // 0.75 for TIME, and -0.25 gives -1 and 0.75, matching fromDays.
                    number[i] = date ? std::floor(value) : value - std::floor(value);
                }
                break;
            }
            case FilterFunction::GetDate:
                break;
            }
        }
    }

private:
    // Every argument error of a function raises this single message, naming the function as
    // written in the filter.
    [[noreturn]] void fail() const
    {
        throw DatabaseError(
            QStringLiteral("Invalid or missing parameter for function %1").arg(name_));
    }
    // SUBSTRING takes two or three arguments, GETDATE none, and every other function exactly one.
    void check() const
    {
        std::size_t least = 1;
        std::size_t most = 1;
        if (function_ == FilterFunction::Substring) {
            least = 2;
            most = 3;
        } else if (function_ == FilterFunction::GetDate) {
            least = 0;
            most = 0;
        }
        if (arguments_.size() < least || arguments_.size() > most ||
            arguments_.size() > maxListValues)
            fail();
    }
    bool accepts(std::size_t index, ValueType type) const
    {
        // A Null-typed argument fits any position; such records are already skipped as null before
        // this is asked.
        if (type == ValueType::Null)
            return true;
        switch (function_) {
        case FilterFunction::Upper:
        case FilterFunction::Lower:
        case FilterFunction::Trim:
        case FilterFunction::TrimLeft:
        case FilterFunction::TrimRight:
            return textual(type);
        case FilterFunction::Substring:
            return index == 0 ? textual(type) : type == ValueType::Number;
        case FilterFunction::Date:
        case FilterFunction::Time:
            return textual(type) || type == ValueType::DateTime || type == ValueType::Number;
        default:
            // The date-part functions YEAR to SECOND accept only DateTime arguments.
            return type == ValueType::DateTime;
        }
    }

    FilterFunction function_;
    QString name_;
    std::vector<EvalPtr> arguments_;
};

// Leaf kinds map directly to a node. Operators go by op, and the remaining comparison operators
// become StringCompareEval when the parser marked the node stringCompare, or ComparisonEval
// otherwise.
EvalPtr build(const FilterNode& node)
{
    switch (node.kind) {
    case NodeKind::Field:
        return std::make_unique<FieldEval>(node);
    case NodeKind::Constant:
        return std::make_unique<ConstantEval>(node);
    case NodeKind::Function:
        return std::make_unique<FunctionEval>(node);
    case NodeKind::Operator:
        break;
    }
    switch (node.op) {
    case FilterOp::Add:
    case FilterOp::Subtract:
    case FilterOp::Multiply:
    case FilterOp::Divide:
        return std::make_unique<ArithmeticEval>(node);
    case FilterOp::And:
    case FilterOp::Or:
    case FilterOp::Not:
        return std::make_unique<LogicalEval>(node);
    case FilterOp::IsNull:
    case FilterOp::IsNotNull:
        return std::make_unique<IsNullEval>(node);
    case FilterOp::In:
        return std::make_unique<InEval>(node);
    case FilterOp::Like:
        return std::make_unique<LikeEval>(node);
    default:
        break;
    }
    if (node.stringCompare)
        return std::make_unique<StringCompareEval>(node);
    return std::make_unique<ComparisonEval>(node);
}

// (field - constant), giving the field and the constant.
bool difference(const FilterNode& node, int& field, double& constant)
{
    if (node.kind != NodeKind::Operator || node.op != FilterOp::Subtract)
        return false;
    const FilterNode& a = *node.left;
    const FilterNode& b = *node.right;
    // Only an integer field minus a non-null Number constant qualifies.
    if (a.kind != NodeKind::Field || a.fieldType != FieldType::Integer ||
        b.kind != NodeKind::Constant || b.null || b.type != ValueType::Number)
        return false;
    field = a.field;
    constant = b.number;
    return true;
}

// (field - constant) * (field - constant), the same field and constant twice.
bool square(const FilterNode& node, int& field, double& constant)
{
    if (node.kind != NodeKind::Operator || node.op != FilterOp::Multiply)
        return false;
    int f1 = -1;
    int f2 = -1;
    double c1 = 0;
    double c2 = 0;
    // The constants must be bitwise identical, so 0.0 and -0.0 do not match, and both factors must
    // use the same field.
    if (!difference(*node.left, f1, c1) || !difference(*node.right, f2, c2) || f1 != f2 ||
        std::memcmp(&c1, &c2, sizeof c1) != 0)
        return false;
    field = f1;
    constant = c1;
    return true;
}

// The two integer columns of the proximity form, with their null bytes.
struct ProximityColumns
{
    const std::int32_t* xs;
    const std::int32_t* ys;
    const std::uint8_t* xn;
    const std::uint8_t* yn;
};

// strict selects "<" for the Less form and "<=" for LessEqual.
template <bool strict> bool inside(double distance, double limit)
{
    return strict ? distance < limit : distance <= limit;
}

template <bool strict>
void proximity(const ProximityColumns& c, double cx, double cy, double limit, const Slot* records,
               std::size_t count, std::uint8_t* pass)
{
    if (count == 0)
        return;
    // Records in slot order, as after a load, are read straight through,
    // which the compiler can vectorise.
    const Slot first = records[0];
    Slot differs = 0;
    for (std::size_t i = 0; i < count; ++i)
        differs |= records[i] ^ (first + Slot(i));
    if (differs == 0) {
        const std::int32_t* xs = c.xs + first;
        const std::int32_t* ys = c.ys + first;
        const std::uint8_t* xn = c.xn + first;
        const std::uint8_t* yn = c.yn + first;
        for (std::size_t i = 0; i < count; ++i) {
            // A null in either column gives 0, as the tree would yield through its null flags.
            const double dx = double(xs[i]) - cx;
            const double dy = double(ys[i]) - cy;
            pass[i] =
                std::uint8_t(((xn[i] | yn[i]) == 0) & inside<strict>(dx * dx + dy * dy, limit));
        }
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const Slot s = records[i];
        const double dx = double(c.xs[s]) - cx;
        const double dy = double(c.ys[s]) - cy;
        pass[i] =
            std::uint8_t(((c.xn[s] | c.yn[s]) == 0) & inside<strict>(dx * dx + dy * dy, limit));
    }
}

} // namespace

// When the proximity form is recognised, root_ stays empty and `test` takes the fused path.
BlockFilter::BlockFilter(const FilterNode& root)
{
    if (!recogniseProximity(root))
        root_ = build(root);
}

BlockFilter::~BlockFilter() = default;

// Accepts only a Less or LessEqual root whose left side is an Add of two squares and whose right
// side is a non-null Number constant.
bool BlockFilter::recogniseProximity(const FilterNode& root)
{
    if (root.kind != NodeKind::Operator ||
        (root.op != FilterOp::LessEqual && root.op != FilterOp::Less))
        return false;
    const FilterNode& sum = *root.left;
    const FilterNode& limit = *root.right;
    if (limit.kind != NodeKind::Constant || limit.null || limit.type != ValueType::Number ||
        sum.kind != NodeKind::Operator || sum.op != FilterOp::Add)
        return false;
    // The left square supplies the x field and centre and the right square the y field and centre;
    // the fields need not differ.
    if (!square(*sum.left, xField_, cx_) || !square(*sum.right, yField_, cy_))
        return false;
    limit_ = limit.number;
    strict_ = root.op == FilterOp::Less;
    proximity_ = true;
    return true;
}

void BlockFilter::test(const RecordStore& store, const Slot* records, std::size_t count,
                       std::uint8_t* pass) const
{
    if (proximity_) {
        const ProximityColumns columns{store.integerColumn(xField_), store.integerColumn(yField_),
                                       store.nullColumn(xField_), store.nullColumn(yField_)};
        if (strict_)
            proximity<true>(columns, cx_, cy_, limit_, records, count, pass);
        else
            proximity<false>(columns, cx_, cy_, limit_, records, count, pass);
        return;
    }
    // Records are processed in slices of at most blockSize: 600 records run as 256, 256 and 88,
    // and each slice's results go to pass + start.
    for (std::size_t start = 0; start < count; start += blockSize) {
        const std::size_t n = std::min(blockSize, count - start);
        const Context context{store, records + start};
        root_->eval(context, n);
        const std::uint8_t* nulls = root_->null.data();
        const double* values = root_->number.data();
        std::uint8_t* out = pass + start;
        // A record passes only when the root result is not null and nonzero.
        for (std::size_t i = 0; i < n; ++i)
            out[i] = std::uint8_t((nulls[i] == 0) & (values[i] != 0));
    }
}

} // namespace kelvora
