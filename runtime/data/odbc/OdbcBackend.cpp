#include "runtime/data/odbc/OdbcBackend.h"

#include "runtime/data/ConnectionString.h"
#include "runtime/data/DataBackend.h"
#include "runtime/os/DateCodec.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QHash>
#include <QStringView>
#include <QVarLengthArray>

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <memory>
#include <utility>
#include <vector>

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "unixODBC must be built with 2-byte SQLWCHAR");

namespace {

// ---------------------------------------------------------------------------------------
// Handles

template<SQLSMALLINT Type>
class Handle final
{
public:
    Handle() = default;
    ~Handle() { reset(); }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    Handle(Handle &&other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}
    Handle &operator=(Handle &&other) noexcept
    {
        if (this != &other) {
            reset();
            m_handle = std::exchange(other.m_handle, nullptr);
        }
        return *this;
    }

    SQLHANDLE get() const { return m_handle; }
    SQLHANDLE *out() { reset(); return &m_handle; }
    explicit operator bool() const { return m_handle != SQL_NULL_HANDLE; }
    void reset()
    {
        if (m_handle != SQL_NULL_HANDLE)
            SQLFreeHandle(Type, std::exchange(m_handle, nullptr));
    }

private:
    SQLHANDLE m_handle = SQL_NULL_HANDLE;
};

using EnvHandle = Handle<SQL_HANDLE_ENV>;
using DbcHandle = Handle<SQL_HANDLE_DBC>;
using StmtHandle = Handle<SQL_HANDLE_STMT>;

inline bool succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

inline const SQLWCHAR *wide(const QString &text)
{
    return reinterpret_cast<const SQLWCHAR *>(text.utf16());
}

// ---------------------------------------------------------------------------------------
// Diagnostics

struct DiagRecord
{
    QString state;
    int native = 0;
    QString message;
};

void collectDiagnostics(SQLSMALLINT type, SQLHANDLE handle, QList<DiagRecord> &out)
{
    if (handle == SQL_NULL_HANDLE)
        return;
    for (SQLSMALLINT i = 1;; ++i) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        QVarLengthArray<SQLWCHAR, 512> text(512);
        SQLSMALLINT length = 0;
        SQLRETURN rc = SQLGetDiagRecW(type, handle, i, state, &native, text.data(),
                                      SQLSMALLINT(text.size()), &length);
        if (rc == SQL_SUCCESS_WITH_INFO && length >= text.size()) {
            text.resize(length + 1);
            rc = SQLGetDiagRecW(type, handle, i, state, &native, text.data(),
                                SQLSMALLINT(text.size()), &length);
        }
        if (!succeeded(rc))
            break;
        DiagRecord record;
        record.state = QString::fromUtf16(reinterpret_cast<const char16_t *>(state), 5);
        record.native = native;
        record.message = QString::fromUtf16(reinterpret_cast<const char16_t *>(text.data()),
                                            qMin<qsizetype>(length, text.size() - 1)).trimmed();
        bool duplicate = false;
        for (const DiagRecord &seen : out)
            duplicate = duplicate || (seen.state == record.state && seen.message == record.message);
        if (!duplicate)
            out.append(record);
    }
}

// SQLSTATEs that mean the session is gone (ODBC class 08, server shutdown / admin kill).
bool isConnectionState(const QString &state)
{
    return state.startsWith(QLatin1String("08")) || state == QLatin1String("57P01")
           || state == QLatin1String("57P02") || state == QLatin1String("57P03")
           || state == QLatin1String("HYT01");
}

// The kind of a failed statement's cause, from the driver's first diagnostic. SQL Server
// reports a right refused with its own numbers under the general state 42000.
DbErrorKind statementKind(const DiagRecord &record, bool sqlServer)
{
    const QString &state = record.state;
    if (state == QLatin1String("42S02") || state == QLatin1String("42P01"))
        return DbErrorKind::MissingObject;
    if (state == QLatin1String("42501") || (sqlServer && (record.native == 229 || record.native == 230)))
        return DbErrorKind::Denied;
    if (state == QLatin1String("28000") || state == QLatin1String("28P01"))
        return DbErrorKind::LoginDenied;
    if (state == QLatin1String("3D000"))
        return DbErrorKind::NoDatabase;
    if (state == QLatin1String("HY001"))
        return DbErrorKind::ResultTooLarge;
    return DbErrorKind::Other;
}

// The kind of a failed login, from every diagnostic the driver gave. A server's own numbers
// stand beside the states: SQL Server's 4060 (no such database) and 18456 (login failed).
// psqlODBC reports whatever the server refused at login as 08001 with only the server's
// words, so for PostgreSQL those words are the one place the cause shows.
DbErrorKind loginKind(const QList<DiagRecord> &records)
{
    const auto any = [&](auto &&test) { return std::any_of(records.begin(), records.end(), test); };
    const auto says = [](const DiagRecord &r, const char *words) {
        return r.message.contains(QLatin1String(words), Qt::CaseInsensitive);
    };
    if (any([&](const DiagRecord &r) {
            return r.state == QLatin1String("3D000") || r.native == 4060
                   || (says(r, "FATAL:  database \"") && says(r, "\" does not exist"));
        }))
        return DbErrorKind::NoDatabase;
    if (any([&](const DiagRecord &r) {
            return r.state == QLatin1String("28000") || r.state == QLatin1String("28P01") || r.native == 18456
                   || says(r, "password authentication failed");
        }))
        return DbErrorKind::LoginDenied;
    if (any([](const DiagRecord &r) { return r.state == QLatin1String("IM002"); }))
        return DbErrorKind::NoDataSource;
    if (any([](const DiagRecord &r) { return r.state == QLatin1String("HYT00"); }))
        return DbErrorKind::ConnectTimeout;
    return DbErrorKind::CannotConnect;
}

// ---------------------------------------------------------------------------------------
// Connection-string handling

using ConnectionString::Part;
using ConnectionString::value;

// ODBC attribute value: braced when it holds anything the parser would split on.
QString odbcValue(const QString &value)
{
    static const QString special = QStringLiteral(";{}=[](),?*!@ ");
    bool needsBraces = false;
    for (QChar c : value)
        needsBraces = needsBraces || special.contains(c);
    if (!needsBraces)
        return value;
    QString escaped = value;
    escaped.replace(u'}', QStringLiteral("}}"));
    return u'{' + escaped + u'}';
}

QString setting(const char *name, const char *fallback)
{
    const QString value = qEnvironmentVariable(name).trimmed();
    return value.isEmpty() ? QString::fromLatin1(fallback) : value;
}

bool isSqlServerForm(const QList<Part> &pairs)
{
    const QString provider = value(pairs, {"Provider"});
    return provider.startsWith(QLatin1String("SQLOLEDB"), Qt::CaseInsensitive)
           || provider.startsWith(QLatin1String("SQLNCLI"), Qt::CaseInsensitive)
           || provider.startsWith(QLatin1String("MSOLEDBSQL"), Qt::CaseInsensitive);
}

// ---------------------------------------------------------------------------------------
// Result columns

enum class Fetch : quint8 { Integer, Float, Date, Time, Timestamp, Text, Binary };

struct Column
{
    ColumnInfo info;
    SQLSMALLINT sqlType = 0;
    SQLULEN size = 0;   // as described: characters of a text, bytes of a binary
    Fetch fetch = Fetch::Text;
};

