/*
 * Runs a throwaway PostgreSQL server for tests and gives out what is needed to connect to it.
 * setUp builds it in a temporary folder: the cluster, a password, the running server, a template
 * database with the schema, and the working database copied from that. saveState writes down what
 * another process needs to use the same server, and attach reads it back; shared chooses between
 * setUp and attach once per process. External programs go through run, while stopping and liveness
 * checks signal the postmaster through m_pid. An object with m_owner set stops the server when
 * destroyed; saveState and attach clear that flag.
 */
#include "support/PgServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QHostAddress>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>


namespace {

// A configured folder is returned as given, without a check; otherwise the newest version found
// wins. A folder with only the client programs has no initdb and is passed over.
QString findBinDir()
{
    const QString configured = qEnvironmentVariable("SUITE_PG_BINDIR");
    if (!configured.isEmpty())
        return configured;
    for (int version : {17, 16, 15, 14, 13}) {
        const QString dir = QStringLiteral("/usr/lib/postgresql/%1/bin").arg(version);
        if (QFileInfo::exists(dir + QStringLiteral("/initdb")))
            return dir;
    }
    return {};
}

// Listening on port 0 lets the system pick a free port. The probe closes on return, so another
// process can take the port before PostgreSQL does; setUp therefore makes up to three attempts.
int freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

const QString kTemplate = QStringLiteral("suite_template");   // the schema, copied for each program

QString schemaFile()
{
    QStringList candidates;
    const QString env = qEnvironmentVariable("SUITE_SOURCE_DIR");
    if (!env.isEmpty())
        candidates << env;
    candidates << QStringLiteral(SUITE_SOURCE_DIR);
    for (const QString &root : candidates) {
        const QString path = QDir(root).absoluteFilePath(QStringLiteral("db/postgres/schema.sql"));
        if (QFileInfo::exists(path))
            return path;
    }
    return {};
}

bool chownTree(const QString &path, int uid, int gid)
{
    if (::chown(QFile::encodeName(path).constData(), uid_t(uid), gid_t(gid)) != 0)
        return false;
    if (QFileInfo(path).isDir()) {
        const QStringList entries = QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        for (const QString &entry : entries)
            if (!chownTree(QDir(path).absoluteFilePath(entry), uid, gid))
                return false;
    }
    return true;
}

} // namespace

PgServer::PgServer() = default;

PgServer::~PgServer()
{
    // This body runs before the members are destroyed, so the server is stopped before m_dir
    // removes its folder.
    if (m_owner)
        stop();
}

QString PgServer::odbcDriver()
{
    const QString configured = qEnvironmentVariable("SUITE_PG_ODBC_DRIVER");
    return configured.isEmpty() ? QStringLiteral("PostgreSQL Unicode") : configured;
}

QString PgServer::odbcConnectionString() const
{
    // MaxVarcharSize: varchar(n) up to 4000 is reported as (W)VARCHAR, as SQL Server reports
    // nvarchar(n); the driver's default of 255 would make varchar(500) a long text.
    return QStringLiteral("Driver={%1};Server=127.0.0.1;Port=%2;Database=%3;Uid=%4;Pwd=%5;MaxVarcharSize=4000")
        .arg(odbcDriver()).arg(m_port).arg(database(), user(), m_password);
}

QString PgServer::psqlPath() const
{
    return m_binDir + QStringLiteral("/psql");
}

// psql reads these from its environment, so the password stays off the command line. PGDATABASE
// names the working database, so calls made before that exists must pass -d.
QStringList PgServer::psqlEnvironment() const
{
    return {QStringLiteral("PGHOST=127.0.0.1"), QStringLiteral("PGPORT=%1").arg(m_port),
            QStringLiteral("PGUSER=") + user(), QStringLiteral("PGPASSWORD=") + m_password,
            QStringLiteral("PGDATABASE=") + database(), QStringLiteral("PGCONNECT_TIMEOUT=5")};
}

QStringList PgServer::asServerUser(const QString &program, const QStringList &args) const
{
    if (!m_dropPrivileges)
        return QStringList{program} + args;
    return QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(m_uid),
                       QStringLiteral("--regid=%1").arg(m_gid), QStringLiteral("--clear-groups"),
                       QStringLiteral("--")}
           + QStringList{program} + args;
}

