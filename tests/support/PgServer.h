#pragma once
// A private PostgreSQL server for integration tests of the ODBC path: its own cluster in a
// temporary folder, listening on 127.0.0.1 at a free port, with the suite schema loaded into
// database "suite". Run as an unprivileged user when the tests run as root. Only the server
// process this object started is ever stopped, by its process id.

#include <QString>
#include <QStringList>

#include <memory>

class QTemporaryDir;

class PgServer final
{
public:
    PgServer();
    ~PgServer();
    PgServer(const PgServer &) = delete;
    PgServer &operator=(const PgServer &) = delete;

    // Creates the cluster, starts the server and loads db/postgres/schema.sql. False with the
    // reason in `why` when PostgreSQL is not installed or cannot start here.
    bool setUp(QString *why);

    // Stops the server (fast shutdown) and waits for it to exit; start() brings it back on the
    // same port and data.
    bool stop(QString *why = nullptr);
    bool start(QString *why = nullptr);
    bool running() const;
    qint64 pid() const { return m_pid; }

    int port() const { return m_port; }
    QString user() const { return QStringLiteral("suite"); }
    QString password() const { return m_password; }
    QString database() const { return QStringLiteral("suite"); }

    // "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=..;Database=suite;Uid=..;Pwd=..;MaxVarcharSize=4000"
    QString odbcConnectionString() const;
    // The ODBC driver's name: $SUITE_PG_ODBC_DRIVER or "PostgreSQL Unicode".
    static QString odbcDriver();

    // Runs SQL through psql on database "suite"; false with psql's message in `error`.
    bool psql(const QString &sql, QString *error = nullptr, QString *output = nullptr) const;
    // Ends every other session of the suite database (pg_terminate_backend).
    bool terminateOtherSessions(QString *error = nullptr) const;

    QString binDir() const { return m_binDir; }
    QString psqlPath() const;
    // Environment for running psql against this server (PGHOST, PGPORT, PGUSER, ...).
    QStringList psqlEnvironment() const;

    // One server per test executable, set up on first use; null with the reason when it
    // cannot start.
    static PgServer *shared(QString *why);

private:
    QStringList asServerUser(const QString &program, const QStringList &args) const;
    bool run(const QString &program, const QStringList &args, QString *error,
             QString *output = nullptr, int timeoutMs = 60000, bool asServer = false) const;
    qint64 readPid() const;

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_binDir;
    QString m_dataDir;
    QString m_socketDir;
    QString m_password;
    int m_port = 0;
    qint64 m_pid = 0;
    bool m_dropPrivileges = false;
    int m_uid = -1;
    int m_gid = -1;
};
