/*
 * Evaluates filter expressions and sort lists over the rows of a ResultStore and gathers a
 * column's distinct texts. A filter text passes through Lexer and Parser into a tree of Nodes,
 * whose leaves are Conditions with an operand already prepared for their column's kind; matching a
 * row then walks that tree. Sort lists use the same Lexer, and sortRows compares one qint64 per
 * row and key, made by sortKeys, which distinctTexts also uses for columns other than Text.
 * Conditions keep a reference to the store, so it has to outlive the filter.
 */
#include "runtime/data/SortFilter.h"

#include "runtime/data/ResultStore.h"
#include "runtime/os/LocaleFormats.h"

#include <QCollator>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace SortFilter {

namespace {

// Stands for NULL in the keys of sortKeys. Being the smallest qint64, it puts empty cells first in
// ascending and last in descending order.
constexpr qint64 kNullKey = std::numeric_limits<qint64>::min();

// Folds a UTF-8 text for comparing without regard to letter case (into `out`).
void fold(QByteArrayView utf8, std::string &out)
{
    // Cleared before the input is read, so `utf8` must not point into `out`.
    out.clear();
    bool ascii = true;
    for (char c : utf8)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    // Pure ASCII is folded byte by byte, without a detour through QString; the result is the same
    // as toCaseFolded gives for such text, so both paths can be compared with each other.
    if (ascii) {
        out.resize(static_cast<size_t>(utf8.size()));
        for (qsizetype i = 0; i < utf8.size(); ++i) {
            const char c = utf8[i];
            out[static_cast<size_t>(i)] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        }
        return;
    }
    const QByteArray folded = QString::fromUtf8(utf8.data(), utf8.size()).toCaseFolded().toUtf8();
    out.assign(folded.constData(), static_cast<size_t>(folded.size()));
}

EDatabaseError syntaxError(const QString &text, const QString &what)
{
    // Both values go into one arg() call, which replaces them in a single pass. With two chained
    // calls a "%1" or "%2" within the user's text, quite possible as % is a wildcard, would be
    // taken for a placeholder.
    return EDatabaseError(QStringLiteral("%1: %2").arg(what, text));
}

bool isIntegerKind(ResultStore::Kind k)
{
    return k == ResultStore::Kind::Int32 || k == ResultStore::Kind::Int64;
}

// Doubles as integers of the same order.
qint64 orderedBits(double v)
{
    qint64 bits;
    std::memcpy(&bits, &v, sizeof bits);
    // Negative doubles grow as integers while their value falls: -1.0 is 0xBFF0..., -2.0 is
    // 0xC000.... Flipping all bits but the sign turns them into 0xC00F... and 0xBFFF..., so -2.0
    // comes first, and the sign bit still keeps both below the positive values.
    return bits >= 0 ? bits : bits ^ std::numeric_limits<qint64>::max();
}

// ---------------------------------------------------------------- tokens

struct Token
{
    enum Kind { End, Name, Text, Number, Date, Op, Open, Close, Comma };
    Kind kind = End;
    QString text;        // name, text, operator; the date's text
    double number = 0;
    bool bracketed = false;

    bool isWord(const char *word) const
    {
        // A name in brackets is never a keyword, so a field called Like or And can be written as
        // [Like] or [And].
        return kind == Name && !bracketed && text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
    }
};

// Cuts a filter or sort text into tokens, one per call of next(). It keeps only a reference to the
// text, which must live as long as the lexer.
class Lexer
{
public:
    explicit Lexer(const QString &text) : m_text(text) {}