Fetch fetchFor(TFieldType type)
{
    switch (type) {
    case ftSmallint: case ftInteger: case ftWord: case ftLargeint: case ftAutoInc: case ftBoolean:
        return Fetch::Integer;
    case ftFloat: case ftCurrency: case ftBCD: case ftFMTBcd:
        return Fetch::Float;
    case ftDate:
        return Fetch::Date;
    case ftTime:
        return Fetch::Time;
    case ftDateTime:
        return Fetch::Timestamp;
    case ftBytes: case ftVarBytes: case ftBlob: case ftGraphic:
        return Fetch::Binary;
    default:
        return Fetch::Text;
    }
}

// Wall-clock values: built as UTC so that no time-zone lookup runs per value (the sink keeps
// only the date and the time of day).
QDateTime wallClock(const QDate &date, const QTime &time)
{
    return QDateTime(date, time, Qt::UTC);
}

QDateTime toDateTime(const SQL_TIMESTAMP_STRUCT &ts)
{
    return wallClock(QDate(ts.year, ts.month, ts.day),
                     QTime(ts.hour, ts.minute, ts.second, int(ts.fraction / 1000000)));
}

QDateTime toDateTime(const SQL_DATE_STRUCT &date)
{
    return wallClock(QDate(date.year, date.month, date.day), QTime(0, 0));
}

// UTF-16 to UTF-8 as QString::toUtf8 converts it (an unpaired surrogate becomes '?'), into
// `out`, which has room for three bytes per unit. Returns the end of what it wrote.
char *toUtf8(const char16_t *in, qsizetype units, char *out)
{
    const char16_t *const end = in + units;
    while (in < end) {
        const char16_t c = *in++;
        if (c < 0x80) {
            *out++ = char(c);
        } else if (c < 0x800) {
            *out++ = char(0xc0 | (c >> 6));
            *out++ = char(0x80 | (c & 0x3f));
        } else if (!QChar::isSurrogate(c)) {
            *out++ = char(0xe0 | (c >> 12));
            *out++ = char(0x80 | ((c >> 6) & 0x3f));
            *out++ = char(0x80 | (c & 0x3f));
        } else if (QChar::isHighSurrogate(c) && in < end && QChar::isLowSurrogate(*in)) {
            const char32_t u = QChar::surrogateToUcs4(c, *in++);
            *out++ = char(0xf0 | (u >> 18));
            *out++ = char(0x80 | ((u >> 12) & 0x3f));
            *out++ = char(0x80 | ((u >> 6) & 0x3f));
            *out++ = char(0x80 | (u & 0x3f));
        } else {
            *out++ = '?';
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------

class OdbcBackend final : public DataBackend
{
public:
    explicit OdbcBackend(QString connectionString)
        : m_connectionString(std::move(connectionString))
    {
    }
    ~OdbcBackend() override { disconnect(); }
    Q_DISABLE_COPY_MOVE(OdbcBackend)

    void open() override;
    void close() override { disconnect(); }
    bool isOpen() const override { return m_dbc && !m_lost; }
    void query(const QString &sql, ResultSink &sink) override;
    std::unique_ptr<DataCursor> openQuery(const QString &sql) override;
    int execute(const QString &sql) override;
    void callProcedure(const QString &name, ResultSink &sink) override;
    int executeWithParams(const QString &sql, const std::vector<QVariant> &params) override;
    void setLockTimeout(int milliseconds) override { m_lockMs = milliseconds; }
    void setStatementTimeout(int seconds) override { m_statementSeconds = qMax(0, seconds); }
    void cancel() override;
    void clearCancel() override { m_cancelled = false; }
    int connectTimeout() const override;

private:
    friend class OdbcCursor;
    friend class Running;
    // The server behind the driver, for the forms of its session settings.
    enum class Server : quint8 { Other, SqlServer, PostgreSQL };
    // Brings the session's lock and statement limits to the ones asked for and gives the
    // statement the driver's own time limit.
    void applyLimits(SQLHANDLE stmt);
    friend class Rowset;
    void disconnect();
    SQLHANDLE connection();
    StmtHandle newStatement();
    [[noreturn]] void fail(const QString &what, SQLHANDLE stmt);
    void check(SQLRETURN rc, const QString &what, SQLHANDLE stmt)
    {
        if (!succeeded(rc) && rc != SQL_NO_DATA)
            fail(what, stmt);
    }
    // For calls made per column or cell: the message ("... %1", the column) is built only
    // when the call failed.
    void checkColumn(SQLRETURN rc, const char *what, SQLUSMALLINT col, SQLHANDLE stmt)
    {
        if (!succeeded(rc) && rc != SQL_NO_DATA)
            fail(QString::fromLatin1(what).arg(col), stmt);
    }
    QString scrub(QString text) const;
    std::vector<Column> describe(SQLHANDLE stmt, SQLSMALLINT count);
    void markKeys(std::vector<Column> &columns);
    bool fetchRows(SQLHANDLE stmt, const std::vector<Column> &columns, ResultSink &sink, int maxRows);
    bool getWide(SQLHANDLE stmt, SQLUSMALLINT col, QStringView &out, QString &pieces);
    bool getBinary(SQLHANDLE stmt, SQLUSMALLINT col, QByteArrayView &out, QByteArray &pieces);
    void addText(ResultSink &sink, const SQLWCHAR *text, qsizetype units);
    std::vector<Column> toFirstResult(SQLHANDLE stmt, SQLRETURN rc, const QString &sql);

    QString m_connectionString;
    EnvHandle m_env;
    DbcHandle m_dbc;
    bool m_lost = false;
    Server m_server = Server::Other;
    int m_lockMs = -1;                  // asked for: -1 the default (the statement's limit)
    int m_statementSeconds = 30;
    QString m_sessionLimits;            // the SET statement last run on this session
    // The statement handle a cancel may reach. A cancel in flight holds no lock while the
    // driver delivers it (its request may wait on a silent server); the handle is kept until
    // it is through (m_cancelling).
    void releaseRunning();
    std::mutex m_runningLock;
    std::condition_variable m_cancelDone;
    SQLHANDLE m_running = SQL_NULL_HANDLE;
    int m_cancelling = 0;
    std::atomic<bool> m_cancelled = false;   // until clearCancel(): later statements fail at once
    QString m_password;                          // kept only to scrub it out of messages
    QHash<QString, QStringList> m_primaryKeys;   // per base table, filled on first use
    // Reused by every cell read: pieces of texts and binaries, texts as UTF-8.
    std::vector<SQLWCHAR> m_textBuffer = std::vector<SQLWCHAR>(4096);
    std::vector<char> m_byteBuffer = std::vector<char>(8192);
    std::vector<char> m_utf8;
};

QString OdbcBackend::scrub(QString text) const
{
    if (m_password.size() >= 3)
        text.replace(m_password, QStringLiteral("***"));
    return text;
}

void OdbcBackend::fail(const QString &what, SQLHANDLE stmt)
{
    QList<DiagRecord> records;
    collectDiagnostics(SQL_HANDLE_STMT, stmt, records);
    collectDiagnostics(SQL_HANDLE_DBC, m_dbc.get(), records);
    collectDiagnostics(SQL_HANDLE_ENV, m_env.get(), records);

    bool lost = false;
    for (const DiagRecord &record : records)
        lost = lost || isConnectionState(record.state);
    if (!lost && m_dbc) {
        SQLUINTEGER dead = SQL_CD_FALSE;
        if (succeeded(SQLGetConnectAttr(m_dbc.get(), SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)))
            lost = dead == SQL_CD_TRUE;
    }
    if (lost && m_dbc)
        m_lost = true;

    QStringList lines;
    for (const DiagRecord &record : records)
        lines << QStringLiteral("%1 (SQLSTATE %2, native error %3)")
                     .arg(record.message, record.state).arg(record.native);
    if (lines.isEmpty())
        lines << QStringLiteral("the driver gave no diagnostic");
    // One cause: a cancel asked for, a time limit (PostgreSQL's lock and statement limits,
    // SQL Server's lock limit 1222), else the driver's first diagnostic.
    QString state = records.isEmpty() ? QString() : records.first().state;
    DbErrorKind kind = records.isEmpty() ? DbErrorKind::Other : statementKind(records.first(), m_server == Server::SqlServer);
    for (const DiagRecord &record : records) {
        if (record.state == QLatin1String("55P03") || record.native == 1222) {
            state = QStringLiteral("HYT00");
            kind = DbErrorKind::LockTimeout;
        } else if (record.state == QLatin1String("HYT00") || (record.state == QLatin1String("57014") && !m_cancelled)) {
            state = QStringLiteral("HYT00");
            kind = DbErrorKind::StatementTimeout;
        }
    }
    if (m_cancelled && !lost) {
        state = QStringLiteral("HY008");
        kind = DbErrorKind::Cancelled;
    }
    // A connection the driver found dead is lost whatever its diagnostic says: FreeTDS answers
    // the first statement after the server ended the session with only "HY000 Unknown error".
    if (lost && state != QLatin1String("HYT00")) {
        state = QStringLiteral("08S01");
        kind = DbErrorKind::ConnectionLost;
    }
    throw EDatabaseError(scrub(what + QStringLiteral(": ") + lines.join(u'\n')), kind, state);
}

void OdbcBackend::open()
{
    if (isOpen())
        return;
    disconnect();

    const QString target = Odbc::driverConnectionString(m_connectionString);
    m_password = value(ConnectionString::parse(m_connectionString), {"Password", "Pwd"});
    const QString where = QStringLiteral("Cannot connect to %1")
                              .arg(Odbc::redactedConnectionString(m_connectionString));

    if (!succeeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, m_env.out())))
        throw EDatabaseError(where + QStringLiteral(": the ODBC driver manager cannot allocate an environment"),
                             DbErrorKind::CannotConnect);
    SQLSetEnvAttr(m_env.get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!succeeded(SQLAllocHandle(SQL_HANDLE_DBC, m_env.get(), m_dbc.out())))
        fail(where, SQL_NULL_HANDLE);

    const int timeout = connectTimeout();
    SQLSetConnectAttr(m_dbc.get(), SQL_ATTR_LOGIN_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(timeout)), 0);

    SQLSMALLINT outLength = 0;
    const SQLRETURN rc = SQLDriverConnectW(m_dbc.get(), nullptr, const_cast<SQLWCHAR *>(wide(target)),
                                           SQLSMALLINT(target.size()), nullptr, 0, &outLength,
                                           SQL_DRIVER_NOPROMPT);
    if (!succeeded(rc)) {
        QList<DiagRecord> records;
        collectDiagnostics(SQL_HANDLE_DBC, m_dbc.get(), records);
        collectDiagnostics(SQL_HANDLE_ENV, m_env.get(), records);
        m_dbc.reset();
        m_env.reset();
        QStringList lines;
        for (const DiagRecord &record : records)
            lines << QStringLiteral("%1 (SQLSTATE %2)").arg(record.message, record.state);
        if (lines.isEmpty())
            lines << QStringLiteral("the driver gave no diagnostic");
        throw EDatabaseError(scrub(where + QStringLiteral(": ") + lines.join(u'\n')), loginKind(records),
                             records.isEmpty() ? QStringLiteral("08001") : records.first().state);
    }
    m_lost = false;
    m_sessionLimits.clear();
    SQLWCHAR name[128] = {};
    SQLSMALLINT nameBytes = 0;
    m_server = Server::Other;
    if (succeeded(SQLGetInfoW(m_dbc.get(), SQL_DBMS_NAME, name, sizeof name, &nameBytes))) {
        const QString dbms = QString::fromUtf16(reinterpret_cast<const char16_t *>(name),
                                                qMin<int>(nameBytes / int(sizeof(SQLWCHAR)), 127));
        if (dbms.contains(QLatin1String("SQL Server"), Qt::CaseInsensitive))
            m_server = Server::SqlServer;
        else if (dbms.contains(QLatin1String("PostgreSQL"), Qt::CaseInsensitive))
            m_server = Server::PostgreSQL;
    }
}