// Success means a normal exit with code 0. Server programs run under the server's account without
// the psql variables; clients run as the current user with them. Both error and output may be
// null, and output is also filled when the program exits with a failure code.
bool PgServer::run(const QString &program, const QStringList &args, QString *error,
                   QString *output, int timeoutMs, bool asServer) const
{
    const QStringList command = asServer ? asServerUser(program, args) : QStringList{program} + args;
    QProcess process;
    QStringList env = QProcess::systemEnvironment();
    if (!asServer)
        env << psqlEnvironment();
    env << QStringLiteral("LC_ALL=C.UTF-8");
    process.setEnvironment(env);
    process.setWorkingDirectory(m_root.isEmpty() ? QDir::tempPath() : m_root);
    process.start(command.first(), command.mid(1));
    if (!process.waitForStarted(10000)) {
        if (error)
            *error = command.first() + QStringLiteral(": ") + process.errorString();
        return false;
    }
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();   // our own child
        process.waitForFinished(2000);
        if (error)
            *error = command.join(u' ') + QStringLiteral(": timed out");
        return false;
    }
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    if (output)
        *output = out;
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        if (error)
            *error = QFileInfo(command.first()).fileName() + QStringLiteral(" failed: ")
                     + QString::fromUtf8(process.readAllStandardError()).trimmed() + u' ' + out.trimmed();
        return false;
    }
    return true;
}

// The order matters: the folder changes owner before initdb runs under that account, the server
// must run before psql can load the schema, and the template must be complete before resetDatabase
// copies it. The failure branches write to *why unchecked, so it must not be null.
bool PgServer::setUp(QString *why)
{
    m_binDir = findBinDir();
    if (m_binDir.isEmpty()) {
        *why = QStringLiteral("PostgreSQL server binaries not found (install postgresql or set SUITE_PG_BINDIR)");
        return false;
    }
    const QString schema = schemaFile();
    if (schema.isEmpty()) {
        *why = QStringLiteral("db/postgres/schema.sql not found (set SUITE_SOURCE_DIR)");
        return false;
    }
    // As root the server runs as another user, who must reach the folder: /tmp is open to all,
    // a private $TMPDIR may not be.
    const QString base = ::geteuid() == 0 ? QStringLiteral("/tmp") : QDir::tempPath();
    m_dir = std::make_unique<QTemporaryDir>(base + QStringLiteral("/suite-pg-XXXXXX"));
    if (!m_dir->isValid()) {
        *why = QStringLiteral("cannot create a temporary folder: ") + m_dir->errorString();
        return false;
    }
    m_root = m_dir->path();
    m_dataDir = m_root + QStringLiteral("/data");
    m_socketDir = m_root + QStringLiteral("/sock");
    QDir().mkpath(m_socketDir);

    // PostgreSQL refuses to run as root: hand the folder to an unprivileged account.
    if (::geteuid() == 0) {
        const QByteArray account = qEnvironmentVariable("SUITE_PG_USER", QStringLiteral("nobody")).toLocal8Bit();
        const passwd *pw = ::getpwnam(account.constData());
        if (!pw) {
            *why = QStringLiteral("running as root and there is no user '%1' to run PostgreSQL as")
                       .arg(QString::fromLocal8Bit(account));
            return false;
        }
        m_dropPrivileges = true;
        m_uid = int(pw->pw_uid);
        m_gid = int(pw->pw_gid);
        if (!chownTree(m_root, m_uid, m_gid)) {
            *why = QStringLiteral("cannot hand %1 to user %2").arg(m_root, QString::fromLocal8Bit(account));
            return false;
        }
    }

    // Base 36 adds only digits and lower-case letters, at most 13 for 64 bits, so the password has
    // no ';', '}' or line break to upset the connection string or the state file.
    m_password = QStringLiteral("Pg%1x").arg(QRandomGenerator::global()->generate64(), 0, 36);
    const QString pwFile = m_root + QStringLiteral("/pw");
    {
        QFile file(pwFile);
        if (!file.open(QIODevice::WriteOnly)) {
            *why = QStringLiteral("cannot write the password file");
            return false;
        }
        file.write(m_password.toUtf8() + '\n');
    }
    ::chmod(QFile::encodeName(pwFile).constData(), 0600);
    // The file was created after the folder changed hands, so it belongs to root; with mode 0600
    // the server's account could not read it otherwise.
    if (m_dropPrivileges)
        chownTree(pwFile, m_uid, m_gid);

    QString error;
    if (!run(m_binDir + QStringLiteral("/initdb"),
             {QStringLiteral("-D"), m_dataDir, QStringLiteral("-U"), user(),
              QStringLiteral("--pwfile=") + pwFile, QStringLiteral("--auth-host=scram-sha-256"),
              QStringLiteral("--auth-local=trust"), QStringLiteral("-E"), QStringLiteral("UTF8"),
              QStringLiteral("--locale=C.UTF-8"), QStringLiteral("--no-sync")},
             &error, nullptr, 120000, true)) {
        *why = QStringLiteral("initdb: ") + error;
        return false;
    }
    QFile::remove(pwFile);

    // m_port doubles as the result: it is 0 after the loop only if each attempt failed. A failed
    // start calls stop itself before the next attempt uses the same data folder with another port.
    for (int attempt = 0; attempt < 3; ++attempt) {
        m_port = freePort();
        if (m_port != 0 && start(&error))
            break;
        m_port = 0;
    }
    if (m_port == 0) {
        *why = QStringLiteral("the server does not start: ") + error;
        return false;
    }
    if (!admin(QStringLiteral("CREATE DATABASE %1").arg(kTemplate), &error)
        || !run(psqlPath(), {QStringLiteral("-d"), kTemplate, QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                             QStringLiteral("-q"), QStringLiteral("-f"), schema},
                &error)) {
        *why = QStringLiteral("cannot load the suite schema: ") + error;
        return false;
    }
    // This must come before ODBCSYSINI is set, because writeDriverList reads that variable to find
    // the system's list. A value that is already there is kept.
    if (!writeDriverList(m_root, why))
        return false;
    if (qEnvironmentVariableIsEmpty("ODBCSYSINI"))
        qputenv("ODBCSYSINI", QFile::encodeName(m_root));
    return resetDatabase(why);
}

