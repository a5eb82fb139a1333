#include "runtime/data/ADODB.h"

#include "runtime/data/DataBackend.h"
#include "runtime/data/DataSetPrivate.h"
#include "runtime/data/StatementRunner.h"

#include <algorithm>

// ---------------------------------------------------------------- TADOConnection

TADOConnection::TADOConnection(QObject *owner) : QObject(owner), m_runner(new StatementRunner(this)) {}

TADOConnection::~TADOConnection()
{
    // A statement still running on a worker ends before its backend goes.
    if (m_runner->busy())
        Cancel();
    delete m_runner;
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
        reopen(false);
        return;
    }
    const std::vector<TDataSet *> sets = m_dataSets;
    for (TDataSet *ds : sets)
        ds->Close();
    std::unique_ptr<DataBackend> backend = std::move(m_backend);
    run([&] { backend->close(); });
    emit connectedChanged(false);
}

void TADOConnection::reopen(bool offThread)
{
    std::unique_ptr<DataBackend> backend = createBackend(m_connectionString);
    run([&] { backend->open(); }, offThread);
    m_backend = std::move(backend);
    emit connectedChanged(true);
}

int TADOConnection::Execute(const QString &sql)
{
    if (!Connected() && m_backend)
        SetConnected(true);   // the session was lost: open it again
    if (!Connected())
        throw EDatabaseError(QStringLiteral("Connection is closed"));
    int affected = 0;
    run([&] {
        m_backend->setStatementTimeout(m_commandTimeout);
        affected = m_backend->execute(sql);
    });
    return affected;
}

bool TADOConnection::Busy() const
{
    return m_runner->busy();
}

void TADOConnection::Cancel()
{
    if (m_backend && m_runner->busy())
        m_backend->cancel();
}

void TADOConnection::run(const std::function<void()> &statement, bool offThread, bool userInput)
{
    m_runner->run(statement, offThread, userInput);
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
    if (!m_connection->Connected() && m_connection->backend()) {
        if (m_connection->Busy())
            m_connection->run([] {});   // a statement of another caller may reconnect first
        if (!m_connection->Connected())
            m_connection->reopen(m_asyncExecute);
    }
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
    int affected = 0;
    runStatement([&] { affected = conn->backend()->executeWithParams(m_lastStatement, params); });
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
    int affected = 0;
    runStatement([&] { affected = conn->backend()->executeWithParams(m_lastStatement, params); });
    if (affected != 1)
        throw EDatabaseError(QStringLiteral("%1: Row cannot be located for deletion. Some values may have been changed since it was last read.").arg(Name()));
}

namespace {

// A data set's own lock wait and time limit for one statement; the connection's afterwards.
class Limits final
{
public:
    Limits(DataBackend *backend, int lockMilliseconds, int seconds) : m_backend(backend), m_lock(lockMilliseconds >= 0)
    {
        if (m_lock)
            m_backend->setLockTimeout(lockMilliseconds);
        m_backend->setStatementTimeout(seconds);
    }
    ~Limits()
    {
        if (m_lock)
            m_backend->setLockTimeout(-1);
    }
    Q_DISABLE_COPY_MOVE(Limits)

private:
    DataBackend *m_backend;
    bool m_lock;
};

} // namespace

void TCustomADODataSet::runStatement(const std::function<void()> &statement)
{
    TADOConnection *conn = requireConnection();
    conn->run([&] {
        const Limits limits(conn->backend(), m_lockTimeout, m_commandTimeout >= 0 ? m_commandTimeout : conn->CommandTimeout());
        statement();
    }, m_asyncExecute, m_userInput);
}

// ---------------------------------------------------------------- TADOQuery

TADOQuery::TADOQuery(QObject *owner) : TCustomADODataSet(owner) {}

void TADOQuery::openCursor()
{
    m_lastStatement = SQLText();
    auto store = std::make_unique<ResultStore>();
    runStatement([&] {
        Connection()->backend()->query(m_lastStatement, *store);
        store->finish();
    });
    d()->store = std::move(store);
}

std::unique_ptr<DataCursor> TADOQuery::openStepwise()
{
    m_lastStatement = SQLText();
    std::unique_ptr<DataCursor> cursor;
    runStatement([&] { cursor = Connection()->backend()->openQuery(m_lastStatement); });
    return cursor;
}

int TADOQuery::ExecSQL()
{
    requireConnection();
    Close();
    m_lastStatement = SQLText();
    runStatement([&] { m_rowsAffected = Connection()->backend()->execute(m_lastStatement); });
    return m_rowsAffected;
}

// ---------------------------------------------------------------- TADOStoredProc

TADOStoredProc::TADOStoredProc(QObject *owner) : TCustomADODataSet(owner) {}

void TADOStoredProc::openCursor()
{
    m_lastStatement = m_procedureName;
    auto store = std::make_unique<ResultStore>();
    runStatement([&] {
        Connection()->backend()->callProcedure(m_procedureName, *store);
        store->finish();
    });
    d()->store = std::move(store);
}

void TADOStoredProc::ExecProc()
{
    requireConnection();
    Close();
    ResultStore discard;
    runStatement([&] { Connection()->backend()->callProcedure(m_procedureName, discard); });
}
