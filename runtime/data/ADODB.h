#pragma once
// ADO-style connection, query and stored-procedure objects.

#include "runtime/data/DB.h"
#include "runtime/strings/RuntimeExport.h"

#include <QStringList>

#include <exception>
#include <functional>

class DataBackend;
class ResultStore;
class StatementRunner;

// Connection strings:
//   Provider=SQLite;Data Source=<file>                      embedded SQLite
//   Provider=SQLOLEDB.1;Password=..;...;Data Source=<srv>   SQL Server through unixODBC/FreeTDS
//   Driver=...;... or DSN=...                               any ODBC source, passed through
class SUITE_RUNTIME_EXPORT TADOConnection final : public QObject
{
    Q_OBJECT
public:
    explicit TADOConnection(QObject *owner = nullptr);
    ~TADOConnection() override;

    QString ConnectionString() const { return m_connectionString; }
    void SetConnectionString(const QString &connectionString);   // closes first

    bool Connected() const;
    // false closes every attached data set; true opens the backend.
    void SetConnected(bool connected);
    void Open() { SetConnected(true); }
    void Close() { SetConnected(false); }

    // Data sets attached to this connection, in attach order.
    int DataSetCount() const { return static_cast<int>(m_dataSets.size()); }
    TDataSet *DataSets(int index) const { return m_dataSets.at(static_cast<size_t>(index)); }

    // Runs a statement without result set; returns the rows affected.
    int Execute(const QString &sql);

    // Longest time, in seconds, a statement may take before it fails (ADO's default 30);
    // 0: no limit. A data set may set its own.
    int CommandTimeout() const { return m_commandTimeout; }
    void SetCommandTimeout(int seconds) { m_commandTimeout = seconds; }

    // The connection's statements run one at a time, in order, on its worker (see
    // StatementRunner); true while one runs or waits.
    bool Busy() const;
    // Ends the statement running now, without waiting for the driver; it fails with state
    // "HY008". Nothing when none runs.
    void Cancel();

    // Runs `statement` with the backend as the connection's next statement and waits for it
    // (the window's loop turning); what it throws goes on. `giveUpMs`: see StatementRunner.
    void run(const std::function<void(DataBackend &)> &statement, int giveUpMs = 0);
    // The same without waiting: `done` follows on `context`'s thread unless it is gone.
    // Returns the ticket for cancel().
    quint64 submit(std::function<void(DataBackend &)> statement, QObject *context,
                   std::function<void(std::exception_ptr)> done, int giveUpMs = 0);
    void cancel(quint64 ticket, bool tell = true);
    // Cancels what runs and waits, blocking, up to `boundMs` for the worker to be idle; a
    // worker stuck beyond that is left behind (the connection then reads as lost). For the
    // end of a module or of the process, after which no queued work may still run.
    bool Settle(int boundMs = kSettleMs);
    static constexpr int kSettleMs = 1000;
    // Database calls of this process left behind in a driver call that never returned: the
    // code they may return into must stay mapped, and the process ends without waiting.
    static int AbandonedCalls();

    DataBackend *backend() const { return m_backend.get(); }

signals:
    void connectedChanged(bool connected);

private:
    friend class TCustomADODataSet;
    void attach(TDataSet *dataSet);
    void detach(TDataSet *dataSet);

    void reopen();
    void setBackend(std::shared_ptr<DataBackend> backend);
    // A backend given up on (a silent server): a fresh, closed one takes its place, opened
    // again by the next statement.
    void replaceLostBackend();

    QString m_connectionString;
    std::shared_ptr<DataBackend> m_backend;
    std::vector<TDataSet *> m_dataSets;
    int m_commandTimeout = 30;
    StatementRunner *m_runner;
};

class SUITE_RUNTIME_EXPORT TCustomADODataSet : public TDataSet
{
    Q_OBJECT
public:
    explicit TCustomADODataSet(QObject *owner = nullptr);
    ~TCustomADODataSet() override;

    TADOConnection *Connection() const { return m_connection; }
    void SetConnection(TADOConnection *connection);

    // Longest wait, in milliseconds, for a lock another connection holds while the data set
    // opens; negative (the default): the connection's own wait. A wait that runs out fails
    // the open as any database error does.
    int LockTimeout() const { return m_lockTimeout; }
    void SetLockTimeout(int milliseconds) { m_lockTimeout = milliseconds; }
    // Longest time, in seconds, the data set's statements may take; negative (the
    // default): the connection's CommandTimeout.
    int CommandTimeout() const { return m_commandTimeout; }
    void SetCommandTimeout(int seconds) { m_commandTimeout = seconds; }
    // Opens without waiting: the statement (and a reconnect it needs) runs on the
    // connection's worker into a result of its own; `done` is called on this data set's
    // thread once it is open (null) or failed, never after the data set is gone.
    void OpenAsync(std::function<void(std::exception_ptr)> done);
    bool OpeningAsync() const { return m_asyncTicket != 0; }
    // Rows read so far by the asynchronous open.
    int AsyncRowsRead() const;
    // Ends the asynchronous open: `done` gets a cancelled error ("HY008").
    void CancelAsync();
    // Bytes a result may take before reading stops with an error; 0: the process's default
    // (ResultStore::defaultBudget).
    qint64 MemoryBudget() const { return m_memoryBudget; }
    void SetMemoryBudget(qint64 bytes) { m_memoryBudget = bytes; }

protected:
    TADOConnection *requireConnection() const;   // raises when unset or not connected
    // Runs a statement of this data set on its connection with the data set's limits.
    void runStatement(const std::function<void()> &statement) override;
    void runWithBackend(const std::function<void(DataBackend &)> &statement);
    // The statement that delivers the data set's result.
    virtual std::function<void(DataBackend &, ResultStore &)> resultStatement() const = 0;
    void openCursor() override;
    int giveUpMs() const;
    void postRecord(int row, const std::vector<QVariant> &values, bool inserted) override;
    void deleteRecord(int row) override;
    QString m_lastStatement;

private:
    friend class TADOConnection;
    TADOConnection *m_connection = nullptr;
    int m_lockTimeout = -1;
    int m_commandTimeout = -1;
    qint64 m_memoryBudget = 0;
    quint64 m_asyncTicket = 0;
    std::shared_ptr<ResultStore> m_asyncStore;   // the asynchronous open's, while it runs
};

class SUITE_RUNTIME_EXPORT TADOQuery final : public TCustomADODataSet
{
    Q_OBJECT
public:
    explicit TADOQuery(QObject *owner = nullptr);

    // Statement lines, joined with CR LF when run.
    QStringList &SQL() { return m_sql; }
    const QStringList &SQL() const { return m_sql; }
    QString SQLText() const { return m_sql.join(QStringLiteral("\r\n")); }

    // Runs the statement without result set; returns the rows affected.
    int ExecSQL();
    int RowsAffected() const { return m_rowsAffected; }

protected:
    std::function<void(DataBackend &, ResultStore &)> resultStatement() const override;
    std::unique_ptr<DataCursor> openStepwise() override;

private:
    QStringList m_sql;
    int m_rowsAffected = 0;
};

class SUITE_RUNTIME_EXPORT TADOStoredProc final : public TCustomADODataSet
{
    Q_OBJECT
public:
    explicit TADOStoredProc(QObject *owner = nullptr);
    QString ProcedureName() const { return m_procedureName; }
    void SetProcedureName(const QString &name) { m_procedureName = name; }
    void ExecProc();

protected:
    std::function<void(DataBackend &, ResultStore &)> resultStatement() const override;

private:
    QString m_procedureName;
};
