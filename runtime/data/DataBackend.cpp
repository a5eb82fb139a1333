#include "DataBackend.h"

#include "odbc/OdbcBackend.h"
#include "sqlite/SqliteBackend.h"

namespace {

// Value of `key` in a "k=v;k=v" string (keys without regard to case), trimmed.
QString valueOf(const QString &connectionString, const QString &key, bool *present = nullptr)
{
    if (present)
        *present = false;
    for (const QString &part : connectionString.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const int eq = part.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        if (part.left(eq).trimmed().compare(key, Qt::CaseInsensitive) == 0) {
            if (present)
                *present = true;
            QString v = part.mid(eq + 1).trimmed();
            if (v.size() >= 2 && ((v.startsWith(QLatin1Char('"')) && v.endsWith(QLatin1Char('"')))
                                  || (v.startsWith(QLatin1Char('\'')) && v.endsWith(QLatin1Char('\'')))))
                v = v.mid(1, v.size() - 2);
            return v;
        }
    }
    return {};
}

} // namespace

std::unique_ptr<DataBackend> createBackend(const QString &connectionString)
{
    if (connectionString.trimmed().isEmpty())
        throw EDatabaseError(QStringLiteral("The connection string is empty"));
    bool hasProvider = false, hasDriver = false, hasDsn = false;
    const QString provider = valueOf(connectionString, QStringLiteral("Provider"), &hasProvider);
    valueOf(connectionString, QStringLiteral("Driver"), &hasDriver);
    valueOf(connectionString, QStringLiteral("DSN"), &hasDsn);
    if (hasProvider) {
        if (provider.compare(QLatin1String("SQLite"), Qt::CaseInsensitive) == 0)
            return std::make_unique<SqliteBackend>(valueOf(connectionString, QStringLiteral("Data Source")));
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
    bool fetch(ResultSink &sink, int) override
    {
        m_backend.query(m_sql, sink);
        return true;
    }

private:
    DataBackend &m_backend;
    const QString m_sql;
};

} // namespace

std::unique_ptr<DataCursor> DataBackend::openQuery(const QString &sql)
{
    return std::make_unique<WholeResultCursor>(*this, sql);
}
