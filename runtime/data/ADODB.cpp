/*
 * Runs every database statement through one StatementRunner, so the calling side builds closures
 * and the worker applies them to a DataBackend. A data set turns its SQL or procedure name into
 * such a closure, adds its own lock and time limits, and receives the rows in a ResultStore that
 * it adopts once reading has succeeded. Edits go back as UPDATE or DELETE statements keyed on the
 * row as it was read. The shared state is m_backend: null means closed on purpose, while present
 * but not open means a lost session that the next statement opens again.
 */
#include "runtime/data/ADODB.h"

#include "runtime/data/DataBackend.h"
#include "runtime/data/DataSetPrivate.h"
#include "runtime/data/ResultStore.h"
#include "runtime/data/StatementRunner.h"

#include <algorithm>

// ---------------------------------------------------------------- TADOConnection

TADOConnection::TADOConnection(QObject *owner) : QObject(owner), m_runner(new StatementRunner(this))
{
    connect(m_runner, &StatementRunner::abandoned, this, &TADOConnection::replaceLostBackend);
}

// The runner goes first, so no queued work can start while the data sets and the backend are being
// taken down.
TADOConnection::~TADOConnection()
{
    // Running work is cancelled and waited for a bounded time, then left behind.
    delete m_runner;
    // Data sets outliving the connection are closed and let go.
    const std::vector<TDataSet *> sets = m_dataSets;
    // The loop walks a copy, so a change to m_dataSets during a Close cannot invalidate it.
    for (TDataSet *ds : sets) {
        if (auto *ado = qobject_cast<TCustomADODataSet *>(ds)) {
            // An exception leaving a destructor would end the process, so a failing Close is
            // swallowed and the remaining data sets still get their turn.
            try {
                ado->Close();
            } catch (...) {
            }
            // With the pointer cleared, the data set's own destructor skips its cancel and detach
            // calls, which would otherwise reach a deleted connection.
            ado->m_connection = nullptr;
        }
    }
    m_dataSets.clear();
    // A count above 1 means work left behind still holds the backend and may be inside a call on
    // it, so it is closed here only when this is the last reference.
    if (m_backend && m_backend.use_count() == 1) {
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
    // The session closes before the string changes, because reopen and replaceLostBackend both
    // build their backend from m_connectionString. Setting an equal string returns earlier and
    // leaves the session open.
    SetConnected(false);
    m_connectionString = connectionString;
}

bool TADOConnection::Connected() const
{
    return m_backend && m_backend->isOpen();
}

// Asking for true while open, or for false without a backend, does nothing. Asking for false with
// a lost backend goes on, which turns "lost" into "closed on purpose" and so stops later
// statements from reconnecting.
void TADOConnection::SetConnected(bool connected)
{
    // A backend whose session was lost still counts as something to close.
    if (connected == Connected() && (connected || !m_backend))
        return;
    if (connected) {
        reopen();
        return;
    }
    const std::vector<TDataSet *> sets = m_dataSets;
    for (TDataSet *ds : sets)
        ds->Close();
    // Moving the pointer out makes Connected() false at once, while the local copy keeps the
    // backend alive until the worker has closed it.
    const std::shared_ptr<DataBackend> backend = std::move(m_backend);
    m_runner->setCancelFunction({});
    m_runner->setStartFunction({});
    m_runner->run([backend] { backend->close(); });
    emit connectedChanged(false);
}

// The backend is opened on the worker while it is still a local object. If opening throws,
// setBackend is not reached and no connectedChanged signal goes out.
void TADOConnection::reopen()
{
    std::shared_ptr<DataBackend> backend = createBackend(m_connectionString);
    m_runner->run([backend] { backend->open(); }, giveUpAfterMs(backend->connectTimeout()));
    setBackend(std::move(backend));
    emit connectedChanged(true);
}

void TADOConnection::setBackend(std::shared_ptr<DataBackend> backend)
{
    m_backend = std::move(backend);
    // The backend of the moment, reached without the connection: the cancel runs on a
    // thread of its own, the start of each statement on the worker.
    const std::weak_ptr<DataBackend> weak = m_backend;
    // The weak pointer keeps this function from prolonging the backend's life: once the backend is
    // gone, lock() gives null and a late cancel does nothing.
    m_runner->setCancelFunction([weak] {
        if (const std::shared_ptr<DataBackend> b = weak.lock())
            b->cancel();
    });
    m_runner->setStartFunction([weak] {
        if (const std::shared_ptr<DataBackend> b = weak.lock())
            b->clearCancel();
    });
}

void TADOConnection::replaceLostBackend()
{
    // A connection closed on purpose has no backend and must stay that way, since giving it one
    // would make it look like a lost session and reconnect it.
    if (!m_backend)
        return;
    // The old backend stays with the worker left behind; this one opens at the next statement.
    setBackend(createBackend(m_connectionString));
}

int TADOConnection::Execute(const QString &sql)
{
    if (!Connected() && m_backend)
        SetConnected(true);   // the session was lost: open it again
    if (!Connected())
        throw EDatabaseError(QStringLiteral("Connection is closed"));
    const int seconds = m_commandTimeout;
    // The count is shared with the work instead of living on the stack, because work given up on
    // may still write to it after this call has ended.
    auto affected = std::make_shared<int>(0);
    run([sql, seconds, affected](DataBackend &backend) {
        backend.setStatementTimeout(seconds);
        *affected = backend.execute(sql);
    }, giveUpAfterMs(seconds));
    return *affected;
}

bool TADOConnection::Busy() const
{
    return m_runner->busy();
}

void TADOConnection::Cancel()
{
    m_runner->cancelRunning();
}

void TADOConnection::run(const std::function<void(DataBackend &)> &statement, int giveUpMs)
{
    if (!m_backend)
        throw EDatabaseError(QStringLiteral("Connection is closed"));
    // This copy keeps the backend valid even if m_backend is replaced while the call waits.
    const std::shared_ptr<DataBackend> backend = m_backend;
    m_runner->run([backend, statement] { statement(*backend); }, giveUpMs);
}

// A missing backend is reported by an exception straight away, and then `done` is not called.
// Errors of the statement itself arrive through `done`.
quint64 TADOConnection::submit(std::function<void(DataBackend &)> statement, QObject *context,
                               std::function<void(std::exception_ptr)> done, int giveUpMs)
{
    if (!m_backend)
        throw EDatabaseError(QStringLiteral("Connection is closed"));
    // The work holds its backend: one given up on stays alive with the worker left behind.
    return m_runner->submit([backend = m_backend, statement = std::move(statement)] { statement(*backend); },
                            context, std::move(done), giveUpMs);
}

void TADOConnection::cancel(quint64 ticket, bool tell)
{
    m_runner->cancel(ticket, tell);
}

int TADOConnection::AbandonedCalls()
{
    return StatementRunner::abandonedWorkers();
}

bool TADOConnection::Settle(int boundMs)
{
    return m_runner->settle(boundMs);
}

void TADOConnection::attach(TDataSet *dataSet)
{
    // Attaching twice leaves one entry, so the attach order and DataSetCount stay right.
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
    if (m_connection) {
        // An open still on its way is ended; it finds the data set gone.
        if (m_asyncTicket)
            m_connection->cancel(m_asyncTicket, false);
        // Without this the connection would keep a dangling pointer and use it at its next close.
        m_connection->detach(this);
    }
}

void TCustomADODataSet::SetConnection(TADOConnection *connection)
{
    if (connection == m_connection)
        return;
    // Closing comes before the switch, so the open result ends while its old connection is still
    // set. A null connection is accepted and leaves the data set unattached.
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
        // The empty statement only waits for its turn. Work queued earlier by OpenAsync opens a
        // lost backend itself, so the state is tested again before reopening.
        m_connection->run([](DataBackend &) {});   // a statement queued before may reconnect first
        if (!m_connection->Connected())
            m_connection->reopen();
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
    // Embedded quotes are doubled before the outer ones are added: a"b becomes "a""b".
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

// Only key columns decide the table. Keys from Orders and orders count as one table, keys from
// Orders and Customers raise. Other columns may come from elsewhere, and postRecord rejects them
// only when they were modified.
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

// Key values come from the store, not from the edited values, so a row whose key is being changed
// is still found under its old key. Two keys A and B give "A" = ? AND "B" = ?, with their values
// appended to `params` in that order.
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

// Writes only the modified columns. Changing Name in table T with key Id gives UPDATE "T" SET
// "Name" = ? WHERE "Id" = ?, with the new name first and the stored Id second in `params`.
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
        // A column without a base column, such as a computed one, or one from another table has no
        // place in this UPDATE, so the whole post fails before anything is sent.
        if (info.baseColumn.isEmpty() || info.baseTable.compare(t.table, Qt::CaseInsensitive) != 0)
            throw EDatabaseError(QStringLiteral("%1: Field '%2' cannot be modified").arg(Name(), info.name));
        params.push_back(values[static_cast<size_t>(c)]);
        sets << QStringLiteral("%1 = ?").arg(quoteIdentifier(info.baseColumn));
    }
    if (sets.isEmpty())
        return;
    // Placeholders are matched by position, so the key values must be appended after the SET
    // values.
    const QString where = whereClause(store, t, row, params);
    m_lastStatement = QStringLiteral("UPDATE %1 SET %2 WHERE %3").arg(quoteIdentifier(t.table), sets.join(QLatin1String(", ")), where);
    Q_UNUSED(conn);
    auto affected = std::make_shared<int>(0);
    runWithBackend([sql = m_lastStatement, params, affected](DataBackend &backend) {
        *affected = backend.executeWithParams(sql, params);
    });
    // A count of 0 means no row carries the stored key any more; 2 or more means the key columns
    // did not single out one row.
    if (*affected != 1)
        throw EDatabaseError(QStringLiteral("%1: Row cannot be located for updating. Some values may have been changed since it was last read.").arg(Name()));
}

