/*
 * Splits T-SQL text into tokens that keep their offsets in the source, and builds two independent
 * services on them. One rewrites a statement for SQLite by dropping the N of national literals and
 * the dbo. prefix, copying the rest of the text verbatim. The other recognises a batch that starts
 * with DECLARE or EXEC and parses it into a ProcBatch with the procedure name, argument values,
 * output variable and trailing SELECT. Malformed or unsupported text raises EDatabaseError through
 * one helper that quotes the statement. No state is kept between calls.
 */
#include "runtime/data/sqlite/TsqlBatch.h"

#include "runtime/data/DB.h"

namespace Tsql {

namespace {

// '#' may open a word, so "#tmp" is one Word token. '$' and '@' count only further in: a leading
// '@' makes a Variable, a leading '$' a Punct.
bool isIdentStart(QChar c)
{
    return c.isLetter() || c == QLatin1Char('_') || c == QLatin1Char('#');
}

bool isIdentChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('#') || c == QLatin1Char('$')
        || c == QLatin1Char('@');
}

// Both texts go into one arg() call, which fills the two places in a single pass; chained calls
// would take a "%1" inside the message or the SQL for a place marker. The statement is cut to 200
// characters before its whitespace is collapsed, so the quoted part may be shorter.
[[noreturn]] void fail(const QString &what, const QString &sql)
{
    throw EDatabaseError(QStringLiteral("%1 in statement: %2").arg(what, sql.left(200).simplified()));
}

// Reads a delimited text from `pos` (just after its opening delimiter) to its closing one;
// a doubled delimiter stands for itself. Leaves `pos` behind the closing delimiter.
QString readDelimited(const QString &sql, int &pos, QChar close, const QString &unterminated)
{
    const int n = static_cast<int>(sql.size());
    QString value;
    while (pos < n) {
        if (sql.at(pos) == close) {
            // The doubled delimiter must be tested before the end is accepted: 'it''s' yields
            // it's, and [a]]b] yields a]b.
            if (pos + 1 < n && sql.at(pos + 1) == close) {
                value += close;
                pos += 2;
                continue;
            }
            ++pos;
            return value;
        }
        value += sql.at(pos++);
    }
    fail(unterminated, sql);
}

} // namespace