    Token next()
    {
        while (m_at < m_text.size() && m_text.at(m_at).isSpace())
            ++m_at;
        Token t;
        // At the end the token keeps its default kind End, and further calls give End again, so
        // callers need no check of their own.
        if (m_at >= m_text.size())
            return t;
        const QChar c = m_text.at(m_at);
        if (c == QLatin1Char('(') || c == QLatin1Char(')') || c == QLatin1Char(',')) {
            ++m_at;
            t.kind = c == QLatin1Char('(') ? Token::Open : c == QLatin1Char(')') ? Token::Close : Token::Comma;
            return t;
        }
        if (c == QLatin1Char('=') || c == QLatin1Char('<') || c == QLatin1Char('>')) {
            t.kind = Token::Op;
            t.text = c;
            ++m_at;
            // Takes a second character for "<=", ">=" and "<>". It also makes "==" one token,
            // which the parser then refuses as an unknown operator.
            if (m_at < m_text.size() && (m_text.at(m_at) == QLatin1Char('=') || (c == QLatin1Char('<') && m_text.at(m_at) == QLatin1Char('>'))))
                t.text += m_text.at(m_at++);
            return t;
        }
        if (c == QLatin1Char('\'') || c == QLatin1Char('#') || c == QLatin1Char('[')) {
            const QChar close = c == QLatin1Char('[') ? QLatin1Char(']') : c;
            ++m_at;
            for (;;) {
                if (m_at >= m_text.size())
                    throw syntaxError(m_text, QStringLiteral("Filter: %1 without its closing %2").arg(c).arg(close));
                const QChar d = m_text.at(m_at++);
                if (d == close) {
                    // Only a quoted text can hold its own delimiter, by doubling it: 'it''s'
                    // becomes it's. Dates and bracketed names end at the first # or ].
                    if (c == QLatin1Char('\'') && m_at < m_text.size() && m_text.at(m_at) == QLatin1Char('\'')) {
                        t.text += d;   // '' within a text
                        ++m_at;
                        continue;
                    }
                    break;
                }
                t.text += d;
            }
            t.kind = c == QLatin1Char('\'') ? Token::Text : c == QLatin1Char('#') ? Token::Date : Token::Name;
            t.bracketed = c == QLatin1Char('[');
            return t;
        }
        // A sign starts a number only if a digit or point follows at once: "-5" and "-.5" are
        // numbers, "-x" is a name. Within a token a sign has no meaning, so "A-5" is one name, and
        // "5-3" fails as a number.
        const bool sign = (c == QLatin1Char('-') || c == QLatin1Char('+')) && m_at + 1 < m_text.size()
                          && (m_text.at(m_at + 1).isDigit() || m_text.at(m_at + 1) == QLatin1Char('.'));
        const qsizetype start = m_at;
        // Takes at least one character, as every delimiter has been dealt with above. A delimiter
        // added to isDelimiter without a branch of its own would give empty names here and never
        // move on.
        while (m_at < m_text.size() && !isDelimiter(m_text.at(m_at)))
            ++m_at;
        t.text = m_text.mid(start, m_at - start);
        // Whatever starts like a number has to be one in full, so an unquoted name such as 2nd
        // raises an error and must be written as [2nd].
        if (sign || c.isDigit() || c == QLatin1Char('.')) {
            bool ok = false;
            t.number = t.text.toDouble(&ok);
            if (!ok)
                throw syntaxError(m_text, QStringLiteral("Filter: \"%1\" is no number").arg(t.text));
            t.kind = Token::Number;
        } else {
            t.kind = Token::Name;
        }
        return t;
    }

private:
    static bool isDelimiter(QChar c)
    {
        return c.isSpace() || c == QLatin1Char('(') || c == QLatin1Char(')') || c == QLatin1Char(',')
               || c == QLatin1Char('=') || c == QLatin1Char('<') || c == QLatin1Char('>')
               || c == QLatin1Char('\'') || c == QLatin1Char('#') || c == QLatin1Char('[');
    }

