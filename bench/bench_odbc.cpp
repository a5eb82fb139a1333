// The production database path: the monitor statement and the one-week operation-log
// statement opened through TADOQuery on the ODBC backend (PostgreSQL Unicode driver), against
// the limits of the same work on the same private server and data, all interleaved in one
// process, best of N each:
//   (a) a plain C loop: SQLFetch, then SQLGetData for every cell;
//   (b) the same with a bound block cursor (SQLBindCol arrays, SQLFetchScroll);
//   (c) libpq reading every value of the result.
//
// Then the window under another session's table lock (ACCESS EXCLUSIVE, held by psql): the
// longest stand-still of the event loop while a monitor tick waits at its lock limit and
// while a records query waits until its time limit, with the statements off the window's
// thread as the module runs them, and on it for comparison.
//
// The server is a private PostgreSQL cluster in a temporary folder (tests/support/PgServer)
// holding 60 operators, 2,000 terminals and 300,000 log rows over 120 days.
#include "support/PgServer.h"
#include "support/TcpProxy.h"

#include "BenchUtil.h"

#include "common/ModuleState.h"
#include "runtime/data/ADODB.h"
#include "runtime/data/DataBackend.h"
#include "runtime/vcl/CheckComboBox.h"
#include "runtime/vcl/Forms.h"
#include "runtime/strings/SuiteString.h"
#include "ui/FrameFactory.h"
#include "ui/SysMonit_U.h"
#include "ui/SystemRecord_U.h"

#include <QApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <libpq-fe.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <limits>
#include <stdexcept>
#include <vector>

