/*
 * Creates the suite's schema, supplies the demo path, logins and rights query, and writes a text
 * report on a suite database. createSchema opens the file itself and leaves the objects to
 * createTables and createIndexes inside one transaction. summary opens an existing file, counts
 * rows, prints samples through printRows, then looks up each entry of demoLogins and lists its
 * codes with rightsQuery, the same statement the host uses.
 */
#include "db/SuiteDb.h"

#include "db/SqliteUtil.h"
#include "db/SuiteSchema.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTextStream>

#include <stdexcept>

namespace SuiteDb {

using detail::Database;
using detail::Statement;

void createSchema(const QString &file)
{
    // SQLite takes an empty name as a private temporary database, so the schema would vanish on
    // closing without any error.
    if (file.isEmpty())
        throw std::invalid_argument("createSchema: no database file given");
    Database db(file, true);
    // Table and index creation is transactional in SQLite, so a failure halfway leaves none of the
    // objects behind, though the file itself may remain.
    db.exec("BEGIN");
    try {
        detail::createTables(db);
        detail::createIndexes(db);
        db.exec("COMMIT");
    } catch (...) {
        // SQLite may already have rolled back by itself, which makes this ROLLBACK fail. That
        // second error is swallowed so that the caller gets the first one.
        try { db.exec("ROLLBACK"); } catch (...) {}
        throw;
    }
}

QString connectionString(const QString &file)
{
    return QStringLiteral("Provider=SQLite;Data Source=%1").arg(file);
}

QString defaultDemoPath()
{
    QString path = qEnvironmentVariable("SUITE_DEMO_DB");
    if (path.isEmpty()) {
        QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        if (base.isEmpty())
            base = QDir::homePath() + QStringLiteral("/.local/share");
        path = base + QStringLiteral("/sysmonitor/suite-demo.db");
    }
    // absolutePath turns a bare name such as demo.db into the current folder, so mkpath has a real
    // folder to work on. The returned path stays as given. mkpath also succeeds when the folder
    // already exists.
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        throw std::runtime_error(QStringLiteral("cannot create folder %1").arg(folder).toStdString());
    return path;
}

QString rightsQuery(qint64 userId)
{
    // The left join keeps a code the operator holds even when Tbl_BasicPopedom does not list it;
    // its name is then NULL. The id is an integer, so it can go into the text without quoting.
    return QStringLiteral(
               "select p.BasicPopedom_NO, b.BasicPopedom_Name from Tbl_SYSUserPopedom p "
               "left join Tbl_BasicPopedom b on b.BasicPopedom_NO = p.BasicPopedom_NO "
               "where p.SYSUser_ID = %1 order by p.BasicPopedom_NO")
        .arg(userId);
}

QStringList moduleRightCodes()
{
    return {QStringLiteral("004"), QStringLiteral("004/001"), QStringLiteral("004/002"),
            QStringLiteral("004/001/001"), QStringLiteral("004/001/002")};
}

QList<DemoLogin> demoLogins()
{
    const QStringList all = moduleRightCodes();
    // Removes exactly the one code and leaves those beneath it: login 0003 lacks 004/001 but still
    // holds 004/001/001 and 004/001/002, four codes in all.
    auto without = [&all](const char *code) {
        QStringList codes = all;
        codes.removeAll(QString::fromLatin1(code));
        return codes;
    };
    return {
        {QStringLiteral("0001"), QStringLiteral("admin"), QStringLiteral("administrator, every right"), all},
        {QStringLiteral("0002"), QStringLiteral("nomonitor"), QStringLiteral("lacks 004/002 (system monitor)"), without("004/002")},
        {QStringLiteral("0003"), QStringLiteral("norecords"), QStringLiteral("lacks 004/001 (operation records)"), without("004/001")},
        {QStringLiteral("0004"), QStringLiteral("noexport"), QStringLiteral("lacks 004/001/002 (data export)"), without("004/001/002")},
        {QStringLiteral("0005"), QStringLiteral("noquery"), QStringLiteral("lacks 004/001/001 (query)"), without("004/001/001")},
    };
}

namespace {

// Prints the result of any query, taking the headings from the prepared statement, so a query
// without rows still shows its column names.
void printRows(QTextStream &out, Database &db, const QString &title, const QString &sql)
{
    out << title << ":\n";
    Statement st(db, sql);
    const int columns = st.columnCount();
    QStringList header;
    for (int c = 0; c < columns; ++c)
        header << st.columnName(c);
    out << "  " << header.join(QStringLiteral(" | ")) << '\n';
    while (st.step()) {
        QStringList cells;
        // NULL is spelled out so that it can be told from an empty text.
        for (int c = 0; c < columns; ++c)
            cells << (st.isNull(c) ? QStringLiteral("NULL") : st.text(c));
        out << "  " << cells.join(QStringLiteral(" | ")) << '\n';
    }
}

} // namespace

QString summary(const QString &file)
{
    // Opening without the create flag would fail as well; this check gives a plainer message.
    if (!QFileInfo::exists(file))
        throw std::runtime_error(QStringLiteral("%1: no such database").arg(file).toStdString());
    Database db(file, false);
    QString text;
    QTextStream out(&text);
    out << "Suite database " << file << '\n';
    out << "Connection string: " << connectionString(file) << "\n\n";

    out << "Rows per table:\n";
    // Names starting with sqlite_ belong to SQLite's own tables, such as sqlite_sequence, and are
    // left out.
    Statement tables(db, QStringLiteral(
        "select name from sqlite_master where type = 'table' and name not like 'sqlite_%' order by name"));
    QStringList names;
    while (tables.step())
        names << tables.text(0);
    // A table name cannot be a bound parameter, so it is put into the text in double quotes.
    // leftJustified pads to 30 characters and does not cut longer names.
    for (const QString &name : names)
        out << "  " << name.leftJustified(30) << ' '
            << db.scalar(QStringLiteral("select count(*) from \"%1\"").arg(name)) << '\n';
    // The list above takes only objects of type table, so the view is counted separately.
    out << "  " << QStringLiteral("V_CardGateView (view)").leftJustified(30) << ' '
        << db.scalar(QStringLiteral("select count(*) from V_CardGateView")) << "\n\n";

    // The times are text with the year first and fixed-width parts, so min and max in text order
    // are also the earliest and latest. An empty log gives one row of NULLs.
    printRows(out, db, QStringLiteral("Log time range"),
              QStringLiteral("select min(OperationLog_Time) as first, max(OperationLog_Time) as last "
                             "from Tbl_OperationLog"));
    printRows(out, db, QStringLiteral("Log rows per type"),
              QStringLiteral("select OperationLog_Type, count(*) as rows from Tbl_OperationLog "
                             "group by OperationLog_Type order by count(*) desc"));
    // The leading newline in the title separates the blocks, as printRows adds no blank line
    // itself.
    printRows(out, db, QStringLiteral("\nOperators (first 8)"),
              QStringLiteral("select SYSUser_ID, SYSUser_NO, SYSUser_Name, SYSUser_Login, sysuser_logged "
                             "from Tbl_SYSUser order by SYSUser_NO limit 8"));
    printRows(out, db, QStringLiteral("\nOperators by on-line state"),
              QStringLiteral("select sysuser_logged, count(*) as operators from Tbl_SYSUser "
                             "group by sysuser_logged order by sysuser_logged"));
    printRows(out, db, QStringLiteral("\nTerminals (first 8)"),
              QStringLiteral("select Terminal_ID, Terminal_NO, Terminal_Name, terminal_flag, SYSUser_ID "
                             "from Tbl_Terminal order by Terminal_NO limit 8"));
    // The NULL test comes first because NULL = 2 is not true, and such terminals would otherwise
    // count as monitored. Comparisons yield 0 or 1 in SQLite, so sum counts the matches. A
    // terminal with flag 0 and SYSUser_ID 7, where no operator 7 exists, adds 0 to no_operator, 1
    // to unknown_operator and 1 to terminals under monitored.
    printRows(out, db, QStringLiteral("\nTerminals by kind"),
              QStringLiteral(
                  "select case when t.terminal_flag is null then 'flag NULL' "
                  "when t.terminal_flag = 2 then 'flag 2 (not monitored)' else 'monitored' end as kind, "
                  "sum(t.SYSUser_ID is null) as no_operator, "
                  "sum(t.SYSUser_ID is not null and s.SYSUser_ID is null) as unknown_operator, "
                  "count(*) as terminals "
                  "from Tbl_Terminal t left join Tbl_SYSUser s on s.SYSUser_ID = t.SYSUser_ID "
                  "group by kind order by kind"));
    printRows(out, db, QStringLiteral("\nOperation log (last 5)"),
              QStringLiteral("select * from Tbl_OperationLog order by OperationLog_ID desc limit 5"));
    // Square brackets are SQL Server's identifier quoting, which SQLite accepts too; they keep NO,
    // a keyword, readable as a column name.
    printRows(out, db, QStringLiteral("\nGates (first 8)"),
              QStringLiteral("select * from V_CardGateView order by [NO],[Level] limit 8"));

    out << "\nDemo logins:\n";
    for (const DemoLogin &login : demoLogins()) {
        Statement user(db, QStringLiteral(
            "select SYSUser_ID, SYSUser_Name from Tbl_SYSUser where SYSUser_NO = ?1"));
        user.bind(1, login.number);
        // A database that holds only the schema has no such operators, so a missing one is
        // reported and the loop goes on.
        if (!user.step()) {
            out << "  " << login.number << " (missing)\n";
            continue;
        }
        const qint64 id = user.integer(0);
        Statement rights(db, rightsQuery(id));
        QStringList codes;
        while (rights.step())
            codes << rights.text(0);
        // user still stands on its row here, since stepping rights does not affect another
        // statement, so its name can be read this late.
        out << "  " << login.number << "  login " << login.login << "  SYSUser_ID " << id << "  "
            << user.text(1) << "  (" << login.description << ")\n      rights: "
            << codes.join(QStringLiteral(", ")) << '\n';
    }
    // The id 1 merely shows the form of the statement, which is printed and not run.
    out << "Rights query: " << rightsQuery(1) << '\n';
    return text;
}

} // namespace SuiteDb