int OdbcBackend::connectTimeout() const
{
    bool ok = false;
    const int timeout = qEnvironmentVariableIntValue("SUITE_ODBC_LOGIN_TIMEOUT", &ok);
    return ok && timeout > 0 ? timeout : 5;
}

void OdbcBackend::disconnect()
{
    if (m_dbc) {
        SQLDisconnect(m_dbc.get());
        m_dbc.reset();
    }
    m_env.reset();
    m_lost = false;
    m_primaryKeys.clear();
}

SQLHANDLE OdbcBackend::connection()
{
    if (!m_dbc)
        throw EDatabaseError(QStringLiteral("The database connection is not open"), DbErrorKind::ConnectionLost,
                             QStringLiteral("08003"));
    if (m_lost)
        throw EDatabaseError(QStringLiteral("The database connection was lost; it must be opened again"),
                             DbErrorKind::ConnectionLost, QStringLiteral("08S01"));
    return m_dbc.get();
}

StmtHandle OdbcBackend::newStatement()
{
    StmtHandle stmt;
    if (!succeeded(SQLAllocHandle(SQL_HANDLE_STMT, connection(), stmt.out())))
        fail(QStringLiteral("Cannot create a statement"), SQL_NULL_HANDLE);
    applyLimits(stmt.get());
    return stmt;
}

// Marks a statement handle as the one running, for cancel(), while it executes or fetches.
// A cancel that came before fails the statement before it reaches the server.
class Running final
{
public:
    Running(OdbcBackend &backend, SQLHANDLE stmt) : m_backend(backend)
    {
        const std::lock_guard lock(backend.m_runningLock);
        if (backend.m_cancelled)
            throw EDatabaseError(QStringLiteral("Operation cancelled"), DbErrorKind::Cancelled, QStringLiteral("HY008"));
        backend.m_running = stmt;
    }
    ~Running() { m_backend.releaseRunning(); }
    Q_DISABLE_COPY_MOVE(Running)

private:
    OdbcBackend &m_backend;
};

void OdbcBackend::applyLimits(SQLHANDLE stmt)
{
    SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT,
                   reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(m_statementSeconds)), 0);
    // The driver's limit alone lets a reader wait for a writer's lock as long as the
    // statement may take; the servers' own settings bound the lock wait, and PostgreSQL's
    // statement limit also holds where the driver has none of its own.
    // (SQL Server waits for ever at -1 and not at all at 0; PostgreSQL has no limit at 0.)
    QString limits;
    if (m_server == Server::SqlServer)
        limits = QStringLiteral("SET LOCK_TIMEOUT %1")
                     .arg(m_lockMs >= 0 ? m_lockMs : m_statementSeconds > 0 ? m_statementSeconds * 1000 : -1);
    else if (m_server == Server::PostgreSQL)
        limits = QStringLiteral("SET lock_timeout = %1; SET statement_timeout = %2")
                     .arg(m_lockMs >= 0 ? qMax(1, m_lockMs) : m_statementSeconds * 1000)
                     .arg(m_statementSeconds * 1000);
    if (limits == m_sessionLimits)
        return;
    StmtHandle set;
    if (!succeeded(SQLAllocHandle(SQL_HANDLE_STMT, connection(), set.out())))
        fail(QStringLiteral("Cannot create a statement"), SQL_NULL_HANDLE);
    SQLSetStmtAttr(set.get(), SQL_ATTR_QUERY_TIMEOUT,
                   reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(m_statementSeconds)), 0);
    const Running running(*this, set.get());   // a cancel reaches the preamble too
    check(SQLExecDirectW(set.get(), const_cast<SQLWCHAR *>(wide(limits)), SQLINTEGER(limits.size())),
          QStringLiteral("Cannot set the statement's time limits"), set.get());
    m_sessionLimits = limits;
}