namespace {

// Rounds per statement. Only the fastest time of each variant survives them, so one slow round
// does not show in the table.
const int kRuns = benchSize(15, 1);

// SQL_SUCCESS_WITH_INFO counts as success, since ODBC also reports a truncated text that way.
// SQL_NO_DATA does not, and that is what ends the fetch loops.
bool ok(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// Turns a failed return code into an exception that main reports. SQL_NO_DATA passes here although
// ok() refuses it, because having nothing to return is not a failed call.
void need(SQLRETURN rc, const char *what)
{
    if (!ok(rc) && rc != SQL_NO_DATA)
        throw std::runtime_error(std::string("ODBC: ") + what);
}

// One ODBC connection for the plain loops.
class PlainOdbc final
{
public:
    explicit PlainOdbc(const QString &connectionString)
    {
        need(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &m_env), "environment");
        // The version must be declared before a connection handle is allocated; ODBC otherwise
        // refuses the allocation as a sequence error.
        SQLSetEnvAttr(m_env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        need(SQLAllocHandle(SQL_HANDLE_DBC, m_env, &m_dbc), "connection handle");
        // A local copy, because the call takes a non-const pointer. Its length is passed in UTF-16
        // units, not bytes.
        std::u16string target = connectionString.toStdU16String();
        SQLSMALLINT out = 0;
        // NOPROMPT with no window handle makes the driver connect from the string alone or fail; a
        // dialog would hang an unattended run.
        need(SQLDriverConnectW(m_dbc, nullptr, reinterpret_cast<SQLWCHAR *>(target.data()), SQLSMALLINT(target.size()),
                               nullptr, 0, &out, SQL_DRIVER_NOPROMPT),
             "connect");
    }
    // The order is fixed by ODBC: a connection handle cannot be freed while connected, nor an
    // environment while it still has a connection handle.
    ~PlainOdbc()
    {
        SQLDisconnect(m_dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, m_dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, m_env);
    }

    // (a): every cell by SQLGetData in its natural C type; returns the rows, adds to `sum`.
    int getData(const QString &sql, quint64 &sum) const
    {
        SQLHSTMT stmt = run(sql);
        std::vector<SQLSMALLINT> types = columnTypes(stmt);
        // One buffer serves every text cell. Each cell is asked for once, so a text longer than
        // the buffer is cut and its remainder is not fetched.
        std::vector<SQLWCHAR> text(4096);
        int rows = 0;
        while (ok(SQLFetch(stmt))) {
            ++rows;
            // ODBC numbers result columns from 1 while `types` starts at 0, hence types[i - 1].
            for (SQLUSMALLINT i = 1; i <= types.size(); ++i) {
                SQLLEN indicator = 0;
                switch (types[i - 1]) {
                case SQL_C_SBIGINT: {
                    // Starts at 0 because a NULL only sets the indicator and leaves the variable
                    // as it was; a NULL cell then adds nothing to the sum.
                    SQLBIGINT v = 0;
                    need(SQLGetData(stmt, i, SQL_C_SBIGINT, &v, 0, &indicator), "get");
                    sum += quint64(v);
                    break;
                }
                case SQL_C_TYPE_TIMESTAMP: {
                    SQL_TIMESTAMP_STRUCT v {};
                    need(SQLGetData(stmt, i, SQL_C_TYPE_TIMESTAMP, &v, 0, &indicator), "get");
                    sum += v.second;
                    break;
                }
                default:
                    need(SQLGetData(stmt, i, SQL_C_WCHAR, text.data(), SQLLEN(text.size() * sizeof(SQLWCHAR)), &indicator),
                         "get");
                    // The indicator is the length in bytes: "T00001" adds 84 for the T and 12 for
                    // its six units, 96 in all. NULL gives a negative indicator and an empty text
                    // 0, so both add 0 and the previous cell's text left in the buffer is not
                    // counted.
                    sum += quint64(indicator > 0 ? text[0] + indicator : 0);
                }
            }
        }
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        return rows;
    }

    // (b): every column bound to arrays of a rowset, texts at their described size.
    int block(const QString &sql, quint64 &sum) const
    {
        // Rows per fetch, and so the number of cells in every bound array. The row array size
        // given to the driver must not exceed it, or the driver would write past the buffers.
        constexpr SQLULEN kRows = 256;
        SQLHSTMT stmt = run(sql);
        std::vector<SQLSMALLINT> types = columnTypes(stmt);
        // Storage for one column, bound column-wise: `data` holds kRows cells laid `width` bytes
        // apart, and `indicators` one length or NULL mark per row.
        struct Bound
        {
            std::vector<char> data;
            std::vector<SQLLEN> indicators = std::vector<SQLLEN>(kRows);
            SQLLEN width = 0;
        };
        // Sized once, before binding. The driver keeps the addresses of the data and indicator
        // arrays and writes through them at each fetch, so neither may be reallocated until the
        // statement is freed.
        std::vector<Bound> bound(types.size());
        SQLULEN fetched = 0;
        // Integer attributes travel in the pointer argument itself, hence the cast; the next call
        // passes a real address instead.
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kRows), 0);
        // Receives the number of rows each fetch delivered, which matters for the last, partly
        // filled block: 600 rows arrive as 256, 256 and 88.
        SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
        for (SQLUSMALLINT i = 1; i <= types.size(); ++i) {
            Bound &b = bound[i - 1];
            if (types[i - 1] == SQL_C_SBIGINT) {
                b.width = sizeof(SQLBIGINT);
            } else if (types[i - 1] == SQL_C_TYPE_TIMESTAMP) {
                b.width = sizeof(SQL_TIMESTAMP_STRUCT);
            } else {
                SQLULEN size = 0;
                SQLSMALLINT type = 0, decimals = 0, nullable = 0;
                SQLWCHAR name[256];
                SQLSMALLINT nameLength = 0;
                need(SQLDescribeColW(stmt, i, name, 256, &nameLength, &type, &size, &decimals, &nullable), "describe");
                // The described size counts characters, so one is added for the terminator and the
                // total is turned into bytes: 50 characters need 51 * 2 = 102 bytes a cell, 26,112
                // for the block. The cap of 4000 keeps a column with a huge described size from
                // claiming a huge buffer; longer values are cut.
                b.width = SQLLEN((std::min<SQLULEN>(size, 4000) + 1) * sizeof(SQLWCHAR));
            }
            b.data.resize(size_t(b.width) * kRows);
            // The C type and the width must agree, as the driver uses the width as the distance
            // between one row's cell and the next.
            need(SQLBindCol(stmt, i, types[i - 1], b.data.data(), b.width, b.indicators.data()), "bind");
        }
        int rows = 0;
        while (ok(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0))) {
            // Counts what was delivered, not kRows, so that the total can be compared with the
            // other variants.
            rows += int(fetched);
            for (SQLULEN r = 0; r < fetched; ++r)
                for (size_t c = 0; c < bound.size(); ++c) {
                    const SQLLEN indicator = bound[c].indicators[r];
                    // Cell r starts r * width bytes in; row 3 of a SQLBIGINT column, for instance,
                    // is at byte 24.
                    const char *v = bound[c].data.data() + r * bound[c].width;
                    // Touches the first byte of each cell and adds its length; NULL has a negative
                    // indicator and adds 0. The sums of the variants are built differently and are
                    // not meant to match, only the row counts are.
                    sum += quint64(indicator > 0 ? quint64(quint8(v[0])) + quint64(indicator) : 0);
                }
        }
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        return rows;
    }

