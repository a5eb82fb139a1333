/*
 * Keeps the objects and login state that modules receive, and runs the host's own queries on the
 * suite database. openDatabase() comes first, as the operator, password and failure methods all
 * use its connection. logIn() then opens the rights query and stores the operator's texts, and
 * record() hands out pointers and string handles to these members. Failed logins are counted per
 * operator and station, with times taken from the database server. Each helper statement uses a
 * local query, which leaves the shared rights query alone.
 */
#include "host/HostSession.h"

#include "db/OperatorPasswords.h"
#include "db/SuiteDb.h"
#include "host/HostLog.h"
#include "runtime/data/ADODB.h"
#include "runtime/data/DB.h"
#include "runtime/data/sqlite/SqliteBackend.h"
#include "runtime/os/DateCodec.h"
#include "runtime/vcl/Forms.h"
#include "runtime/vcl/RzPanel.h"

#include <QDateTime>
#include <QHostInfo>

#include <algorithm>
#include <cmath>
#include <cstring>

// Creates the objects without connecting to anything; the database is reached only in
// openDatabase().
HostSession::HostSession()
    : m_application(std::make_unique<TApplication>()), m_screen(std::make_unique<TScreen>()),
      m_connection(std::make_unique<TADOConnection>()), m_rights(std::make_unique<TADOQuery>())
{
    m_application->setObjectName(QStringLiteral("HostApplication"));
    m_connection->setObjectName(QStringLiteral("MainADOC"));
    m_rights->setObjectName(QStringLiteral("QryPopedom"));
    // The same machine name is kept in two lengths: up to 15 characters for the interface record
    // and up to 64 for the station that keys the failure rows. A 20-character name is cut in the
    // first and whole in the second.
    const QString host = QHostInfo::localHostName().left(15);
    m_computerName = AnsiString(host);
    m_computerId = AnsiString(host);
    m_station = QHostInfo::localHostName().left(64);
}

HostSession::~HostSession()
{
    // The rights query goes before its connection.
    m_rights.reset();
    // The explicit resets fix this order whatever the order of the members in the class, and both
    // objects go while the application and screen objects still exist.
    m_connection.reset();
}

void HostSession::openDatabase(const QString &connectionString)
{
    m_rights->Close();
    m_connection->Close();
    m_connection->SetConnectionString(connectionString);
    // The cached expression belongs to the previous server, and another connection string may lead
    // to a different kind of database.
    m_serverTime.clear();
    m_connection->Open();
    // The embedded database keeps a write-ahead log, so that readers (the monitor's ticks)
    // never wait for a writer; a file that cannot switch keeps its rollback journal.
    auto *sqlite = dynamic_cast<SqliteBackend *>(m_connection->backend());
    // The cast gives null for other backends, which skip this step. A failed switch is only
    // logged, and the database stays open.
    if (sqlite && !sqlite->useWriteAheadLog())
        qWarning("the suite database keeps its rollback journal: readers wait for writers");
    m_rights->SetConnection(m_connection.get());
}

// Reads the table afresh on each call, so a change to the operators shows up at the next call.
// Gives an empty list for an empty table.
QList<OperatorInfo> HostSession::operators() const
{
    TADOQuery query;
    query.SetConnection(m_connection.get());
    query.SQL().append(QStringLiteral(
        "SELECT SYSUser_ID, SYSUser_NO, SYSUser_Name FROM Tbl_SYSUser ORDER BY SYSUser_NO"));
    query.Open();
    QList<OperatorInfo> list;
    for (query.First(); !query.Eof(); query.Next()) {
        OperatorInfo info;
        info.id = query.FieldByName(QStringLiteral("SYSUser_ID"))->AsLargeInt();
        info.number = query.FieldByName(QStringLiteral("SYSUser_NO"))->AsString();
        info.name = query.FieldByName(QStringLiteral("SYSUser_Name"))->AsString();
        list << info;
    }
    query.Close();
    return list;
}

bool HostSession::findOperator(const QString &number, OperatorInfo *found) const
{
    // Looked up among all operators: the number never goes into a statement.
    for (const OperatorInfo &info : operators()) {
        // Only the argument is trimmed; the stored number is compared as it was read. *found stays
        // untouched when nothing matches.
        if (info.number == number.trimmed()) {
            *found = info;
            return true;
        }
    }
    return false;
}

// Checks no password: the caller decides beforehand whether this operator may log in. The rights
// query is opened before any operator field is set, so if opening raises, currentOperator() and
// the texts still describe the previous login, although that operator's rights query is already
// closed.
void HostSession::logIn(const OperatorInfo &who)
{
    m_rights->Close();
    m_rights->SQL().clear();
    m_rights->SQL().append(SuiteDb::rightsQuery(who.id));
    m_rights->Open();
    m_operator = who;
    m_loginTime = toOleDate(QDateTime::currentDateTime());
    m_userNo = UnicodeString(who.number);
    m_userName = UnicodeString(who.name);
    m_scenicName = UnicodeString(QStringLiteral("演示景区"));
    m_scenicNo = UnicodeString(QStringLiteral("01"));
    m_terminalNo = UnicodeString(QStringLiteral("HOST"));
    m_terminalName = UnicodeString(QStringLiteral("管理终端"));
    m_terminalType = UnicodeString(QStringLiteral("管理"));
}

