/*
 * Wraps an SQLite connection and its prepared statements so that handles are released by
 * destructors and failed calls become std::runtime_error. A Statement is prepared on a Database,
 * bound, stepped and read, and reset before it is bound again. It keeps a reference to its
 * Database for error texts, so the Database must outlive it.
 */
#include "db/SqliteUtil.h"

#include <sqlite3.h>

#include <stdexcept>

namespace SuiteDb::detail {

void Database::Closer::operator()(sqlite3 *db) const
{
    // The v2 form tolerates unfinalized statements: the connection is then freed once the last of
    // them is finalized.
    sqlite3_close_v2(db);
}

Database::Database(const QString &file, bool create)
    : m_file(file)
{
    sqlite3 *raw = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
    const int rc = sqlite3_open_v2(file.toUtf8().constData(), &raw, flags, nullptr);
    m_db.reset(raw);   // an open that fails still allocates a handle
    // Throwing here still closes the handle, since m_db is already constructed and owns it. A null
    // handle means SQLite could not allocate one, so the text comes from the code alone.
    if (rc != SQLITE_OK) {
        const QString text = raw ? QString::fromUtf8(sqlite3_errmsg(raw))
                                 : QString::fromUtf8(sqlite3_errstr(rc));
        throw std::runtime_error(QStringLiteral("%1: %2").arg(file, text).toStdString());
    }
    sqlite3_extended_result_codes(raw, 1);
    // A locked database is retried for up to 5000 ms before the call fails as busy.
    sqlite3_busy_timeout(raw, 5000);
}

Database::~Database() = default;

// Must run right after the failing call, because SQLite's message describes the most recent call
// on the connection.
void Database::fail(const char *what) const
{
    QString text = QString::fromUtf8(sqlite3_errmsg(m_db.get()));
    if (what && *what)
        text = QStringLiteral("%1: %2").arg(QString::fromUtf8(what), text);
    throw std::runtime_error(text.toStdString());
}

void Database::exec(const char *sql)
{
    char *error = nullptr;
    if (sqlite3_exec(m_db.get(), sql, nullptr, nullptr, &error) != SQLITE_OK) {
        // The message is copied before sqlite3_free releases it.
        const std::string text = error ? error : sqlite3_errmsg(m_db.get());
        sqlite3_free(error);
        throw std::runtime_error(text);
    }
}

qint64 Database::scalar(const QString &sql)
{
    Statement st(*this, sql);
    // A NULL in the first column also reads as 0.
    return st.step() ? st.integer(0) : 0;
}

Statement::Statement(Database &db, const QString &sql)
    : m_db(db)
{
    const QByteArray utf8 = sql.toUtf8();
    // Only the first statement in the text is compiled; anything after it is ignored.
    if (sqlite3_prepare_v2(db.handle(), utf8.constData(), static_cast<int>(utf8.size()), &m_stmt,
                           nullptr) != SQLITE_OK)
        db.fail(nullptr);
}

Statement::~Statement()
{
    sqlite3_finalize(m_stmt);
}

// Parameter indexes start at 1, whereas column indexes start at 0.
Statement &Statement::bind(int index, qint64 value)
{
    if (sqlite3_bind_int64(m_stmt, index, value) != SQLITE_OK)
        m_db.fail("bind");
    return *this;
}

Statement &Statement::bind(int index, std::string_view utf8)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once; the QString overload passes a buffer
    // that dies when it returns.
    if (sqlite3_bind_text(m_stmt, index, utf8.data(), static_cast<int>(utf8.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK)
        m_db.fail("bind");
    return *this;
}

Statement &Statement::bind(int index, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    return bind(index, std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
}

Statement &Statement::bindNull(int index)
{
    if (sqlite3_bind_null(m_stmt, index) != SQLITE_OK)
        m_db.fail("bind");
    return *this;
}

bool Statement::step()
{
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    m_db.fail(nullptr);
}

void Statement::run()
{
    // Any rows are discarded.
    while (step()) {
    }
    reset();
}

void Statement::reset()
{
    sqlite3_reset(m_stmt);
    // sqlite3_reset alone keeps the bound values; after clearing, a parameter not bound again is
    // NULL.
    sqlite3_clear_bindings(m_stmt);
}

int Statement::columnCount() const
{
    return sqlite3_column_count(m_stmt);
}

int Statement::parameterCount() const
{
    return sqlite3_bind_parameter_count(m_stmt);
}

QString Statement::columnName(int column) const
{
    return QString::fromUtf8(sqlite3_column_name(m_stmt, column));
}

bool Statement::isNull(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

qint64 Statement::integer(int column) const
{
    return sqlite3_column_int64(m_stmt, column);
}

QString Statement::text(int column) const
{
    // The text must be fetched before its length, since fetching may convert the value and change
    // the byte count.
    const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    return data ? QString::fromUtf8(data, sqlite3_column_bytes(m_stmt, column)) : QString();
}

} // namespace SuiteDb::detail