// Connects to the postgres database, since a session cannot drop the database it is connected to.
// Pass one statement per call: CREATE and DROP DATABASE refuse to run in a transaction, and psql
// runs several statements of one -c as a single transaction.
bool PgServer::admin(const QString &sql, QString *error) const
{
    return run(psqlPath(), {QStringLiteral("-X"), QStringLiteral("-d"), QStringLiteral("postgres"), QStringLiteral("-v"),
                            QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-q"), QStringLiteral("-c"), sql},
               error);
}

bool PgServer::resetDatabase(QString *why)
{
    QString error;
    // FORCE ends sessions still open in the old copy, which would otherwise block the drop. It
    // needs PostgreSQL 13, the oldest version findBinDir tries.
    if (!admin(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(database()), &error)
        || !admin(QStringLiteral("CREATE DATABASE %1 TEMPLATE %2").arg(database(), kTemplate), &error)
        // A database's own settings are not copied with it.
        || !admin(QStringLiteral("ALTER DATABASE %1 SET search_path TO dbo, public").arg(database()), &error)) {
        if (why)
            *why = QStringLiteral("cannot make the suite database afresh: ") + error;
        return false;
    }
    return true;
}

// Copies the system's driver list with CommLog=0 closing each section, and drops other CommLog
// lines and blank ones. The lines "[A]", "CommLog=1", "Driver=x", "[B]" become "[A]", "Driver=x",
// "CommLog=0", "[B]", "CommLog=0". A missing system list gives an empty file and still counts as
// success.
bool PgServer::writeDriverList(const QString &dir, QString *why)
{
    // Where unixODBC finds the system's list: $ODBCSYSINI, else /etc.
    const QString systemDir = qEnvironmentVariable("ODBCSYSINI", QStringLiteral("/etc"));
    QFile system(systemDir + QStringLiteral("/odbcinst.ini"));
    QByteArray text;
    if (system.open(QIODevice::ReadOnly))
        text = system.readAll();
    QByteArray out;
    bool inEntry = false;
    const auto endEntry = [&] {
        if (inEntry)
            out += "CommLog=0\n";
    };
    for (const QByteArray &line : text.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.startsWith('[')) {
            endEntry();
            inEntry = true;
        } else if (trimmed.toLower().startsWith("commlog")) {
            continue;
        }
        if (!trimmed.isEmpty())
            out += line + '\n';
    }
    endEntry();
    QFile list(dir + QStringLiteral("/odbcinst.ini"));
    if (!list.open(QIODevice::WriteOnly | QIODevice::Truncate) || list.write(out) != out.size()) {
        if (why)
            *why = QStringLiteral("cannot write %1: %2").arg(list.fileName(), list.errorString());
        return false;
    }
    return true;
}