private:
    // Executes the text on a fresh statement handle that the caller owns. getData() and block()
    // free it after the last fetch, which also closes the cursor, so the next statement can start
    // on the same connection.
    SQLHSTMT run(const QString &sql) const
    {
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        need(SQLAllocHandle(SQL_HANDLE_STMT, m_dbc, &stmt), "statement");
        std::u16string text = sql.toStdU16String();
        need(SQLExecDirectW(stmt, reinterpret_cast<SQLWCHAR *>(text.data()), SQLINTEGER(text.size())), "execute");
        return stmt;
    }

    // Chooses the C type each column is read as, in column order. getData() and block() both use
    // it, so (a) and (b) ask the driver for the same conversions and differ only in how cells are
    // fetched.
    static std::vector<SQLSMALLINT> columnTypes(SQLHSTMT stmt)
    {
        SQLSMALLINT count = 0;
        need(SQLNumResultCols(stmt, &count), "columns");
        std::vector<SQLSMALLINT> types;
        for (SQLUSMALLINT i = 1; i <= SQLUSMALLINT(count); ++i) {
            SQLULEN size = 0;
            SQLSMALLINT type = 0, decimals = 0, nullable = 0;
            SQLWCHAR name[256];
                SQLSMALLINT nameLength = 0;
                need(SQLDescribeColW(stmt, i, name, 256, &nameLength, &type, &size, &decimals, &nullable), "describe");
            switch (type) {
            // All integer widths are read as 64 bits, which holds every one of them without loss.
            case SQL_INTEGER: case SQL_SMALLINT: case SQL_BIGINT: case SQL_TINYINT:
                types.push_back(SQL_C_SBIGINT);
                break;
            case SQL_TYPE_TIMESTAMP:
                types.push_back(SQL_C_TYPE_TIMESTAMP);
                break;
            // Everything else, such as character columns, is read as wide text and converted by
            // the driver.
            default:
                types.push_back(SQL_C_WCHAR);
            }
        }
        return types;
    }

    SQLHENV m_env = SQL_NULL_HENV;
    SQLHDBC m_dbc = SQL_NULL_HDBC;
};

// (c): libpq reading every value of the result (text format).
int libpqRead(PGconn *pg, const QString &sql, quint64 &sum)
{
    // PQexec returns once the whole result is in this process, so the loops below read from memory
    // without further round trips.
    PGresult *result = PQexec(pg, sql.toUtf8().constData());
    if (PQresultStatus(result) != PGRES_TUPLES_OK) {
        // The message belongs to the result, so it is copied before PQclear frees it.
        const std::string message = PQresultErrorMessage(result);
        PQclear(result);
        throw std::runtime_error("libpq: " + message);
    }
    // Each non-null value adds its first byte and its length: "T00001" adds 84 + 6 = 90.
    const int rows = PQntuples(result);
    const int columns = PQnfields(result);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            if (!PQgetisnull(result, r, c))
                sum += quint64(quint8(PQgetvalue(result, r, c)[0])) + quint64(PQgetlength(result, r, c));
    PQclear(result);
    return rows;
}

// Wall time of one call as fractional milliseconds; 1,500,000 ns gives 1.5.
double millis(const std::function<void()> &f)
{
    QElapsedTimer t;
    t.start();
    f();
    return double(t.nsecsElapsed()) / 1e6;
}