    const QString &m_text;
    qsizetype m_at = 0;
};

// ---------------------------------------------------------------- conditions

struct Literal
{
    enum Kind { Null, Text, Number, Date } kind = Null;
    QString text;
    double number = 0;
};

// A value prepared for comparing with the cells of one column.
struct Operand
{
    // How the cells are read for the comparison: `integer` serves Integer and DateTime, `real`
    // serves Real and `text` serves Text.
    enum Mode { Integer, Real, DateTime, Text, Never } mode = Never;
    qint64 integer = 0;
    double real = 0;
    std::string text;   // folded UTF-8
};

// "*" and "%" match any run. Matched against folded texts.
class LikePattern
{
public:
    explicit LikePattern(const QString &pattern)
    {
        // Without a wildcard at an end, the first or last piece has to sit exactly at that end of
        // the text.
        m_anchoredStart = !pattern.startsWith(QLatin1Char('*')) && !pattern.startsWith(QLatin1Char('%'));
        m_anchoredEnd = !pattern.endsWith(QLatin1Char('*')) && !pattern.endsWith(QLatin1Char('%'));
        static const QRegularExpression wildcards(QStringLiteral("[*%]"));
        // Empty parts are dropped, so "a**b" is the same as "a*b", and a pattern of wildcards
        // alone leaves no pieces.
        for (const QString &piece : pattern.split(wildcards, Qt::SkipEmptyParts)) {
            std::string folded;
            fold(piece.toUtf8(), folded);
            m_pieces.push_back(std::move(folded));
        }
    }

    bool matches(std::string_view text) const
    {
        // No pieces means either wildcards alone, which match any text, or an empty pattern, which
        // matches only an empty text.
        if (m_pieces.empty())
            return !m_anchoredStart || !m_anchoredEnd || text.empty();
        size_t begin = 0;
        size_t end = m_pieces.size();
        size_t at = 0;
        size_t limit = text.size();
        if (m_anchoredStart) {
            if (text.substr(0, m_pieces.front().size()) != m_pieces.front())
                return false;
            at = m_pieces.front().size();
            begin = 1;
        }
        if (m_anchoredEnd) {
            // The single piece was already used up as the start, so there was no wildcard at all
            // and the text has to end right behind it.
            if (end == begin)
                return at == text.size();
            const std::string &last = m_pieces.back();
            // The size check keeps the start and the end from sharing characters: "ab*ba" does not
            // match "aba", since 3 is less than 2 + 2.
            if (text.size() < at + last.size() || text.substr(text.size() - last.size()) != last)
                return false;
            limit = text.size() - last.size();
            --end;
        }
        // The pieces in between are looked for in order, each at its first place behind the one
        // before, which leaves the most room for the rest. "a*b*c" on "axbyc": `at` is 1 and
        // `limit` 4, "b" is found at 2, `at` becomes 3, and the text matches.
        const std::string_view searched = text.substr(0, limit);
        for (size_t i = begin; i < end; ++i) {
            const size_t found = searched.find(m_pieces[i], at);
            if (found == std::string_view::npos)
                return false;
            at = found + m_pieces[i].size();
        }
        return true;
    }

private:
    std::vector<std::string> m_pieces;   // the literal runs between the wildcards, folded
    bool m_anchoredStart = true;
    bool m_anchoredEnd = true;
};

// One comparison of a column with a literal. Kind and operand are settled in the constructor, so
// that a row costs only the reading and comparing of its cell; the condition holds only as long as
// the column keeps that kind.
class Condition
{
public:
    enum class Op { Eq, Ne, Lt, Gt, Le, Ge, Like, IsNull };

    Condition(const ResultStore &store, int column, Op op, bool negate, const Literal &value)
        : m_store(store), m_column(column), m_kind(store.kind(column)), m_op(op), m_negate(negate)
    {
        // A pattern and an operand exclude each other, and IsNull needs neither.
        if (op == Op::Like)
            m_like = std::make_unique<LikePattern>(value.text);
        else if (op != Op::IsNull)
            m_operand = prepare(value);
    }

    bool test(int row) const { return m_negate != holds(row); }

private:
    bool holds(int row) const
    {
        // A column still undecided has no storage to read from, so its cells count as NULL without
        // asking further.
        const bool null = m_kind == ResultStore::Kind::Undecided || m_store.isNull(row, m_column);
        if (m_op == Op::IsNull)
            return null;
        // A NULL cell fails every comparison, "<>" too: A <> 5 leaves out rows where A is empty.
        // Only a test for NULL finds them.
        if (null)
            return false;
        if (m_op == Op::Like)
            return m_like->matches(foldedText(row));
        const int c = compare(row);
        switch (m_op) {
        case Op::Eq: return c == 0;
        case Op::Ne: return c != 0 && c != kIncomparable;
        case Op::Lt: return c == -1;
        case Op::Gt: return c == 1;
        case Op::Le: return c == -1 || c == 0;
        case Op::Ge: return c == 1 || c == 0;
        default: return false;
        }
    }

