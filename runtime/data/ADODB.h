#pragma once
// ADO-style connection, query and stored-procedure objects.

#include "runtime/data/DB.h"
#include "runtime/strings/RuntimeExport.h"

#include <QStringList>

#include <functional>

class DataBackend;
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

    // The connection runs one statement at a time; true while one runs (on a worker thread,
    // with the window's loop turning, for a data set that executes asynchronously).
    bool Busy() const;
    // Ends the statement running now; it fails with state "HY008". Nothing when none runs.
    void Cancel();

    // Runs `statement` as the connection's one statement now (waiting for a running one),
    // on a worker thread when `offThread`; what it throws goes on.
    void run(const std::function<void()> &statement, bool offThread = false, bool userInput = false);

    DataBackend *backend() const { return m_backend.get(); }

signals:
    void connectedChanged(bool connected);

private:
    friend class TCustomADODataSet;
    void attach(TDataSet *dataSet);
    void detach(TDataSet *dataSet);

    void reopen(bool offThread);

    QString m_connectionString;
    std::unique_ptr<DataBackend> m_backend;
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
    // ADO's asynchronous execution: the data set's statements (and a reconnect they need)
    // run on a worker thread while the calling thread's event loop keeps turning, so that
    // the window stays alive; Open and the other calls still return only when done.
    // The user's input waits for the statement's end unless `userInput`; whatever the loop
    // runs meanwhile must leave the data set alone (Cancel of the connection ends the
    // statement).
    bool AsyncExecute() const { return m_asyncExecute; }
    void SetAsyncExecute(bool async, bool userInput = false)
    {
        m_asyncExecute = async;
        m_userInput = userInput;
    }

protected:
    TADOConnection *requireConnection() const;   // raises when unset or not connected
    // Runs a statement of this data set on its connection with the data set's limits.
    void runStatement(const std::function<void()> &statement) override;
    void postRecord(int row, const std::vector<QVariant> &values, bool inserted) override;
    void deleteRecord(int row) override;
    QString m_lastStatement;

private:
    friend class TADOConnection;
    TADOConnection *m_connection = nullptr;
    int m_lockTimeout = -1;
    int m_commandTimeout = -1;
    bool m_asyncExecute = false;
    bool m_userInput = false;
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
    void openCursor() override;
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
    void openCursor() override;

private:
    QString m_procedureName;
};
