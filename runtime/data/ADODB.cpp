#include "runtime/data/ADODB.h"

#include "runtime/data/DataBackend.h"
#include "runtime/data/DataSetPrivate.h"

#include <algorithm>

// ---------------------------------------------------------------- TADOConnection

TADOConnection::TADOConnection(QObject *owner) : QObject(owner) {}

TADOConnection::~TADOConnection()
{
    // Data sets outliving the connection are closed and let go.
    const std::vector<TDataSet *> sets = m_dataSets;
    for (TDataSet *ds : sets) {
        if (auto *ado = qobject_cast<TCustomADODataSet *>(ds)) {
            try {
                ado->Close();
            } catch (...) {
            }
            ado->m_connection = nullptr;
        }
    }
    m_dataSets.clear();
    if (m_backend) {
        try {
            m_backend->close();
        } catch (...) {
        }
    }
}

void TADOConnection::SetConnectionString(const QString &connectionString)
{
    if (connectionString == m_connectionString)
        return;
    SetConnected(false);
    m_connectionString = connectionString;
}

bool TADOConnection::Connected() const
{
    return m_backend && m_backend->isOpen();
}

void TADOConnection::SetConnected(bool connected)
{
    // A backend whose session was lost still counts as something to close.
    if (connected == Connected() && (connected || !m_backend))
        return;
    if (connected) {
        std::unique_ptr<DataBackend> backend = createBackend(m_connectionString);
        backend->open();
        m_backend = std::move(backend);
        emit connectedChanged(true);
        return;
    }
    const std::vector<TDataSet *> sets = m_dataSets;
    for (TDataSet *ds : sets)
        ds->Close();
    std::unique_ptr<DataBackend> backend = std::move(m_backend);
    backend->close();
    emit connectedChanged(false);
}

int TADOConnection::Execute(const QString &sql)
{
    if (!Connected() && m_backend)
        SetConnected(true);   // the session was lost: open it again
    if (!Connected())
        throw EDatabaseError(QStringLiteral("Connection is closed"));
    return m_backend->execute(sql);
}

void TADOConnection::attach(TDataSet *dataSet)
{
    if (std::find(m_dataSets.begin(), m_dataSets.end(), dataSet) == m_dataSets.end())
        m_dataSets.push_back(dataSet);
}

void TADOConnection::detach(TDataSet *dataSet)
{
    m_dataSets.erase(std::remove(m_dataSets.begin(), m_dataSets.end(), dataSet), m_dataSets.end());
}

// ---------------------------------------------------------------- TCustomADODataSet

TCustomADODataSet::TCustomADODataSet(QObject *owner) : TDataSet(owner) {}

TCustomADODataSet::~TCustomADODataSet()
{
    if (m_connection)
        m_connection->detach(this);
}

void TCustomADODataSet::SetConnection(TADOConnection *connection)
{
    if (connection == m_connection)
        return;
    Close();
    if (m_connection)
        m_connection->detach(this);
    m_connection = connection;
    if (m_connection)
        m_connection->attach(this);
}

TADOConnection *TCustomADODataSet::requireConnection() const
{
    if (!m_connection)
        throw EDatabaseError(QStringLiteral("%1: Missing Connection or ConnectionString").arg(Name()));
    // A session the server dropped is opened again here (raises while the server is away);
    // a connection closed on purpose stays closed.
    if (!m_connection->Connected() && m_connection->backend())
        m_connection->SetConnected(true);
    if (!m_connection->Connected())
        throw EDatabaseError(QStringLiteral("%1: Connection is closed").arg(Name()));
    return m_connection;
}

namespace {

// Standard SQL quoting, which SQL Server (QUOTED_IDENTIFIER is on for ODBC sessions),
// PostgreSQL and SQLite all take.
QString quoteIdentifier(const QString &name)
{
    QString n = name;
    n.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + n + QLatin1Char('"');
}

// The single base table of the result and its key columns (store columns). Raises when the
// result cannot be edited.
struct EditTarget
{
    QString table;
    std::vector<int> keys;
};

EditTarget editTarget(const TDataSet *ds)
{
    const ResultStore &store = *ds->d()->store;
    EditTarget t;
    for (int c = 0; c < store.columnCount(); ++c) {
        const ColumnInfo &info = store.column(c);
        if (!info.keyColumn)
            continue;
        if (t.table.isEmpty())
            t.table = info.baseTable;
        else if (t.table.compare(info.baseTable, Qt::CaseInsensitive) != 0)
            throw EDatabaseError(QStringLiteral("%1: Cannot update a result of several tables").arg(ds->Name()));
        t.keys.push_back(c);
    }
    if (t.keys.empty() || t.table.isEmpty())
        throw EDatabaseError(QStringLiteral("%1: Cannot update: the result holds no key of a single table").arg(ds->Name()));
    return t;
}

QString whereClause(const ResultStore &store, const EditTarget &t, int row, std::vector<QVariant> &params)
{
    QStringList terms;
    for (int c : t.keys) {
        params.push_back(store.value(row, c));
        terms << QStringLiteral("%1 = ?").arg(quoteIdentifier(store.column(c).baseColumn));
    }
    return terms.join(QLatin1String(" AND "));
}

} // namespace

