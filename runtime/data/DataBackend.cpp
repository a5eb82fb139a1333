#include "runtime/data/DataBackend.h"

#include "runtime/data/ConnectionString.h"

#include "runtime/data/odbc/OdbcBackend.h"
#include "runtime/data/sqlite/SqliteBackend.h"

std::unique_ptr<DataBackend> createBackend(const QString &connectionString)
{
    if (connectionString.trimmed().isEmpty())
        throw EDatabaseError(QStringLiteral("The connection string is empty"));
    const QList<ConnectionString::Part> parts = ConnectionString::parse(connectionString);   // raises when malformed
    bool hasProvider = false, hasDriver = false, hasDsn = false;
    const QString provider = ConnectionString::value(parts, {"Provider"}, &hasProvider);
    ConnectionString::value(parts, {"Driver"}, &hasDriver);
    ConnectionString::value(parts, {"DSN"}, &hasDsn);
    // A provider outranks the other keys: "Provider=SQLite;DSN=x" gives SQLite, and an unknown
    // provider raises even beside a DSN.
    if (hasProvider) {
        if (provider.compare(QLatin1String("SQLite"), Qt::CaseInsensitive) == 0)
            return std::make_unique<SqliteBackend>(ConnectionString::value(parts, {"Data Source"}));
        // Prefixes let versioned names such as "SQLNCLI11" through, whereas SQLite must match
        // whole, so "SQLite3" raises.
        if (provider.startsWith(QLatin1String("SQLOLEDB"), Qt::CaseInsensitive)
            || provider.startsWith(QLatin1String("SQLNCLI"), Qt::CaseInsensitive)
            || provider.startsWith(QLatin1String("MSOLEDBSQL"), Qt::CaseInsensitive)
            || provider.startsWith(QLatin1String("MSDASQL"), Qt::CaseInsensitive))
            return createOdbcBackend(connectionString);
        throw EDatabaseError(QStringLiteral("Provider cannot be found: %1").arg(provider));
    }
    if (hasDriver || hasDsn)
        return createOdbcBackend(connectionString);
    throw EDatabaseError(QStringLiteral("The connection string names no provider, driver or DSN"));
}

namespace {

class WholeResultCursor final : public DataCursor
{
public:
    WholeResultCursor(DataBackend &backend, QString sql) : m_backend(backend), m_sql(std::move(sql)) {}
    // Ignores the row limit and keeps no position: another call after true would run the statement
    // again.
    bool fetch(ResultSink &sink, int) override
    {
        m_backend.query(m_sql, sink);
        return true;
    }

private:
    // Not owned, so the backend must outlive the cursor.
    DataBackend &m_backend;
    const QString m_sql;
};

} // namespace

std::unique_ptr<DataCursor> DataBackend::openQuery(const QString &sql)
{
    // Nothing runs yet; a bad statement raises at the first fetch.
    return std::make_unique<WholeResultCursor>(*this, sql);
}