// Another session holding `table` exclusively for `seconds` (psql, this program's child).
std::unique_ptr<QProcess> lockTable(const PgServer &pg, const QString &table, int seconds)
{
    auto p = std::make_unique<QProcess>();
    // The child gets this process's environment with the server's psql settings added after it.
    p->setEnvironment(QProcess::systemEnvironment() + pg.psqlEnvironment());
    // `lock table` takes the lock, the sleep keeps the transaction open, and the commit releases
    // it. -X keeps a personal psqlrc from changing the behaviour.
    p->start(pg.psqlPath(), {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-c"),
                             QStringLiteral("begin; lock table %1 in access exclusive mode; select pg_sleep(%2); commit;")
                                 .arg(table).arg(seconds)});
    p->waitForStarted(10000);
    // Returns only after the server reports the lock as granted, since a started process does not
    // yet hold it. The wait is bounded: after 200 polls with 50 ms pauses, at least 10 s, the
    // process is returned as it is.
    for (int i = 0; i < 200; ++i) {
        QString out;
        // PostgreSQL folds unquoted names to lower case, so Tbl_Terminal is stored in pg_class as
        // tbl_terminal.
        pg.psql(QStringLiteral("select count(*) from pg_locks l join pg_class c on c.oid = l.relation"
                               " where c.relname = lower('%1') and l.granted and l.mode = 'AccessExclusiveLock'").arg(table),
                nullptr, &out);
        if (out.contains(u'1'))
            break;
        QThread::msleep(50);
    }
    // The caller owns the process and waits for its end to know the lock is gone. The sleep began
    // when the lock was granted, so slightly less than `seconds` remains by now.
    return p;
}

// The longest gap, in ms, between two turns of the event loop while `work` runs, and how
// long it ran.
struct Stall
{
    double longest = 0;
    double took = 0;
    double keyWait = 0;   // longest wait of a key press for its delivery
};

// Key presses posted every 20 ms to a widget of the window, as the operator's typing; each
// notes how long it waited in the queue.
class KeyProbe final : public QObject
{
public:
    // Pairs posts with deliveries by position: m_sent holds the post times and m_next the first
    // one not yet delivered. This works because posted events of equal priority reach a widget in
    // order.
    explicit KeyProbe(QWidget *target) : m_target(target)
    {
        m_clock.start();
        target->installEventFilter(this);
        m_typing.setInterval(20);
        QObject::connect(&m_typing, &QTimer::timeout, [this] {
            // The time is stored before the post, so the entry exists when the filter sees the
            // press.
            m_sent.push_back(m_clock.nsecsElapsed());
            // The event queue takes ownership of the event, so it must come from the heap. Shift
            // is pressed because it puts no text into an edit field.
            QCoreApplication::postEvent(m_target, new QKeyEvent(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier));
        });
        m_typing.start();
    }
    // Converts nanoseconds to milliseconds. Only delivered presses count; one still queued when
    // this is read adds nothing.
    double longestMs() const { return m_longest / 1e6; }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // The bound on m_next ignores a press that has no recorded post time.
        if (event->type() == QEvent::KeyPress && m_next < m_sent.size())
            m_longest = std::max(m_longest, m_clock.nsecsElapsed() - m_sent[m_next++]);
        // False lets the widget handle the key as usual; the probe only observes.
        return false;
    }

private:
    QWidget *m_target;
    QElapsedTimer m_clock;
    QTimer m_typing;
    std::vector<qint64> m_sent;
    size_t m_next = 0;
    qint64 m_longest = 0;
};