HostSession::PasswordCheck HostSession::checkPassword(const OperatorInfo &who, const QString &password) const
{
    TADOQuery query;
    query.SetConnection(m_connection.get());
    query.SQL().append(QStringLiteral("SELECT Password_Hash FROM %1 WHERE SYSUser_ID = %2")
                           .arg(QLatin1String(OperatorPasswords::kTable))
                           .arg(who.id));
    query.Open();
    // No row and a blank hash both end up as an empty text, and both count as no password set.
    const QString stored = query.Eof() ? QString() : query.FieldByName(QStringLiteral("Password_Hash"))->AsString().trimmed();
    query.Close();
    if (stored.isEmpty()) {
        OperatorPasswords::verifyWithoutHash(password);   // as long as a wrong password takes
        return PasswordCheck::NoneSet;
    }
    return OperatorPasswords::verify(stored, password) ? PasswordCheck::Right : PasswordCheck::Wrong;
}

namespace {

// A text as an SQL string literal.
QString literal(const QString &text)
{
    // Doubles each quote so that it cannot end the literal: O'Neil becomes 'O''Neil'. The copy is
    // needed because replace() changes the string it is called on.
    return QLatin1Char('\'') + QString(text).replace(QLatin1Char('\''), QLatin1String("''")) + QLatin1Char('\'');
}

} // namespace

// The server's current date and time, to the millisecond or finer, as the failure table's
// column holds it: PostgreSQL's LOCALTIMESTAMP for its "timestamp", SQL Server's
// CURRENT_TIMESTAMP, SQLite's UTC time with milliseconds.
QString HostSession::serverTimeExpression() const
{
    if (m_serverTime.isEmpty()) {
        // The default is set before asking, so it stands when the query below fails or names
        // another server. The result is cached, and the server is asked at most once per
        // openDatabase().
        m_serverTime = QStringLiteral("CURRENT_TIMESTAMP");
        if (dynamic_cast<SqliteBackend *>(m_connection->backend())) {
            // This text is later inserted into statements that go through further arg() calls.
            // None of its percent signs is followed by a digit, so those calls leave it alone.
            m_serverTime = QStringLiteral("strftime('%Y-%m-%d %H:%M:%f', 'now')");
        } else {
            TADOQuery query;
            query.SetConnection(m_connection.get());
            query.SQL().append(QStringLiteral("SELECT version() AS v"));
            try {
                query.Open();
                if (query.Fields(0)->AsString().contains(QLatin1String("PostgreSQL")))
                    m_serverTime = QStringLiteral("LOCALTIMESTAMP");
                query.Close();
            } catch (const EDatabaseError &) {
                // SQL Server has no version()
            }
        }
    }
    return m_serverTime;
}

// Fetches the last failure and the current time in one statement from one server, so the station's
// own clock plays no part. For example, 10:00:00.000 and 10:00:02.500 give 2500 ms. Without a row
// both values stay 0.
HostSession::LoginFailures HostSession::loginFailures(const OperatorInfo &who) const
{
    TADOQuery query;
    query.SetConnection(m_connection.get());
    // The station goes in with the last arg() call. A name containing something like %1 would be
    // expanded by any call after it.
    query.SQL().append(QStringLiteral("SELECT Failures, Last_Failure, %1 AS Server_Time FROM %2 WHERE SYSUser_ID = %3 "
                                      "AND Station = %4")
                           .arg(serverTimeExpression(), QLatin1String(OperatorPasswords::kFailureTable))
                           .arg(who.id)
                           .arg(literal(m_station)));
    query.Open();
    LoginFailures failures;
    if (!query.Eof()) {
        failures.count = query.FieldByName(QStringLiteral("Failures"))->AsInteger();
        const QDateTime last = query.FieldByName(QStringLiteral("Last_Failure"))->AsDateTime();
        const QDateTime now = query.FieldByName(QStringLiteral("Server_Time"))->AsDateTime();
        // A clock that went back counts as no time passed.
        failures.msecsSinceLast = last.isValid() && now.isValid() ? std::max<qint64>(0, last.msecsTo(now)) : 0;
    }
    query.Close();
    return failures;
}

