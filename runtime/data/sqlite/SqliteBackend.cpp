/*
 * Runs T-SQL style text against one SQLite file and pushes the rows it yields into a ResultSink.
 * query, execute, callProcedure and executeWithParams go through limited(), which sets the
 * deadline, and then current(), which checks that the path still names the open file, before
 * anything is prepared. Text is rewritten by Tsql::toSqlite; a batch recognised by parseProcBatch
 * runs a body stored in suite_procedures instead. While a statement runs, SQLite calls progress()
 * and busy(), which share m_cancelled, m_deadline and m_limitReached with limited(), so that it
 * can tell a timeout from a cancel. open() has to come first, since db() raises on a closed
 * connection.
 */
#include "runtime/data/sqlite/SqliteBackend.h"

#include "runtime/data/sqlite/SqliteLocks.h"
#include "runtime/data/sqlite/TsqlBatch.h"

#include <QDateTime>
#include <QFileInfo>

#include <algorithm>
#include <QSet>

#include <sqlite3.h>

#include <cstring>
#include <limits>
#include <map>

namespace {

// Ties sqlite3_finalize to scope, so that an exception between prepare and the last step does not
// leave a statement behind with the locks it holds.
struct StmtDeleter
{
    void operator()(sqlite3_stmt *s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

// Collapses white space and cuts the text for use in error messages: 200 characters come out as
// 163, the first 160 and three dots.
QString snippet(const QString &sql)
{
    QString s = sql.simplified();
    if (s.size() > 160)
        s = s.left(160) + QStringLiteral("...");
    return s;
}

// The kind and SQLSTATE of an SQLite failure. A missing table has no code of its own (it is
// SQLITE_ERROR): SQLite's message tells it.
struct Cause
{
    DbErrorKind kind = DbErrorKind::Other;
    // Empty when no SQLSTATE is given, as for denied access and for codes causeOf does not list.
    const char *state = "";
};

// Works on the primary code, the low byte of an extended one: SQLITE_BUSY_SNAPSHOT is 517, and 517
// & 0xff is 5, SQLITE_BUSY.
Cause causeOf(int code, const char *message)
{
    switch (code & 0xff) {
    case SQLITE_BUSY: case SQLITE_LOCKED: return {DbErrorKind::LockTimeout, "HYT00"};
    case SQLITE_INTERRUPT: return {DbErrorKind::Cancelled, "HY008"};
    case SQLITE_CANTOPEN: return {DbErrorKind::CannotOpenFile, "08001"};
    case SQLITE_CORRUPT: case SQLITE_NOTADB: return {DbErrorKind::Corrupt, "HY000"};
    case SQLITE_PERM: case SQLITE_AUTH: case SQLITE_READONLY: return {DbErrorKind::Denied, ""};
    case SQLITE_ERROR:
        // Compares the 13 characters of the prefix only, because the table's name follows in the
        // message.
        if (std::strncmp(message, "no such table", 13) == 0)
            return {DbErrorKind::MissingObject, "42S02"};
        return {};
    default: return {};
    }
}

// Takes text and code from the connection's last failure, so it must be called before another
// SQLite call on that connection replaces them. A null db means that SQLite could not even
// allocate the handle.
[[noreturn]] void raise(sqlite3 *db, const QString &what)
{
    if (!db)
        throw EDatabaseError(QStringLiteral("out of memory (while %1)").arg(what));
    const char *message = sqlite3_errmsg(db);
    const Cause cause = causeOf(sqlite3_extended_errcode(db), message);
    throw EDatabaseError(QStringLiteral("%1 (while %2)").arg(QString::fromUtf8(message), what), cause.kind,
                         QString::fromLatin1(cause.state));
}

// Declared SQL type -> field type. The first word(s) of the declaration decide.
struct TypeRow
{
    const char *name;
    TFieldType type;
};
// Names are in upper case and matched whole, because sqliteFieldType upper-cases the declaration
// first. VARCHAR2 therefore does not match VARCHAR and ends as ftWideString.
const TypeRow kTypeTable[] = {
    {"INT", ftInteger},          {"INTEGER", ftInteger},        {"MEDIUMINT", ftInteger},
    {"SMALLINT", ftSmallint},    {"TINYINT", ftSmallint},       {"BIGINT", ftLargeint},
    {"BIT", ftBoolean},          {"BOOLEAN", ftBoolean},        {"BOOL", ftBoolean},
    {"FLOAT", ftFloat},          {"REAL", ftFloat},             {"DOUBLE", ftFloat},
    {"MONEY", ftCurrency},       {"SMALLMONEY", ftCurrency},
    {"DECIMAL", ftBCD},          {"NUMERIC", ftBCD},
    {"CHAR", ftString},          {"VARCHAR", ftString},         {"CHARACTER", ftString},
    {"NCHAR", ftWideString},     {"NVARCHAR", ftWideString},
    {"TEXT", ftMemo},            {"NTEXT", ftWideMemo},         {"CLOB", ftMemo},
    {"BLOB", ftBlob},            {"IMAGE", ftBlob},             {"VARBINARY", ftBlob},
    {"BINARY", ftBytes},         {"UNIQUEIDENTIFIER", ftGuid},
    {"DATE", ftDate},            {"TIME", ftTime},
    {"DATETIME", ftDateTime},    {"SMALLDATETIME", ftDateTime}, {"DATETIME2", ftDateTime},
    {"TIMESTAMP", ftDateTime},
};

// One clock for the whole process, shared by all connections. While it is empty, getdate() uses
// the system time.
std::function<QDateTime()> &getdateClock()
{
    static std::function<QDateTime()> clock;
    return clock;
}

// Implements getdate() in SQL. The clock is read at each call, and SQLITE_TRANSIENT makes SQLite
// copy the text, since the local buffer is gone on return.
void getdateFunction(sqlite3_context *ctx, int, sqlite3_value **)
{
    const QDateTime clockNow = getdateClock() ? getdateClock()() : QDateTime::currentDateTime();
    const QByteArray now = SqliteBackend::dateTimeText(clockNow).toUtf8();
    sqlite3_result_text(ctx, now.constData(), static_cast<int>(now.size()), SQLITE_TRANSIENT);
}

// Binds one value by its variant type; index counts from 1, as SQLite does. Invalid and null
// variants both become NULL, and types without a case of their own are bound as text.
void bindValue(sqlite3 *db, sqlite3_stmt *stmt, int index, const QVariant &v, const QString &what)
{
    int rc;
    if (!v.isValid() || v.isNull()) {
        rc = sqlite3_bind_null(stmt, index);
    } else {
        switch (v.metaType().id()) {
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Char:
        case QMetaType::SChar:
        case QMetaType::UChar:
            rc = sqlite3_bind_int64(stmt, index, v.toLongLong());
            break;
        case QMetaType::ULongLong:
            // SQLite integers are signed 64-bit, so the bits are kept and values from 2^63 up are
            // stored as negative: 2^64-1 becomes -1.
            rc = sqlite3_bind_int64(stmt, index, static_cast<sqlite3_int64>(v.toULongLong()));
            break;
        case QMetaType::Double:
        case QMetaType::Float:
            rc = sqlite3_bind_double(stmt, index, v.toDouble());
            break;
        case QMetaType::QByteArray: {
            const QByteArray b = v.toByteArray();
            rc = sqlite3_bind_blob64(stmt, index, b.constData(), static_cast<sqlite3_uint64>(b.size()), SQLITE_TRANSIENT);
            break;
        }
        default: {
            QString text;
            const int id = v.metaType().id();
            if (id == QMetaType::QDateTime) {
                // The same text form as getdate() returns, so a bound time and getdate() can be
                // compared as text in SQL.
                text = SqliteBackend::dateTimeText(v.toDateTime());
            } else if (id == QMetaType::QDate) {
                text = v.toDate().toString(QStringLiteral("yyyy-MM-dd"));
            } else if (id == QMetaType::QTime) {
                const QTime t = v.toTime();
                // Milliseconds are written only when they are not zero, as in dateTimeText.
                text = t.toString(t.msec() ? QStringLiteral("HH:mm:ss.zzz") : QStringLiteral("HH:mm:ss"));
            } else {
                text = v.toString();
            }
            const QByteArray u = text.toUtf8();
            // The length is passed explicitly, so the text does not end at an embedded zero
            // character. SQLite copies it because u dies at the end of this block.
            rc = sqlite3_bind_text64(stmt, index, u.constData(), static_cast<sqlite3_uint64>(u.size()),
                                     SQLITE_TRANSIENT, SQLITE_UTF8);
            break;
        }
        }
    }
    if (rc != SQLITE_OK)
        raise(db, what);
}

// Pushes one row's values.
void deliverRow(sqlite3_stmt *stmt, int columns, ResultSink &sink)
{
    for (int c = 0; c < columns; ++c) {
        // The storage class of this value decides, not the column's declared type: SQLite may hold
        // text in an INT column, and such a value goes out through addUtf8.
        switch (sqlite3_column_type(stmt, c)) {
        case SQLITE_NULL:
            sink.addNull();
            break;
        case SQLITE_INTEGER:
            sink.addInteger(sqlite3_column_int64(stmt, c));
            break;
        case SQLITE_FLOAT:
            sink.addFloat(sqlite3_column_double(stmt, c));
            break;
        case SQLITE_TEXT: {
            // The text is fetched before its byte count: sqlite3_column_text may convert the value
            // to UTF-8, and the count must be that of the converted text.
            const char *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, c));
            sink.addUtf8(text, sqlite3_column_bytes(stmt, c));
            break;
        }
        default: {
            // SQLite returns a null pointer for a blob of zero length, so the sink can get null
            // with length 0 here; a NULL value has gone to addNull instead.
            const void *blob = sqlite3_column_blob(stmt, c);
            sink.addBytes(static_cast<const char *>(blob), sqlite3_column_bytes(stmt, c));
            break;
        }
        }
    }
    sink.endRow();
}

} // namespace