// Runs the loop until `done` holds (at most `watchdogMs`).
void waitUntil(const std::function<bool()> &done, int watchdogMs = 120000)
{
    // `done` is checked between short turns of the loop. A run-out watchdog returns just like
    // success, so a caller that must tell them apart has to test its condition again.
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < watchdogMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// A 1 ms timer notes the gap between its own firings; a blocked loop cannot fire it, so the block
// shows as a long gap. `work` has to turn the loop itself, as waitUntil() does, otherwise its
// whole duration counts as one block.
Stall longestBlock(const std::function<void()> &work, QWidget *typedInto = nullptr)
{
    std::unique_ptr<KeyProbe> keys;
    if (typedInto)
        keys = std::make_unique<KeyProbe>(typedInto);
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    qint64 longest = 0;
    QTimer beat;
    beat.setInterval(1);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    beat.start();
    QCoreApplication::processEvents();
    // Taken anew after one turn of the loop, so that `took` covers the work alone and not the
    // setup above.
    last = clock.nsecsElapsed();
    const qint64 begin = last;
    try {
        work();
    } catch (const std::exception &) {
        // a limit that ran out is what is measured
    }
    const qint64 end = clock.nsecsElapsed();
    // Adds the stretch after the last beat. Work that held the thread for 4,000 ms without a turn
    // never fired the timer, and this line alone reports it.
    longest = std::max(longest, end - last);
    return {longest / 1e6, (end - begin) / 1e6, keys ? keys->longestMs() : 0};
}

// The quit of a process with a statement on a silent server: this program again, as a child
// that connects through the relay, starts a statement, reads "quit" from its input and ends
// as the host does (a bounded settle of the connection, then without waiting for the call).
int quitChild(const QString &connectionString)
{
    TADOConnection conn;
    conn.SetConnectionString(connectionString);
    conn.Open();
    QObject context;
    conn.submit([](DataBackend &backend) { backend.execute(QStringLiteral("select pg_sleep(600)")); }, &context, {});
    // The parent waits for this line before it silences the relay. A pipe is fully buffered, so
    // without the flush the word would stay in this process.
    std::printf("ready\n");
    std::fflush(stdout);
    char line[16] = {};
    // No line means the parent closed the input; the measurement is void and the exit code says
    // so.
    if (!std::fgets(line, sizeof line, stdin))
        return 1;
    conn.Settle();
    // A call still waiting on the silent server was left behind by Settle(). _Exit skips the
    // destructors of `conn` and `context` as well as the exit handlers, so nothing on the way out
    // can wait for it.
    if (TADOConnection::AbandonedCalls() > 0) {
        // _Exit need not write out buffered streams, so they are flushed by hand first.
        std::fflush(nullptr);
        std::_Exit(0);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Has to precede QApplication, which picks its platform plugin on construction. A platform set
    // from outside is kept.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    // Child mode branches off before any server is started: the child uses the parent's server
    // through the connection string it is given.
    if (argc == 3 && qstrcmp(argv[1], "--quit-child") == 0)
        return quitChild(QString::fromUtf8(argv[2]));
    try {
        std::printf("starting a private PostgreSQL server...\n");
        std::fflush(stdout);
        PgServer pg;
        QString why;
        if (!pg.setUp(&why)) {
            std::fprintf(stderr, "cannot start PostgreSQL: %s\n", qPrintable(why));
            return 1;
        }
        QString error;
        const int logRows = benchSize(300000, 2000);
        QElapsedTimer fill;
        fill.start();
        // Log row g lies g * 34.56 s before now, which makes 2,500 rows a day and 120 days for
        // 300,000 rows. Terminals follow 1 + 7g % 2000, and as 7 and 2000 share no factor every
        // terminal gets rows. One terminal in ten has state 2 and another one in ten a null
        // operator. The closing analyze gives the planner statistics on the new data.
        if (!pg.psql(QStringLiteral(
                "insert into Tbl_SYSUser(SYSUser_ID, SYSUser_NO, SYSUser_Name, SYSUser_Login, sysuser_logged) "
                " select g, lpad(g::text, 4, '0'), '操作员' || g, 'user' || g, g % 3 from generate_series(1, 60) g;"
                "insert into Tbl_Terminal select g, 'T' || lpad(g::text, 5, '0'), '终端' || lpad(g::text, 5, '0'),"
                " case when g % 10 = 0 then 2 else 0 end, case when g % 10 = 5 then null else 1 + g % 60 end"
                " from generate_series(1, 2000) g;"
                "insert into Tbl_OperationLog(SYSUser_ID, OperationLog_Time, Terminal_ID, OperationLog_Type,"
                " OperationLog_Content, OperationLog_ComputerIP, OperationLog_ComputerName)"
                " select 1 + g % 60, date_trunc('second', localtimestamp) - (g * interval '34.56 seconds'),"
                " 1 + (g * 7) % 2000, (array['登录','售票','退票','查询'])[1 + g % 4],"
                " '操作内容 ' || g || ' 号记录', '192.168.' || (g % 250) || '.' || (g % 200),"
                " 'PC-' || lpad((g % 300)::text, 3, '0') from generate_series(1, ")
                + QString::number(logRows) + QStringLiteral(") g; analyze;"),
                &error)) {
            std::fprintf(stderr, "cannot fill the database: %s\n", qPrintable(error));
            return 1;
        }
        std::printf("server on port %d filled in %.1f s (60 operators, 2,000 terminals, %d log rows)\n",
                    pg.port(), fill.elapsed() / 1000.0, logRows);

        // The one-week statement, every operator and terminal ticked.
        QStringList users, terminals;
        // The ids match those just inserted, so the IN lists exclude no row; they make the
        // statement as long as it gets with everything ticked.
        for (int i = 1; i <= 60; ++i)
            users << QString::number(i);
        for (int i = 1; i <= 2000; ++i)
            terminals << QString::number(i);
        // Six days back plus today makes seven calendar days. At full size that selects between
        // about 15,000 and 17,500 rows, depending on the time of day.
        const QDate today = QDate::currentDate();
        const QString start = today.addDays(-6).toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 00:00:00");
        const QString stop = today.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 23:59:59");
        const QStringList logLines = {
            QStringLiteral("select a.*,b.SYSUser_NO,c.Terminal_NO "),
            QStringLiteral("from Tbl_OperationLog a,Tbl_SYSUser b,Tbl_Terminal c"),
            QStringLiteral("where a.OperationLog_Time >= '%1'and a.OperationLog_Time <= '%2'").arg(start, stop),
            QStringLiteral("and a.SYSUser_ID in( %1) and  a.Terminal_ID in ( %2)").arg(users.join(u','), terminals.join(u',')),
            QStringLiteral("and a.SYSUser_ID=b.SYSUser_ID and  a.Terminal_ID =c.Terminal_ID")};
        // The plain loops need one string, while TADOQuery is given the same lines as a list.
        const QString logSql = logLines.join(QStringLiteral("\r\n"));
        const QString monitorSql = TSysMonit_F::monitorStatement();

        TADOConnection conn;
        conn.SetConnectionString(pg.odbcConnectionString());
        conn.SetConnected(true);
        PlainOdbc plain(pg.odbcConnectionString());
        const QByteArray conninfo = QStringLiteral("host=127.0.0.1 port=%1 dbname=%2 user=%3 password=%4")
                                        .arg(pg.port()).arg(pg.database(), pg.user(), pg.password()).toUtf8();
        // A failed connect still yields an object, so success is read from its status.
        PGconn *libpq = PQconnectdb(conninfo.constData());
        if (PQstatus(libpq) != CONNECTION_OK)
            throw std::runtime_error(std::string("libpq: ") + PQerrorMessage(libpq));

        // `lines` feeds TADOQuery and `sql` the three plain readers; both must hold the same
        // statement. `week` selects which ratio and target are printed.
        struct Case
        {
            const char *name;
            QStringList lines;
            QString sql;
            bool week;
        };
        const Case cases[] = {{"monitor refresh statement", {monitorSql}, monitorSql, false},
                              {"operation log, one week", logLines, logSql, true}};

        std::printf("\nbest of %d, the four variants interleaved; ms\n", kRuns);
        std::printf("%-26s %7s %9s %9s %9s %9s %9s %9s %9s\n", "statement", "rows", "ours", "(a) get", "(b) block",
                    "(c) libpq", "/(a)", "/(b)", "/libpq");
        double weekRatio = 0;
        for (const Case &c : cases) {
            TADOQuery q;
            q.SetConnection(&conn);
            volatile quint64 checksum = 0;   // keeps the plain loops' reads
            quint64 sum = 0;
            int rows[4] = {};
            double best[4];
            // Starts at the largest double so that the first round always replaces it.
            std::fill(std::begin(best), std::end(best), std::numeric_limits<double>::max());
            // The index is shared by `rows`, `best` and the printed columns: 0 is TADOQuery, 1 to
            // 3 are (a) to (c). The time of variant 0 includes closing the previous result and
            // setting the text.
            const std::function<void()> variants[4] = {
                [&] {
                    q.Close();
                    q.SQL() = c.lines;
                    q.Open();
                    rows[0] = q.RecordCount();
                },
                [&] { rows[1] = plain.getData(c.sql, sum); },
                [&] { rows[2] = plain.block(c.sql, sum); },
                [&] { rows[3] = libpqRead(libpq, c.sql, sum); },
            };
            // Every round runs all four variants in turn, so a warming cache or a change in
            // machine load falls on all of them and not on one.
            for (int run = 0; run < kRuns; ++run)
                for (int v = 0; v < 4; ++v)
                    best[v] = std::min(best[v], millis(variants[v]));
            checksum = checksum + sum;
            // Times are comparable only if all variants read the same result, so a differing row
            // count ends the run.
            for (int v = 1; v < 4; ++v)
                if (rows[v] != rows[0])
                    throw std::runtime_error("the variants read different row counts");
            std::printf("%-26s %7d %9.2f %9.2f %9.2f %9.2f %9.2f %9.2f %9.2f\n", c.name, rows[0], best[0], best[1],
                        best[2], best[3], best[0] / best[1], best[0] / best[2], best[0] / best[3]);
            if (c.week) {
                // Kept for the last line of the output; it is measured against libpq, not against
                // the ODBC loops.
                weekRatio = best[0] / best[3];
                std::printf("%36s ours / (b) %.2f (target 1.15)\n", "", best[0] / best[2]);
            } else {
                std::printf("%36s ours / better of (a), (b) %.2f (target 1.3)\n", "",
                            best[0] / std::min(best[1], best[2]));
            }
        }
        PQfinish(libpq);

        // The window under a table lock held by another session.
        TApplication module;
        ModuleState::setConnection(&conn);
        ModuleState::setApplication(&module);
        // Answers each message box with OK, as nobody is there to close a dialog during the run.
        setMessageBoxResponder([](const MessageBoxRequest &) { return IDOK; });
        // The window while the database makes it wait: a table locked by another session
        // (4 s), a server that accepts and never answers (a relay gone mute; limit 2 s).
        std::printf("\n%-44s %12s %12s %12s\n", "the window while the database waits", "key wait", "loop block",
                    "load");
        double worstBlock = 0;
        double worstKey = 0;
        // Prints one scenario and carries its figures into the maxima reported after the third.
        const auto row = [&](const char *what, const Stall &stall) {
            std::printf("%-44s %9.1f ms %9.1f ms %9.1f ms\n", what, stall.keyWait, stall.longest, stall.took);
            worstBlock = std::max(worstBlock, stall.longest);
            worstKey = std::max(worstKey, stall.keyWait);
        };
        TcpProxy proxy(quint16(pg.port()));
        QString relayedString = pg.odbcConnectionString();
        // Points the connection at the relay by swapping the port. It relies on the string
        // spelling it exactly as "Port=N;", since otherwise nothing is replaced.
        relayedString.replace(QStringLiteral("Port=%1;").arg(pg.port()), QStringLiteral("Port=%1;").arg(proxy.port()));
        // Set before `relayed` opens, and inherited by the child processes started further down.
        qputenv("SUITE_ODBC_LOGIN_TIMEOUT", "2");
        {
            auto monitor = std::make_unique<TSysMonit_F>(nullptr);
            // Stopped so that the only tick is the one called by hand below; one of the timer's
            // own could fall into the measurement.
            monitor->tmr_sysmonitor->stop();
            // Locked after the window is built, so that its construction cannot wait on the table.
            const auto lock = lockTable(pg, QStringLiteral("Tbl_Terminal"), 4);
            row("monitor tick, table locked 4 s", longestBlock([&] {
                    monitor->tmr_sysmonitorTimer(monitor->tmr_sysmonitor);
                    waitUntil([&] { return !monitor->Qry_sysmonitor->OpeningAsync(); });
                }, monitor->edt_sysmonitFind));
            // The next scenario must not start while this lock is still held.
            lock->waitForFinished(20000);
            QCoreApplication::processEvents();
        }
        TADOConnection relayed;
        relayed.SetConnectionString(relayedString);
        relayed.SetCommandTimeout(2);
        // Opened while the relay still passes traffic; it goes mute only after the connection and
        // the window exist, so the silence hits the tick and not the login.
        relayed.Open();
        {
            ModuleState::setConnection(&relayed);
            auto monitor = std::make_unique<TSysMonit_F>(nullptr);
            monitor->tmr_sysmonitor->stop();
            proxy.setMode(TcpProxy::Mode::Mute);
            row("monitor tick, server silent (given up)", longestBlock([&] {
                    monitor->tmr_sysmonitorTimer(monitor->tmr_sysmonitor);
                    waitUntil([&] { return !monitor->Qry_sysmonitor->OpeningAsync(); });
                }, monitor->edt_sysmonitFind));
            proxy.setMode(TcpProxy::Mode::Pass);
            QCoreApplication::processEvents();
            ModuleState::setConnection(&conn);
        }
        {
            const auto lock = lockTable(pg, QStringLiteral("Tbl_OperationLog"), 4);
            TADOQuery records;
            records.SetConnection(&conn);
            // Shorter than the 4 s lock, so the query ends by its own limit and not because the
            // table became free.
            records.SetCommandTimeout(2);
            records.SQL() = logLines;
            // Never shown, but key events are posted straight to it, so it needs neither focus nor
            // visibility.
            QWidget typed;
            row("records query (2 s limit), table locked", longestBlock([&] {
                    bool ended = false;
                    // Success and failure both end the wait; the expected timeout arrives here as
                    // the exception, which is ignored.
                    records.OpenAsync([&](std::exception_ptr) { ended = true; });
                    waitUntil([&] { return ended; });
                }, &typed));
            lock->waitForFinished(20000);
        }
        std::printf("longest key-press wait %.1f ms (target under 200), longest event-loop block %.1f ms\n",
                    worstKey, worstBlock);

        // 停止 and Esc to the query's end, the server silent (median and best of runs).
        {
            TADOQuery rights;
            rights.SetConnection(&relayed);
            rights.SQL() << QStringLiteral("select '004/001/001' as BasicPopedom_NO");
            rights.Open();
            // Lives as long as the block, so the handle put into `record` stays usable while the
            // frame exists.
            const UnicodeString userNo{QStringLiteral("0001")};
            TDllInterface record{};
            record.UserNo = userNo.handle();
            record.MainADOC = &relayed;
            record.QryPopedom = &rights;
            ModuleState::setHeld(record);
            ModuleState::setConnection(&relayed);
            auto frame = std::unique_ptr<TSystemRecord_Frm>(static_cast<TSystemRecord_Frm *>(
                FrameFactory::create(QStringLiteral("SystemRecord_Frm"), nullptr)));
            // With no delay the panel appears as soon as the query runs, and its visibility is the
            // signal to start timing.
            frame->setBusyPanelDelay(0);
            frame->show();
            frame->rzcb_OperationName->SetChecked(0, true);
            frame->rzcb_OperationTerminalNO->SetChecked(0, true);
            proxy.setMode(TcpProxy::Mode::Mute);
            for (const bool byKey : {false, true}) {
                std::vector<double> runs;
                for (int run = 0; run < 5; ++run) {
                    frame->img_OperateSelectButtonClick(nullptr);
                    // The stop must hit a running query, so the clock starts only after the panel
                    // is up.
                    waitUntil([&] { return frame->pnl_QueryBusy->isVisible(); });
                    QElapsedTimer took;
                    took.start();
                    if (byKey) {
                        // animateClick releases the button about 100 ms after pressing it, and the
                        // click comes with the release, so the Esc figures include that time.
                        frame->btn_StopQuery->animateClick();   // what the Esc shortcut does
                    } else {
                        frame->btn_StopQuery->click();
                    }
                    waitUntil([&] { return !frame->Querying(); });
                    runs.push_back(took.nsecsElapsed() / 1e6);
                }
                std::sort(runs.begin(), runs.end());
                // After sorting, index 2 of the five runs is the median and the front the best.
                std::printf("%s to the query's end, server silent: median %.1f ms, best %.1f ms (target 1000)\n",
                            byKey ? "Esc" : "停止", runs[runs.size() / 2], runs.front());
            }
            // Destroyed first, while the rights query, the record and the relayed connection it
            // was built with still exist.
            frame.reset();
            proxy.setMode(TcpProxy::Mode::Pass);
            ModuleState::clearHeld();
            ModuleState::setConnection(&conn);
        }

        // Quit to the process's end with a statement on a silent server.
        {
            std::vector<double> runs;
            for (int run = 0; run < 3; ++run) {
                // Each child has to connect and start its statement before the silence, so the
                // relay is opened again on every run.
                proxy.setMode(TcpProxy::Mode::Pass);
                QProcess child;
                child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--quit-child"), relayedString});
                child.waitForReadyRead(30000);
                proxy.setMode(TcpProxy::Mode::Mute);
                // This pause and the child's start-up lie outside the measured time, which runs
                // from "quit" to the end of the process.
                QThread::msleep(300);
                QElapsedTimer took;
                took.start();
                child.write("quit\n");
                child.waitForFinished(60000);
                runs.push_back(took.nsecsElapsed() / 1e6);
            }
            proxy.setMode(TcpProxy::Mode::Pass);
            std::sort(runs.begin(), runs.end());
            std::printf("quit to the process's end, server silent: median %.1f ms, best %.1f ms (target 2000)\n",
                        runs[runs.size() / 2], runs.front());
        }
        setMessageBoxResponder({});
        // Reset while `conn` and `module` still exist; both end with this block.
        ModuleState::setApplication(nullptr);
        ModuleState::setConnection(nullptr);
        // The targets are only printed. A missed one does not change the exit code, which is 1
        // only when something failed.
        std::printf("\nodbc ratio %.2f (target 1.5)\n", weekRatio);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_odbc: %s\n", e.what());
        return 1;
    }
    return 0;
}
