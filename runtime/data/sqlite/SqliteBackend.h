#pragma once
// Embedded SQLite backend: "Provider=SQLite;Data Source=<file>".
//
// The file must exist (a missing file is an error, never silently created: the suite
// database is made by its own tool). A file replaced under an open connection is opened
// afresh at the next statement; a deleted one raises. Locks held by other connections are waited for 2 s unless
// a statement asks otherwise; foreign keys on. T-SQL forms the suite sends are accepted as
// written: getdate(), the dbo. prefix, N'' literals, sp_helpdb, and procedure batches run from
// the table suite_procedures(name, body).

#include "runtime/data/DataBackend.h"
#include "runtime/strings/RuntimeExport.h"

#include <QDateTime>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

struct sqlite3;

TFieldType sqliteFieldType(const QString &declaredType, int *size = nullptr);

class SUITE_RUNTIME_EXPORT SqliteBackend final : public DataBackend
{
public:
    explicit SqliteBackend(QString file);
    ~SqliteBackend() override;
    Q_DISABLE_COPY_MOVE(SqliteBackend)

    void open() override;
    void close() override;
    bool isOpen() const override;
    void query(const QString &sql, ResultSink &sink) override;
    // A procedure batch is read whole at the first fetch; a statement step by step.
    std::unique_ptr<DataCursor> openQuery(const QString &sql) override;
    int execute(const QString &sql) override;
    void callProcedure(const QString &name, ResultSink &sink) override;
    int executeWithParams(const QString &sql, const std::vector<QVariant> &params) override;
    void setLockTimeout(int milliseconds) override;
    int lockTimeout() const { return m_lockWaitMs; }   // the wait for a lock in force now
    void setStatementTimeout(int seconds) override { m_statementSeconds = qMax(0, seconds); }
    void cancel() override;
    void clearCancel() override { m_cancelled = false; }

    // Switches the file to a write-ahead log (it stays so for every later connection):
    // readers no longer wait for a writer. False when the file keeps its rollback journal
    // (read-only, no shared memory on its file system, another connection in the way).
    bool useWriteAheadLog();

    QString file() const { return m_file; }

    // Clock of getdate(); tests fix it. Empty: the local time.
    static void setClock(std::function<QDateTime()> clock);
    // A date-time as stored in text: "yyyy-MM-dd HH:mm:ss", with ".zzz" only when the
    // milliseconds are not 0 (so a whole second compares equal to its literal).
    static QString dateTimeText(const QDateTime &value);

private:
    struct Deleter
    {
        void operator()(sqlite3 *db) const;
    };
    sqlite3 *db() const;
    std::unique_ptr<sqlite3, Deleter> openFile() const;
    sqlite3 *current();

    // The time limit and the cancel flag, checked while a statement runs (progress handler)
    // and while it waits for another connection's lock (busy handler, in short sleeps).
    void installHandlers(sqlite3 *db);
    static int progress(void *self);
    static int busy(void *self, int count);
    // Runs one statement under its limit: a cancel reads as "HY008", the limit as "HYT00".
    template <typename F>
    auto limited(F &&statement);
    void runQuery(const QString &sql, ResultSink &sink);
    int runExecute(const QString &sql);
    void runProcedure(const QString &name, ResultSink &sink);
    int runWithParams(const QString &sql, const std::vector<QVariant> &params);

    static constexpr int kLockWaitMs = 2000;

    QString m_file;
    std::unique_ptr<sqlite3, Deleter> m_db;
    int m_lockWaitMs = kLockWaitMs;
    int m_statementSeconds = 30;
    std::chrono::steady_clock::time_point m_deadline = std::chrono::steady_clock::time_point::max();
    std::chrono::steady_clock::time_point m_lockWaitStart;
    std::atomic<bool> m_cancelled = false;
    bool m_limitReached = false;
    bool m_writeAheadLog = false;   // switched to it: again for a file opened afresh
};
