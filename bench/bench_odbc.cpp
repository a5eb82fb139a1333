// The production database path: the monitor statement and the one-week operation-log
// statement opened through TADOQuery on the ODBC backend (PostgreSQL Unicode driver) against
// `psql -X -c STMT -o /dev/null` on the same private server, best of N each, process start
// included as an operator's tool would run it. For reference it also prints psql's own
// \timing figure (statement and result transfer only, no process start, no printing).
//
// Then the window under another session's table lock (ACCESS EXCLUSIVE, held by psql): the
// longest stand-still of the event loop while a monitor tick waits at its lock limit and
// while a records query waits until its time limit, with the statements off the window's
// thread as the module runs them, and on it for comparison.
//
// The server is a private PostgreSQL cluster in a temporary folder (tests/support/PgServer)
// holding 60 operators, 2,000 terminals and 300,000 log rows over 120 days.
#include "support/PgServer.h"

#include "common/ModuleState.h"
#include "runtime/data/ADODB.h"
#include "runtime/vcl/Forms.h"
#include "ui/SysMonit_U.h"

#include <QApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include "BenchUtil.h"

#include <cstdio>
#include <functional>
#include <limits>

namespace {

const int kRuns = benchSize(15, 1);

void runPsql(const PgServer &pg, const QStringList &args, QString *out = nullptr)
{
    QProcess p;
    QStringList env = QProcess::systemEnvironment();
    env << pg.psqlEnvironment();
    p.setEnvironment(env);
    p.start(pg.psqlPath(), args);
    p.waitForFinished(120000);
    if (p.exitCode() != 0)
        throw std::runtime_error("psql failed: " + p.readAllStandardError().toStdString());
    if (out)
        *out = QString::fromUtf8(p.readAllStandardOutput());
}

// psql's \timing of the statement run `runs` times in one session; the best figure.
double psqlTiming(const PgServer &pg, const QString &sql, int runs)
{
    QStringList args = {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-c"), QStringLiteral("\\timing on")};
    for (int i = 0; i < runs; ++i)
        args << QStringLiteral("-c") << sql;
    // The rows go to /dev/null; psql writes its "Time:" lines to standard output.
    args.insert(0, QStringLiteral("-o"));
    args.insert(1, QStringLiteral("/dev/null"));
    QProcess p;
    QStringList env = QProcess::systemEnvironment();
    env << pg.psqlEnvironment();
    p.setEnvironment(env);
    p.start(pg.psqlPath(), args);
    p.waitForFinished(300000);
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    double best = std::numeric_limits<double>::max();
    static const QRegularExpression re(QStringLiteral("Time: ([0-9.]+) ms"));
    for (auto it = re.globalMatch(out); it.hasNext();)
        best = std::min(best, it.next().captured(1).toDouble());
    return best;
}

// Another session holding `table` exclusively for `seconds` (psql, this program's child).
std::unique_ptr<QProcess> lockTable(const PgServer &pg, const QString &table, int seconds)
{
    auto p = std::make_unique<QProcess>();
    p->setEnvironment(QProcess::systemEnvironment() + pg.psqlEnvironment());
    p->start(pg.psqlPath(), {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-c"),
                             QStringLiteral("begin; lock table %1 in access exclusive mode; select pg_sleep(%2); commit;")
                                 .arg(table).arg(seconds)});
    p->waitForStarted(10000);
    for (int i = 0; i < 200; ++i) {
        QString out;
        pg.psql(QStringLiteral("select count(*) from pg_locks l join pg_class c on c.oid = l.relation"
                               " where c.relname = lower('%1') and l.granted and l.mode = 'AccessExclusiveLock'").arg(table),
                nullptr, &out);
        if (out.contains(u'1'))
            break;
        QThread::msleep(50);
    }
    return p;
}

// The longest gap, in ms, between two turns of the event loop while `work` runs, and how
// long it ran.
struct Stall
{
    double longest = 0;
    double took = 0;
};

Stall longestBlock(const std::function<void()> &work)
{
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
    last = clock.nsecsElapsed();
    const qint64 begin = last;
    try {
        work();
    } catch (const std::exception &) {
        // a limit that ran out is what is measured
    }
    const qint64 end = clock.nsecsElapsed();
    longest = std::max(longest, end - last);
    return {longest / 1e6, (end - begin) / 1e6};
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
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
        for (int i = 1; i <= 60; ++i)
            users << QString::number(i);
        for (int i = 1; i <= 2000; ++i)
            terminals << QString::number(i);
        const QDate today = QDate::currentDate();
        const QString start = today.addDays(-6).toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 00:00:00");
        const QString stop = today.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 23:59:59");
        const QStringList logLines = {
            QStringLiteral("select a.*,b.SYSUser_NO,c.Terminal_NO "),
            QStringLiteral("from Tbl_OperationLog a,Tbl_SYSUser b,Tbl_Terminal c"),
            QStringLiteral("where a.OperationLog_Time >= '%1'and a.OperationLog_Time <= '%2'").arg(start, stop),
            QStringLiteral("and a.SYSUser_ID in( %1) and  a.Terminal_ID in ( %2)").arg(users.join(u','), terminals.join(u',')),
            QStringLiteral("and a.SYSUser_ID=b.SYSUser_ID and  a.Terminal_ID =c.Terminal_ID")};
        const QString logSql = logLines.join(QStringLiteral("\r\n"));
        const QString monitorSql = TSysMonit_F::monitorStatement();

        TADOConnection conn;
        conn.SetConnectionString(pg.odbcConnectionString());
        conn.SetConnected(true);

        struct Case
        {
            const char *name;
            QStringList lines;
            QString sql;
        };
        const Case cases[] = {{"monitor refresh statement", {monitorSql}, monitorSql},
                              {"operation log, one week", logLines, logSql}};

        std::printf("\n%-28s %8s %12s %14s %14s %8s %10s\n", "statement", "rows", "ODBC ms", "psql -c ms",
                    "psql \\timing", "ratio", "vs timing");
        double worst = 0;
        for (const Case &c : cases) {
            TADOQuery q;
            q.SetConnection(&conn);
            int rows = 0;
            const double ours = bestOf(kRuns, [&] {
                q.Close();
                q.SQL() = c.lines;
                q.Open();
                rows = q.RecordCount();
            });
            const double peer = bestOf(kRuns, [&] {
                runPsql(pg, {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-c"), c.sql,
                             QStringLiteral("-o"), QStringLiteral("/dev/null")});
            });
            const double timing = psqlTiming(pg, c.sql, kRuns);
            const double ratio = ours / peer;
            worst = std::max(worst, ratio);
            std::printf("%-28s %8d %12.2f %14.2f %14.2f %8.2f %10.2f\n", c.name, rows, ours, peer, timing, ratio,
                        ours / timing);
        }
        std::printf("\nbest of %d; psql -c includes its process start and login, \\timing excludes both.\n", kRuns);

        // The window under a table lock held by another session.
        TApplication module;
        ModuleState::setConnection(&conn);
        ModuleState::setApplication(&module);
        setMessageBoxResponder([](const MessageBoxRequest &) { return IDOK; });
        std::printf("\n%-44s %14s %14s\n", "under another session's exclusive lock", "longest block", "statement");
        double worstBlock = 0;
        for (const bool offThread : {true, false}) {
            const char *how = offThread ? "off the window's thread" : "on the window's thread";
            auto monitor = std::make_unique<TSysMonit_F>(nullptr);
            monitor->tmr_sysmonitor->stop();
            monitor->Qry_sysmonitor->SetAsyncExecute(offThread);
            {
                const auto lock = lockTable(pg, QStringLiteral("Tbl_Terminal"), 4);
                const Stall tick = longestBlock([&] { monitor->tmr_sysmonitorTimer(monitor->tmr_sysmonitor); });
                std::printf("%-44s %11.1f ms %11.1f ms\n", qPrintable(QStringLiteral("monitor tick, %1").arg(QLatin1String(how))),
                            tick.longest, tick.took);
                if (offThread)
                    worstBlock = std::max(worstBlock, tick.longest);
                lock->waitForFinished(20000);
            }
            QCoreApplication::processEvents();   // the tick's report box (answered at once)
            monitor.reset();
            {
                const auto lock = lockTable(pg, QStringLiteral("Tbl_OperationLog"), 4);
                TADOQuery records;
                records.SetConnection(&conn);
                records.SetCommandTimeout(2);
                records.SetAsyncExecute(offThread, true);
                records.SQL() = logLines;
                const Stall query = longestBlock([&] { records.Open(); });
                std::printf("%-44s %11.1f ms %11.1f ms\n", qPrintable(QStringLiteral("records query (2 s limit), %1").arg(QLatin1String(how))),
                            query.longest, query.took);
                if (offThread)
                    worstBlock = std::max(worstBlock, query.longest);
                lock->waitForFinished(20000);
            }
        }
        setMessageBoxResponder({});
        ModuleState::setApplication(nullptr);
        ModuleState::setConnection(nullptr);
        std::printf("longest event-loop block under a lock %.1f ms (target under 100)\n", worstBlock);
        std::printf("odbc ratio %.2f (target 1.5)\n", worst);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_odbc: %s\n", e.what());
        return 1;
    }
    return 0;
}