// Each token covers the half-open range begin to end of the source, delimiters and N prefix
// included, while the text of strings and quoted identifiers is already unescaped. Callers that
// need the original spelling must cut it from the source by the offsets. Whitespace and comments
// yield no token; empty input gives an empty list.
std::vector<Token> tokenize(const QString &sql)
{
    std::vector<Token> out;
    const int n = static_cast<int>(sql.size());
    int i = 0;
    while (i < n) {
        const QChar c = sql.at(i);
        if (c.isSpace()) {
            ++i;
            continue;
        }
        if (c == QLatin1Char('-') && i + 1 < n && sql.at(i + 1) == QLatin1Char('-')) {
            while (i < n && sql.at(i) != QLatin1Char('\n'))
                ++i;
            continue;
        }
        if (c == QLatin1Char('/') && i + 1 < n && sql.at(i + 1) == QLatin1Char('*')) {
            const int close = sql.indexOf(QLatin1String("*/"), i + 2);
            if (close < 0)
                fail(QStringLiteral("Unterminated comment"), sql);
            i = close + 2;
            continue;
        }
        Token t;
        t.begin = i;
        // Has to be decided before the identifier branch, which would otherwise take the N as a
        // word of its own and leave a plain literal behind it.
        const bool national = (c == QLatin1Char('N') || c == QLatin1Char('n')) && i + 1 < n
            && sql.at(i + 1) == QLatin1Char('\'');
        if (c == QLatin1Char('\'') || national) {
            int j = i + (national ? 2 : 1);
            t.type = Token::String;
            t.text = readDelimited(sql, j, QLatin1Char('\''), QStringLiteral("Unterminated string literal"));
            t.national = national;
            t.end = j;
        } else if (c == QLatin1Char('[') || c == QLatin1Char('"') || c == QLatin1Char('`')) {
            const QChar closeCh = c == QLatin1Char('[') ? QLatin1Char(']') : c;
            int j = i + 1;
            t.type = Token::QuotedId;
            t.text = readDelimited(sql, j, closeCh, QStringLiteral("Unterminated quoted identifier"));
            t.end = j;
        } else if (c == QLatin1Char('@')) {
            // The '@' stays part of the text, and since it is also an identifier character,
            // "@@name" comes out as one token.
            int j = i + 1;
            while (j < n && isIdentChar(sql.at(j)))
                ++j;
            t.type = Token::Variable;
            t.text = sql.mid(i, j - i);
            t.end = j;
        } else if (isIdentStart(c)) {
            int j = i + 1;
            while (j < n && isIdentChar(sql.at(j)))
                ++j;
            t.type = Token::Word;
            t.text = sql.mid(i, j - i);
            t.end = j;
        } else if (c.isDigit() || (c == QLatin1Char('.') && i + 1 < n && sql.at(i + 1).isDigit())) {
            int j = i;
            while (j < n && sql.at(j).isDigit())
                ++j;
            if (j < n && sql.at(j) == QLatin1Char('.')) {
                ++j;
                while (j < n && sql.at(j).isDigit())
                    ++j;
            }
            if (j < n && (sql.at(j) == QLatin1Char('e') || sql.at(j) == QLatin1Char('E'))) {
                // The exponent is looked at with a separate index and accepted only if a digit
                // follows: "2e-3" is one number, while "2e+" gives the number 2, the word e and a
                // '+'.
                int k = j + 1;
                if (k < n && (sql.at(k) == QLatin1Char('+') || sql.at(k) == QLatin1Char('-')))
                    ++k;
                if (k < n && sql.at(k).isDigit()) {
                    while (k < n && sql.at(k).isDigit())
                        ++k;
                    j = k;
                }
            }
            t.type = Token::Number;
            t.text = sql.mid(i, j - i);
            t.end = j;
        } else {
            // One character per token, so "<=" arrives as two.
            t.type = Token::Punct;
            t.text = QString(c);
            t.end = i + 1;
        }
        i = t.end;
        out.push_back(std::move(t));
    }
    return out;
}

// Works on tokens rather than by text replacement, so a "dbo." or N' inside a literal or comment
// stays untouched. Text that passes the quick check below is tokenized and can therefore raise on
// an unterminated literal, quoted identifier or comment.
QString toSqlite(const QString &sql)
{
    // Fast path: nothing to rewrite.
    if (!sql.contains(QLatin1String("dbo"), Qt::CaseInsensitive) && !sql.contains(QLatin1String("N'"), Qt::CaseInsensitive))
        return sql;
    const std::vector<Token> tokens = tokenize(sql);
    QString out;
    out.reserve(sql.size());
    // Offset of the first source character not yet handled; what lies before it is either in the
    // output or deliberately dropped.
    int copied = 0;
    for (size_t k = 0; k < tokens.size(); ++k) {
        const Token &t = tokens[k];
        if (t.type == Token::String && t.national) {
            out += QStringView(sql).mid(copied, t.begin - copied);
            copied = t.begin + 1;   // drop the N
            continue;
        }
        const bool isDbo = (t.type == Token::Word || t.type == Token::QuotedId)
            && t.text.compare(QLatin1String("dbo"), Qt::CaseInsensitive) == 0;
        if (!isDbo || k + 2 >= tokens.size())
            continue;
        const Token &dot = tokens[k + 1];
        const Token &name = tokens[k + 2];
        // The three tokens must touch: "dbo.t" and "[dbo].[t]" lose the prefix, "dbo . t" stays as
        // it is.
        if (dot.type != Token::Punct || dot.text != QLatin1String(".") || dot.begin != t.end
            || (name.type != Token::Word && name.type != Token::QuotedId) || name.begin != dot.end)
            continue;
        // "db.dbo.t" names another database: left as written.
        if (k > 0 && tokens[k - 1].type == Token::Punct && tokens[k - 1].text == QLatin1String(".")
            && tokens[k - 1].end == t.begin)
            continue;
        // For "select * from dbo.t" the token starts at 14 and the dot ends at 18: the first 14
        // characters are copied, and copying resumes at "t".
        out += QStringView(sql).mid(copied, t.begin - copied);
        copied = dot.end;
    }
    out += QStringView(sql).mid(copied);
    return out;
}