// Updates first and inserts only when no row was there: the first failure inserts a count of 1,
// the next two raise it to 2 and 3. The addition is done by the server rather than from a count
// read earlier, so two processes at one station do not overwrite each other's increments.
int HostSession::recordLoginFailure(const OperatorInfo &who)
{
    const QString table = QLatin1String(OperatorPasswords::kFailureTable);
    const QString key = QStringLiteral("SYSUser_ID = %1 AND Station = %2").arg(who.id).arg(literal(m_station));
    TADOQuery query;
    query.SetConnection(m_connection.get());
    // All three texts go in with one arg() call, which does not scan inserted text again; the
    // station inside the key therefore stays as it is.
    query.SQL().append(QStringLiteral("UPDATE %1 SET Failures = Failures + 1, Last_Failure = %2 WHERE %3")
                           .arg(table, serverTimeExpression(), key));
    if (query.ExecSQL() == 0) {
        query.SQL().clear();
        query.SQL().append(QStringLiteral("INSERT INTO %1 (SYSUser_ID, Station, Failures, Last_Failure) VALUES (%2, %3, 1, %4)")
                               .arg(table)
                               .arg(who.id)
                               .arg(literal(m_station), serverTimeExpression()));
        query.ExecSQL();
    }
    // Read back rather than computed, so the count includes failures recorded by other processes
    // at this station.
    return loginFailures(who).count;
}

// Removes the row for this station only; the operator's counts at other stations remain. Without a
// row it changes nothing, and loginFailures() then reports 0.
void HostSession::clearLoginFailures(const OperatorInfo &who)
{
    TADOQuery query;
    query.SetConnection(m_connection.get());
    query.SQL().append(QStringLiteral("DELETE FROM %1 WHERE SYSUser_ID = %2 AND Station = %3")
                           .arg(QLatin1String(OperatorPasswords::kFailureTable))
                           .arg(who.id)
                           .arg(literal(m_station)));
    query.ExecSQL();
}

void HostSession::setPassword(const OperatorInfo &who, const QString &password)
{
    const QString hash = OperatorPasswords::hash(password);
    // Checked before the database is touched, so an unusable hash leaves the old password in
    // force.
    if (!OperatorPasswords::isHash(hash))
        throw EDatabaseError(QStringLiteral("libsodium gave no usable hash"));
    const QString table = QLatin1String(OperatorPasswords::kTable);
    TADOQuery query;
    query.SetConnection(m_connection.get());
    bool exists = false;
    // The count also tests whether the table exists. Any database error here is taken as a missing
    // table; if creating it fails too, that error reaches the caller.
    try {
        query.SQL().append(QStringLiteral("SELECT COUNT(*) AS n FROM %1 WHERE SYSUser_ID = %2").arg(table).arg(who.id));
        query.Open();
        exists = query.FieldByName(QStringLiteral("n"))->AsInteger() > 0;
        query.Close();
    } catch (const EDatabaseError &) {
        // After this path `exists` is still false, so the new table gets an INSERT.
        query.Close();
        query.SQL().clear();
        query.SQL().append(OperatorPasswords::createTableStatement());
        query.ExecSQL();
    }
    query.SQL().clear();
    // The hash holds only Base64 letters and "$=,": it cannot end the literal.
    query.SQL().append(exists ? QStringLiteral("UPDATE %1 SET Password_Hash = '%3' WHERE SYSUser_ID = %2")
                              : QStringLiteral("INSERT INTO %1 (SYSUser_ID, Password_Hash) VALUES (%2, '%3')"));
    // Both statements number their places alike (1 table, 2 operator, 3 hash), so one chain serves
    // both, even though the UPDATE names %3 before %2.
    query.SQL().last() = query.SQL().last().arg(table).arg(who.id).arg(hash);
    query.ExecSQL();
    qCInfo(lcHost, "password of operator %s set", qUtf8Printable(who.number));
}

double HostSession::toOleDate(const QDateTime &when)
{
    // Wall-clock date and time, as the suite's other stations store them.
    return DateCodec::toNumber(when);
}

// Needs a logIn() first, or the operator fields are empty and the work times start from 0. The
// handles are borrowed from the session's strings, and a later logIn() assigns new ones, so a
// record should be built afresh after each login.
TDllInterface HostSession::record(quint32 dllHandle, TRzPanel *panel) const
{
    TDllInterface r;
    // Fields that are not set below reach the module as zero or null instead of stack leftovers.
    std::memset(static_cast<void *>(&r), 0, sizeof r);
    r.UserID = m_operator.id;
    r.UserNo = m_userNo.handle();
    r.UserName = m_userName.handle();
    r.ScenicID = 1;
    r.ScenicName = m_scenicName.handle();
    r.ScenicNO = m_scenicNo.handle();
    r.TerminalNo = m_terminalNo.handle();
    r.TerminalName = m_terminalName.handle();
    r.TerminalType = m_terminalType.handle();
    r.WorkStartTime = m_loginTime;
    // The midnight that ends the login day: a login at 45000.75 (18:00) gives 45001.0.
    r.WorkEndTime = std::floor(m_loginTime) + 1.0;
    r.ComputerName = m_computerName.handle();
    r.ComputerID = m_computerId.handle();
    r.NetStatue = 1;
    r.SysType = 0;
    r.MainApp = m_application.get();
    r.MainScreen = m_screen.get();
    r.DllHandle = dllHandle;
    r.MainADOC = m_connection.get();
    r.QryPopedom = m_rights.get();
    r.MainPanel = panel;
    return r;
}