    // Outside the -1, 0 and 1 that compare() gives otherwise, so that none of the six operators
    // holds for it.
    static constexpr int kIncomparable = 2;

    template <typename T>
    static int order(T a, T b)
    {
        return a < b ? -1 : b < a ? 1 : 0;
    }

    int compare(int row) const
    {
        const Operand &o = m_operand;
        switch (o.mode) {
        case Operand::Integer:
            return order(m_store.integer(row, m_column), o.integer);
        case Operand::Real:
            // Integer cells become doubles here, so that a whole number can be compared with a
            // fraction: 3 > 2.5 holds.
            return order(m_kind == ResultStore::Kind::Float ? m_store.real(row, m_column)
                                                            : static_cast<double>(m_store.integer(row, m_column)),
                         o.real);
        case Operand::DateTime: return order(m_store.dateTimeMSecs(row, m_column), o.integer);
        case Operand::Text: {
            const int c = foldedText(row).compare(o.text);
            // compare() may return any number; it is brought down to -1, 0 or 1 because holds()
            // tests for exactly these and 2 would mean kIncomparable.
            return c < 0 ? -1 : c > 0 ? 1 : 0;
        }
        case Operand::Never: break;
        }
        return kIncomparable;
    }

    // The cell's text as a grid shows it, folded.
    std::string_view foldedText(int row) const
    {
        // Text cells are folded straight from the stored UTF-8. Other kinds go through
        // displayText, so LIKE on a number or date sees the formatted text and not the stored
        // value.
        if (m_kind == ResultStore::Kind::Text) {
            fold(m_store.bytes(row, m_column), m_folded);
        } else {
            fold(m_store.displayText(row, m_column).toUtf8(), m_folded);
        }
        // The view points into m_folded and is valid only until the next call. This shared buffer
        // also means that two threads must not test the same Condition at once.
        return m_folded;
    }

    Operand prepare(const Literal &v) const
    {
        Operand o;
        const bool integer = isIntegerKind(m_kind);
        // Number columns take a quoted number too, with the locale's decimal separator: '1,5' is
        // read as 1.5 where that is a comma. A text that is no number falls through to the
        // comparison of displayed texts.
        if ((integer || m_kind == ResultStore::Kind::Float) && v.kind != Literal::Date) {
            double d = v.number;
            bool ok = v.kind == Literal::Number;
            if (!ok) {
                QString t = v.text.trimmed();
                t.replace(LocaleFormats::instance().decimalSeparator(), QStringLiteral("."));
                d = t.toDouble(&ok);
            }
            if (ok) {
                // Whole values are compared as integers, others as doubles: 3.0 gives Integer 3,
                // 2.5 gives Real. The bound lies just below 2^63 (about 9.22e18), beyond which the
                // cast to qint64 would be undefined.
                if (integer && std::floor(d) == d && std::fabs(d) < 9.2e18) {
                    o.mode = Operand::Integer;
                    o.integer = static_cast<qint64>(d);
                } else {
                    o.mode = Operand::Real;
                    o.real = d;
                }
                return o;
            }
        }
        // Both #...# and quoted texts are tried as dates. If parsing fails, the literal is
        // compared as text with the date as displayed.
        if (m_kind == ResultStore::Kind::DateTime && v.kind != Literal::Number) {
            const QByteArray t = v.text.trimmed().toUtf8();
            if (ResultStore::parseDateTime(t.constData(), static_cast<int>(t.size()), &o.integer)) {
                o.mode = Operand::DateTime;
                return o;
            }
        }
        if (m_kind == ResultStore::Kind::Undecided)
            return o;   // Never
        o.mode = Operand::Text;
        // A number is written anew from its value, not as it was typed: a Text column compared
        // with 1.50 is compared with "1.5". Quotes keep the typed form.
        const QByteArray t = (v.kind == Literal::Number ? QString::number(v.number, 'g', 15) : v.text).toUtf8();
        fold(t, o.text);
        return o;
    }