namespace {

// Quoted identifiers never match, so [select] or "exec" can serve as a name without being read as
// a keyword.
bool isWord(const Token &t, const char *word)
{
    return t.type == Token::Word && t.text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

bool isPunct(const Token &t, char c)
{
    return t.type == Token::Punct && t.text.size() == 1 && t.text.at(0) == QLatin1Char(c);
}

// Recursive-descent reader with a single forward position. It refers to the caller's SQL string,
// which must outlive it. The token list does not change after construction, so references returned
// by peek() and take() stay valid while parsing moves on.
class Parser
{
public:
    Parser(const QString &sql, std::vector<Token> tokens) : m_sql(sql), m_t(std::move(tokens)) {}

    bool atEnd() const { return m_i >= m_t.size(); }
    // Past the end a shared default token is returned, so callers can look ahead without a bounds
    // check.
    const Token &peek(size_t ahead = 0) const
    {
        static const Token none;
        return m_i + ahead < m_t.size() ? m_t[m_i + ahead] : none;
    }
    const Token &take()
    {
        if (atEnd())
            fail(QStringLiteral("Unexpected end of batch"), m_sql);
        return m_t[m_i++];
    }
    void skipSemicolons()
    {
        while (!atEnd() && isPunct(peek(), ';'))
            ++m_i;
    }
    [[noreturn]] void error(const QString &what) const
    {
        fail(atEnd() ? what + QStringLiteral(" at end of batch")
                     : what + QStringLiteral(" near '%1'").arg(m_sql.mid(peek().begin, peek().end - peek().begin)),
             m_sql);
    }

    // Accepts an optional DECLARE of one variable, then one EXEC, then an optional SELECT of that
    // variable, with semicolons optional between them. Anything else raises instead of being
    // skipped.
    ProcBatch parse()
    {
        ProcBatch b;
        if (isWord(peek(), "declare")) {
            take();
            if (peek().type != Token::Variable)
                error(QStringLiteral("Variable name expected"));
            b.variable = take().text;
            if (isWord(peek(), "as"))
                take();
            if (peek().type != Token::Word)
                error(QStringLiteral("Type name expected"));
            b.variableType = take().text;
            if (isPunct(peek(), '(')) {   // length / precision
                QString spec = QStringLiteral("(");
                take();
                // The pieces are joined without whitespace: "numeric(10, 2)" is stored as
                // "numeric(10,2)".
                while (!atEnd() && !isPunct(peek(), ')'))
                    spec += take().text;
                if (atEnd())
                    error(QStringLiteral("')' expected"));
                take();
                b.variableType += spec + QLatin1Char(')');
            }
            skipSemicolons();
        }
        if (!isWord(peek(), "exec") && !isWord(peek(), "execute"))
            error(QStringLiteral("EXEC expected"));
        take();
        // procedure name, possibly qualified (schema prefix dropped)
        QString name;
        for (;;) {
            const Token &t = take();
            if (t.type != Token::Word && t.type != Token::QuotedId)
                fail(QStringLiteral("Procedure name expected"), m_sql);
            // Overwritten on each round, so only the last part survives: "a.dbo.p" gives "p".
            name = t.text;
            if (!isPunct(peek(), '.'))
                break;
            take();
        }
        b.procedure = name;
        // arguments
        bool first = true;
        // SELECT ends the arguments even without a semicolon before it. From the second argument
        // on a comma is required, and a trailing comma fails because readArgument() then finds no
        // value.
        while (!atEnd() && !isPunct(peek(), ';') && !isWord(peek(), "select")) {
            if (!first) {
                if (!isPunct(peek(), ','))
                    error(QStringLiteral("',' expected"));
                take();
            }
            first = false;
            readArgument(b);
        }
        skipSemicolons();
        if (isWord(peek(), "select")) {
            take();
            b.hasSelect = true;
            // select @v [as] alias  |  select alias = @v  |  select @v
            if (peek().type == Token::Variable) {
                const QString var = take().text;
                checkVariable(b, var);
                if (isWord(peek(), "as"))
                    take();
                if (!atEnd() && (peek().type == Token::Word || peek().type == Token::QuotedId || peek().type == Token::String))
                    b.selectAlias = take().text;
            } else if ((peek().type == Token::Word || peek().type == Token::QuotedId) && isPunct(peek(1), '=')) {
                b.selectAlias = take().text;
                take();
                if (peek().type != Token::Variable)
                    error(QStringLiteral("Variable expected"));
                checkVariable(b, take().text);
            } else {
                error(QStringLiteral("Only the declared variable can be selected"));
            }
            skipSemicolons();
        }
        if (!atEnd())
            error(QStringLiteral("Unsupported statement in batch"));
        return b;
    }

private:
    // Names compare without regard to case, as "@R" and "@r" are one variable. With no DECLARE the
    // stored name is empty and every variable is refused.
    void checkVariable(const ProcBatch &b, const QString &var) const
    {
        if (b.variable.isEmpty() || var.compare(b.variable, Qt::CaseInsensitive) != 0)
            fail(QStringLiteral("Undeclared variable %1").arg(var), m_sql);
    }

    void readArgument(ProcBatch &b)
    {
        QString parameter;
        if (peek().type == Token::Variable && isPunct(peek(1), '=')) {
            parameter = take().text;
            take();
        }
        const Token &t = take();
        if (t.type == Token::Variable) {
            checkVariable(b, t.text);
            if (!isWord(peek(), "output") && !isWord(peek(), "out"))
                fail(QStringLiteral("Variable argument %1 must be OUTPUT").arg(t.text), m_sql);
            take();
            if (!b.outputVariable.isEmpty())
                fail(QStringLiteral("More than one output argument"), m_sql);
            // The output variable is recorded apart from the argument list, which holds input
            // values only.
            b.outputVariable = t.text;
            return;
        }
        QVariant value;
        if (t.type == Token::String) {
            value = t.text;
        } else if (isWord(t, "null")) {
            value = QVariant();
        } else if (t.type == Token::Number || isPunct(t, '-') || isPunct(t, '+')) {
            QString text = t.text;
            if (t.type == Token::Punct) {
                const Token &num = take();
                if (num.type != Token::Number)
                    fail(QStringLiteral("Number expected after sign"), m_sql);
                // The sign joins the digits before conversion, so -9223372036854775808 still fits
                // a 64-bit integer although its digits alone would not.
                text = (t.text == QLatin1String("-") ? QStringLiteral("-") : QString()) + num.text;
            }
            bool ok = false;
            // Integers are tried first; "1.5", "1e3" or a value beyond 64 bits falls through to
            // double.
            const qint64 i = text.toLongLong(&ok);
            if (ok)
                value = i;
            else {
                const double d = text.toDouble(&ok);
                if (!ok)
                    fail(QStringLiteral("Bad number %1").arg(text), m_sql);
                value = d;
            }
        } else {
            fail(QStringLiteral("Unsupported argument '%1'").arg(m_sql.mid(t.begin, t.end - t.begin)), m_sql);
        }
        if (isWord(peek(), "output") || isWord(peek(), "out"))
            fail(QStringLiteral("Only a variable can receive an output"), m_sql);
        b.arguments.push_back(value);
    }

    const QString &m_sql;
    std::vector<Token> m_t;
    size_t m_i = 0;
};

} // namespace

// Returns nullopt when the text does not begin with one of the three keywords, which includes a
// batch opening with a comment. Once a keyword matches, the text counts as a procedure batch and
// whatever the parser cannot read raises.
std::optional<ProcBatch> parseProcBatch(const QString &sql)
{
    // Cheap look at the first word before tokenizing everything.
    const QString head = sql.trimmed().left(8).toLower();
    if (!head.startsWith(QLatin1String("declare")) && !head.startsWith(QLatin1String("exec")))
        return std::nullopt;
    std::vector<Token> tokens = tokenize(sql);
    // The prefix look above also lets "exec_log" or "declared" through; comparing the whole first
    // token turns them away.
    if (tokens.empty() || !(isWord(tokens[0], "declare") || isWord(tokens[0], "exec") || isWord(tokens[0], "execute")))
        return std::nullopt;
    Parser p(sql, std::move(tokens));
    return p.parse();
}

} // namespace Tsql