void OdbcBackend::cancel()
{
    std::unique_lock lock(m_runningLock);
    m_cancelled = true;
    if (m_running == SQL_NULL_HANDLE)
        return;
    const SQLHANDLE running = m_running;
    ++m_cancelling;
    lock.unlock();
    SQLCancel(running);
    lock.lock();
    --m_cancelling;
    m_cancelDone.notify_all();
}

void OdbcBackend::releaseRunning()
{
    std::unique_lock lock(m_runningLock);
    m_running = SQL_NULL_HANDLE;
    m_cancelDone.wait(lock, [this] { return m_cancelling == 0; });
}


std::vector<Column> OdbcBackend::describe(SQLHANDLE stmt, SQLSMALLINT count)
{
    std::vector<Column> columns(static_cast<size_t>(count));
    SQLWCHAR name[256];
    for (SQLUSMALLINT i = 1; i <= SQLUSMALLINT(count); ++i) {
        Column &column = columns[i - 1];
        SQLSMALLINT nameLength = 0, decimals = 0, nullable = 0;
        SQLULEN size = 0;
        checkColumn(SQLDescribeColW(stmt, i, name, 256, &nameLength, &column.sqlType, &size, &decimals,
                                    &nullable),
                    "Cannot describe result column %1", i, stmt);
        column.size = size;
        column.info.name = QString::fromUtf16(reinterpret_cast<const char16_t *>(name), qMin<int>(nameLength, 255));

        QString typeName;
        if (column.sqlType == SQL_DECIMAL || column.sqlType == SQL_NUMERIC) {
            SQLWCHAR buffer[64] = {};
            SQLSMALLINT length = 0;
            if (succeeded(SQLColAttributeW(stmt, i, SQL_DESC_TYPE_NAME, buffer, sizeof buffer, &length, nullptr)))
                typeName = QString::fromUtf16(reinterpret_cast<const char16_t *>(buffer),
                                              qMin<int>(length / int(sizeof(SQLWCHAR)), 63));
        }
        column.info.type = Odbc::fieldTypeFor(column.sqlType, typeName);
        column.fetch = fetchFor(column.info.type);
        switch (column.info.type) {
        case ftString: case ftWideString: case ftBytes: case ftVarBytes: case ftGuid:
            column.info.size = size > 0x7fffffff ? 0 : int(size);
            break;
        default:
            break;
        }

        SQLLEN autoIncrement = SQL_FALSE;
        if (succeeded(SQLColAttributeW(stmt, i, SQL_DESC_AUTO_UNIQUE_VALUE, nullptr, 0, nullptr, &autoIncrement)))
            column.info.autoIncrement = autoIncrement == SQL_TRUE;

        SQLWCHAR table[256] = {};
        SQLSMALLINT tableLength = 0;
        if (succeeded(SQLColAttributeW(stmt, i, SQL_DESC_BASE_TABLE_NAME, table, sizeof table, &tableLength, nullptr)))
            column.info.baseTable = QString::fromUtf16(reinterpret_cast<const char16_t *>(table),
                                                       qMin<int>(tableLength / int(sizeof(SQLWCHAR)), 255));
        if (!column.info.baseTable.isEmpty()) {
            SQLWCHAR base[256] = {};
            SQLSMALLINT baseLength = 0;
            if (succeeded(SQLColAttributeW(stmt, i, SQL_DESC_BASE_COLUMN_NAME, base, sizeof base, &baseLength, nullptr)))
                column.info.baseColumn = QString::fromUtf16(reinterpret_cast<const char16_t *>(base),
                                                            qMin<int>(baseLength / int(sizeof(SQLWCHAR)), 255));
        }
    }
    return columns;
}

// Key columns of the (single) base table, looked up once per table and connection.
void OdbcBackend::markKeys(std::vector<Column> &columns)
{
    QString table;
    for (const Column &column : columns) {
        if (column.info.baseTable.isEmpty())
            continue;
        if (table.isEmpty())
            table = column.info.baseTable;
        else if (table.compare(column.info.baseTable, Qt::CaseInsensitive) != 0)
            return;   // a join: not editable through one table's key
    }
    if (table.isEmpty())
        return;
    auto it = m_primaryKeys.find(table.toLower());
    if (it == m_primaryKeys.end()) {
        QStringList keys;
        StmtHandle stmt = newStatement();
        if (succeeded(SQLPrimaryKeysW(stmt.get(), nullptr, 0, nullptr, 0,
                                      const_cast<SQLWCHAR *>(wide(table)), SQLSMALLINT(table.size())))) {
            QString pieces;
            while (succeeded(SQLFetch(stmt.get()))) {
                QStringView name;
                if (getWide(stmt.get(), 4, name, pieces))
                    keys << name.toString();
            }
        }
        it = m_primaryKeys.insert(table.toLower(), keys);
    }
    for (Column &column : columns)
        column.info.keyColumn = it->contains(column.info.baseColumn.isEmpty() ? column.info.name
                                                                              : column.info.baseColumn,
                                             Qt::CaseInsensitive);
}

// Reads a text cell; false for NULL. `out` points into a buffer reused by the next read, or
// into `pieces` when the value came in several.
bool OdbcBackend::getWide(SQLHANDLE stmt, SQLUSMALLINT col, QStringView &out, QString &pieces)
{
    const SQLLEN bufferBytes = SQLLEN(m_textBuffer.size() * sizeof(SQLWCHAR));
    const auto *data = reinterpret_cast<const char16_t *>(m_textBuffer.data());
    bool several = false;
    for (;;) {
        SQLLEN indicator = 0;
        const SQLRETURN rc = SQLGetData(stmt, col, SQL_C_WCHAR, m_textBuffer.data(), bufferBytes, &indicator);
        if (rc == SQL_NO_DATA)
            break;
        checkColumn(rc, "Cannot read result column %1", col, stmt);
        if (indicator == SQL_NULL_DATA)
            return false;
        // Piece length: all of it when it fits, else the buffer less its terminator.
        const SQLLEN bytes = (indicator == SQL_NO_TOTAL || indicator >= bufferBytes)
                                 ? bufferBytes - SQLLEN(sizeof(SQLWCHAR)) : indicator;
        const QStringView piece(data, bytes / SQLLEN(sizeof(SQLWCHAR)));
        if (rc == SQL_SUCCESS && !several) {
            out = piece;
            return true;
        }
        if (!several)
            pieces.resize(0);
        several = true;
        pieces.append(piece);
        if (rc == SQL_SUCCESS)
            break;
    }
    out = several ? QStringView(pieces) : QStringView();
    return true;
}