    const ResultStore &m_store;
    const int m_column;
    const ResultStore::Kind m_kind;
    const Op m_op;
    const bool m_negate;
    Operand m_operand;
    std::unique_ptr<LikePattern> m_like;
    mutable std::string m_folded;
};

} // namespace

// ---------------------------------------------------------------- filter

// AND and OR hold their operands side by side, so that a long chain of conditions is no
// deeper than one.
struct Filter::Node
{
    // Only a Test node has a condition; And and Or use only `operands`.
    enum class Type { And, Or, Test } type = Type::Test;
    std::vector<Node> operands;
    std::unique_ptr<Condition> condition;

    bool matches(int row) const
    {
        switch (type) {
        case Type::And:
            return std::all_of(operands.begin(), operands.end(), [row](const Node &n) { return n.matches(row); });
        case Type::Or:
            return std::any_of(operands.begin(), operands.end(), [row](const Node &n) { return n.matches(row); });
        case Type::Test: return condition->test(row);
        }
        return false;
    }
};

namespace {

// Recursive descent with one token of lookahead: m_token is the next token not yet used, and each
// parse method leaves it on the first token behind its own part. OR binds loosest, then AND, then
// a condition or a parenthesis.
class Parser
{
public:
    Parser(const QString &text, const ColumnOf &columnOf, const ResultStore &store)
        : m_text(text), m_lexer(text), m_columnOf(columnOf), m_store(store)
    {
        // Loads the first token, so an error in it is already thrown from the constructor.
        advance();
    }

    std::unique_ptr<Filter::Node> parse()
    {
        // Parsing stops at the first token that cannot continue the expression; without the check
        // below, the rest of the text would be silently ignored.
        auto node = std::make_unique<Node>(parseJoined(Node::Type::Or, 0));
        if (m_token.kind != Token::End)
            fail(QStringLiteral("unexpected \"%1\"").arg(m_token.text));
        return node;
    }

private:
    using Node = Filter::Node;

    [[noreturn]] void fail(const QString &what) const { throw syntaxError(m_text, QStringLiteral("Filter: ") + what); }

    void advance() { m_token = m_lexer.next(); }

    // Operands joined by OR (of operands joined by AND) at a depth of parentheses.
    Node parseJoined(Node::Type type, int depth)
    {
        // A = 1 OR B = 2 AND C = 3 becomes Or[A, And[B, C]]. The level for OR fetches its operands
        // from the level for AND, and a lone operand is returned as it is, without a node around
        // it.
        const char *word = type == Node::Type::Or ? "OR" : "AND";
        Node first = type == Node::Type::Or ? parseJoined(Node::Type::And, depth) : parseOperand(depth);
        if (!m_token.isWord(word))
            return first;
        Node node;
        node.type = type;
        node.operands.push_back(std::move(first));
        while (m_token.isWord(word)) {
            advance();
            node.operands.push_back(type == Node::Type::Or ? parseJoined(Node::Type::And, depth) : parseOperand(depth));
        }
        return node;
    }

    Node parseOperand(int depth)
    {
        if (m_token.kind != Token::Open)
            return parseCondition();
        // Only parentheses make the parser, and later Node::matches, call themselves more deeply,
        // so this limit bounds the stack that an expression can use.
        if (depth == kMaxDepth)
            fail(QStringLiteral("parentheses nested deeper than %1").arg(kMaxDepth));
        advance();
        Node node = parseJoined(Node::Type::Or, depth + 1);
        if (m_token.kind != Token::Close)
            fail(QStringLiteral("\"(\" without \")\""));
        advance();
        return node;
    }

