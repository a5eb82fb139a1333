#pragma once
// A private PostgreSQL server for integration tests of the ODBC path: its own cluster in a
// temporary folder, listening on 127.0.0.1 at a free port, with the suite schema in database
// "suite". Run as an unprivileged user when the tests run as root. Only the server process
// this object (or the run's fixture) started is ever stopped, by its process id.
//
// ctest starts one server for the whole run (tests/support/fixture) and names its state file
// in $SUITE_PG_FIXTURE; shared() then attaches to it and gives the program a fresh "suite"
// database. A program run alone starts a server of its own.
//
// The ODBC driver is looked up in a driver list of the server's folder ($ODBCSYSINI): the
// system's, with psqlODBC's connection log (CommLog) off.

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

    // The fixture's side: the state of a server set up here, written to `file` (owner-only);
    // the server then outlives this object. attach() takes over the server of such a file
    // without owning it and finds the driver list beside the file; shutDown() stops an
    // attached server and removes its folder.
    bool saveState(const QString &file, QString *why);
    bool attach(const QString &file, QString *why);
    bool shutDown(QString *why);
    // Drops database "suite" and makes it afresh from the schema's template.
    bool resetDatabase(QString *why);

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

    // The run's server ($SUITE_PG_FIXTURE) with a fresh database, else one of this program's
    // own, set up on first use; null with the reason when there is none.
    static PgServer *shared(QString *why);

    // Writes `dir`/odbcinst.ini: the system's driver list with CommLog=0 in every entry.
    static bool writeDriverList(const QString &dir, QString *why);

private:
    QStringList asServerUser(const QString &program, const QStringList &args) const;
    bool run(const QString &program, const QStringList &args, QString *error,
             QString *output = nullptr, int timeoutMs = 60000, bool asServer = false) const;
    qint64 readPid() const;
    bool admin(const QString &sql, QString *error) const;   // psql on database "postgres"

    std::unique_ptr<QTemporaryDir> m_dir;   // while this object owns the folder
    QString m_root;
    QString m_binDir;
    QString m_dataDir;
    QString m_socketDir;
    QString m_password;
    int m_port = 0;
    qint64 m_pid = 0;
    bool m_owner = true;   // stops the server on destruction
    bool m_dropPrivileges = false;
    int m_uid = -1;
    int m_gid = -1;
};
