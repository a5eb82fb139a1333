#pragma once
/*
 * The suite database of the embedded default: an SQLite file holding the operator, terminal
 * and operation-log tables, the gate view, the permission tables behind the permission
 * procedures, the host's rights tables and the procedure table `suite_procedures`.
 *
 * Stored procedures. SQLite has none, so the data layer runs the batch
 *   declare @v smallint Exec <Proc> a1, a2, ..., @ReturnFlag = @v output select @v as ReturnFlag
 * by looking <Proc> up in suite_procedures(name, body): the body is one SELECT whose positional
 * parameters ?1..?n take the arguments in order and which yields one row, one column: the flag.
 *
 *   Prc_TicketNameOperationPopedom(sOperationType, iTicketComLst, TicketID, sTicketType_Name,
 *                                  operator number)
 *       1 when the operator holds the operation ("售票", "退票", ...) on the ticket type whose
 *       key is TicketID (TicketID 0: the type named sTicketType_Name); when iTicketComLst is not
 *       0 (a combined ticket) the grant must also allow combined tickets. Otherwise 0.
 *       Tables: Tbl_TicketType, Tbl_TicketOperationPopedom.
 *   Prc_UserOperationPopedom(iLevel, iTicket, sSystemName, sUserID, sPopedomPreviousType_Name,
 *                            sPopedomType_Name)
 *       0 when the operator (SYSUser_ID sUserID) holds no right of that level, system, type
 *       and, above level 1, previous type; -1 when iTicket names a ticket type (not 0) that
 *       the operator may not sell; else 1. Tables: Tbl_OperationPopedom,
 *       Tbl_SYSUserOperationPopedom, Tbl_SYSUserTicketType.
 *   Prc_PopedomQuery(sTableName, sOperationType, iPopQuery_NO, sPopQuery_Name, operator id)
 *       1 when the operator holds query right iPopQuery_NO (0: the right named sPopQuery_Name)
 *       for that table (any letter case) and operation ("查询", "导出"); otherwise 0.
 *       Tables: Tbl_PopedomQueryLevel, Tbl_PopedomQueryType, Tbl_SYSUserPopedomQuery.
 *
 * Host rights: Tbl_BasicPopedom(BasicPopedom_NO, BasicPopedom_Name) lists the right codes,
 * Tbl_SYSUserPopedom(SYSUser_ID, BasicPopedom_NO) the codes each operator holds; rightsQuery()
 * is the statement the host opens as its rights query.
 *
 * Dates are stored as text "YYYY-MM-DD HH:MM:SS.fff".
 *
 * Every function raises std::runtime_error carrying SQLite's message when the database fails,
 * std::invalid_argument for unusable options.
 */
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace SuiteDb {

struct DemoOptions
{
    int operators = 60;      // at least 5: the demo logins "0001" to "0005"
    int terminals = 150;
    int logRows = 300000;
    int logDays = 120;       // log rows lie in the last logDays days up to `now`
    quint32 seed = 20261214;
    QDateTime now = QDateTime::currentDateTime();
};

// Creates every object in an empty database. A file that already holds suite objects is an
// error (SQLite's "table ... already exists").
void createSchema(const QString &file);

// Creates the schema and deterministic demo data (same options, same content). The database
// is built beside `file` and then moved into place, so an existing suite database there is
// replaced whole; a file that is not a suite database is never overwritten (raises). It keeps
// a write-ahead log, so that readers (the monitor's ticks) never wait for a writer.
void createDemo(const QString &file, const DemoOptions &options);

// "Provider=SQLite;Data Source=<file>"
QString connectionString(const QString &file);

// $SUITE_DEMO_DB when set, else <XDG data home>/sysmonitor/suite-demo.db; the folder is
// created.
QString defaultDemoPath();

// The host's rights query: one row per right code the operator holds, columns
// BasicPopedom_NO and BasicPopedom_Name, ordered by code. Runs on SQLite and SQL Server alike.
QString rightsQuery(qint64 userId);

// The module's right codes, in the order the module reports them.
QStringList moduleRightCodes();

// A demo login: operator number, login name, and the module right codes it holds.
struct DemoLogin
{
    QString number;
    QString login;
    QString description;
    QStringList rights;
};
// The five demo logins that createDemo guarantees ("0001" admin holds every code); each has
// its login name as its password.
QList<DemoLogin> demoLogins();

// Human-readable summary of a suite database: row counts per table, a few sample rows, the
// demo logins with their identifiers and rights.
QString summary(const QString &file);

} // namespace SuiteDb