// Needs m_dir, so it is for an object prepared by setUp, not by attach. Ownership is given up only
// after the flush succeeds; until then this object still stops the server and removes the folder.
bool PgServer::saveState(const QString &file, QString *why)
{
    QFile state(file);
    if (!state.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *why = QStringLiteral("cannot write %1: %2").arg(file, state.errorString());
        return false;
    }
    state.setPermissions(QFile::ReadOwner | QFile::WriteOwner);   // holds the password
    // A uid of -1 records that the server runs as the current user; attach turns it back into
    // m_dropPrivileges being false.
    const QStringList lines = {
        QStringLiteral("root=") + m_root, QStringLiteral("bin=") + m_binDir,
        QStringLiteral("port=%1").arg(m_port), QStringLiteral("password=") + m_password,
        QStringLiteral("uid=%1").arg(m_dropPrivileges ? m_uid : -1), QStringLiteral("gid=%1").arg(m_gid)};
    state.write(lines.join(u'\n').toUtf8() + '\n');
    if (!state.flush()) {
        *why = QStringLiteral("cannot write %1: %2").arg(file, state.errorString());
        return false;
    }
    m_dir->setAutoRemove(false);
    m_owner = false;
    return true;
}

// Takes over the values saveState wrote and derives the data and socket folders from root. It does
// not check that the server runs; shared calls start for that. A "skip" entry in the file makes it
// fail with the entry's text as the reason.
bool PgServer::attach(const QString &file, QString *why)
{
    QFile state(file);
    if (!state.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("no server state in %1: %2").arg(file, state.errorString());
        return false;
    }
    QHash<QString, QString> values;
    for (const QByteArray &line : state.readAll().split('\n')) {
        const int eq = line.indexOf('=');
        if (eq > 0)
            values.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
    }
    if (values.contains(QStringLiteral("skip"))) {
        *why = values.value(QStringLiteral("skip"));
        return false;
    }
    m_owner = false;
    m_root = values.value(QStringLiteral("root"));
    m_binDir = values.value(QStringLiteral("bin"));
    m_port = values.value(QStringLiteral("port")).toInt();
    m_password = values.value(QStringLiteral("password"));
    m_uid = values.value(QStringLiteral("uid")).toInt();
    m_gid = values.value(QStringLiteral("gid")).toInt();
    m_dropPrivileges = m_uid >= 0;
    m_dataDir = m_root + QStringLiteral("/data");
    m_socketDir = m_root + QStringLiteral("/sock");
    if (m_root.isEmpty() || m_port <= 0 || !QFileInfo::exists(m_dataDir)) {
        *why = QStringLiteral("%1 names no server of this run").arg(file);
        return false;
    }
    if (qEnvironmentVariableIsEmpty("ODBCSYSINI"))
        qputenv("ODBCSYSINI", QFile::encodeName(QFileInfo(file).absolutePath()));
    m_pid = readPid();
    return true;
}

// Stops first, so that no server is using the folder while it is removed. It goes by m_root, not
// m_dir, so an attached object can do this too.
bool PgServer::shutDown(QString *why)
{
    if (!stop(why))
        return false;
    if (!m_root.isEmpty() && !QDir(m_root).removeRecursively()) {
        *why = QStringLiteral("cannot remove ") + m_root;
        return false;
    }
    return true;
}