bool OdbcBackend::getBinary(SQLHANDLE stmt, SQLUSMALLINT col, QByteArrayView &out, QByteArray &pieces)
{
    const SQLLEN bufferBytes = SQLLEN(m_byteBuffer.size());
    bool several = false;
    for (;;) {
        SQLLEN indicator = 0;
        const SQLRETURN rc = SQLGetData(stmt, col, SQL_C_BINARY, m_byteBuffer.data(), bufferBytes, &indicator);
        if (rc == SQL_NO_DATA)
            break;
        checkColumn(rc, "Cannot read result column %1", col, stmt);
        if (indicator == SQL_NULL_DATA)
            return false;
        const SQLLEN bytes = (indicator == SQL_NO_TOTAL || indicator > bufferBytes) ? bufferBytes : indicator;
        const QByteArrayView piece(m_byteBuffer.data(), bytes);
        if (rc == SQL_SUCCESS && !several) {
            out = piece;
            return true;
        }
        if (!several)
            pieces.resize(0);
        several = true;
        pieces.append(piece);
        if (rc == SQL_SUCCESS)
            break;
    }
    out = several ? QByteArrayView(pieces) : QByteArrayView();
    return true;
}

// Texts go on as UTF-8, the form the store keeps, without a string made for each; a long one
// through a buffer of its own, which is not kept.
void OdbcBackend::addText(ResultSink &sink, const SQLWCHAR *text, qsizetype units)
{
    if (units > 16384) {
        const QByteArray utf8 = QStringView(reinterpret_cast<const char16_t *>(text), units).toUtf8();
        sink.addUtf8(utf8.constData(), int(utf8.size()));
        return;
    }
    if (m_utf8.size() < size_t(units) * 3)
        m_utf8.resize(size_t(units) * 3);
    const char *end = toUtf8(reinterpret_cast<const char16_t *>(text), units, m_utf8.data());
    sink.addUtf8(m_utf8.data(), int(end - m_utf8.data()));
}

// Reads up to maxRows rows; true when the result has no more.
bool OdbcBackend::fetchRows(SQLHANDLE stmt, const std::vector<Column> &columns, ResultSink &sink, int maxRows)
{
    static constexpr const char *cannotRead = "Cannot read result column %1";
    QString longText;
    QByteArray longBytes;
    for (int n = 0; n < maxRows; ++n) {
        const SQLRETURN rc = SQLFetch(stmt);
        if (rc == SQL_NO_DATA)
            return true;
        check(rc, QStringLiteral("Cannot fetch a result row"), stmt);
        for (SQLUSMALLINT i = 1; i <= SQLUSMALLINT(columns.size()); ++i) {
            const Column &column = columns[i - 1];
            SQLLEN indicator = 0;
            switch (column.fetch) {
            case Fetch::Integer: {
                SQLBIGINT value = 0;
                checkColumn(SQLGetData(stmt, i, SQL_C_SBIGINT, &value, 0, &indicator), cannotRead, i, stmt);
                indicator == SQL_NULL_DATA ? sink.addNull() : sink.addInteger(value);
                break;
            }
            case Fetch::Float: {
                double value = 0;
                checkColumn(SQLGetData(stmt, i, SQL_C_DOUBLE, &value, 0, &indicator), cannotRead, i, stmt);
                indicator == SQL_NULL_DATA ? sink.addNull() : sink.addFloat(value);
                break;
            }
            case Fetch::Date: {
                SQL_DATE_STRUCT value {};
                checkColumn(SQLGetData(stmt, i, SQL_C_TYPE_DATE, &value, 0, &indicator), cannotRead, i, stmt);
                indicator == SQL_NULL_DATA ? sink.addNull() : sink.addDateTime(toDateTime(value));
                break;
            }
            case Fetch::Time: {
                SQL_TIMESTAMP_STRUCT value {};
                // As a timestamp so that fractions of a second survive; the date part is today.
                SQLRETURN r = SQLGetData(stmt, i, SQL_C_TYPE_TIMESTAMP, &value, 0, &indicator);
                if (!succeeded(r)) {
                    SQL_TIME_STRUCT time {};
                    checkColumn(SQLGetData(stmt, i, SQL_C_TYPE_TIME, &time, 0, &indicator), cannotRead, i, stmt);
                    value.hour = time.hour;
                    value.minute = time.minute;
                    value.second = time.second;
                    value.fraction = 0;
                }
                if (indicator == SQL_NULL_DATA)
                    sink.addNull();
                else
                    sink.addDateTime(wallClock(DateCodec::zeroDate(),
                                               QTime(value.hour, value.minute, value.second,
                                                     int(value.fraction / 1000000))));
                break;
            }
            case Fetch::Timestamp: {
                SQL_TIMESTAMP_STRUCT value {};
                checkColumn(SQLGetData(stmt, i, SQL_C_TYPE_TIMESTAMP, &value, 0, &indicator), cannotRead, i, stmt);
                indicator == SQL_NULL_DATA ? sink.addNull() : sink.addDateTime(toDateTime(value));
                break;
            }
            case Fetch::Text: {
                QStringView text;
                if (getWide(stmt, i, text, longText))
                    addText(sink, reinterpret_cast<const SQLWCHAR *>(text.utf16()), text.size());
                else
                    sink.addNull();
                break;
            }
            case Fetch::Binary: {
                QByteArrayView bytes;
                if (getBinary(stmt, i, bytes, longBytes))
                    sink.addBytes(bytes.data(), int(bytes.size()));
                else
                    sink.addNull();
                break;
            }
            }
        }
        sink.endRow();
    }
    return false;
}

// A result read a rowset at a time into arrays bound column by column, for results whose every
// column has a bounded size. A value longer than its buffer (a driver that described less than
// it sends) is not handed on: the rowset reports it, and the statement is read again row by row.
class Rowset final
{
public:
    enum class Step { More, End, Truncated };

    // Binds every column; null, with nothing bound, when one has no bounded size or the driver
    // refuses.
    static std::unique_ptr<Rowset> bind(SQLHANDLE stmt, const std::vector<Column> &columns);
    Rowset() = default;
    Q_DISABLE_COPY_MOVE(Rowset)

    // Hands on up to maxRows rows, adding them to `given`.
    Step read(OdbcBackend &backend, SQLHANDLE stmt, ResultSink &sink, int maxRows, int &given);

private:
    struct Bound
    {
        Fetch fetch = Fetch::Text;
        SQLLEN width = 0;             // bytes of one value
        std::vector<char> values;     // `rows` values of `width` bytes
        std::vector<SQLLEN> indicators;
    };

    static constexpr SQLULEN kMaxTextChars = 4000;   // longer declared texts are read in pieces
    static constexpr SQLLEN kTargetBytes = 1 << 20;  // of all buffers together
    static constexpr SQLULEN kMaxRows = 512;

    static SQLLEN widthFor(const Column &column);
    bool truncated(SQLHANDLE stmt) const;
    void handOn(OdbcBackend &backend, SQLULEN row, ResultSink &sink) const;

    std::vector<Bound> m_bound;
    std::vector<SQLUSMALLINT> m_status;
    SQLULEN m_fetched = 0;   // rows in the arrays
    SQLULEN m_next = 0;      // the next of them to hand on
    bool m_end = false;
};

