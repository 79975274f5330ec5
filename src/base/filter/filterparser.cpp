/*
 * Turns filter text into a typed expression tree by recursive descent, with one token of lookahead
 * from the lexer. expression handles OR, term handles AND and factor handles NOT. comparison
 * handles one relational operator, IN or IS NULL; sum and product handle arithmetic; primary
 * handles operands. Each node gets its value type and scope as it is built, and a constant next to
 * a field is converted to that field's type. parse() resets the counters, rejects trailing tokens,
 * aggregates and non-Boolean results, and runs rewrite() to put comparisons into their normal
 * form.
 */
#include "filterparser.h"

#include "failure.h"

#include <QLocale>
#include <limits>

namespace kelvora {

namespace {

// rewrite() cuts text constants longer than this.
constexpr qsizetype maxConstant = 255;
// Counts every node that newNode makes, including the nodes rewrite() adds.
constexpr int maxNodes = 4096;
constexpr int maxDepth = 200;

[[noreturn]] void tooComplex()
{
    throw DatabaseError(QStringLiteral("Filter expression too complex"));
}

[[noreturn]] void mismatch()
{
    throw DatabaseError(QStringLiteral("Type mismatch in expression"));
}

// Scopes rank Constant < Varying < Aggregate, and the result is the higher one: a constant
// combined with a field gives Varying. Only a record-varying value combined with an aggregate
// throws.
Scope combine(Scope a, Scope b)
{
    if ((a == Scope::Aggregate && b == Scope::Varying) ||
        (a == Scope::Varying && b == Scope::Aggregate))
        throw DatabaseError(
            QStringLiteral("Operation cannot mix aggregate value with record-varying value"));
    return std::max(a, b);
}

// DateTime counts as numeric, so it can be compared with numbers.
bool isNumeric(ValueType type)
{
    return type == ValueType::Number || type == ValueType::DateTime;
}

bool isBooleanOperand(ValueType type)
{
    return type == ValueType::Boolean || type == ValueType::Null;
}

// Null is comparable with anything. Memo is never comparable, not even with Memo.
bool comparable(ValueType a, ValueType b)
{
    if (a == ValueType::Null || b == ValueType::Null)
        return true;
    if (isNumeric(a) && isNumeric(b))
        return true;
    return a == b && (a == ValueType::String || a == ValueType::Boolean);
}

// Used when the operands are swapped: "5 < X" becomes "X > 5". Equal and NotEqual stay the same.
FilterOp mirrored(FilterOp op)
{
    switch (op) {
    case FilterOp::Less:
        return FilterOp::Greater;
    case FilterOp::LessEqual:
        return FilterOp::GreaterEqual;
    case FilterOp::Greater:
        return FilterOp::Less;
    case FilterOp::GreaterEqual:
        return FilterOp::LessEqual;
    default:
        return op;
    }
}

bool isOrdering(FilterOp op)
{
    return op == FilterOp::Equal || op == FilterOp::NotEqual || op == FilterOp::Less ||
           op == FilterOp::LessEqual || op == FilterOp::Greater || op == FilterOp::GreaterEqual;
}

struct FunctionName
{
    const char* name;
    FilterFunction function;
    bool aggregate;
};

// Aggregate names are listed so that they parse, COUNT(*) included, and parse() can then reject
// them with its own message. call() does not use their function value for typing.
constexpr FunctionName functionNames[] = {
    {"UPPER", FilterFunction::Upper, false},
    {"LOWER", FilterFunction::Lower, false},
    {"SUBSTRING", FilterFunction::Substring, false},
    {"TRIM", FilterFunction::Trim, false},
    {"TRIMLEFT", FilterFunction::TrimLeft, false},
    {"TRIMRIGHT", FilterFunction::TrimRight, false},
    {"YEAR", FilterFunction::Year, false},
    {"MONTH", FilterFunction::Month, false},
    {"DAY", FilterFunction::Day, false},
    {"HOUR", FilterFunction::Hour, false},
    {"MINUTE", FilterFunction::Minute, false},
    {"SECOND", FilterFunction::Second, false},
    {"GETDATE", FilterFunction::GetDate, false},
    {"DATE", FilterFunction::Date, false},
    {"TIME", FilterFunction::Time, false},
    {"SUM", FilterFunction::Upper, true},
    {"MIN", FilterFunction::Upper, true},
    {"MAX", FilterFunction::Upper, true},
    {"AVG", FilterFunction::Upper, true},
    {"COUNT", FilterFunction::Upper, true},
};

// A name found here becomes a call only when "(" follows it. So a field with one of these names
// can still be used without parentheses.
const FunctionName* findFunction(const QString& name)
{
    for (const FunctionName& entry : functionNames)
        if (name.compare(QLatin1String(entry.name), Qt::CaseInsensitive) == 0)
            return &entry;
    return nullptr;
}

ValueType functionType(FilterFunction function)
{
    switch (function) {
    case FilterFunction::Upper:
    case FilterFunction::Lower:
    case FilterFunction::Substring:
    case FilterFunction::Trim:
    case FilterFunction::TrimLeft:
    case FilterFunction::TrimRight:
        return ValueType::String;
    case FilterFunction::Year:
    case FilterFunction::Month:
    case FilterFunction::Day:
    case FilterFunction::Hour:
    case FilterFunction::Minute:
    case FilterFunction::Second:
        return ValueType::Number;
    case FilterFunction::GetDate:
    case FilterFunction::Date:
    case FilterFunction::Time:
        break;
    }
    return ValueType::DateTime;
}

// Searches the whole tree, because an aggregate may sit under a comparison or inside a function's
// arguments.
bool containsAggregate(const FilterNode& node)
{
    if (node.scope == Scope::Aggregate)
        return true;
    if ((node.left && containsAggregate(*node.left)) ||
        (node.right && containsAggregate(*node.right)))
        return true;
    for (const auto& argument : node.arguments)
        if (containsAggregate(*argument))
            return true;
    return false;
}

} // namespace

FilterParser::FilterParser(const std::vector<FieldDef>& fields, const QString& tableName,
                           FilterOptions options)
    : fields_(fields), tableName_(tableName), options_(options)
{
    const QString point = QLocale().decimalPoint();
    decimal_ = point.size() == 1 ? point[0] : QChar(u'.');
}

std::unique_ptr<FilterNode> FilterParser::parse(const QString& text)
{
    // A new lexer and zeroed counters let one parser handle several texts.
    lexer_ = std::make_unique<FilterLexer>(text);
    nodes_ = 0;
    depth_ = 0;
    // Loads the first token. Every parse method expects the current token to be the next one not
    // yet used.
    advance();
    NodePtr root = expression();
    if (token().kind != TokenKind::End)
        throw DatabaseError(QStringLiteral("Filter expression incorrectly terminated"));
    // An aggregate can still give a Boolean root, as in "SUM(X) > 5", so this check is separate
    // from the type check below.
    if (containsAggregate(*root))
        throw DatabaseError(QStringLiteral("Aggregate expressions not allowed in filters"));
    // The root is in a Boolean context, so a filter that is only a Boolean field is expanded
    // before the type check. A Number field alone, such as "X", still fails below.
    rewrite(root, true);
    if (root->type != ValueType::Boolean)
        throw DatabaseError(QStringLiteral("Incorrectly formed filter expression"));
    return root;
}

// Always throws. The found part is the current token in quotes, or "nothing" at the end, as in
// "')' expected but nothing found".
void FilterParser::expected(const QString& what) const
{
    const QString found = token().kind == TokenKind::End
                              ? QStringLiteral("nothing")
                              : QLatin1Char('\'') + token().text + QLatin1Char('\'');
    throw DatabaseError(QStringLiteral("%1 expected but %2 found").arg(what, found));
}

// Keywords reach the parser as Symbol tokens, so a bracketed "[AND]" is a field name and never the
// operator.
bool FilterParser::isWord(const char* word) const
{
    return token().kind == TokenKind::Symbol &&
           token().text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

FilterParser::NodePtr FilterParser::newNode()
{
    if (++nodes_ > maxNodes)
        tooComplex();
    return std::make_unique<FilterNode>();
}

FilterParser::NodePtr FilterParser::expression()
{
    // Nesting is bounded so that no text can exhaust the stack.
    if (++depth_ > maxDepth)
        tooComplex();
    // The guard's destructor restores the depth both on return and when an error passes through.
    // Parentheses, IN lists and call arguments all come back through here, so every level of
    // nesting is counted.
    struct Leave
    {
        int& depth;
        ~Leave() { --depth; }
    } leave{depth_};
    NodePtr node = term();
    // Builds left to right: "A OR B OR C" becomes Or(Or(A, B), C).
    while (isWord("OR")) {
        advance();
        node = makeLogical(FilterOp::Or, std::move(node), term());
    }
    return node;
}

FilterParser::NodePtr FilterParser::term()
{
    NodePtr node = factor();
    while (isWord("AND")) {
        advance();
        node = makeLogical(FilterOp::And, std::move(node), factor());
    }
    return node;
}

// Takes only one NOT, and its operand is a comparison, so NOT binds tighter than AND: "NOT A AND
// B" is And(Not(A), B).
FilterParser::NodePtr FilterParser::factor()
{
    if (!isWord("NOT"))
        return comparison();
    advance();
    return makeLogical(FilterOp::Not, comparison(), nullptr);
}

// Parses at most one comparison. A second relational operator after it is left to the callers, and
// none of them accepts it.
FilterParser::NodePtr FilterParser::comparison()
{
    NodePtr left = sum();
    FilterOp op;
    switch (token().kind) {
    case TokenKind::Equal:
        op = FilterOp::Equal;
        break;
    case TokenKind::NotEqual:
        op = FilterOp::NotEqual;
        break;
    case TokenKind::Less:
        op = FilterOp::Less;
        break;
    case TokenKind::LessEqual:
        op = FilterOp::LessEqual;
        break;
    case TokenKind::Greater:
        op = FilterOp::Greater;
        break;
    case TokenKind::GreaterEqual:
        op = FilterOp::GreaterEqual;
        break;
    case TokenKind::Like:
        op = FilterOp::Like;
        break;
    case TokenKind::IsNull:
    // IS NULL and IS NOT NULL accept an operand of any type, Memo included, and have no second
    // operand.
    case TokenKind::IsNotNull: {
        auto node = newNode();
        node->kind = NodeKind::Operator;
        node->op = token().kind == TokenKind::IsNull ? FilterOp::IsNull : FilterOp::IsNotNull;
        node->type = ValueType::Boolean;
        node->scope = left->scope;
        node->left = std::move(left);
        advance();
        return node;
    }
    case TokenKind::In: {
        advance();
        if (token().kind != TokenKind::LeftParen)
            expected(QStringLiteral("'('"));
        advance();
        // The list needs at least one item. argumentList also consumes the closing ')'.
        if (token().kind == TokenKind::RightParen)
            throw DatabaseError(QStringLiteral("IN predicate list may not be empty"));
        auto node = newNode();
        node->kind = NodeKind::Operator;
        node->op = FilterOp::In;
        node->type = ValueType::Boolean;
        argumentList(node->arguments);
        if (left->type == ValueType::Memo)
            mismatch();
        node->scope = left->scope;
        for (NodePtr& item : node->arguments) {
            node->scope = combine(node->scope, item->scope);
            // Each constant item takes the field's type: in "X IN ('1', 2)" the '1' becomes the
            // number 1, so both items compare with a Number field.
            if (left->kind == NodeKind::Field && item->kind == NodeKind::Constant)
                retype(*item, *left);
            if (item->type == ValueType::Memo || !comparable(left->type, item->type))
                mismatch();
        }
        node->left = std::move(left);
        return node;
    }
    default:
        return left;
    }
    advance();
    return makeComparison(op, std::move(left), sum());
}

// Parses comma-separated full expressions up to and including ')'. When the text ends without ')',
// the error message is shorter than for any other wrong token.
void FilterParser::argumentList(std::vector<NodePtr>& into)
{
    for (;;) {
        into.push_back(expression());
        if (token().kind == TokenKind::Comma) {
            advance();
            continue;
        }
        if (token().kind == TokenKind::RightParen) {
            advance();
            return;
        }
        if (token().kind == TokenKind::End)
            expected(QStringLiteral("')'"));
        expected(QStringLiteral("')' or ','"));
    }
}

FilterParser::NodePtr FilterParser::sum()
{
    NodePtr node = product();
    // Builds left to right, and product binds tighter: "1 + 2 * 3" is Add(1, Multiply(2, 3)), and
    // "5 - 2 - 1" is Subtract(Subtract(5, 2), 1).
    while (token().kind == TokenKind::Plus || token().kind == TokenKind::Minus) {
        const FilterOp op = token().kind == TokenKind::Plus ? FilterOp::Add : FilterOp::Subtract;
        advance();
        node = makeArithmetic(op, std::move(node), product());
    }
    return node;
}

FilterParser::NodePtr FilterParser::product()
{
    NodePtr node = primary();
    while (token().kind == TokenKind::Star || token().kind == TokenKind::Slash) {
        const FilterOp op = token().kind == TokenKind::Star ? FilterOp::Multiply : FilterOp::Divide;
        advance();
        node = makeArithmetic(op, std::move(node), primary());
    }
    return node;
}

FilterParser::NodePtr FilterParser::primary()
{
    auto node = newNode();
    const FilterToken& current = token();
    switch (current.kind) {
    case TokenKind::Symbol:
        if (findFunction(current.text) && lexer_->parenFollows())
            return call(current.text);
        if (isWord("NULL")) {
            node->null = true;
            node->type = ValueType::Null;
            advance();
            return node;
        }
        // Stored as 1 or 0. retype() copies the text "True" or "False" into the string when the
        // constant is compared with a text field.
        if (isWord("TRUE") || isWord("FALSE")) {
            node->number = isWord("TRUE") ? 1 : 0;
            node->type = ValueType::Boolean;
            node->text = isWord("TRUE") ? QStringLiteral("True") : QStringLiteral("False");
            advance();
            return node;
        }
        // Any other word is treated as a field name, the same as a bracketed one.
        [[fallthrough]];
    case TokenKind::FieldName: {
        const int index = indexOfField(fields_, current.text);
        // The lookup ignores letter case and takes the first match. The error message starts with
        // the table name.
        if (index < 0)
            throw DatabaseError(tableName_ +
                                QStringLiteral(": Field '%1' not found").arg(current.text));
        const FieldDef& def = fields_[std::size_t(index)];
        node->kind = NodeKind::Field;
        node->field = index;
        node->fieldType = def.type;
        node->fieldSize = def.size;
        node->name = def.name;
        node->scope = Scope::Varying;
        switch (def.type) {
        case FieldType::Integer:
        case FieldType::Float:
            node->type = ValueType::Number;
            break;
        case FieldType::Boolean:
            node->type = ValueType::Boolean;
            break;
        case FieldType::String:
            node->type = ValueType::String;
            break;
        case FieldType::Memo:
            node->type = ValueType::Memo;
            break;
        }
        advance();
        return node;
    }
    case TokenKind::Literal:
        node->type = ValueType::String;
        node->string = current.text;
        node->text = current.text;
        advance();
        return node;
    case TokenKind::Number: {
        QString text = current.text;
        // The number may be written with the locale's separator, for example "2,5" where ',' is
        // the decimal point. The separator is changed to '.' and the text is parsed with the C
        // locale.
        if (decimal_ != u'.')
            text.replace(decimal_, u'.');
        bool ok = false;
        const double value = QLocale::c().toDouble(text, &ok);
        if (!ok)
            throw DatabaseError(
                QStringLiteral("'%1' is not a valid floating point value").arg(current.text));
        node->type = ValueType::Number;
        node->number = value;
        node->text = current.text;
        // Marks a constant written as a number, so retype() keeps its value for a Float field
        // instead of parsing the text again.
        node->numericLiteral = true;
        advance();
        return node;
    }
    case TokenKind::LeftParen: {
        advance();
        NodePtr inner = expression();
        if (token().kind != TokenKind::RightParen)
            expected(QStringLiteral("')'"));
        advance();
        // Parentheses add no node; the shape of the tree carries the precedence.
        return inner;
    }
    default:
        expected(QStringLiteral("Expression"));
    }
}

FilterParser::NodePtr FilterParser::call(const QString& name)
{
    const FunctionName* entry = findFunction(name);
    auto node = newNode();
    node->kind = NodeKind::Function;
    node->function = entry->function;
    node->name = QString::fromLatin1(entry->name);
    // primary() calls this only when parenFollows() was true, so the second token is known to be
    // '('.
    advance(); // the name
    advance(); // "("
    bool star = false;
    if (entry->aggregate && node->name == QLatin1String("COUNT") &&
        token().kind == TokenKind::Star) {
        star = true;
        advance();
        if (token().kind != TokenKind::RightParen)
            expected(QStringLiteral("')'"));
        advance();
    } else if (token().kind == TokenKind::RightParen) {
        advance();
    } else {
        argumentList(node->arguments);
    }
    // Only COUNT(*) and GETDATE() may have no arguments; "UPPER()" is a type mismatch.
    if (node->arguments.empty() && !star && entry->function != FilterFunction::GetDate)
        mismatch();
    // An aggregate is typed Number whatever its argument is, and parse() rejects it later.
    if (entry->aggregate) {
        node->scope = Scope::Aggregate;
        node->type = ValueType::Number;
        return node;
    }
    node->type = functionType(entry->function);
    node->scope = Scope::Constant;
    // The scope is the highest among the arguments: UPPER('a') is Constant and UPPER(NAME_EN) is
    // Varying.
    for (const NodePtr& argument : node->arguments)
        node->scope = combine(node->scope, argument->scope);
    // The current time varies from one evaluation to the next.
    if (entry->function == FilterFunction::GetDate)
        node->scope = std::max(node->scope, Scope::Varying);
    return node;
}

FilterParser::NodePtr FilterParser::makeLogical(FilterOp op, NodePtr left, NodePtr right)
{
    auto node = newNode();
    node->kind = NodeKind::Operator;
    node->op = op;
    node->type = ValueType::Boolean;
    // NOT has no right operand and takes the scope of its operand.
    node->scope = right ? combine(left->scope, right->scope) : left->scope;
    // Null is accepted as a Boolean operand, so "NULL AND A" parses.
    if (!isBooleanOperand(left->type) || (right && !isBooleanOperand(right->type)))
        mismatch();
    node->left = std::move(left);
    node->right = std::move(right);
    return node;
}

FilterParser::NodePtr FilterParser::makeComparison(FilterOp op, NodePtr left, NodePtr right)
{
    auto node = newNode();
    node->kind = NodeKind::Operator;
    node->op = op;
    node->type = ValueType::Boolean;
    node->scope = combine(left->scope, right->scope);
    // A constant on either side takes the field's type first. So "X = '5'" compares a Number with
    // the number 5 instead of failing as a Number against a String.
    if (left->kind == NodeKind::Field && right->kind == NodeKind::Constant)
        retype(*right, *left);
    else if (left->kind == NodeKind::Constant && right->kind == NodeKind::Field)
        retype(*left, *right);
    // For LIKE, only the mask is checked, and only that it is not Memo. The types of the two
    // operands are not compared with each other.
    if (op == FilterOp::Like) {
        if (right->type == ValueType::Memo)
            mismatch();
    } else if (left->type == ValueType::Memo || right->type == ValueType::Memo ||
               !comparable(left->type, right->type)) {
        mismatch();
    }
    node->left = std::move(left);
    node->right = std::move(right);
    return node;
}

FilterParser::NodePtr FilterParser::makeArithmetic(FilterOp op, NodePtr left, NodePtr right)
{
    auto node = newNode();
    node->kind = NodeKind::Operator;
    node->op = op;
    node->scope = combine(left->scope, right->scope);
    ValueType a = left->type;
    ValueType b = right->type;
    // A Null operand takes the other operand's type, and two Nulls count as numbers, so "NULL +
    // 'a'" is a String addition.
    if (a == ValueType::Null)
        a = b == ValueType::Null ? ValueType::Number : b;
    if (b == ValueType::Null)
        b = a;
    // Allowed combinations: any arithmetic on two numbers, '+' on two strings, DateTime plus or
    // minus a number, and DateTime minus DateTime, which gives a number. Anything else is a
    // mismatch.
    if (a == ValueType::Number && b == ValueType::Number)
        node->type = ValueType::Number;
    else if (a == ValueType::String && b == ValueType::String && op == FilterOp::Add)
        node->type = ValueType::String;
    else if (op == FilterOp::Add && ((a == ValueType::DateTime && b == ValueType::Number) ||
                                     (a == ValueType::Number && b == ValueType::DateTime)))
        node->type = ValueType::DateTime;
    else if (op == FilterOp::Subtract && a == ValueType::DateTime && b == ValueType::Number)
        node->type = ValueType::DateTime;
    else if (op == FilterOp::Subtract && a == ValueType::DateTime && b == ValueType::DateTime)
        node->type = ValueType::Number;
    else
        mismatch();
    node->left = std::move(left);
    node->right = std::move(right);
    return node;
}

// Converts a constant next to `field` to the field's type, working from the literal's text as
// written. Throws when the text does not fit the type.
void FilterParser::retype(FilterNode& constant, const FilterNode& field) const
{
    // A Null constant stays Null for every field type.
    if (constant.null)
        return;
    const QString text = constant.text;
    switch (field.fieldType) {
    case FieldType::Integer: {
        if (constant.type == ValueType::Boolean) {
            constant.type = ValueType::Number;
            return;
        }
        bool ok = false;
        // Parses the text in base 10: '5' and 5 both give 5, but "5.0" or "1e3" throw as not valid
        // integers.
        const qlonglong value = text.toLongLong(&ok, 10);
        const FieldDef& def = fields_[std::size_t(field.field)];
        // Narrower integer types are recognised by their type name in the base file: a SmallInt
        // field rejects 40000 and a Word field rejects -1.
        const bool small =
            def.typeName.compare(QLatin1String("SmallInt"), Qt::CaseInsensitive) == 0;
        const bool word = def.typeName.compare(QLatin1String("Word"), Qt::CaseInsensitive) == 0;
        if (ok && ((small && (value < -32768 || value > 32767)) ||
                   (word && (value < 0 || value > 65535))))
            throw DatabaseError(QStringLiteral("Constant out of range"));
        // Other integer fields accept the 32-bit signed range. A value past it counts as not a
        // valid integer.
        if (!ok || value < std::numeric_limits<std::int32_t>::min() ||
            value > std::numeric_limits<std::int32_t>::max())
            throw DatabaseError(QStringLiteral("'%1' is not a valid integer value").arg(text));
        constant.number = double(value);
        constant.type = ValueType::Number;
        return;
    }
    case FieldType::Float: {
        // A number literal already holds its parsed value. Only quoted text is parsed here: with
        // ',' as the decimal point, '2,5' gives 2.5.
        if (constant.type == ValueType::Boolean || constant.numericLiteral) {
            constant.type = ValueType::Number;
            return;
        }
        QString plain = text;
        if (decimal_ != u'.')
            plain.replace(decimal_, u'.');
        bool ok = false;
        constant.number = QLocale::c().toDouble(plain, &ok);
        if (!ok)
            throw DatabaseError(
                QStringLiteral("'%1' is not a valid floating point value").arg(text));
        constant.type = ValueType::Number;
        return;
    }
    case FieldType::Boolean:
        if (constant.type == ValueType::Boolean)
            return;
        // Quoted 'true' or 'FALSE' match without regard to case. Any other text, numbers included,
        // throws.
        if (text.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
            constant.number = 1;
        else if (text.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
            constant.number = 0;
        else
            throw DatabaseError(QStringLiteral("'%1' is not a valid boolean value").arg(text));
        constant.type = ValueType::Boolean;
        return;
    case FieldType::String:
    case FieldType::Memo:
        // A number next to a text field becomes its text as written: NAME_EN = 12 compares with
        // the string "12".
        constant.string = text;
        constant.type = ValueType::String;
        return;
    }
}

// Puts the checked tree into normal form in place, working bottom-up with children rewritten
// first. Only the root and the children of AND, OR and NOT are in Boolean context.
void FilterParser::rewrite(NodePtr& node, bool booleanContext)
{
    FilterNode& n = *node;
    // A Boolean field alone is the test "field <> False".
    if (booleanContext && n.kind == NodeKind::Field && n.type == ValueType::Boolean) {
        // The two new nodes count toward the node limit. The constant's number stays 0, which
        // means False.
        auto falseConstant = newNode();
        falseConstant->type = ValueType::Boolean;
        falseConstant->text = QStringLiteral("False");
        auto comparison = newNode();
        comparison->kind = NodeKind::Operator;
        comparison->op = FilterOp::NotEqual;
        comparison->type = ValueType::Boolean;
        comparison->scope = Scope::Varying;
        comparison->left = std::move(node);
        comparison->right = std::move(falseConstant);
        node = std::move(comparison);
        return;
    }
    if (n.kind == NodeKind::Operator) {
        const bool logical = n.op == FilterOp::And || n.op == FilterOp::Or || n.op == FilterOp::Not;
        if (n.left)
            rewrite(n.left, logical);
        if (n.right)
            rewrite(n.right, logical);
        for (NodePtr& argument : n.arguments)
            rewrite(argument, false);

        // A constant before a field is moved behind it and the operator is mirrored, so the steps
        // below only have to handle the field-first form. LIKE is never swapped.
        if (isOrdering(n.op) && n.left->kind == NodeKind::Constant &&
            n.right->kind == NodeKind::Field) {
            std::swap(n.left, n.right);
            n.op = mirrored(n.op);
        }
        // Field = NULL becomes IS NULL and Field <> NULL becomes IS NOT NULL, and the right
        // operand is dropped. Orderings such as "X < NULL" stay as they are.
        if (n.left && n.right && n.left->kind == NodeKind::Field &&
            n.right->kind == NodeKind::Constant && n.right->null) {
            if (n.op == FilterOp::Like)
                throw DatabaseError(QStringLiteral("NULL only allowed with '=' and '<>'"));
            if (n.op == FilterOp::Equal || n.op == FilterOp::NotEqual) {
                n.op = n.op == FilterOp::Equal ? FilterOp::IsNull : FilterOp::IsNotNull;
                n.right.reset();
                return;
            }
        }
        // Applies only to a field compared with a non-empty text constant. The recursive call
        // above has already truncated that constant.
        if ((n.op == FilterOp::Equal || n.op == FilterOp::NotEqual || n.op == FilterOp::Like) &&
            n.left->kind == NodeKind::Field && n.right->kind == NodeKind::Constant &&
            n.right->type == ValueType::String && !n.right->string.isEmpty()) {
            const bool insensitive = options_.testFlag(FilterOption::CaseInsensitive);
            QString& value = n.right->string;
            // A trailing '*' asks for a prefix match unless that is turned off: 'Mos*' becomes
            // "Mos" with prefixLength 3. A lone '*' has size 1 and stays a plain comparison.
            const bool partial = !options_.testFlag(FilterOption::NoPartialCompare) &&
                                 value.size() > 1 && value.endsWith(u'*');
            if (n.op == FilterOp::Like) {
                // A LIKE keeps its mask: "Mos*" already means "begins with Mos".
                n.caseInsensitive = insensitive;
            } else if (insensitive || partial) {
                n.stringCompare = true;
                n.caseInsensitive = insensitive;
                if (partial) {
                    value.chop(1);
                    n.prefixLength = int(value.size());
                }
            }
        }
        return;
    }
    if (n.kind == NodeKind::Function) {
        for (NodePtr& argument : n.arguments)
            rewrite(argument, false);
        return;
    }
    // Reached for constants through the recursion above; a text constant is cut to 255 characters.
    if (n.kind == NodeKind::Constant && n.type == ValueType::String &&
        n.string.size() > maxConstant)
        n.string.truncate(maxConstant);
}

} // namespace kelvora
