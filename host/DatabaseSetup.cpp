/*
 * Brings an open database up to what the host needs: schema, password table, failed-login table,
 * first administrator. prepare() probes before each step with firstValue(), which turns a database
 * error into "no value", and makes the changes with exec(), which lets errors through.
 * statements() cuts the schema script, since exec() is given one statement at a time. A second run
 * on a finished database changes nothing.
 */
#include "host/DatabaseSetup.h"

#include "db/OperatorPasswords.h"
#include "db/SuiteDb.h"
#include "runtime/data/ADODB.h"
#include "runtime/data/DB.h"

#include <QFile>

#include <optional>

namespace DatabaseSetup {

namespace {

void exec(TADOConnection *connection, const QString &sql)
{
    TADOQuery query;
    query.SetConnection(connection);
    query.SQL().append(sql);
    query.ExecSQL();
}

// The first column of the first row, or nothing when the statement fails (a missing table).
std::optional<QString> firstValue(TADOConnection *connection, const QString &sql)
{
    TADOQuery query;
    query.SetConnection(connection);
    query.SQL().append(sql);
    try {
        query.Open();
        // A query without rows gives an empty string, not nullopt: the statement ran, so the table
        // is there. Only a raised EDatabaseError gives nullopt.
        const QString value = query.Eof() ? QString() : query.Fields(0)->AsString();
        query.Close();
        return value;
    } catch (const EDatabaseError &) {
        return std::nullopt;
    }
}

} // namespace

QStringList statements(const QString &script)
{
    QStringList out;
    QString current;
    bool dollarQuoted = false;
    for (const QString &line : script.split(u'\n')) {
        const QString trimmed = line.trimmed();
        // Blank and comment lines are dropped only outside $$ quoting; inside, they belong to a
        // function's body and are kept.
        if (!dollarQuoted && (trimmed.isEmpty() || trimmed.startsWith(QLatin1String("--"))))
            continue;
        current += line + u'\n';
        // An odd number of $$ opens or closes a quoted body; two on one line cancel out. The flip
        // comes before the ";" test so that a closing line such as "$$ LANGUAGE plpgsql;" also
        // ends its statement, while "RETURN NEW;" inside the body does not.
        if (line.count(QLatin1String("$$")) % 2 == 1)
            dollarQuoted = !dollarQuoted;
        if (!dollarQuoted && trimmed.endsWith(u';')) {
            // Drops the final ";": "SELECT 1;" is returned as "SELECT 1".
            out << current.trimmed().chopped(1);
            current.clear();
        }
    }
    // A last statement without a closing ";" is still returned.
    if (!current.trimmed().isEmpty())
        out << current.trimmed();
    return out;
}

QStringList prepare(TADOConnection *connection, bool *adminCreated)
{
    QStringList done;
    *adminCreated = false;
    // The count itself is not used here; what matters is whether the statement ran at all.
    if (!firstValue(connection, QStringLiteral("SELECT COUNT(*) FROM Tbl_SYSUser"))) {
        // SQL Server has no version() function, so the probe yields nothing there and the schema
        // is refused instead of being run on the wrong server.
        const std::optional<QString> version = firstValue(connection, QStringLiteral("SELECT version()"));
        if (!version || !version->contains(QLatin1String("PostgreSQL")))
            throw EDatabaseError(QStringLiteral("the database holds no suite schema (table Tbl_SYSUser); on SQL Server "
                                                "the suite's own set-up creates it"));
        QFile schema(QStringLiteral(":/suite-host/postgres-schema.sql"));
        if (!schema.open(QIODevice::ReadOnly))
            throw EDatabaseError(QStringLiteral("the PostgreSQL schema is not compiled in"));
        for (const QString &statement : statements(QString::fromUtf8(schema.readAll())))
            exec(connection, statement);
        done << QStringLiteral("created the suite schema (PostgreSQL)");
    }
    if (!firstValue(connection, QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(OperatorPasswords::kTable)))) {
        exec(connection, OperatorPasswords::createTableStatement());
        done << QStringLiteral("created the password table %1").arg(QLatin1String(OperatorPasswords::kTable));
    }
    if (!firstValue(connection, QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(OperatorPasswords::kFailureTable)))) {
        // The column type depends on the server: PostgreSQL has no datetime, and SQL Server's
        // timestamp is not a date type.
        const std::optional<QString> version = firstValue(connection, QStringLiteral("SELECT version()"));
        const bool postgres = version && version->contains(QLatin1String("PostgreSQL"));
        exec(connection, OperatorPasswords::createFailureTableStatement(postgres ? QStringLiteral("timestamp")
                                                                                 : QStringLiteral("datetime")));
        done << QStringLiteral("created the failed-login table %1").arg(QLatin1String(OperatorPasswords::kFailureTable));
    }
    if (firstValue(connection, QStringLiteral("SELECT COUNT(*) FROM Tbl_SYSUser")).value_or(QString()).toInt() == 0) {
        // The fixed SYSUser_ID 1 is what the rights rows below refer to, so the two must change
        // together.
        exec(connection, QStringLiteral("INSERT INTO Tbl_SYSUser (SYSUser_ID, SYSUser_NO, SYSUser_Name, SYSUser_Login, "
                                        "sysuser_logged, SYSUser_Flag) VALUES (1, '0001', '系统管理员', 'admin', 0, 1)"));
        for (const QString &code : SuiteDb::moduleRightCodes()) {
            // The codes are the module's own constants ("004/001" ...), no outside input.
            exec(connection, QStringLiteral("INSERT INTO Tbl_BasicPopedom (BasicPopedom_NO, BasicPopedom_Name) "
                                            "SELECT '%1', '%1' WHERE NOT EXISTS (SELECT 1 FROM Tbl_BasicPopedom "
                                            "WHERE BasicPopedom_NO = '%1')").arg(code));
            exec(connection, QStringLiteral("INSERT INTO Tbl_SYSUserPopedom (SYSUser_ID, BasicPopedom_NO) VALUES (1, '%1')")
                                 .arg(code));
        }
        *adminCreated = true;
        done << QStringLiteral("created the administrator 0001 (系统管理员) with the rights %1")
                    .arg(SuiteDb::moduleRightCodes().join(QStringLiteral(", ")));
    }
    return done;
}

} // namespace DatabaseSetup