// Bytes of one bound value; 0 for a column read only with SQLGetData: texts and binaries of no
// declared size or a large one, and times (read with a fallback conversion).
SQLLEN Rowset::widthFor(const Column &column)
{
    switch (column.fetch) {
    case Fetch::Integer:
        return sizeof(SQLBIGINT);
    case Fetch::Float:
        return sizeof(double);
    case Fetch::Date:
        return sizeof(SQL_DATE_STRUCT);
    case Fetch::Timestamp:
        return sizeof(SQL_TIMESTAMP_STRUCT);
    case Fetch::Time:
        return 0;
    case Fetch::Text:
        switch (column.sqlType) {
        case SQL_CHAR: case SQL_VARCHAR: case SQL_WCHAR: case SQL_WVARCHAR: case SQL_GUID:
            break;
        default:
            return 0;
        }
        if (column.size == 0 || column.size > kMaxTextChars)
            return 0;
        // A declared length may count characters, and a character may take two units.
        return SQLLEN((2 * column.size + 1) * sizeof(SQLWCHAR));
    case Fetch::Binary:
        if ((column.sqlType != SQL_BINARY && column.sqlType != SQL_VARBINARY) || column.size == 0
            || column.size > 2 * kMaxTextChars)
            return 0;
        return SQLLEN(column.size);
    }
    return 0;
}

std::unique_ptr<Rowset> Rowset::bind(SQLHANDLE stmt, const std::vector<Column> &columns)
{
    auto rowset = std::make_unique<Rowset>();
    SQLLEN rowBytes = 0;
    for (const Column &column : columns) {
        Bound bound;
        bound.fetch = column.fetch;
        bound.width = widthFor(column);
        if (bound.width == 0)
            return nullptr;
        rowBytes += bound.width + SQLLEN(sizeof(SQLLEN));
        rowset->m_bound.push_back(std::move(bound));
    }
    const SQLULEN rows = qBound<SQLULEN>(1, SQLULEN(kTargetBytes / qMax<SQLLEN>(rowBytes, 1)), kMaxRows);
    rowset->m_status.resize(rows);

    const auto unbind = [stmt] {
        SQLFreeStmt(stmt, SQL_UNBIND);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(SQLULEN(1)), 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
    };
    // Anything but plain success (a driver that changed the size) leaves the row path.
    bool ok = SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN), 0) == SQL_SUCCESS
              && SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rows), 0) == SQL_SUCCESS
              && SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, rowset->m_status.data(), 0) == SQL_SUCCESS
              && SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &rowset->m_fetched, 0) == SQL_SUCCESS;
    for (SQLUSMALLINT i = 1; ok && i <= SQLUSMALLINT(columns.size()); ++i) {
        Bound &bound = rowset->m_bound[i - 1];
        bound.values.resize(size_t(bound.width) * rows);
        bound.indicators.resize(rows);
        SQLSMALLINT type = SQL_C_WCHAR;
        switch (bound.fetch) {
        case Fetch::Integer: type = SQL_C_SBIGINT; break;
        case Fetch::Float: type = SQL_C_DOUBLE; break;
        case Fetch::Date: type = SQL_C_TYPE_DATE; break;
        case Fetch::Timestamp: type = SQL_C_TYPE_TIMESTAMP; break;
        case Fetch::Binary: type = SQL_C_BINARY; break;
        case Fetch::Text: case Fetch::Time: break;
        }
        ok = succeeded(SQLBindCol(stmt, i, type, bound.values.data(), bound.width, bound.indicators.data()));
    }
    if (!ok) {
        unbind();
        return nullptr;
    }
    return rowset;
}

// Whether the last fetch cut a value short: its indicator, or SQLSTATE 01004 among the
// diagnostics (a driver that marks the rows after it as failed).
bool Rowset::truncated(SQLHANDLE stmt) const
{
    for (const Bound &bound : m_bound) {
        if (bound.fetch != Fetch::Text && bound.fetch != Fetch::Binary)
            continue;
        const SQLLEN room = bound.fetch == Fetch::Text ? bound.width - SQLLEN(sizeof(SQLWCHAR)) : bound.width;
        for (SQLULEN r = 0; r < m_fetched && r < m_status.size(); ++r) {
            const SQLLEN indicator = bound.indicators[r];
            if ((m_status[r] == SQL_ROW_SUCCESS || m_status[r] == SQL_ROW_SUCCESS_WITH_INFO)
                && (indicator == SQL_NO_TOTAL || indicator > room))
                return true;
        }
    }
    for (SQLSMALLINT i = 1;; ++i) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        if (!succeeded(SQLGetDiagRecW(SQL_HANDLE_STMT, stmt, i, state, &native, nullptr, 0, &length)))
            return false;
        if (QStringView(reinterpret_cast<const char16_t *>(state), 5) == u"01004")
            return true;
    }
}

void Rowset::handOn(OdbcBackend &backend, SQLULEN row, ResultSink &sink) const
{
    for (const Bound &bound : m_bound) {
        const SQLLEN indicator = bound.indicators[row];
        if (indicator == SQL_NULL_DATA) {
            sink.addNull();
            continue;
        }
        const char *value = bound.values.data() + row * SQLULEN(bound.width);
        switch (bound.fetch) {
        case Fetch::Integer: {
            SQLBIGINT v;
            std::memcpy(&v, value, sizeof v);
            sink.addInteger(v);
            break;
        }
        case Fetch::Float: {
            double v;
            std::memcpy(&v, value, sizeof v);
            sink.addFloat(v);
            break;
        }
        case Fetch::Date: {
            SQL_DATE_STRUCT v;
            std::memcpy(&v, value, sizeof v);
            sink.addDateTime(toDateTime(v));
            break;
        }
        case Fetch::Timestamp: {
            SQL_TIMESTAMP_STRUCT v;
            std::memcpy(&v, value, sizeof v);
            sink.addDateTime(toDateTime(v));
            break;
        }
        case Fetch::Text:
            backend.addText(sink, reinterpret_cast<const SQLWCHAR *>(value), indicator / SQLLEN(sizeof(SQLWCHAR)));
            break;
        case Fetch::Binary:
            sink.addBytes(value, int(indicator));
            break;
        case Fetch::Time:
            break;   // never bound
        }
    }
    sink.endRow();
}

Rowset::Step Rowset::read(OdbcBackend &backend, SQLHANDLE stmt, ResultSink &sink, int maxRows, int &given)
{
    for (int n = 0; n < maxRows; ++n) {
        if (m_next == m_fetched) {
            if (m_end)
                return Step::End;
            m_next = m_fetched = 0;
            const SQLRETURN rc = SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0);
            if (rc == SQL_NO_DATA) {
                m_end = true;
                return Step::End;
            }
            if (rc != SQL_SUCCESS) {
                if (truncated(stmt))
                    return Step::Truncated;
                backend.check(rc, QStringLiteral("Cannot fetch a result row"), stmt);
                for (SQLULEN r = 0; r < m_fetched && r < m_status.size(); ++r)
                    if (m_status[r] == SQL_ROW_ERROR)
                        backend.fail(QStringLiteral("Cannot fetch a result row"), stmt);
            }
            if (m_fetched == 0 || m_fetched > m_status.size()) {
                m_end = true;
                return Step::End;
            }
        }
        handOn(backend, m_next++, sink);
        ++given;
    }
    return Step::More;
}

// Skips results without columns (row counts of a batch's earlier statements) up to the first
// result set that has columns, and describes it; what follows it is discarded with the
// statement.
std::vector<Column> OdbcBackend::toFirstResult(SQLHANDLE stmt, SQLRETURN rc, const QString &sql)
{
    const QString what = QStringLiteral("Query failed");
    check(rc, what, stmt);
    for (;;) {
        SQLSMALLINT count = 0;
        check(SQLNumResultCols(stmt, &count), what, stmt);
        if (count > 0) {
            std::vector<Column> columns = describe(stmt, count);
            markKeys(columns);
            return columns;
        }
        rc = SQLMoreResults(stmt);
        if (rc == SQL_NO_DATA)
            throw EDatabaseError(QStringLiteral("The statement returned no result set: %1")
                                     .arg(sql.left(200).simplified()));
        check(rc, what, stmt);
    }
}