    Node parseCondition()
    {
        if (m_token.kind != Token::Name || (!m_token.bracketed && isKeyword(m_token)))
            fail(QStringLiteral("a field name expected, not \"%1\"").arg(m_token.text));
        // The name is resolved once, while parsing; the condition keeps just the column's index.
        const int column = m_columnOf(m_token.text);
        advance();
        using Op = Condition::Op;
        Op op = Op::Like;
        if (!m_token.isWord("LIKE")) {
            static const std::pair<const char *, Op> ops[] = {{"=", Op::Eq}, {"<>", Op::Ne}, {"<", Op::Lt},
                                                             {">", Op::Gt}, {"<=", Op::Le}, {">=", Op::Ge}};
            const auto known = std::find_if(std::begin(ops), std::end(ops), [this](const auto &o) {
                return m_token.kind == Token::Op && m_token.text == QLatin1String(o.first);
            });
            if (known == std::end(ops))
                fail(QStringLiteral("an operator expected, not \"%1\"").arg(m_token.text));
            op = known->second;
        }
        advance();
        bool negate = false;
        const Literal value = parseValue();
        if (op == Op::Like && value.kind != Literal::Text)
            fail(QStringLiteral("LIKE takes a text in quotes"));
        // "= NULL" tests for an empty cell and "<> NULL" is its negation. Other operators with
        // NULL are refused, LIKE already by the check above.
        if (value.kind == Literal::Null) {
            if (op != Op::Eq && op != Op::Ne)
                fail(QStringLiteral("NULL compared with \"<\" or \">\""));
            negate = op == Op::Ne;
            op = Op::IsNull;
        }
        Node node;
        node.condition = std::make_unique<Condition>(m_store, column, op, negate, value);
        return node;
    }

    Literal parseValue()
    {
        Literal v;
        switch (m_token.kind) {
        case Token::Text: v.kind = Literal::Text; v.text = m_token.text; break;
        case Token::Date: v.kind = Literal::Date; v.text = m_token.text; break;
        case Token::Number: v.kind = Literal::Number; v.number = m_token.number; v.text = m_token.text; break;
        default:
            if (!m_token.isWord("NULL"))
                fail(QStringLiteral("a value expected, not \"%1\"").arg(m_token.text));
            v.kind = Literal::Null;
        }
        advance();
        return v;
    }

    static bool isKeyword(const Token &t)
    {
        for (const char *word : {"AND", "OR", "LIKE", "NULL"})
            if (t.isWord(word))
                return true;
        return false;
    }

    const QString &m_text;
    Lexer m_lexer;
    const ColumnOf &m_columnOf;
    const ResultStore &m_store;
    Token m_token;
};

} // namespace

// The parser is gone after this line, and the nodes keep nothing of it or of the expression, only
// the reference to the store. A faulty expression throws, so no Filter comes into being.
Filter::Filter(const QString &expression, const ColumnOf &columnOf, const ResultStore &store)
    : m_root(Parser(expression, columnOf, store).parse())
{
}

// Defined here because Node is complete only in this source.
Filter::~Filter() = default;

bool Filter::matches(int row) const
{
    return m_root->matches(row);
}

// ---------------------------------------------------------------- field filters

TextFilter::TextFilter(const ResultStore &store, int column, const FieldTextFilter &filter)
    : m_store(store), m_column(column), m_texts(filter.texts), m_contains(filter.contains)
{
}

bool TextFilter::matches(int row) const
{
    // Works on the text as displayed, whatever the column's kind, so NULL counts as an empty text.
    const QString text = m_store.displayText(row, m_column);
    // Both conditions must hold. A missing m_texts sets no limit, while one present but empty lets
    // no row through; an empty m_contains lets all pass.
    return (!m_texts || m_texts->contains(text)) && (m_contains.isEmpty() || text.contains(m_contains, Qt::CaseInsensitive));
}

// ---------------------------------------------------------------- sort