void TCustomADODataSet::deleteRecord(int row)
{
    // Called first so that an unusable connection raises, or a lost one is reopened, before the
    // statement is built.
    TADOConnection *conn = requireConnection();
    const ResultStore &store = *d()->store;
    const EditTarget t = editTarget(this);
    std::vector<QVariant> params;
    const QString where = whereClause(store, t, row, params);
    m_lastStatement = QStringLiteral("DELETE FROM %1 WHERE %2").arg(quoteIdentifier(t.table), where);
    Q_UNUSED(conn);
    auto affected = std::make_shared<int>(0);
    runWithBackend([sql = m_lastStatement, params, affected](DataBackend &backend) {
        *affected = backend.executeWithParams(sql, params);
    });
    if (*affected != 1)
        throw EDatabaseError(QStringLiteral("%1: Row cannot be located for deletion. Some values may have been changed since it was last read.").arg(Name()));
}

namespace {

// A data set's own lock wait and time limit for one statement; the connection's afterwards.
class Limits final
{
public:
    // A lock wait of 0 counts as set; only a negative one leaves the connection's own wait in
    // force.
    Limits(DataBackend *backend, int lockMilliseconds, int seconds) : m_backend(backend), m_lock(lockMilliseconds >= 0)
    {
        if (m_lock)
            m_backend->setLockTimeout(lockMilliseconds);
        m_backend->setStatementTimeout(seconds);
    }
    // Runs when the statement throws as well, so the next statement on the shared backend does not
    // inherit this data set's lock wait.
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

// The data set's own limit wins when it is 0 or more. With -1 here and 30 on the connection the
// result is based on 30; with 0 here it is based on 0, whatever the connection says.
int TCustomADODataSet::giveUpMs() const
{
    const int seconds = m_commandTimeout >= 0 ? m_commandTimeout : m_connection ? m_connection->CommandTimeout() : 0;
    return giveUpAfterMs(seconds);
}

void TCustomADODataSet::runStatement(const std::function<void()> &statement)
{
    runWithBackend([&statement](DataBackend &) { statement(); });
}

// Limits are read before the work is queued, so changing them later does not affect a statement
// already on its way. They are applied on the worker, directly around the statement.
void TCustomADODataSet::runWithBackend(const std::function<void(DataBackend &)> &statement)
{
    TADOConnection *conn = requireConnection();
    const int lock = m_lockTimeout;
    const int seconds = m_commandTimeout >= 0 ? m_commandTimeout : conn->CommandTimeout();
    // The work holds a copy: given up on, it may still run after this call has returned.
    conn->run([statement, lock, seconds](DataBackend &backend) {
        const Limits limits(&backend, lock, seconds);
        statement(backend);
    }, giveUpAfterMs(seconds));
}

void TCustomADODataSet::openCursor()
{
    auto store = std::make_shared<ResultStore>();
    store->setBudget(m_memoryBudget);
    runWithBackend([store, statement = resultStatement()](DataBackend &backend) {
        statement(backend, *store);
        store->finish();
    });
    // Reached only when the statement and finish() succeeded; a failure throws above and leaves
    // the store in d() as it was.
    d()->store = std::make_unique<ResultStore>(std::move(*store));
}

// A missing connection or backend raises here and `done` is not called; later failures go to
// `done`. A lost session is accepted, since the work reopens it on the worker instead of blocking
// the caller.
void TCustomADODataSet::OpenAsync(std::function<void(std::exception_ptr)> done)
{
    CancelAsync();
    Close();
    if (!m_connection)
        throw EDatabaseError(QStringLiteral("%1: Missing Connection or ConnectionString").arg(Name()));
    if (!m_connection->backend())
        throw EDatabaseError(QStringLiteral("%1: Connection is closed").arg(Name()));
    const int lock = m_lockTimeout;
    const int seconds = m_commandTimeout >= 0 ? m_commandTimeout : m_connection->CommandTimeout();
    auto store = std::make_shared<ResultStore>();
    store->setBudget(m_memoryBudget);
    m_asyncStore = store;
    // The work owns its result; a session the server dropped is opened again first.
    auto work = [store, lock, seconds, statement = resultStatement()](DataBackend &backend) {
        if (!backend.isOpen())
            backend.open();
        const Limits limits(&backend, lock, seconds);
        statement(backend, *store);
        store->finish();
    };
    int giveUp = giveUpAfterMs(seconds);
    // A reconnect needs its own time on top of the statement's: limits of 35000 and 20000 ms would
    // give 55000. A value of 0 stays 0, so adding connect time cannot put a limit on an unlimited
    // statement.
    if (!m_connection->Connected())
        giveUp = giveUp > 0 ? giveUp + giveUpAfterMs(m_connection->backend()->connectTimeout()) : 0;
    m_asyncTicket = m_connection->submit(std::move(work), this, [this, store, done = std::move(done)](std::exception_ptr error) {
        // The ticket and the progress store are cleared before `done` runs, so OpeningAsync() is
        // already false there and `done` may start another open.
        m_asyncTicket = 0;
        m_asyncStore.reset();
        if (!error) {
            // An error while adopting the result is handed to `done` like a failed statement, so
            // the caller has one place for both.
            try {
                openWithStore(std::make_unique<ResultStore>(std::move(*store)));
            } catch (...) {
                error = std::current_exception();
            }
        }
        if (done)
            done(error);
    }, giveUp);
}

int TCustomADODataSet::AsyncRowsRead() const
{
    return m_asyncStore ? m_asyncStore->rowsRead() : 0;
}

void TCustomADODataSet::CancelAsync()
{
    // The connection's destructor clears m_connection without touching the ticket, so both are
    // tested.
    if (m_asyncTicket && m_connection)
        m_connection->cancel(m_asyncTicket);
}

// ---------------------------------------------------------------- TADOQuery

TADOQuery::TADOQuery(QObject *owner) : TCustomADODataSet(owner) {}

// The text is joined when the closure is made, so later edits of SQL() do not reach a statement
// already queued, and the worker never touches this object.
std::function<void(DataBackend &, ResultStore &)> TADOQuery::resultStatement() const
{
    return [sql = SQLText()](DataBackend &backend, ResultStore &store) { backend.query(sql, store); };
}

std::unique_ptr<DataCursor> TADOQuery::openStepwise()
{
    m_lastStatement = SQLText();
    std::unique_ptr<DataCursor> cursor;
    // The backend is looked up inside the statement because a reconnect on the way there may have
    // installed a new one.
    runStatement([&] { cursor = Connection()->backend()->openQuery(m_lastStatement); });
    return cursor;
}

// The connection is checked before Close, so a missing one raises with the current result still
// open. If the statement fails, m_rowsAffected keeps its earlier value.
int TADOQuery::ExecSQL()
{
    requireConnection();
    Close();
    m_lastStatement = SQLText();
    auto affected = std::make_shared<int>(0);
    runWithBackend([sql = m_lastStatement, affected](DataBackend &backend) { *affected = backend.execute(sql); });
    m_rowsAffected = *affected;
    return m_rowsAffected;
}

// ---------------------------------------------------------------- TADOStoredProc

TADOStoredProc::TADOStoredProc(QObject *owner) : TCustomADODataSet(owner) {}

std::function<void(DataBackend &, ResultStore &)> TADOStoredProc::resultStatement() const
{
    return [name = m_procedureName](DataBackend &backend, ResultStore &store) { backend.callProcedure(name, store); };
}

void TADOStoredProc::ExecProc()
{
    requireConnection();
    Close();
    runWithBackend([name = m_procedureName](DataBackend &backend) {
        // The backend call needs a store for whatever rows the procedure returns; this one is
        // dropped with the work, and the data set stays closed.
        ResultStore discard;
        backend.callProcedure(name, discard);
    });
}