// The first line of postmaster.pid is the postmaster's process id. PostgreSQL removes the file on
// a clean shutdown; without the file the result is 0.
qint64 PgServer::readPid() const
{
    QFile file(m_dataDir + QStringLiteral("/postmaster.pid"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return QString::fromLatin1(file.readLine()).trimmed().toLongLong();
}

// Signal 0 delivers nothing; it only tests that the process exists and may be signalled.
bool PgServer::running() const
{
    return m_pid > 0 && ::kill(pid_t(m_pid), 0) == 0;
}

// Also restarts a stopped server on the same port and data folder, so connection strings given out
// earlier stay valid.
bool PgServer::start(QString *why)
{
    if (running())
        return true;
    QString error;
    const QString options = QStringLiteral("-c listen_addresses=127.0.0.1 -p %1 -k %2 -c fsync=off "
                                           "-c synchronous_commit=off -c full_page_writes=off "
                                           "-c max_connections=40")
                                .arg(m_port).arg(m_socketDir);
    // With -w, pg_ctl waits up to 60 s for the server to be ready. The 90 s limit of run is
    // longer, so pg_ctl gives up first and its own message is kept.
    if (!run(m_binDir + QStringLiteral("/pg_ctl"),
             {QStringLiteral("-D"), m_dataDir, QStringLiteral("-l"), m_root + QStringLiteral("/server.log"),
              QStringLiteral("-o"), options, QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"),
              QStringLiteral("start")},
             &error, nullptr, 90000, true)) {
        QFile log(m_root + QStringLiteral("/server.log"));
        if (log.open(QIODevice::ReadOnly))
            error += QStringLiteral(" | log: ") + QString::fromUtf8(log.readAll().right(800));
        if (why)
            *why = error;
        // pg_ctl may give up while the postmaster is still starting; reading its id lets stop end
        // it.
        m_pid = readPid();
        stop();
        return false;
    }
    m_pid = readPid();
    return m_pid > 0;
}

bool PgServer::stop(QString *why)
{
    if (m_pid <= 0)
        return true;
    // Fast shutdown of the postmaster this object started; it ends its own children.
    if (::kill(pid_t(m_pid), SIGINT) != 0 && errno == ESRCH) {
        m_pid = 0;
        return true;
    }
    for (int i = 0; i < 600; ++i) {
        // Both the process and its pid file must be gone, because readPid goes by that file. 600
        // rounds of 50 ms make up the 30 s in the message.
        if (::kill(pid_t(m_pid), 0) != 0 && errno == ESRCH && !QFileInfo::exists(m_dataDir + QStringLiteral("/postmaster.pid"))) {
            m_pid = 0;
            return true;
        }
        QThread::msleep(50);
    }
    if (why)
        *why = QStringLiteral("the server (pid %1) did not stop within 30 s").arg(m_pid);
    return false;
}

// -A and -t leave out padding, headers and row counts: SELECT 1+1 gives "2" and a line break.
bool PgServer::psql(const QString &sql, QString *error, QString *output) const
{
    return run(psqlPath(), {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"), QStringLiteral("-t"),
                            QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-c"), sql},
               error, output);
}

// The conditions spare this call's own session and the server's background processes.
// pg_terminate_backend only sends a signal, so a session may still be ending when this returns.
bool PgServer::terminateOtherSessions(QString *error) const
{
    QString output;
    const bool ok = psql(QStringLiteral("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity "
                                        "WHERE datname = current_database() AND pid <> pg_backend_pid() "
                                        "AND backend_type = 'client backend'"),
                         error, &output);
    return ok;
}

// The first call decides for the whole process: a failure is kept with its reason and not tried
// again. On an attached server, resetDatabase gives each program a fresh database.
PgServer *PgServer::shared(QString *why)
{
    static std::unique_ptr<PgServer> server;
    static bool tried = false;
    static QString reason;
    if (!tried) {
        tried = true;
        auto candidate = std::make_unique<PgServer>();
        const QString fixture = qEnvironmentVariable("SUITE_PG_FIXTURE");
        // A test may have left the run's server stopped.
        if (fixture.isEmpty() ? candidate->setUp(&reason)
                              : candidate->attach(fixture, &reason) && candidate->start(&reason)
                                    && candidate->resetDatabase(&reason))
            server = std::move(candidate);
    }
    if (!server && why)
        *why = reason;
    return server.get();
}