// Splits a declaration into a type word and a length: "decimal(18, 4)" gives ftBCD with size 18,
// "nvarchar(max)" gives ftWideString with size 0. An empty declaration gives ftUnknown. size may
// be null.
TFieldType sqliteFieldType(const QString &declaredType, int *size)
{
    QString decl = declaredType.trimmed().toUpper();
    int length = 0;
    const int paren = decl.indexOf(QLatin1Char('('));
    if (paren >= 0) {
        const int close = decl.indexOf(QLatin1Char(')'), paren);
        // Without a closing parenthesis the rest of the text is taken, so "CHAR(10" still gives
        // 10.
        const QString inner = decl.mid(paren + 1, close < 0 ? -1 : close - paren - 1);
        length = inner.section(QLatin1Char(','), 0, 0).trimmed().toInt();   // MAX -> 0
        decl = decl.left(paren).trimmed();
    }
    // Written before the early return below, so the caller gets 0 even for an empty declaration.
    if (size)
        *size = length;
    if (decl.isEmpty())
        return ftUnknown;
    // "DOUBLE PRECISION", "INT IDENTITY", "VARCHAR2"...: the first word decides.
    const QString first = decl.section(QLatin1Char(' '), 0, 0);
    for (const TypeRow &row : kTypeTable)
        if (first == QLatin1String(row.name))
            return row.type;
    // A type word missing from the table is treated as text rather than as unknown.
    return ftWideString;
}