// A statement run at once, its first result set read a slice at a time: a rowset at a time
// where every column is bounded, else row by row. Freeing the statement handle drops what is
// unread.
class OdbcCursor final : public DataCursor
{
public:
    OdbcCursor(OdbcBackend &backend, const QString &sql) : m_backend(backend), m_sql(sql)
    {
        execute();
        if (singleSelect(sql))
            m_rowset = Rowset::bind(m_stmt.get(), m_columns);
    }

    bool fetch(ResultSink &sink, int maxRows) override
    {
        if (!m_stmt)
            return true;
        if (!m_described) {
            std::vector<ColumnInfo> infos;
            infos.reserve(m_columns.size());
            for (const Column &column : m_columns)
                infos.push_back(column.info);
            sink.setColumns(std::move(infos));
            m_described = true;
        }
        const Running running(m_backend, m_stmt.get());
        bool end = false;
        if (m_rowset) {
            int given = 0;
            const Rowset::Step step = m_rowset->read(m_backend, m_stmt.get(), sink, maxRows, given);
            m_given += given;
            if (step == Rowset::Step::Truncated)
                end = !readAgainByRows() || m_backend.fetchRows(m_stmt.get(), m_columns, sink, maxRows - given);
            else
                end = step == Rowset::Step::End;
        } else {
            end = m_backend.fetchRows(m_stmt.get(), m_columns, sink, maxRows);
        }
        if (!end)
            return false;
        SQLCloseCursor(m_stmt.get());
        m_stmt.reset();
        m_rowset.reset();
        return true;
    }

private:
    // Rowsets only for one SELECT: a value cut short in a rowset is read by running the
    // statement again, which must change nothing (no batch, no procedure call).
    static bool singleSelect(const QString &sql)
    {
        QStringView text = QStringView(sql).trimmed();
        if (text.endsWith(u';'))
            text.chop(1);
        return text.startsWith(QLatin1String("select"), Qt::CaseInsensitive) && !text.contains(u';');
    }

    void execute()
    {
        m_stmt = m_backend.newStatement();
        const Running running(m_backend, m_stmt.get());
        const SQLRETURN rc = SQLExecDirectW(m_stmt.get(), const_cast<SQLWCHAR *>(wide(m_sql)), SQLINTEGER(m_sql.size()));
        m_columns = m_backend.toFirstResult(m_stmt.get(), rc, m_sql);
    }

    // A value came cut short in a rowset: the statement runs again without bound columns and
    // skips the rows already handed on. False when no row is left.
    bool readAgainByRows()
    {
        const std::vector<Column> columns = m_columns;
        m_backend.releaseRunning();   // cancel() must not reach the handle freed below
        m_stmt.reset();   // its bindings first, then the buffers they point into
        m_rowset.reset();
        execute();
        if (m_columns.size() != columns.size())
            throw EDatabaseError(QStringLiteral("The result changed while it was read again"));
        m_columns = columns;
        for (int n = 0; n < m_given; ++n) {
            const SQLRETURN rc = SQLFetch(m_stmt.get());
            if (rc == SQL_NO_DATA)
                return false;
            m_backend.check(rc, QStringLiteral("Cannot fetch a result row"), m_stmt.get());
        }
        return true;
    }

    OdbcBackend &m_backend;
    const QString m_sql;
    std::unique_ptr<Rowset> m_rowset;   // before the statement: freed after it
    StmtHandle m_stmt;
    std::vector<Column> m_columns;
    int m_given = 0;   // rows handed on from rowsets
    bool m_described = false;
};

void OdbcBackend::query(const QString &sql, ResultSink &sink)
{
    OdbcCursor cursor(*this, sql);
    while (!cursor.fetch(sink, std::numeric_limits<int>::max())) {
    }
}

std::unique_ptr<DataCursor> OdbcBackend::openQuery(const QString &sql)
{
    return std::make_unique<OdbcCursor>(*this, sql);
}

int OdbcBackend::execute(const QString &sql)
{
    StmtHandle stmt = newStatement();
    const QString what = QStringLiteral("Statement failed");
    const Running running(*this, stmt.get());
    SQLRETURN rc = SQLExecDirectW(stmt.get(), const_cast<SQLWCHAR *>(wide(sql)), SQLINTEGER(sql.size()));
    check(rc, what, stmt.get());
    // Every statement of a batch runs; its errors surface while the results are walked. A
    // first statement that touched no row answers SQL_NO_DATA, yet later ones may follow.
    qint64 affected = -1;
    for (;;) {
        SQLLEN rows = -1;
        if (succeeded(SQLRowCount(stmt.get(), &rows)) && rows >= 0)
            affected = (affected < 0 ? 0 : affected) + rows;
        SQLSMALLINT count = 0;
        if (rc != SQL_NO_DATA && succeeded(SQLNumResultCols(stmt.get(), &count)) && count > 0)
            SQLCloseCursor(stmt.get());
        rc = SQLMoreResults(stmt.get());
        if (rc == SQL_NO_DATA)
            break;
        check(rc, what, stmt.get());
    }
    return affected < 0 ? 0 : int(qMin<qint64>(affected, 0x7fffffff));
}

void OdbcBackend::callProcedure(const QString &name, ResultSink &sink)
{
    // The name goes into the call escape as it stands, so it must be an identifier.
    static const QString allowed = QStringLiteral("_.[]@#$");
    bool valid = !name.trimmed().isEmpty();
    for (QChar c : name)
        valid = valid && (c.isLetterOrNumber() || allowed.contains(c));
    if (!valid)
        throw EDatabaseError(QStringLiteral("Invalid stored procedure name: %1").arg(name));
    query(QStringLiteral("{call %1}").arg(name), sink);
}