void TCustomADODataSet::postRecord(int row, const std::vector<QVariant> &values, bool inserted)
{
    TADOConnection *conn = requireConnection();
    if (inserted)
        throw EDatabaseError(QStringLiteral("%1: Inserting is not supported").arg(Name()));
    const ResultStore &store = *d()->store;
    const EditTarget t = editTarget(this);
    std::vector<QVariant> params;
    QStringList sets;
    for (int c = 0; c < store.columnCount(); ++c) {
        if (!d()->modified[static_cast<size_t>(c)])
            continue;
        const ColumnInfo &info = store.column(c);
        if (info.baseColumn.isEmpty() || info.baseTable.compare(t.table, Qt::CaseInsensitive) != 0)
            throw EDatabaseError(QStringLiteral("%1: Field '%2' cannot be modified").arg(Name(), info.name));
        params.push_back(values[static_cast<size_t>(c)]);
        sets << QStringLiteral("%1 = ?").arg(quoteIdentifier(info.baseColumn));
    }
    if (sets.isEmpty())
        return;
    const QString where = whereClause(store, t, row, params);
    m_lastStatement = QStringLiteral("UPDATE %1 SET %2 WHERE %3").arg(quoteIdentifier(t.table), sets.join(QLatin1String(", ")), where);
    const int affected = conn->backend()->executeWithParams(m_lastStatement, params);
    if (affected != 1)
        throw EDatabaseError(QStringLiteral("%1: Row cannot be located for updating. Some values may have been changed since it was last read.").arg(Name()));
}

void TCustomADODataSet::deleteRecord(int row)
{
    TADOConnection *conn = requireConnection();
    const ResultStore &store = *d()->store;
    const EditTarget t = editTarget(this);
    std::vector<QVariant> params;
    const QString where = whereClause(store, t, row, params);
    m_lastStatement = QStringLiteral("DELETE FROM %1 WHERE %2").arg(quoteIdentifier(t.table), where);
    const int affected = conn->backend()->executeWithParams(m_lastStatement, params);
    if (affected != 1)
        throw EDatabaseError(QStringLiteral("%1: Row cannot be located for deletion. Some values may have been changed since it was last read.").arg(Name()));
}

namespace {

// A data set's own lock wait for the statement that opens it; the connection's afterwards.
class LockWait final
{
public:
    LockWait(DataBackend *backend, int milliseconds) : m_backend(milliseconds >= 0 ? backend : nullptr)
    {
        if (m_backend)
            m_backend->setLockTimeout(milliseconds);
    }
    ~LockWait()
    {
        if (m_backend)
            m_backend->setLockTimeout(-1);
    }
    Q_DISABLE_COPY_MOVE(LockWait)

private:
    DataBackend *m_backend;
};

} // namespace

// ---------------------------------------------------------------- TADOQuery

TADOQuery::TADOQuery(QObject *owner) : TCustomADODataSet(owner) {}

void TADOQuery::openCursor()
{
    TADOConnection *conn = requireConnection();
    m_lastStatement = SQLText();
    const LockWait wait(conn->backend(), LockTimeout());
    auto store = std::make_unique<ResultStore>();
    conn->backend()->query(m_lastStatement, *store);
    store->finish();
    d()->store = std::move(store);
}

std::unique_ptr<DataCursor> TADOQuery::openStepwise()
{
    TADOConnection *conn = requireConnection();
    m_lastStatement = SQLText();
    return conn->backend()->openQuery(m_lastStatement);
}

int TADOQuery::ExecSQL()
{
    TADOConnection *conn = requireConnection();
    Close();
    m_lastStatement = SQLText();
    m_rowsAffected = conn->backend()->execute(m_lastStatement);
    return m_rowsAffected;
}

// ---------------------------------------------------------------- TADOStoredProc

TADOStoredProc::TADOStoredProc(QObject *owner) : TCustomADODataSet(owner) {}

void TADOStoredProc::openCursor()
{
    TADOConnection *conn = requireConnection();
    m_lastStatement = m_procedureName;
    auto store = std::make_unique<ResultStore>();
    const LockWait wait(conn->backend(), LockTimeout());
    conn->backend()->callProcedure(m_procedureName, *store);
    store->finish();
    d()->store = std::move(store);
}

void TADOStoredProc::ExecProc()
{
    TADOConnection *conn = requireConnection();
    Close();
    ResultStore discard;
    conn->backend()->callProcedure(m_procedureName, discard);
}
