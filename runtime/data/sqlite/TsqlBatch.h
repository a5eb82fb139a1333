#pragma once
// The few T-SQL forms the suite's statements use, recognised for the SQLite backend:
// a tokenizer that knows string literals, quoted identifiers and comments; removal of the
// "dbo." schema prefix and of the N prefix of string literals outside literals; and the
// procedure batch
//     [declare @v <type>] exec[ute] <procedure> <arg>, ..., [@p = @v output] [select @v as <alias>]

#include <QString>
#include <QVariant>

#include <optional>
#include <vector>

namespace Tsql {

struct Token
{
    enum Type { Word, Variable, String, Number, QuotedId, Punct };
    Type type = Punct;
    QString text;     // as written (Punct: the character; String: the value, quotes undone)
    int begin = 0;    // offsets in the source
    int end = 0;
    bool national = false;   // N'...'
};

// Raises EDatabaseError on an unterminated literal, identifier or comment.
std::vector<Token> tokenize(const QString &sql);

// The statement with "dbo." prefixes and N'' prefixes removed, literals left alone.
QString toSqlite(const QString &sql);

struct ProcArgument
{
    QVariant value;           // null QVariant for NULL
    QString parameter;        // "@name = ..." when named
    QString outputVariable;   // "@p = @v output": the variable receiving the value
};

struct ProcBatch
{
    QString variable;         // declared variable, empty without declare
    QString variableType;     // its declared type, e.g. "smallint"
    QString procedure;
    std::vector<QVariant> arguments;   // positional inputs, in order
    QString outputVariable;            // variable bound to the output parameter, if any
    QString selectAlias;               // alias of the final "select @v as alias", if any
    bool hasSelect = false;
};

// The batch when the text is one (starts with declare/exec); std::nullopt for any other
// statement. Raises EDatabaseError for a batch it cannot read.
std::optional<ProcBatch> parseProcBatch(const QString &sql);

} // namespace Tsql