int OdbcBackend::executeWithParams(const QString &sql, const std::vector<QVariant> &params)
{
    StmtHandle stmt = newStatement();
    const QString what = QStringLiteral("Statement failed");
    check(SQLPrepareW(stmt.get(), const_cast<SQLWCHAR *>(wide(sql)), SQLINTEGER(sql.size())), what, stmt.get());

    // Buffers stay in place until SQLExecute.
    struct Buffer
    {
        SQLBIGINT integer = 0;
        double real = 0;
        SQL_TIMESTAMP_STRUCT timestamp {};
        QString text;
        QByteArray bytes;
        SQLLEN indicator = 0;
    };
    std::vector<Buffer> buffers(params.size());
    for (size_t i = 0; i < params.size(); ++i) {
        const QVariant &value = params[i];
        Buffer &b = buffers[i];
        const auto n = SQLUSMALLINT(i + 1);
        SQLRETURN rc;
        const int typeId = value.metaType().id();
        if (value.isNull()) {
            b.indicator = SQL_NULL_DATA;
            rc = SQLBindParameter(stmt.get(), n, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 1, 0,
                                  nullptr, 0, &b.indicator);
        } else if (typeId == QMetaType::Bool || typeId == QMetaType::Int || typeId == QMetaType::UInt
                   || typeId == QMetaType::LongLong || typeId == QMetaType::Short
                   || typeId == QMetaType::UShort || typeId == QMetaType::Long) {
            b.integer = value.toLongLong();
            rc = SQLBindParameter(stmt.get(), n, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0,
                                  &b.integer, 0, &b.indicator);
        } else if (typeId == QMetaType::Double || typeId == QMetaType::Float) {
            b.real = value.toDouble();
            rc = SQLBindParameter(stmt.get(), n, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0,
                                  &b.real, 0, &b.indicator);
        } else if (typeId == QMetaType::QDateTime || typeId == QMetaType::QDate) {
            const QDateTime dt = typeId == QMetaType::QDate ? QDateTime(value.toDate(), QTime(0, 0)) : value.toDateTime();
            b.timestamp.year = SQLSMALLINT(dt.date().year());
            b.timestamp.month = SQLUSMALLINT(dt.date().month());
            b.timestamp.day = SQLUSMALLINT(dt.date().day());
            b.timestamp.hour = SQLUSMALLINT(dt.time().hour());
            b.timestamp.minute = SQLUSMALLINT(dt.time().minute());
            b.timestamp.second = SQLUSMALLINT(dt.time().second());
            b.timestamp.fraction = SQLUINTEGER(dt.time().msec()) * 1000000u;
            rc = SQLBindParameter(stmt.get(), n, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP,
                                  SQL_TYPE_TIMESTAMP, 23, 3, &b.timestamp, 0, &b.indicator);
        } else if (typeId == QMetaType::QByteArray) {
            b.bytes = value.toByteArray();
            b.indicator = SQLLEN(b.bytes.size());
            rc = SQLBindParameter(stmt.get(), n, SQL_PARAM_INPUT, SQL_C_BINARY,
                                  b.bytes.size() > 8000 ? SQL_LONGVARBINARY : SQL_VARBINARY,
                                  SQLULEN(qMax<qsizetype>(b.bytes.size(), 1)), 0, b.bytes.data(),
                                  SQLLEN(b.bytes.size()), &b.indicator);
        } else {
            b.text = value.toString();
            b.indicator = SQLLEN(b.text.size() * qsizetype(sizeof(SQLWCHAR)));
            rc = SQLBindParameter(stmt.get(), n, SQL_PARAM_INPUT, SQL_C_WCHAR,
                                  b.text.size() > 4000 ? SQL_WLONGVARCHAR : SQL_WVARCHAR,
                                  SQLULEN(qMax<qsizetype>(b.text.size(), 1)), 0,
                                  reinterpret_cast<SQLWCHAR *>(b.text.data()), b.indicator, &b.indicator);
        }
        check(rc, QStringLiteral("Cannot bind parameter %1").arg(n), stmt.get());
    }
    const Running running(*this, stmt.get());
    check(SQLExecute(stmt.get()), what, stmt.get());
    SQLLEN rows = 0;
    SQLRowCount(stmt.get(), &rows);
    return rows < 0 ? 0 : int(rows);
}

} // namespace

// ---------------------------------------------------------------------------------------

std::unique_ptr<DataBackend> createOdbcBackend(const QString &connectionString)
{
    Odbc::driverConnectionString(connectionString);   // raises early on an unusable string
    return std::make_unique<OdbcBackend>(connectionString);
}

namespace Odbc {

QString driverConnectionString(const QString &connectionString)
{
    const QList<Part> pairs = ConnectionString::parse(connectionString);   // raises when malformed
    if (!isSqlServerForm(pairs))
        return connectionString;

    QString server = value(pairs, {"Data Source", "Server", "Address", "Addr"}).trimmed();
    if (server.isEmpty())
        throw EDatabaseError(QStringLiteral("The connection string names no Data Source (server)"));
    QString port;
    const qsizetype comma = server.indexOf(u',');
    if (comma >= 0) {
        port = server.mid(comma + 1).trimmed();
        server = server.left(comma).trimmed();
    }
    // "(local)" and "." are the Windows names of this machine.
    if (server == QLatin1String("(local)") || server == QLatin1String("."))
        server = QStringLiteral("127.0.0.1");
    else if (server.startsWith(QLatin1String("(local)\\")) || server.startsWith(QLatin1String(".\\")))
        server = QStringLiteral("127.0.0.1") + server.mid(server.indexOf(u'\\'));

    QStringList parts;
    parts << QStringLiteral("Driver={%1}").arg(setting("SUITE_ODBC_DRIVER", "FreeTDS"));
    parts << QStringLiteral("Server=") + odbcValue(server);
    if (!port.isEmpty())
        parts << QStringLiteral("Port=") + odbcValue(port);
    const QString database = value(pairs, {"Initial Catalog", "Database"});
    if (!database.isEmpty())
        parts << QStringLiteral("Database=") + odbcValue(database);
    const QString user = value(pairs, {"User ID", "UID", "User"});
    if (!user.isEmpty())
        parts << QStringLiteral("UID=") + odbcValue(user);
    const QString password = value(pairs, {"Password", "Pwd"});
    if (!password.isEmpty() || !user.isEmpty()) {
        QString escaped = password;
        escaped.replace(u'}', QStringLiteral("}}"));
        parts << QStringLiteral("PWD={") + escaped + u'}';
    }
    parts << QStringLiteral("TDS_Version=") + setting("SUITE_TDS_VERSION", "7.4");
    parts << QStringLiteral("ClientCharset=") + setting("SUITE_ODBC_CHARSET", "UTF-8");
    return parts.join(u';');
}

QString redactedConnectionString(const QString &connectionString)
{
    return ConnectionString::redacted(connectionString);
}

TFieldType fieldTypeFor(int sqlType, const QString &typeName)
{
    // One table for every driver: the SQL type decides, money is told by its type name.
    struct Entry
    {
        int sqlType;
        TFieldType type;
    };
    static constexpr Entry table[] = {
        {SQL_WCHAR, ftWideString},       {SQL_WVARCHAR, ftWideString},
        {SQL_CHAR, ftString},            {SQL_VARCHAR, ftString},
        {SQL_WLONGVARCHAR, ftWideMemo},  {SQL_LONGVARCHAR, ftMemo},
        {SQL_SMALLINT, ftSmallint},      {SQL_TINYINT, ftSmallint},
        {SQL_INTEGER, ftInteger},        {SQL_BIGINT, ftLargeint},
        {SQL_DECIMAL, ftBCD},            {SQL_NUMERIC, ftBCD},
        {SQL_FLOAT, ftFloat},            {SQL_DOUBLE, ftFloat},
        {SQL_REAL, ftFloat},             {SQL_TYPE_DATE, ftDate},
        {SQL_DATE, ftDate},              {SQL_TYPE_TIME, ftTime},
        {SQL_TIME, ftTime},              {SQL_TYPE_TIMESTAMP, ftDateTime},
        {SQL_TIMESTAMP, ftDateTime},     {SQL_BIT, ftBoolean},
        {SQL_BINARY, ftBytes},           {SQL_VARBINARY, ftBlob},
        {SQL_LONGVARBINARY, ftBlob},     {SQL_GUID, ftGuid},
        {-154 /* SQL_SS_TIME2 */, ftTime},
        {-155 /* SQL_SS_TIMESTAMPOFFSET */, ftDateTime},
    };
    for (const Entry &entry : table) {
        if (entry.sqlType != sqlType)
            continue;
        if (entry.type == ftBCD && typeName.trimmed().contains(QLatin1String("money"), Qt::CaseInsensitive))
            return ftCurrency;
        return entry.type;
    }
    return ftWideString;   // anything else (xml, sql_variant, intervals) is read as text
}

} // namespace Odbc