// With statements still unfinalized, sqlite3_close_v2 succeeds and SQLite releases the connection
// when the last of them ends; plain sqlite3_close would refuse.
void SqliteBackend::Deleter::operator()(sqlite3 *db) const
{
    sqlite3_close_v2(db);
}

// Only stores the path; the file is not touched before open().
SqliteBackend::SqliteBackend(QString file) : m_file(std::move(file)) {}

// Takes effect at once for connections already open, because the clock is shared. An empty
// function brings the system time back.
void SqliteBackend::setClock(std::function<QDateTime()> clock)
{
    getdateClock() = std::move(clock);
}

// Milliseconds appear only when they are not zero: "2024-03-05 14:07:09" or "2024-03-05
// 14:07:09.250". getdate() and bindValue both rely on this one form.
QString SqliteBackend::dateTimeText(const QDateTime &value)
{
    return value.toString(value.time().msec() ? QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")
                                              : QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

SqliteBackend::~SqliteBackend() = default;

// The guard for all access to the handle: a closed connection raises here instead of passing null
// to SQLite.
sqlite3 *SqliteBackend::db() const
{
    if (!m_db)
        throw EDatabaseError(QStringLiteral("Connection is closed (SQLite database %1)").arg(m_file));
    return m_db.get();
}

// Calling it on an open connection does nothing. m_db is set only once openFile() has succeeded,
// so a failed open leaves the backend closed.
void SqliteBackend::open()
{
    if (m_db)
        return;
    m_db = openFile();
    installHandlers(m_db.get());
}

// SQLite keeps the plain this pointer, so the backend must stay at its address while the
// connection is in use. Handlers belong to one connection and have to be installed again on a
// reopened one.
void SqliteBackend::installHandlers(sqlite3 *db)
{
    // progress() is called about every 1000 virtual machine instructions, which lets a long
    // computation be stopped even when it waits for no lock.
    sqlite3_progress_handler(db, 1000, &SqliteBackend::progress, this);
    sqlite3_busy_handler(db, &SqliteBackend::busy, this);
}

// A nonzero result makes SQLite end the statement with SQLITE_INTERRUPT, which causeOf reports as
// Cancelled. m_limitReached records that the deadline was the cause. The cancel is tested first,
// so it is not taken for a timeout.
int SqliteBackend::progress(void *self)
{
    auto *backend = static_cast<SqliteBackend *>(self);
    if (backend->m_cancelled)
        return 1;
    if (std::chrono::steady_clock::now() < backend->m_deadline)
        return 0;
    backend->m_limitReached = true;
    return 1;
}

// Called while another connection holds the lock; returning 0 gives up and the statement fails
// with SQLITE_BUSY, 1 tries again. Two limits apply, the lock wait and the statement's deadline,
// and the earlier one ends the wait.
int SqliteBackend::busy(void *self, int count)
{
    auto *backend = static_cast<SqliteBackend *>(self);
    const auto now = std::chrono::steady_clock::now();
    // count is the number of earlier calls for the same lock, so 0 marks the start of a new wait.
    if (count == 0)
        backend->m_lockWaitStart = now;
    if (backend->m_cancelled)
        return 0;
    const auto lockDeadline = backend->m_lockWaitStart + std::chrono::milliseconds(backend->m_lockWaitMs);
    // Tested before the lock limit, so that when both have passed the error is reported as the
    // statement's timeout.
    if (now >= backend->m_deadline) {
        backend->m_limitReached = true;
        return 0;
    }
    if (now >= lockDeadline)
        return 0;
    // Short sleeps, so that a cancel or the limit ends the wait soon.
    const auto left = std::min(lockDeadline, backend->m_deadline) - now;
    // With 800 ms left it sleeps 10 ms. With 0.4 ms left the cast gives 0, and the lower bound of
    // 1 keeps the loop from spinning.
    sqlite3_sleep(int(std::clamp<qint64>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count(), 1, 10)));
    return 1;
}

// Runs one statement under the time limit and gives its errors the right kind. The callbacks can
// only make SQLite fail with a general code, so the flags they leave are examined here after the
// failure.
template <typename F>
auto SqliteBackend::limited(F &&statement)
{
    // Cleared for each statement, or an earlier timeout would relabel an unrelated error of this
    // one.
    m_limitReached = false;
    // Zero or fewer seconds means no limit: the largest time point is never reached by the
    // comparisons in progress() and busy().
    m_deadline = m_statementSeconds > 0 ? std::chrono::steady_clock::now() + std::chrono::seconds(m_statementSeconds)
                                        : std::chrono::steady_clock::time_point::max();
    // A cancel that is already set ends the call before the database is touched.
    if (m_cancelled)
        throw EDatabaseError(QStringLiteral("Operation cancelled"), DbErrorKind::Cancelled, QStringLiteral("HY008"));
    try {
        return statement();
    } catch (const EDatabaseError &error) {
        // Tested before the cancel. A passed deadline arrives as Cancelled from progress() or as
        // LockTimeout from busy(), and both become StatementTimeout here.
        if (m_limitReached)
            throw EDatabaseError(QStringLiteral("%1 (the statement's time limit of %2 s ran out)")
                                     .arg(error.message()).arg(m_statementSeconds),
                                 DbErrorKind::StatementTimeout, QStringLiteral("HYT00"));
        // A cancel during a lock wait surfaces as LockTimeout, since busy() can only give up; the
        // kind is corrected and the message kept.
        if (m_cancelled && error.kind() != DbErrorKind::Cancelled)
            throw EDatabaseError(error.message(), DbErrorKind::Cancelled, QStringLiteral("HY008"));
        throw;
    }
}

// Builds a fully configured handle without touching m_db, so current() keeps its old connection if
// this raises. Functions and the foreign_keys setting belong to a connection, not to the file, and
// so are set up on each new handle.
std::unique_ptr<sqlite3, SqliteBackend::Deleter> SqliteBackend::openFile() const
{
    if (m_file.isEmpty())
        throw EDatabaseError(QStringLiteral("No Data Source in the SQLite connection string"));
    if (!QFileInfo::exists(m_file))
        throw EDatabaseError(QStringLiteral("Cannot open SQLite database %1: the file does not exist").arg(m_file),
                             DbErrorKind::CannotOpenFile);
    sqlite3 *raw = nullptr;
    // SQLITE_OPEN_CREATE is left out, so a file that vanishes after the check above is not created
    // anew as an empty database.
    const int rc = sqlite3_open_v2(m_file.toUtf8().constData(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    std::unique_ptr<sqlite3, Deleter> handle(raw);   // owned before the code is checked
    if (rc != SQLITE_OK)
        raise(handle.get(), QStringLiteral("opening %1").arg(m_file));
    sqlite3_extended_result_codes(raw, 1);
    if (sqlite3_create_function_v2(raw, "getdate", 0, SQLITE_UTF8, nullptr, getdateFunction, nullptr, nullptr, nullptr)
        != SQLITE_OK)
        raise(raw, QStringLiteral("registering getdate()"));
    // Reads the schema: a file that is no database fails here rather than at the first query.
    if (sqlite3_exec(raw, "PRAGMA foreign_keys = ON; SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr)
        != SQLITE_OK)
        raise(raw, QStringLiteral("opening %1").arg(m_file));
    return handle;
}

// Before each statement: the path must still name the open file (one stat). A file replaced
// under the connection (a restore, `mv new.db suite.db`) is opened afresh; a deleted or moved
// one raises, so that a gone file's rows are never shown as current.
sqlite3 *SqliteBackend::current()
{
    sqlite3 *h = db();
    int moved = 0;
    // If the file system layer cannot answer the question, the file counts as not moved.
    if (sqlite3_file_control(h, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK || !moved)
        return h;
    if (!QFileInfo::exists(m_file))
        throw EDatabaseError(QStringLiteral("The SQLite database %1 was deleted or moved away while it was open").arg(m_file),
                             DbErrorKind::FileMoved);
    // Autocommit is off inside a transaction. Its earlier changes went to the old file, so going
    // on in the new one would split it.
    if (!sqlite3_get_autocommit(h))
        throw EDatabaseError(QStringLiteral("The SQLite database %1 was replaced during a transaction").arg(m_file),
                             DbErrorKind::FileMoved);
    // The old file's write-ahead log and its index stay at their paths while it is open here;
    // the new file would read them as its own.
    for (const char *suffix : {"-wal", "-shm"})
        if (SqliteLocks::isOpen((m_file + QLatin1String(suffix)).toUtf8().constData()))
            throw EDatabaseError(QStringLiteral("The SQLite database %1 was replaced while its write-ahead log was in "
                                                "use; the log beside it belongs to the old file")
                                     .arg(m_file),
                                 DbErrorKind::FileMoved);
    // If this raises, m_db still holds the old connection and the next statement makes the check
    // again.
    auto fresh = openFile();
    installHandlers(fresh.get());
    m_db = std::move(fresh);   // the old file's statements still running keep it until they end
    // The journal mode is a property of the file, and the replacement may have another one, so it
    // is requested again. This must follow the move above because useWriteAheadLog() works on
    // db().
    if (m_writeAheadLog)
        useWriteAheadLog();
    return m_db.get();
}

void SqliteBackend::close()
{
    m_db.reset();
}

bool SqliteBackend::isOpen() const
{
    return m_db != nullptr;
}

// Returns at once; the statement fails later, where it runs. While the flag is set, limited()
// refuses new statements too.
void SqliteBackend::cancel()
{
    // The handlers see the flag within a few milliseconds, also in a lock wait.
    m_cancelled = true;
}

void SqliteBackend::setLockTimeout(int milliseconds)
{
    // A negative value restores the default. With 0, busy() finds its lock deadline reached at the
    // first call, so a locked database fails without waiting.
    m_lockWaitMs = milliseconds < 0 ? kLockWaitMs : milliseconds;
}

// Reports refusal by returning false instead of raising, for example when the database stays in
// another journal mode. Only a closed connection raises, through db().
bool SqliteBackend::useWriteAheadLog()
{
    sqlite3_stmt *raw = nullptr;
    sqlite3_prepare_v2(db(), "PRAGMA journal_mode=WAL", -1, &raw, nullptr);
    Stmt stmt(raw);
    // The pragma answers with the mode in force afterwards.
    if (!stmt || sqlite3_step(raw) != SQLITE_ROW)
        return false;
    // The text belongs to the statement, so it must be compared before stmt goes out of scope.
    const auto *mode = reinterpret_cast<const char *>(sqlite3_column_text(raw, 0));
    m_writeAheadLog = mode && sqlite3_stricmp(mode, "wal") == 0;
    return m_writeAheadLog;
}

namespace {

// Column descriptions of a prepared statement; key flags only where the table's whole
// primary key is in the result.
std::vector<ColumnInfo> describeColumns(sqlite3 *db, sqlite3_stmt *stmt)
{
    const int n = sqlite3_column_count(stmt);
    std::vector<ColumnInfo> cols(static_cast<size_t>(n));
    // Filled in the loop over the columns and compared afterwards with the size of each table's
    // key. The table name is in lower case, as SQLite names ignore case.
    std::map<QString, std::pair<QString, int>> keyCount;   // table -> (schema, pk columns present)
    for (int c = 0; c < n; ++c) {
        ColumnInfo &info = cols[static_cast<size_t>(c)];
        info.name = QString::fromUtf8(sqlite3_column_name(stmt, c));
        const char *decl = sqlite3_column_decltype(stmt, c);
        // Expressions such as count(*) have no declared type and give ftUnknown.
        info.type = decl ? sqliteFieldType(QString::fromUtf8(decl), &info.size) : ftUnknown;
        const char *table = sqlite3_column_table_name(stmt, c);
        const char *origin = sqlite3_column_origin_name(stmt, c);
        const char *schema = sqlite3_column_database_name(stmt, c);
        // Both names are null for an expression, which then keeps no base table and no key flag.
        if (table && origin) {
            info.baseTable = QString::fromUtf8(table);
            info.baseColumn = QString::fromUtf8(origin);
            int notNull = 0, pk = 0, autoinc = 0;
            if (sqlite3_table_column_metadata(db, schema, table, origin, nullptr, nullptr, &notNull, &pk, &autoinc)
                == SQLITE_OK) {
                info.keyColumn = pk != 0;
                info.autoIncrement = autoinc != 0;
                // Replaces the declared type, normally INTEGER, since an autoincrement column has
                // a field type of its own.
                if (autoinc)
                    info.type = ftAutoInc;
                if (pk) {
                    auto &entry = keyCount[info.baseTable.toLower()];
                    entry.first = QString::fromUtf8(schema ? schema : "main");
                    ++entry.second;
                }
            }
        }
    }
    // Withdraws incomplete keys: for a primary key (a, b), selecting only a counts 1 against 2 and
    // clears the flag on a, as one part does not identify a row. Selecting both keeps the flags.
    for (const auto &[table, entry] : keyCount) {
        // Number of primary-key columns the table has.
        const QByteArray sql = QStringLiteral("SELECT count(*) FROM pragma_table_info(?1, ?2) WHERE pk > 0").toUtf8();
        sqlite3_stmt *raw = nullptr;
        sqlite3_prepare_v2(db, sql.constData(), -1, &raw, nullptr);
        Stmt s(raw);
        // No count can equal -1, so the key flags are dropped when this lookup fails.
        int total = -1;
        if (s) {
            QString tableName;
            for (const ColumnInfo &info : cols)
                if (info.baseTable.toLower() == table)
                    tableName = info.baseTable;
            const QByteArray t = tableName.toUtf8(), sc = entry.first.toUtf8();
            sqlite3_bind_text(raw, 1, t.constData(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(raw, 2, sc.constData(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(raw) == SQLITE_ROW)
                total = sqlite3_column_int(raw, 0);
        }
        if (total != entry.second)
            for (ColumnInfo &info : cols)
                if (info.baseTable.toLower() == table)
                    info.keyColumn = false;
    }
    return cols;
}

// Runs the statements of `sql` from `tail` on until one yields columns (returned prepared,
// not stepped yet) or, without `stopAtResult`, to the end; adds the rows they changed.
Stmt runUntilResult(sqlite3 *db, const QString &sql, const char *&tail, const char *end, bool stopAtResult, int &changed)
{
    // Each statement is prepared only when its turn comes, so one that reads a table created
    // earlier in the same batch compiles.
    while (tail < end) {
        sqlite3_stmt *raw = nullptr;
        const char *next = nullptr;
        const int rc = sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &raw, &next);
        Stmt stmt(raw);
        if (rc != SQLITE_OK)
            raise(db, QStringLiteral("preparing: %1").arg(snippet(sql)));
        // Moved past the statement before it is returned, so that SqliteCursor can go on with the
        // ones behind it.
        tail = next;
        if (!stmt)   // blank or comment only
            continue;
        if (stopAtResult && sqlite3_column_count(raw) > 0)
            return stmt;
        // A difference of totals, because sqlite3_changes keeps its old value after a statement
        // that changes no rows. Rows changed by triggers are counted too.
        const sqlite3_int64 before = sqlite3_total_changes64(db);
        int step;
        // Rows are read and dropped, since a statement takes full effect only when stepped to its
        // end.
        while ((step = sqlite3_step(raw)) == SQLITE_ROW) {
        }
        if (step != SQLITE_DONE)
            raise(db, QStringLiteral("running: %1").arg(snippet(sql)));
        changed += static_cast<int>(sqlite3_total_changes64(db) - before);
    }
    return Stmt();
}

// Runs every statement of `sql`; returns the rows changed.
int runStatements(sqlite3 *db, const QString &sql)
{
    // Must outlive the run, as tail points into it. The untranslated sql is passed along only for
    // error messages.
    const QByteArray utf8 = Tsql::toSqlite(sql).toUtf8();
    const char *tail = utf8.constData();
    int changed = 0;
    runUntilResult(db, sql, tail, tail + utf8.size(), false, changed);
    return changed;
}

// The first statement of a batch that yields columns, read a slice at a time; the statements
// before it run when the cursor is made, the ones after it once its last row is read.
class SqliteCursor final : public DataCursor
{
public:
    SqliteCursor(sqlite3 *db, const QString &sql) : m_db(db), m_sql(sql), m_utf8(Tsql::toSqlite(sql).toUtf8())
    {
        m_tail = m_utf8.constData();
        int changed = 0;
        m_stmt = runUntilResult(m_db, m_sql, m_tail, end(), true, changed);
        // By now all statements of the batch have run, so their changes are made even though this
        // raises.
        if (!m_stmt)
            throw EDatabaseError(QStringLiteral("The statement returned no result set: %1").arg(snippet(sql)));
    }

    // Returns true once the result is finished and false when maxRows rows were delivered. With 4
    // rows and maxRows 2 the first two calls return false, and the third returns true without a
    // row.
    bool fetch(ResultSink &sink, int maxRows) override
    {
        if (!m_stmt)
            return true;
        sqlite3_stmt *raw = m_stmt.get();
        for (int n = 0; n < maxRows; ++n) {
            const int step = sqlite3_step(raw);
            // SQLITE_DONE counts as well, so that an empty result still gets its columns.
            if (m_columns < 0 && (step == SQLITE_ROW || step == SQLITE_DONE)) {
                // Described after the first step: a statement prepared on a schema another
                // connection has changed since is prepared again by it, with the new columns.
                sink.setColumns(describeColumns(m_db, raw));
                m_columns = sqlite3_column_count(raw);
            }
            if (step == SQLITE_ROW) {
                deliverRow(raw, m_columns, sink);
                continue;
            }
            if (step != SQLITE_DONE)
                raise(m_db, QStringLiteral("reading: %1").arg(snippet(m_sql)));
            // Released before the rest of the batch runs. The empty m_stmt also marks the end:
            // should a later statement raise, another fetch just returns true.
            m_stmt.reset();
            int changed = 0;
            runUntilResult(m_db, m_sql, m_tail, end(), false, changed);
            return true;
        }
        return false;
    }

private:
    const char *end() const { return m_utf8.constData() + m_utf8.size(); }

    sqlite3 *m_db;
    const QString m_sql;
    const QByteArray m_utf8;
    // Points into m_utf8, which is const so that its buffer stays in place for the cursor's
    // lifetime.
    const char *m_tail = nullptr;
    Stmt m_stmt;
    int m_columns = -1;   // once described
};

// Compiles the first statement of sql only. Blank text or a comment is no error and gives an empty
// Stmt, which callers with free text have to check.
Stmt prepare(sqlite3 *db, const QByteArray &sql, const QString &what)
{
    sqlite3_stmt *raw = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql.constData(), static_cast<int>(sql.size()), &raw, nullptr);
    Stmt stmt(raw);
    if (rc != SQLITE_OK)
        raise(db, what);
    return stmt;
}

// Lists the main database and attached ones in a single column Name, leaving out SQLite's own temp
// database.
void helpdb(sqlite3 *db, ResultSink &sink)
{
    Stmt stmt = prepare(db, "SELECT name FROM pragma_database_list WHERE name <> 'temp' ORDER BY seq",
                        QStringLiteral("listing databases"));
    ColumnInfo col;
    col.name = QStringLiteral("Name");
    col.type = ftWideString;
    col.size = 128;
    sink.setColumns({col});
    int step;
    while ((step = sqlite3_step(stmt.get())) == SQLITE_ROW)
        deliverRow(stmt.get(), 1, sink);
    if (step != SQLITE_DONE)
        raise(db, QStringLiteral("listing databases"));
}

// The body of a procedure of suite_procedures, prepared with its arguments bound.
Stmt procedureStatement(sqlite3 *db, const QString &name, const std::vector<QVariant> &args)
{
    const QString what = QStringLiteral("running procedure %1").arg(name);
    sqlite3_stmt *raw = nullptr;
    const char *lookup = "SELECT body FROM suite_procedures WHERE name = ?1";
    if (sqlite3_prepare_v2(db, lookup, -1, &raw, nullptr) != SQLITE_OK) {
        Stmt guard(raw);
        // A database without the procedure table gets the message of a missing procedure; other
        // failures are raised as they are.
        if (QString::fromUtf8(sqlite3_errmsg(db)).contains(QLatin1String("no such table")))
            throw EDatabaseError(QStringLiteral("Could not find stored procedure '%1' (the database has no procedure table)").arg(name));
        raise(db, what);
    }
    Stmt find(raw);
    const QByteArray n = name.toUtf8();
    sqlite3_bind_text(raw, 1, n.constData(), static_cast<int>(n.size()), SQLITE_TRANSIENT);
    const int rc = sqlite3_step(raw);
    if (rc == SQLITE_DONE)
        throw EDatabaseError(QStringLiteral("Could not find stored procedure '%1'").arg(name));
    if (rc != SQLITE_ROW)
        raise(db, what);
    // Copied, because SQLite's buffer is freed with the statement reset on the next line.
    const QByteArray body(reinterpret_cast<const char *>(sqlite3_column_text(raw, 0)), sqlite3_column_bytes(raw, 0));
    find.reset();

    const QByteArray translated = Tsql::toSqlite(QString::fromUtf8(body)).toUtf8();
    const char *tail = nullptr;
    raw = nullptr;
    if (sqlite3_prepare_v2(db, translated.constData(), static_cast<int>(translated.size()), &raw, &tail) != SQLITE_OK) {
        Stmt guard(raw);
        raise(db, QStringLiteral("preparing procedure %1").arg(name));
    }
    Stmt stmt(raw);
    // Only the first statement of the body is used, and it must yield columns.
    if (!stmt || sqlite3_column_count(raw) == 0)
        throw EDatabaseError(QStringLiteral("Procedure %1 has no SELECT body").arg(name));
    // SQLite reports the highest parameter index, so a body that uses ?1 twice and ?2 once expects
    // 2 arguments.
    const int expected = sqlite3_bind_parameter_count(raw);
    if (expected != static_cast<int>(args.size()))
        throw EDatabaseError(QStringLiteral("Procedure %1 expects %2 arguments, %3 given").arg(name).arg(expected).arg(args.size()));
    for (size_t i = 0; i < args.size(); ++i)
        bindValue(db, raw, static_cast<int>(i) + 1, args[i], what);
    return stmt;
}

// Runs a procedure batch; delivers its result when `sink` is set.
void runBatch(sqlite3 *db, const Tsql::ProcBatch &batch, ResultSink *sink)
{
    // sp_helpdb is answered here and needs no entry in suite_procedures.
    const bool helpdbProc = batch.procedure.compare(QLatin1String("sp_helpdb"), Qt::CaseInsensitive) == 0;
    if (helpdbProc) {
        if (!batch.arguments.empty() || !batch.outputVariable.isEmpty())
            throw EDatabaseError(QStringLiteral("sp_helpdb takes no arguments here"));
        if (batch.hasSelect)
            throw EDatabaseError(QStringLiteral("sp_helpdb has no output parameter"));
        if (sink)
            helpdb(db, *sink);
        return;
    }
    Stmt stmt = procedureStatement(db, batch.procedure, batch.arguments);
    const QString what = QStringLiteral("running procedure %1").arg(batch.procedure);
    sqlite3_stmt *raw = stmt.get();
    if (!batch.hasSelect) {
        // Plain exec: the procedure's own result.
        if (sink) {
            const int columns = sqlite3_column_count(raw);
            sink->setColumns(describeColumns(db, raw));
            int step;
            while ((step = sqlite3_step(raw)) == SQLITE_ROW)
                deliverRow(raw, columns, *sink);
            if (step != SQLITE_DONE)
                raise(db, what);
        } else {
            int step;
            while ((step = sqlite3_step(raw)) == SQLITE_ROW) {
            }
            if (step != SQLITE_DONE)
                raise(db, what);
        }
        return;
    }
    // The batch declares, executes and selects a variable; if the procedure does not fill that
    // variable, there is no value to return.
    if (batch.outputVariable.isEmpty())
        throw EDatabaseError(QStringLiteral("Variable %1 is selected but receives no output of %2").arg(batch.variable, batch.procedure));
    // The flag: first column of the first row; NULL when the body yields no row.
    const int rc = sqlite3_step(raw);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        raise(db, what);
    // One step has already run the body as far as its first row, which is all that is needed
    // without a sink.
    if (!sink)
        return;
    ColumnInfo col;
    col.name = batch.selectAlias;
    // The type comes from the variable's declaration, not from the body: "bit" gives ftBoolean.
    col.type = sqliteFieldType(batch.variableType, &col.size);
    sink->setColumns({col});
    if (rc == SQLITE_ROW) {
        // A count of 1 passes on only the first column, however many the body selects.
        deliverRow(raw, 1, *sink);
    } else {
        sink->addNull();
        sink->endRow();
    }
}

} // namespace

// Rows go to the sink as they are read, so it may already hold part of the result when this
// raises.
void SqliteBackend::query(const QString &sql, ResultSink &sink)
{
    limited([&] { runQuery(sql, sink); });
}

void SqliteBackend::runQuery(const QString &sql, ResultSink &sink)
{
    sqlite3 *h = current();
    if (const auto batch = Tsql::parseProcBatch(sql)) {
        // An output variable that is filled but not selected yields no rows, which is an error for
        // a query; execute() accepts such a batch.
        if (!batch->hasSelect && !batch->outputVariable.isEmpty())
            throw EDatabaseError(QStringLiteral("The batch returned no result set: %1").arg(snippet(sql)));
        runBatch(h, *batch, &sink);
        return;
    }
    SqliteCursor cursor(h, sql);
    // Reading to the end also runs the statements behind the result, as fetch() does that after
    // the last row.
    while (!cursor.fetch(sink, std::numeric_limits<int>::max())) {
    }
}

std::unique_ptr<DataCursor> SqliteBackend::openQuery(const QString &sql)
{
    // A procedure batch has no sliced reading and is left to the base class.
    if (Tsql::parseProcBatch(sql))
        return DataBackend::openQuery(sql);   // query() runs it whole
    return std::make_unique<SqliteCursor>(current(), sql);
}

int SqliteBackend::execute(const QString &sql)
{
    return limited([&] { return runExecute(sql); });
}

int SqliteBackend::runExecute(const QString &sql)
{
    sqlite3 *h = current();
    if (const auto batch = Tsql::parseProcBatch(sql)) {
        // runBatch returns no count, so the rows changed are taken from the connection's totals
        // before and after.
        const sqlite3_int64 before = sqlite3_total_changes64(h);
        runBatch(h, *batch, nullptr);
        return static_cast<int>(sqlite3_total_changes64(h) - before);
    }
    return runStatements(h, sql);
}

void SqliteBackend::callProcedure(const QString &name, ResultSink &sink)
{
    limited([&] { runProcedure(name, sink); });
}

void SqliteBackend::runProcedure(const QString &name, ResultSink &sink)
{
    sqlite3 *h = current();
    Tsql::ProcBatch batch;
    QString proc = name.trimmed();
    // The schema prefix of 4 characters is dropped, since suite_procedures is searched by bare
    // name: "dbo.sp_helpdb" becomes "sp_helpdb". No arguments are set, so a body that has
    // parameters raises.
    if (proc.startsWith(QLatin1String("dbo."), Qt::CaseInsensitive))
        proc = proc.mid(4);
    batch.procedure = proc;
    runBatch(h, batch, &sink);
}

int SqliteBackend::executeWithParams(const QString &sql, const std::vector<QVariant> &params)
{
    return limited([&] { return runWithParams(sql, params); });
}

// Handles a single statement; values are bound by position, params[0] to parameter 1.
int SqliteBackend::runWithParams(const QString &sql, const std::vector<QVariant> &params)
{
    sqlite3 *h = current();
    const QString what = QStringLiteral("running: %1").arg(snippet(sql));
    Stmt stmt = prepare(h, Tsql::toSqlite(sql).toUtf8(), what);
    // Blank text changes nothing and returns 0, before the parameters are counted.
    if (!stmt)
        return 0;
    // Checked before the first step, because SQLite would silently treat an unbound parameter as
    // NULL.
    if (sqlite3_bind_parameter_count(stmt.get()) != static_cast<int>(params.size()))
        throw EDatabaseError(QStringLiteral("Statement expects %1 parameters, %2 given (while %3)")
                                 .arg(sqlite3_bind_parameter_count(stmt.get())).arg(params.size()).arg(what));
    for (size_t i = 0; i < params.size(); ++i)
        bindValue(h, stmt.get(), static_cast<int>(i) + 1, params[i], what);
    const sqlite3_int64 before = sqlite3_total_changes64(h);
    int step;
    while ((step = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    }
    if (step != SQLITE_DONE)
        raise(h, what);
    return static_cast<int>(sqlite3_total_changes64(h) - before);
}
