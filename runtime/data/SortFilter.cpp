#include "runtime/data/SortFilter.h"

#include "runtime/data/ResultStore.h"
#include "runtime/os/LocaleFormats.h"

#include <QUtf8StringView>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace SortFilter {

void fold(QByteArrayView utf8, std::string &out)
{
    out.clear();
    bool ascii = true;
    for (char c : utf8)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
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

namespace {

constexpr qint64 kNullKey = std::numeric_limits<qint64>::min();

EDatabaseError syntaxError(const QString &text, const QString &what)
{
    return EDatabaseError(QStringLiteral("%1: %2").arg(what, text));
}

bool isIntegerKind(ResultStore::Kind k)
{
    return k == ResultStore::Kind::Int32 || k == ResultStore::Kind::Int64;
}

// The text of a cell as a grid shows it, as UTF-8 (texts straight from the store).
QByteArrayView cellText(const ResultStore &store, int row, int col, QByteArray &scratch)
{
    if (store.kind(col) == ResultStore::Kind::Text)
        return store.bytes(row, col);
    scratch = store.displayText(row, col).toUtf8();
    return scratch;
}

// Doubles as integers of the same order.
qint64 orderedBits(double v)
{
    qint64 bits;
    std::memcpy(&bits, &v, sizeof bits);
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
        return kind == Name && !bracketed && text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
    }
};

class Lexer
{
public:
    explicit Lexer(const QString &text) : m_text(text) {}

    Token next()
    {
        while (m_at < m_text.size() && m_text.at(m_at).isSpace())
            ++m_at;
        Token t;
        if (m_at >= m_text.size())
            return t;
        const QChar c = m_text.at(m_at);
        if (c == QLatin1Char('(') || c == QLatin1Char(')') || c == QLatin1Char(',')) {
            ++m_at;
            t.kind = c == QLatin1Char('(') ? Token::Open : c == QLatin1Char(')') ? Token::Close : Token::Comma;
            return t;
        }
        if (c == QLatin1Char('=') || c == QLatin1Char('<') || c == QLatin1Char('>') || c == QLatin1Char('!')) {
            t.kind = Token::Op;
            t.text = c;
            ++m_at;
            if (m_at < m_text.size() && (m_text.at(m_at) == QLatin1Char('=') || (c == QLatin1Char('<') && m_text.at(m_at) == QLatin1Char('>'))))
                t.text += m_text.at(m_at++);
            if (t.text == QLatin1String("!"))
                throw syntaxError(m_text, QStringLiteral("Filter: \"!\" without \"=\""));
            if (t.text == QLatin1String("!="))
                t.text = QStringLiteral("<>");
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
        const bool sign = (c == QLatin1Char('-') || c == QLatin1Char('+')) && m_at + 1 < m_text.size()
                          && (m_text.at(m_at + 1).isDigit() || m_text.at(m_at + 1) == QLatin1Char('.'));
        const qsizetype start = m_at;
        while (m_at < m_text.size() && !isDelimiter(m_text.at(m_at)))
            ++m_at;
        t.text = m_text.mid(start, m_at - start);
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
               || c == QLatin1Char('=') || c == QLatin1Char('<') || c == QLatin1Char('>') || c == QLatin1Char('!')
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
    enum Mode { Integer, Real, DateTime, Text, Never } mode = Never;
    qint64 integer = 0;
    double real = 0;
    std::string text;   // folded UTF-8
};

// "*" and "%" match any run; "[c]" is c itself. Matched against folded texts.
class LikePattern
{
public:
    explicit LikePattern(const QString &pattern)
    {
        QString piece;
        auto endPiece = [&] {
            if (piece.isEmpty())
                return;
            std::string folded;
            fold(piece.toUtf8(), folded);
            m_pieces.push_back(std::move(folded));
            piece.clear();
        };
        for (qsizetype i = 0; i < pattern.size(); ++i) {
            const QChar c = pattern.at(i);
            if (c == QLatin1Char('*') || c == QLatin1Char('%')) {
                if (i == 0)
                    m_anchoredStart = false;
                if (i == pattern.size() - 1)
                    m_anchoredEnd = false;
                endPiece();
            } else if (c == QLatin1Char('[') && i + 2 < pattern.size() && pattern.at(i + 2) == QLatin1Char(']')) {
                piece += pattern.at(i + 1);
                i += 2;
            } else {
                piece += c;
            }
        }
        endPiece();
    }

    bool matches(std::string_view text) const
    {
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
            if (end == begin)
                return at == text.size();
            const std::string &last = m_pieces.back();
            if (text.size() < at + last.size() || text.substr(text.size() - last.size()) != last)
                return false;
            limit = text.size() - last.size();
            --end;
        }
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

struct TextHash
{
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};

class Condition
{
public:
    enum class Op { Eq, Ne, Lt, Gt, Le, Ge, Like, IsNull, IsNotNull, In };

    Condition(const ResultStore &store, int column, Op op, bool negate, std::vector<Literal> values)
        : m_store(store), m_column(column), m_kind(store.kind(column)), m_op(op), m_negate(negate)
    {
        if (op == Op::Like) {
            m_like = std::make_unique<LikePattern>(values.front().text);
            return;
        }
        for (const Literal &v : values)
            if (v.kind != Literal::Null)
                m_operands.push_back(prepare(v));
        if (op == Op::In) {
            for (const Operand &o : m_operands) {
                switch (o.mode) {
                case Operand::Integer: m_integers.insert(o.integer); break;
                case Operand::Real: m_reals.insert(o.real); break;
                case Operand::DateTime: m_times.insert(o.integer); break;
                case Operand::Text: m_texts.insert(o.text); break;
                case Operand::Never: break;
                }
            }
        }
    }

    bool test(int row) const { return m_negate != holds(row); }

private:
    bool holds(int row) const
    {
        const bool null = m_kind == ResultStore::Kind::Undecided || m_store.isNull(row, m_column);
        if (m_op == Op::IsNull)
            return null;
        if (m_op == Op::IsNotNull)
            return !null;
        if (null)
            return false;
        switch (m_op) {
        case Op::Like: return m_like->matches(foldedText(row));
        case Op::In: {
            // The values are in sets by how they compare: a lookup or two per record.
            if (isIntegerKind(m_kind)) {
                const qint64 v = m_store.integer(row, m_column);
                if (m_integers.count(v) > 0 || m_reals.count(static_cast<double>(v)) > 0)
                    return true;
            } else if (m_kind == ResultStore::Kind::Float) {
                if (m_reals.count(m_store.real(row, m_column)) > 0)
                    return true;
            } else if (m_kind == ResultStore::Kind::DateTime) {
                if (m_times.count(m_store.dateTimeMSecs(row, m_column)) > 0)
                    return true;
            }
            return !m_texts.empty() && textIn(row);
        }
        default: {
            if (m_operands.empty())
                return false;
            const int c = compare(row, m_operands.front());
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
        }
    }

    static constexpr int kIncomparable = 2;

    template <typename T>
    static int order(T a, T b)
    {
        return a < b ? -1 : b < a ? 1 : 0;
    }

    int compare(int row, const Operand &o) const
    {
        switch (o.mode) {
        case Operand::Integer:
            return order(m_store.integer(row, m_column), o.integer);
        case Operand::Real:
            return order(m_kind == ResultStore::Kind::Float ? m_store.real(row, m_column)
                                                            : static_cast<double>(m_store.integer(row, m_column)),
                         o.real);
        case Operand::DateTime: return order(m_store.dateTimeMSecs(row, m_column), o.integer);
        case Operand::Text: {
            const int c = foldedText(row).compare(o.text);
            return c < 0 ? -1 : c > 0 ? 1 : 0;
        }
        case Operand::Never: break;
        }
        return kIncomparable;
    }

    // Whether the folded text is one of the set; remembered per text as stored while the
    // texts seen stay few (a column of codes or names).
    bool textIn(int row) const
    {
        if (m_kind != ResultStore::Kind::Text)
            return m_texts.count(std::string(foldedText(row))) > 0;
        const QByteArrayView raw = m_store.bytes(row, m_column);
        const std::string_view key(raw.data(), static_cast<size_t>(raw.size()));
        const auto known = m_seen.find(key);
        if (known != m_seen.end())
            return known->second;
        const bool in = m_texts.count(std::string(foldedText(row))) > 0;
        if (m_seen.size() < 65536)
            m_seen.emplace(std::string(key), in);
        return in;
    }

    std::string_view foldedText(int row) const
    {
        fold(cellText(m_store, row, m_column, m_scratch), m_folded);
        return m_folded;
    }

    Operand prepare(const Literal &v) const
    {
        Operand o;
        const bool integer = isIntegerKind(m_kind);
        if ((integer || m_kind == ResultStore::Kind::Float) && v.kind != Literal::Date) {
            double d = v.number;
            bool ok = v.kind == Literal::Number;
            if (!ok) {
                QString t = v.text.trimmed();
                t.replace(LocaleFormats::instance().decimalSeparator(), QStringLiteral("."));
                d = t.toDouble(&ok);
            }
            if (ok) {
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
        const QByteArray t = (v.kind == Literal::Number ? QString::number(v.number, 'g', 15) : v.text).toUtf8();
        fold(t, o.text);
        return o;
    }

    const ResultStore &m_store;
    const int m_column;
    const ResultStore::Kind m_kind;
    const Op m_op;
    const bool m_negate;
    std::vector<Operand> m_operands;
    std::unique_ptr<LikePattern> m_like;
    std::unordered_set<std::string> m_texts;
    std::unordered_set<qint64> m_integers;
    std::unordered_set<double> m_reals;
    std::unordered_set<qint64> m_times;
    mutable std::unordered_map<std::string, bool, TextHash, std::equal_to<>> m_seen;
    mutable QByteArray m_scratch;
    mutable std::string m_folded;
};

} // namespace

// ---------------------------------------------------------------- filter

struct Filter::Node
{
    enum class Type { And, Or, Not, Test } type = Type::Test;
    std::unique_ptr<Node> left;
    std::unique_ptr<Node> right;
    std::unique_ptr<Condition> condition;

    bool matches(int row) const
    {
        switch (type) {
        case Type::And: return left->matches(row) && right->matches(row);
        case Type::Or: return left->matches(row) || right->matches(row);
        case Type::Not: return !left->matches(row);
        case Type::Test: return condition->test(row);
        }
        return false;
    }
};

namespace {

class Parser
{
public:
    Parser(const QString &text, const ColumnOf &columnOf, const ResultStore &store)
        : m_text(text), m_lexer(text), m_columnOf(columnOf), m_store(store)
    {
        advance();
    }

    std::unique_ptr<Filter::Node> parse()
    {
        std::unique_ptr<Filter::Node> node = parseOr();
        if (m_token.kind != Token::End)
            fail(QStringLiteral("unexpected \"%1\"").arg(m_token.text));
        return node;
    }

private:
    using Node = Filter::Node;

    [[noreturn]] void fail(const QString &what) const { throw syntaxError(m_text, QStringLiteral("Filter: ") + what); }

    void advance() { m_token = m_lexer.next(); }

    static std::unique_ptr<Node> join(Node::Type type, std::unique_ptr<Node> left, std::unique_ptr<Node> right)
    {
        auto node = std::make_unique<Node>();
        node->type = type;
        node->left = std::move(left);
        node->right = std::move(right);
        return node;
    }

    std::unique_ptr<Node> parseOr()
    {
        std::unique_ptr<Node> node = parseAnd();
        while (m_token.isWord("OR")) {
            advance();
            node = join(Node::Type::Or, std::move(node), parseAnd());
        }
        return node;
    }

    std::unique_ptr<Node> parseAnd()
    {
        std::unique_ptr<Node> node = parseUnary();
        while (m_token.isWord("AND")) {
            advance();
            node = join(Node::Type::And, std::move(node), parseUnary());
        }
        return node;
    }

    std::unique_ptr<Node> parseUnary()
    {
        if (m_token.isWord("NOT")) {
            advance();
            return join(Node::Type::Not, parseUnary(), nullptr);
        }
        if (m_token.kind == Token::Open) {
            advance();
            std::unique_ptr<Node> node = parseOr();
            if (m_token.kind != Token::Close)
                fail(QStringLiteral("\"(\" without \")\""));
            advance();
            return node;
        }
        return parseCondition();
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

    std::unique_ptr<Node> parseCondition()
    {
        if (m_token.kind != Token::Name || (!m_token.bracketed && isKeyword(m_token)))
            fail(QStringLiteral("a field name expected, not \"%1\"").arg(m_token.text));
        const int column = m_columnOf(m_token.text);
        advance();
        using Op = Condition::Op;
        Op op;
        bool negate = false;
        std::vector<Literal> values;
        if (m_token.isWord("IS")) {
            advance();
            if (m_token.isWord("NOT")) {
                negate = true;
                advance();
            }
            if (!m_token.isWord("NULL"))
                fail(QStringLiteral("IS without NULL"));
            advance();
            op = Op::IsNull;
        } else {
            if (m_token.isWord("NOT")) {
                negate = true;
                advance();
            }
            if (m_token.isWord("LIKE")) {
                advance();
                if (m_token.kind != Token::Text)
                    fail(QStringLiteral("LIKE takes a text in quotes"));
                values.push_back(parseValue());
                op = Op::Like;
            } else if (m_token.isWord("IN")) {
                advance();
                if (m_token.kind != Token::Open)
                    fail(QStringLiteral("IN takes a list in parentheses"));
                advance();
                values.push_back(parseValue());
                while (m_token.kind == Token::Comma) {
                    advance();
                    values.push_back(parseValue());
                }
                if (m_token.kind != Token::Close)
                    fail(QStringLiteral("IN list without \")\""));
                advance();
                op = Op::In;
            } else if (!negate && m_token.kind == Token::Op) {
                static const std::pair<const char *, Op> ops[] = {{"=", Op::Eq}, {"<>", Op::Ne}, {"<", Op::Lt},
                                                                 {">", Op::Gt}, {"<=", Op::Le}, {">=", Op::Ge}};
                op = Op::Eq;
                bool known = false;
                for (const auto &[text, o] : ops)
                    if (m_token.text == QLatin1String(text)) {
                        op = o;
                        known = true;
                    }
                if (!known)
                    fail(QStringLiteral("unknown operator \"%1\"").arg(m_token.text));
                advance();
                values.push_back(parseValue());
                if (values.front().kind == Literal::Null) {
                    if (op != Op::Eq && op != Op::Ne)
                        fail(QStringLiteral("NULL compared with \"<\" or \">\""));
                    negate = op == Op::Ne;
                    op = Op::IsNull;
                }
            } else {
                fail(QStringLiteral("an operator expected, not \"%1\"").arg(m_token.text));
            }
        }
        auto node = std::make_unique<Node>();
        node->condition = std::make_unique<Condition>(m_store, column, op, negate, std::move(values));
        return node;
    }

    static bool isKeyword(const Token &t)
    {
        for (const char *word : {"AND", "OR", "NOT", "LIKE", "IS", "NULL", "IN"})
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

Filter::Filter(const QString &expression, const ColumnOf &columnOf, const ResultStore &store)
    : m_root(Parser(expression, columnOf, store).parse())
{
}

Filter::~Filter() = default;

bool Filter::matches(int row) const
{
    return m_root->matches(row);
}

// ---------------------------------------------------------------- sort

std::vector<SortKey> parseSort(const QString &sort, const ColumnOf &columnOf)
{
    std::vector<SortKey> keys;
    if (sort.trimmed().isEmpty())
        return keys;
    Lexer lexer(sort);
    Token t = lexer.next();
    for (;;) {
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
    std::vector<qint64> keys(static_cast<size_t>(store.rowCount()), kNullKey);
    const ResultStore::Kind kind = store.kind(col);
    if (kind == ResultStore::Kind::Undecided)
        return keys;
    if (kind == ResultStore::Kind::Text || kind == ResultStore::Kind::Bytes) {
        // Ranks of the distinct texts, in folded order and then as stored.
        std::unordered_map<std::string_view, int> index;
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
        std::sort(order.begin(), order.end(), [&](int a, int b) {
            const int c = folded[static_cast<size_t>(a)].compare(folded[static_cast<size_t>(b)]);
            return c != 0 ? c < 0 : texts[static_cast<size_t>(a)] < texts[static_cast<size_t>(b)];
        });
        std::vector<qint64> rank(texts.size());
        for (size_t r = 0; r < order.size(); ++r)
            rank[static_cast<size_t>(order[r])] = static_cast<qint64>(r);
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
    for (const SortKey &key : keys)
        columns.push_back(sortKeys(rows, store, key.column));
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

std::vector<int> distinctRows(const std::vector<int> &rows, const ResultStore &store, int column, bool *hasNull)
{
    const std::vector<qint64> keys = sortKeys(rows, store, column);
    std::vector<int> found;
    std::unordered_set<qint64> seen;
    *hasNull = false;
    for (int row : rows) {
        const qint64 key = keys[static_cast<size_t>(row)];
        if (key == kNullKey)
            *hasNull = true;
        else if (seen.insert(key).second)
            found.push_back(row);
    }
    std::sort(found.begin(), found.end(),
              [&](int a, int b) { return keys[static_cast<size_t>(a)] < keys[static_cast<size_t>(b)]; });
    return found;
}

} // namespace SortFilter