std::vector<SortKey> parseSort(const QString &sort, const ColumnOf &columnOf)
{
    // Without keys sortRows leaves the rows in the order they have.
    std::vector<SortKey> keys;
    if (sort.trimmed().isEmpty())
        return keys;
    Lexer lexer(sort);
    Token t = lexer.next();
    for (;;) {
        // Keywords are looked for only behind a name, so a field called Desc needs no brackets
        // here. A comma at the very end arrives here as End and is refused.
        if (t.kind != Token::Name)
            throw syntaxError(sort, QStringLiteral("Sort: a field name expected"));
        SortKey key;
        key.column = columnOf(t.text);
        t = lexer.next();
        if (t.isWord("ASC") || t.isWord("DESC")) {
            key.descending = t.isWord("DESC");
            t = lexer.next();
        }
        keys.push_back(key);
        if (t.kind == Token::End)
            return keys;
        if (t.kind != Token::Comma)
            throw syntaxError(sort, QStringLiteral("Sort: \",\" expected between fields"));
        t = lexer.next();
    }
}

namespace {

// A number per row that orders the column's values (empty ones first).
std::vector<qint64> sortKeys(const std::vector<int> &rows, const ResultStore &store, int col)
{
    // Indexed by the store's row number, not by the position in `rows`; rows not listed keep
    // kNullKey.
    std::vector<qint64> keys(static_cast<size_t>(store.rowCount()), kNullKey);
    const ResultStore::Kind kind = store.kind(col);
    if (kind == ResultStore::Kind::Undecided)
        return keys;
    if (kind == ResultStore::Kind::Text || kind == ResultStore::Kind::Bytes) {
        // Ranks of the distinct texts, in folded order and then as stored.
        std::unordered_map<std::string_view, int> index;
        // The views point into the store's arena, so each distinct text is kept once without
        // copying it. For "b", "A", "b" the ids are 0, 1, 0, the order is 1, 0, and the row keys
        // become 1, 0, 1.
        std::vector<std::string_view> texts;
        std::vector<int> ids(rows.size(), -1);
        for (size_t i = 0; i < rows.size(); ++i) {
            const int row = rows[i];
            if (store.isNull(row, col))
                continue;
            const QByteArrayView b = store.bytes(row, col);
            const std::string_view text(b.data(), static_cast<size_t>(b.size()));
            const auto [it, added] = index.emplace(text, static_cast<int>(texts.size()));
            if (added)
                texts.push_back(text);
            ids[i] = it->second;
        }
        std::vector<std::string> folded(texts.size());
        for (size_t i = 0; i < texts.size(); ++i)
            fold(QByteArrayView(texts[i].data(), static_cast<qsizetype>(texts[i].size())), folded[i]);
        std::vector<int> order(texts.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = static_cast<int>(i);
        // Texts that differ only in case get ranks of their own, "Ab" before "ab", so a second
        // sort key does not come into play between them.
        std::sort(order.begin(), order.end(), [&](int a, int b) {
            const int c = folded[static_cast<size_t>(a)].compare(folded[static_cast<size_t>(b)]);
            return c != 0 ? c < 0 : texts[static_cast<size_t>(a)] < texts[static_cast<size_t>(b)];
        });
        std::vector<qint64> rank(texts.size());
        for (size_t r = 0; r < order.size(); ++r)
            rank[static_cast<size_t>(order[r])] = static_cast<qint64>(r);
        // NULL rows have the id -1 and keep kNullKey, which puts them before the empty text, whose
        // rank is 0 or more.
        for (size_t i = 0; i < rows.size(); ++i)
            if (ids[i] >= 0)
                keys[static_cast<size_t>(rows[i])] = rank[static_cast<size_t>(ids[i])];
        return keys;
    }
    for (int row : rows) {
        if (store.isNull(row, col))
            continue;
        qint64 &key = keys[static_cast<size_t>(row)];
        switch (kind) {
        case ResultStore::Kind::Int32:
        case ResultStore::Kind::Int64: key = store.integer(row, col); break;
        case ResultStore::Kind::DateTime: key = store.dateTimeMSecs(row, col); break;
        case ResultStore::Kind::Float: key = orderedBits(store.real(row, col)); break;
        default: break;
        }
        if (key == kNullKey)
            ++key;   // the lowest value still after the empty ones
    }
    return keys;
}

} // namespace

void sortRows(std::vector<int> &rows, const ResultStore &store, const std::vector<SortKey> &keys)
{
    if (keys.empty())
        return;
    std::vector<std::vector<qint64>> columns;
    // All keys are made before sorting, so that a comparison only reads integers and never touches
    // texts or the store.
    for (const SortKey &key : keys)
        columns.push_back(sortKeys(rows, store, key.column));
    // Rows equal in every key keep their order in `rows`, which is why the sort has to be stable.
    std::stable_sort(rows.begin(), rows.end(), [&](int a, int b) {
        for (size_t k = 0; k < keys.size(); ++k) {
            const qint64 x = columns[k][static_cast<size_t>(a)];
            const qint64 y = columns[k][static_cast<size_t>(b)];
            if (x != y)
                return keys[k].descending ? x > y : x < y;
        }
        return false;
    });
}

QStringList distinctTexts(const std::vector<int> &rows, const ResultStore &store, int column, int limit, bool *hasEmpty,
                          bool *more)
{
    *hasEmpty = false;
    *more = false;
    QStringList texts;
    QSet<QString> listed;
    // Different values can look the same once formatted, so `listed` compares the displayed texts
    // and takes each only once.
    const auto list = [&](int row) {
        QString text = store.displayText(row, column);
        if (text.isEmpty())
            *hasEmpty = true;
        else if (!listed.contains(text)) {
            listed.insert(text);
            texts << std::move(text);
        }
    };
    if (store.kind(column) == ResultStore::Kind::Text) {
        // Distinct by stored bytes, so spellings that differ in case are listed separately. Every
        // row is read, since the first texts in order may come last.
        std::unordered_set<std::string_view> seen;
        for (int row : rows) {
            if (store.isNull(row, column)) {
                *hasEmpty = true;
                continue;
            }
            const QByteArrayView b = store.bytes(row, column);
            if (b.isEmpty())
                *hasEmpty = true;
            else if (seen.emplace(b.data(), static_cast<size_t>(b.size())).second)
                texts << QString::fromUtf8(b);
        }
        // Only the first `limit` put in order: most texts are passed over with one comparison.
        const QCollator collator(QLocale(QLocale::Chinese, QLocale::China));
        // Indices are sorted instead of the strings themselves.
        std::vector<qsizetype> order(static_cast<size_t>(texts.size()));
        std::iota(order.begin(), order.end(), 0);
        const auto end = order.begin() + std::min<qsizetype>(texts.size(), limit);
        std::partial_sort(order.begin(), end, order.end(), [&](qsizetype a, qsizetype b) {
            // Texts the collator takes for equal are ordered by their characters, so the result
            // does not depend on the order of the rows.
            const int c = collator.compare(texts.at(a), texts.at(b));
            return c != 0 ? c < 0 : texts.at(a) < texts.at(b);
        });
        QStringList ordered;
        for (auto it = order.begin(); it != end; ++it)
            ordered << texts.at(*it);
        *more = texts.size() > limit;
        return ordered;
    }
    // Other kinds are listed by value and not by text, so 9 comes before 10. A column without a
    // type has only NULL keys and sets nothing but hasEmpty.
    const std::vector<qint64> keys = sortKeys(rows, store, column);
    std::vector<int> found;
    std::unordered_set<qint64> seen;
    for (int row : rows) {
        const qint64 key = keys[static_cast<size_t>(row)];
        if (key == kNullKey)
            *hasEmpty = true;
        else if (seen.insert(key).second)
            found.push_back(row);
    }
    std::sort(found.begin(), found.end(),
              [&](int a, int b) { return keys[static_cast<size_t>(a)] < keys[static_cast<size_t>(b)]; });
    for (int row : found) {
        list(row);
        // One text beyond the limit is let in to learn that there are more, then taken out again:
        // with a limit of 2, the third text sets `more` and ends the loop.
        if (texts.size() > limit) {
            texts.removeLast();
            *more = true;
            break;
        }
    }
    return texts;
}

} // namespace SortFilter
