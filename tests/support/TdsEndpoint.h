#pragma once
// A TDS 7.4 endpoint for tests of the SQL Server path through the real FreeTDS ODBC driver.
// It listens on 127.0.0.1 at a free port and runs what it is sent against an SQLite copy of
// the suite database through the runtime's SQLite backend (which already accepts the T-SQL
// forms the suite writes: getdate(), dbo., N'' literals, the procedure batches, sp_helpdb).
//
// What it models, as SQL Server answers it:
//   - PRELOGIN without encryption (it answers ENCRYPT_NOT_SUP), LOGIN7 with a user and password
//     check (18456 on a wrong one, 4060 on an unknown database), LOGINACK, the ENVCHANGE tokens
//     of database, language, collation (Chinese_PRC_CI_AS, code page 936) and packet size;
//   - SQL batches: one statement each (or one procedure batch), SET LOCK_TIMEOUT, other SET
//     options accepted and ignored, USE of its one database;
//   - RPC: sp_executesql, sp_prepexec, sp_prepare, sp_execute, sp_unprepare, sp_helpdb and the
//     suite's procedures by name; every DONEINPROC inside an RPC answer carries
//     DONE_MORE, the procedure ends with RETURNSTATUS, RETURNVALUEs and DONEPROC;
//   - results as COLMETADATA/ROW/DONE in SQL Server's types: int, bigint, smallint, bit, float,
//     money, datetime, varchar(n) in code page 936, nvarchar(n), nvarchar(max)/varchar(max)/
//     varbinary(max) as PLP; no base-table names (no browse mode);
//   - ERROR tokens with SQL Server's numbers: 208 unknown object, 207 unknown column,
//     102 syntax, 2812 unknown procedure, 1222 lock time-out; anything it does not model
//     answers an error too, so a gap fails loudly;
//   - ATTENTION: the request running is ended and answered with DONE_ATTN;
//   - faults on request: answer nothing after login, answer slowly, drop the connection in the
//     middle of the next result, hold a "lock" for N seconds and then answer 1222, close every
//     open session (the server's side of a dropped idle connection);
//   - on request, the SQL Server Browser's answers for its one instance (UDP).
// What it does not model: TLS, MARS, SSPI, transactions beyond SQLite's own, cursors
// (sp_cursor*), catalogue procedures (sp_pkeys, sp_columns, ...), bulk copy, several result sets
// from one batch, more than one database. Each
// connection has its own state; all of them share the one SQLite file.

#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TdsEndpoint final
{
public:
    enum class Fault {
        None,
        Silent,         // reads every request after login and answers none
        Slow,           // answers each request after `seconds` (an ATTENTION ends the wait)
        DropMidResult,  // the next result with rows is cut off: half sent, then the socket closed
        HoldLock,       // each request waits up to `seconds` (or the session's LOCK_TIMEOUT), then 1222
    };

    // Serves the SQLite suite database `file`, database name `database`, one login.
    TdsEndpoint(QString file, QString user, QString password, QString database = QStringLiteral("Scenic"));
    ~TdsEndpoint();
    TdsEndpoint(const TdsEndpoint &) = delete;
    TdsEndpoint &operator=(const TdsEndpoint &) = delete;

    // Listens on 127.0.0.1:`port` (0: a free one). False with the reason in `why`.
    bool start(QString *why = nullptr, int port = 0);
    // Closes the listener and every session, and waits for their threads.
    void stop();
    // Closes every open session and keeps listening (the server ended them).
    void dropSessions();
    bool running() const { return m_listener >= 0; }
    int port() const { return m_port; }

    void setFault(Fault fault, int seconds = 0);

    // Answers as the SQL Server Browser on UDP 127.0.0.1:`port` (1434, the port FreeTDS asks
    // for an instance's port): the endpoint is instance `instance` of server `server`. It
    // answers the listing requests (0x02, 0x03) and the instance request (0x04). False with
    // the reason when the port is taken or not allowed.
    bool startBrowser(const QString &server, const QString &instance, QString *why = nullptr, int port = 1434);

    QString user() const { return m_user; }
    QString password() const { return m_password; }
    QString database() const { return m_database; }
    QString file() const { return m_file; }

    // Logins accepted so far, and the SQL text of every batch and RPC statement received.
    int logins() const { return m_logins.load(); }
    QStringList statements() const;
    void clearStatements();

    // "Driver={FreeTDS};Server=127.0.0.1;Port=..;Database=..;UID=..;PWD={..};TDS_Version=7.4;ClientCharset=UTF-8"
    QString odbcConnectionString() const;
    // The suite's own form: "Provider=SQLOLEDB.1;Data Source=127.0.0.1,PORT;Initial Catalog=..;..."
    QString oledbConnectionString() const;
    // True when unixODBC knows a driver named FreeTDS (the tdsodbc package); else the reason.
    static bool driverAvailable(QString *why = nullptr);

    struct Session;

private:
    void acceptLoop();
    void browserLoop(const QByteArray &record, const QByteArray &instance);
    friend struct Session;

    QString m_file;
    QString m_user;
    QString m_password;
    QString m_database;
    int m_listener = -1;
    int m_port = 0;
    std::thread m_acceptor;
    int m_browser = -1;
    std::thread m_browserThread;
    mutable std::mutex m_lock;   // guards what follows
    std::vector<std::shared_ptr<Session>> m_sessions;
    QStringList m_statements;
    Fault m_fault = Fault::None;
    int m_faultSeconds = 0;
    std::atomic<int> m_logins = 0;
};
