// Faults on the production path: a real PostgreSQL server behind the ODBC backend whose
// session is killed, or which is stopped and started again, while the module works.
#include "support/EnvGuard.h"
#include "support/PgServer.h"
#include "support/TcpProxy.h"

#include "common/ModuleState.h"
#include "common/Public_U.h"
#include "export/DBGridEhToExcel.h"
#include "export/XlsTestUtil.h"
#include "runtime/data/ADODB.h"
#include "runtime/strings/SuiteString.h"
#include "ui/FrameFactory.h"
#include "ui/SysMonit_U.h"
#include "ui/SystemRecord_U.h"
#include "runtime/vcl/CheckComboBox.h"
#include "runtime/vcl/DBGrid.h"
#include "runtime/vcl/Forms.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <functional>
#include <csignal>
#include <malloc.h>
#include <memory>
#include <unistd.h>

namespace {

qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> parts = statm.readAll().split(' ');
    return parts.size() > 1 ? parts[1].toLongLong() * ::sysconf(_SC_PAGESIZE) : 0;
}

qint64 heapInUse()
{
    return qint64(mallinfo2().uordblks);
}

// Another session that holds a table in ACCESS EXCLUSIVE mode for a while (psql, a child of
// this test, ended by its own id when the test ends first).
class TableLock final
{
public:
    TableLock(const PgServer &pg, const QString &table, int seconds) : m_pg(pg)
    {
        m_psql.setEnvironment(QProcess::systemEnvironment() + pg.psqlEnvironment());
        m_psql.start(pg.psqlPath(), {QStringLiteral("-q"), QStringLiteral("-c"),
                                     QStringLiteral("begin; lock table %1 in access exclusive mode; "
                                                    "select pg_sleep(%2); commit;").arg(table).arg(seconds)});
        m_psql.waitForStarted(10000);
        // Held once the server lists the lock.
        const QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired() && !held(table))
            QThread::msleep(50);
    }
    ~TableLock()
    {
        if (m_psql.state() != QProcess::NotRunning) {
            m_psql.kill();
            m_psql.waitForFinished(5000);
        }
    }
    bool held(const QString &table) const
    {
        QString out;
        m_pg.psql(QStringLiteral("select count(*) from pg_locks l join pg_class c on c.oid = l.relation "
                                 "where c.relname = lower('%1') and l.mode = 'AccessExclusiveLock' and l.granted")
                      .arg(table), nullptr, &out);
        return out.contains(u'1');
    }
    // Waits (the event loop turning) until the holder has let go.
    void waitForRelease()
    {
        QEventLoop loop;
        QObject::connect(&m_psql, &QProcess::finished, &loop, &QEventLoop::quit);
        if (m_psql.state() != QProcess::NotRunning)
            loop.exec();
    }

private:
    const PgServer &m_pg;
    QProcess m_psql;
};

// Counts the turns of the event loop, through a 10 ms timer, while it lives.
class LoopTurns final
{
public:
    LoopTurns()
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { ++m_turns; });
        m_timer.start();
    }
    int turns() const { return m_turns; }

private:
    QTimer m_timer;
    int m_turns = 0;
};

class OdbcFaults : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString why;
        pg = PgServer::shared(&why);
        if (!pg)
            GTEST_SKIP() << "PostgreSQL test server unavailable: " << why.toStdString();
        QString error;
        if (!pg->running()) {
            ASSERT_TRUE(pg->start(&error)) << error.toStdString();
        }
        // 20 terminals, every other one with an operator.
        ASSERT_TRUE(pg->psql(QStringLiteral(
            "delete from Tbl_OperationLog; delete from Tbl_Terminal; delete from Tbl_SYSUser;"
            "insert into Tbl_SYSUser(SYSUser_ID, SYSUser_NO, SYSUser_Name, sysuser_logged) "
            "select g, lpad(g::text, 4, '0'), '操作员' || g, g % 2 from generate_series(1, 10) g;"
            "insert into Tbl_Terminal select 100 + g, 'T' || lpad(g::text, 3, '0'), '终端' || lpad(g::text, 2, '0'), 0,"
            " case when g % 2 = 0 then g / 2 end from generate_series(1, 20) g;"),
            &error)) << error.toStdString();

        conn.SetConnectionString(pg->odbcConnectionString());
        conn.SetConnected(true);
        ModuleState::setConnection(&conn);
        ModuleState::setApplication(&app);
        setMessageBoxResponder([this](const MessageBoxRequest &request) {
            boxes.append(request);
            QCoreApplication::postEvent(&app, new QEvent(QEvent::User));   // wakes waitForBox
            if (whileBoxOpen) {
                auto action = std::move(whileBoxOpen);
                whileBoxOpen = nullptr;
                action();
            }
            return answer;
        });
    }

    void TearDown() override
    {
        setMessageBoxResponder({});
        ModuleState::setConnection(nullptr);
        ModuleState::setApplication(nullptr);
    }

    void psql(const QString &sql)
    {
        QString error;
        ASSERT_TRUE(pg->psql(sql, &error)) << error.toStdString();
    }

    static QStringList column(const TSysMonit_F &frame, int col)
    {
        QStringList cells;
        for (int row = 1; row < frame.RowCount(); ++row)
            cells << frame.Cells(col, row);
        return cells;
    }

    // Runs the loop until `done` holds or the watchdog runs out; what `done` says then.
    static bool waitUntil(const std::function<bool()> &done, int watchdogMs = 60000)
    {
        const QDeadlineTimer deadline(watchdogMs);
        while (!done() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    }

    // One tick of the monitor and the end of its load (it runs on the connection's worker).
    static void tickAndLoad(TSysMonit_F &frame)
    {
        frame.tmr_sysmonitorTimer(frame.tmr_sysmonitor);
        ASSERT_TRUE(waitUntil([&] { return !frame.Qry_sysmonitor->OpeningAsync(); }));
        QCoreApplication::sendPostedEvents();
    }

    // Presses the records page's query button and waits for the query's end.
    static void queryAndWait(TSystemRecord_Frm &frame)
    {
        frame.img_OperateSelectButtonClick(nullptr);
        ASSERT_TRUE(waitUntil([&] { return !frame.Querying(); }));
    }

    // The connection string to the server through `proxy`.
    QString throughProxy(const TcpProxy &proxy) const
    {
        QString text = pg->odbcConnectionString();
        text.replace(QStringLiteral("Port=%1;").arg(pg->port()), QStringLiteral("Port=%1;").arg(proxy.port()));
        return text;
    }

    // The monitor's report box opens from the event loop, after the tick.
    void waitForBox(int count)
    {
        const QDeadlineTimer deadline(10000);
        while (boxes.size() < count && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }

    // The records page as operator 0001, who holds the query right.
    std::unique_ptr<TSystemRecord_Frm> openRecords()
    {
        rights.SetConnection(&conn);
        rights.SQL() << QStringLiteral("select '004/001/001' as BasicPopedom_NO");
        rights.Open();
        TDllInterface record{};
        record.UserNo = userNo.handle();
        record.MainADOC = &conn;
        record.QryPopedom = &rights;
        ModuleState::setHeld(record);
        return std::unique_ptr<TSystemRecord_Frm>(
            static_cast<TSystemRecord_Frm *>(FrameFactory::create(QStringLiteral("SystemRecord_Frm"), nullptr)));
    }

    PgServer *pg = nullptr;
    TApplication app;
    TADOConnection conn;
    QList<MessageBoxRequest> boxes;
    TADOQuery rights;
    const UnicodeString userNo{QStringLiteral("0001")};
    std::function<void()> whileBoxOpen;
    int answer = IDOK;
};

} // namespace

TEST_F(OdbcFaults, MonitorKeepsItsListReportsOnceAndIsCurrentAfterTheServerReturns)
{
    auto frame = std::make_unique<TSysMonit_F>(nullptr);
    frame->tmr_sysmonitor->stop();   // ticks are driven by hand below
    ASSERT_EQ(frame->RowCount(), 21);
    const QStringList names = column(*frame, 1);
    ASSERT_EQ(names.first(), QStringLiteral("终端01"));
    const auto tick = [&] { tickAndLoad(*frame); };

    // 1. The session is killed: the next tick reports the server's message once; the one
    //    after it is current again on a fresh session.
    QString error;
    ASSERT_TRUE(pg->terminateOtherSessions(&error)) << error.toStdString();
    QStringList namesDuringBox;
    whileBoxOpen = [&] { namesDuringBox = column(*frame, 1); };
    tick();
    waitForBox(1);
    ASSERT_EQ(boxes.size(), 1);
    // The operator reads a sentence; the server's own text is under the box's details.
    EXPECT_EQ(boxes[0].text, QStringLiteral("与数据库服务器的连接中断。请检查网络和数据库服务，恢复后会自动重新连接。"));
    EXPECT_TRUE(boxes[0].details.contains(QStringLiteral("57P01")) || boxes[0].details.contains(QStringLiteral("SQLSTATE 08")))
        << boxes[0].details.toStdString();
    EXPECT_FALSE(boxes[0].details.contains(pg->password()));
    EXPECT_EQ(namesDuringBox, names);   // the last good list stays while the error shows
    psql(QStringLiteral("update Tbl_Terminal set Terminal_Name = '终端01改' where Terminal_ID = 101"));
    tick();
    EXPECT_EQ(boxes.size(), 1);
    EXPECT_EQ(frame->Cells(1, 1), QStringLiteral("终端01改"));

    // 2. The server stops. Ticks that arrive while the report is open are not stacked; the
    //    server comes back while the box is up and the first tick after it is current.
    ASSERT_TRUE(pg->stop(&error)) << error.toStdString();
    const int repeatedBefore = app.RepeatedReports();
    whileBoxOpen = [&] {
        for (int i = 0; i < 3; ++i)
            tick();   // the box's own loop keeps the timer running
        namesDuringBox = column(*frame, 1);
        QString startError;
        ASSERT_TRUE(pg->start(&startError)) << startError.toStdString();
    };
    tick();
    waitForBox(2);
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_EQ(app.RepeatedReports() - repeatedBefore, 0);   // one report per failure
    EXPECT_EQ(namesDuringBox.size(), 20);
    EXPECT_EQ(namesDuringBox.first(), QStringLiteral("终端01改"));
    psql(QStringLiteral("update Tbl_Terminal set Terminal_Name = '终端00' where Terminal_ID = 120;"
                        "update Tbl_Terminal set terminal_flag = 2 where Terminal_ID = 104"));
    tick();
    EXPECT_EQ(boxes.size(), 2);
    EXPECT_EQ(frame->RowCount(), 20);
    EXPECT_EQ(frame->Cells(1, 1), QStringLiteral("终端00"));
    EXPECT_EQ(frame->Cells(0, 1), QStringLiteral("1"));
}

TEST_F(OdbcFaults, ThousandRefreshesDoNotGrowMemory)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine; this build checks leaks "
                    "with LeakSanitizer instead";
#endif
    auto frame = std::make_unique<TSysMonit_F>(nullptr);
    frame->tmr_sysmonitor->stop();
    for (int i = 0; i < 100; ++i)   // warm-up: caches, the driver's statement plans
        frame->Refresh();
    malloc_trim(0);
    const qint64 heapBefore = heapInUse();
    const qint64 rssBefore = residentBytes();
    for (int i = 0; i < 1000; ++i)
        frame->Refresh();
    malloc_trim(0);
    const qint64 heapGrowth = heapInUse() - heapBefore;
    const qint64 rssGrowth = residentBytes() - rssBefore;
    RecordProperty("heap_growth_bytes", int(heapGrowth));
    RecordProperty("rss_growth_bytes", int(rssGrowth));
    EXPECT_LT(heapGrowth, 64 * 1024) << "heap in use grew by " << heapGrowth << " bytes";
    EXPECT_LT(rssGrowth, 1024 * 1024) << "resident size grew by " << rssGrowth << " bytes";
    EXPECT_EQ(frame->RowCount(), 21);
}

// The guard's reconnect-and-restore brings the connection's data sets back at their records
// once the server is back.
TEST_F(OdbcFaults, GuardRestoresDataSetsAfterServerRestart)
{
    TADOQuery browse;
    browse.setObjectName(QStringLiteral("qry_Browse"));
    browse.SetConnection(&conn);
    browse.SQL() << QStringLiteral("select Terminal_ID, Terminal_Name from Tbl_Terminal order by Terminal_ID");
    browse.Open();
    browse.MoveBy(4);
    ASSERT_EQ(browse.RecNo(), 5);

    TADOQuery guarded;
    guarded.setObjectName(QStringLiteral("qry_Guarded"));
    guarded.SetConnection(&conn);
    guarded.SQL() << QStringLiteral("select SYSUser_NO from Tbl_SYSUser order by SYSUser_NO");

    QString error;
    ASSERT_TRUE(pg->stop(&error)) << error.toStdString();
    // Asked to retry while the server is down: the operator starts it and says OK.
    whileBoxOpen = [&] {
        QString startError;
        ASSERT_TRUE(pg->start(&startError)) << startError.toStdString();
    };
    TPublicClass toolbox;
    EXPECT_TRUE(toolbox.DataSetTest(&guarded, QStringLiteral("Open")));
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].text, QStringLiteral("数据库连接失败或者操作失败，是否重试？"));
    EXPECT_EQ(boxes[0].flags, 0x21);
    EXPECT_TRUE(conn.Connected());
    ASSERT_TRUE(browse.Active());
    EXPECT_EQ(browse.RecNo(), 5);
    EXPECT_EQ(browse.FieldByName(QStringLiteral("Terminal_ID"))->AsInteger(), 105);
    ASSERT_TRUE(guarded.Active());
    EXPECT_EQ(guarded.RecordCount(), 10);
    EXPECT_EQ(toolbox.Activity_ADODataSet_Test.size(), 1u);
    EXPECT_EQ(toolbox.Activity_ADODataSet_Test.front().front(), -1);

    // A killed session is healed by the automatic retry alone: no prompt.
    ASSERT_TRUE(pg->terminateOtherSessions(&error)) << error.toStdString();
    guarded.Close();
    EXPECT_TRUE(toolbox.DataSetTest(&guarded, QStringLiteral("Open")));
    EXPECT_EQ(boxes.size(), 1);
    EXPECT_TRUE(guarded.Active());
}

// After the server was stopped and started again, an export of a freshly opened result
// writes the whole sheet.
TEST_F(OdbcFaults, ExportAfterRecoveryWritesACompleteFile)
{
    psql(QStringLiteral(
        "insert into Tbl_OperationLog(SYSUser_ID, OperationLog_Time, Terminal_ID, OperationLog_Type,"
        " OperationLog_Content, OperationLog_ComputerIP, OperationLog_ComputerName)"
        " select 1 + g % 10, timestamp '2026-12-01 08:00' + g * interval '1 minute', 101 + g % 20, '售票',"
        " '记录' || g, '10.0.0.' || (g % 200), 'PC' || (g % 7) from generate_series(1, 3000) g;"
        "update Tbl_OperationLog set OperationLog_Content = 'LAST-RECORD-3000' where OperationLog_Time ="
        " (select max(OperationLog_Time) from Tbl_OperationLog)"));
    TADOQuery probe;
    probe.SetConnection(&conn);
    probe.SQL() << QStringLiteral("select 1");
    probe.Open();

    QString error;
    ASSERT_TRUE(pg->stop(&error)) << error.toStdString();
    probe.Close();
    EXPECT_THROW(probe.Open(), EDatabaseError);   // the loss is noticed
    ASSERT_TRUE(pg->start(&error)) << error.toStdString();

    TADOQuery log;
    log.SetConnection(&conn);
    log.SQL() << QStringLiteral("select a.*,b.SYSUser_NO,c.Terminal_NO ")
              << QStringLiteral("from Tbl_OperationLog a,Tbl_SYSUser b,Tbl_Terminal c")
              << QStringLiteral("where a.OperationLog_Time >= '2026-12-01 00:00:00'and a.OperationLog_Time <= '2026-12-07 23:59:59'")
              << QStringLiteral("and a.SYSUser_ID in( 1,2,3,4,5,6,7,8,9,10) and  a.Terminal_ID in ( ")
                     + QStringLiteral("101,102,103,104,105,106,107,108,109,110,111,112,113,114,115,116,117,118,119,120)")
              << QStringLiteral("and a.SYSUser_ID=b.SYSUser_ID and  a.Terminal_ID =c.Terminal_ID");
    log.Open();   // reopens the dropped session
    ASSERT_EQ(log.RecordCount(), 3000);

    TDataSource source;
    source.SetDataSet(&log);
    TcxGridDBTableView view;
    view.SetDataSource(&source);
    const char *fields[] = {"SYSUser_NO", "Terminal_NO", "OperationLog_Time", "OperationLog_Type",
                            "OperationLog_Content", "OperationLog_ComputerIP", "OperationLog_ComputerName"};
    for (const char *field : fields)
        view.CreateColumn(QStringLiteral("col_") + QLatin1String(field))->SetFieldName(QLatin1String(field));

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("after-recovery.xls"));
    TDBGridEhToExcel exporter;
    exporter.SetDBGridEh(&view);
    exporter.SetShowProgress(false);
    exporter.SetTitleName(QStringLiteral("操作记录"));
    exporter.SetFileName(file);
    ASSERT_TRUE(exporter.ExportToExcel()) << exporter.LastError().toStdString();
    EXPECT_EQ(exporter.LastOutcome(), TDBGridEhToExcel::Outcome::Written);

    const QByteArray bytes = xls::readAll(file);
    const std::vector<xls::Record> records = xls::split(bytes);
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records.front().type, 0x0809);   // BOF
    EXPECT_EQ(records.back().type, 0x000A);    // EOF
    QSet<int> contentRows;
    for (const xls::Record &r : records)
        if (r.type == 0x0204 && r.col() == 4)   // LABEL cells of the content column
            contentRows.insert(r.row());
    EXPECT_GE(contentRows.size(), 3000);       // every record (plus the header cell)
    EXPECT_TRUE(bytes.contains(QByteArray("LAST-RECORD-3000")));
}

// Another session holds the terminal table, first for a moment, then for 8 s. A load that
// waits for the lock delays the next tick and is no outage: the window's loop turns meanwhile,
// after 2 s the status line says it waits, the last board stays, no box opens, and the board
// is current once the lock has gone.
TEST_F(OdbcFaults, MonitorUnderATableLockWaitsAndShowsNoOutage)
{
    auto frame = std::make_unique<TSysMonit_F>(nullptr);
    frame->tmr_sysmonitor->stop();
    ASSERT_EQ(frame->RowCount(), 21);
    QLabel *status = frame->lbl_sysmonitStatus;
    {
        TableLock lock(*pg, QStringLiteral("Tbl_Terminal"), 1);
        ASSERT_TRUE(lock.held(QStringLiteral("Tbl_Terminal")));
        const LoopTurns loop;
        tickAndLoad(*frame);
        EXPECT_GT(loop.turns(), 0) << "the window's loop stood still while the tick waited";
        EXPECT_TRUE(status->text().startsWith(QStringLiteral("终端 20 台"))) << status->text().toStdString();
    }
    TableLock lock(*pg, QStringLiteral("Tbl_Terminal"), 8);
    ASSERT_TRUE(lock.held(QStringLiteral("Tbl_Terminal")));
    frame->tmr_sysmonitor->start();
    ASSERT_TRUE(waitUntil([&] { return status->text().startsWith(QStringLiteral("正在等待数据库……，显示的是 ")); }, 30000))
        << status->text().toStdString();
    EXPECT_EQ(frame->RowCount(), 21);   // the last board stays
    lock.waitForRelease();
    psql(QStringLiteral("update Tbl_Terminal set terminal_flag = 2 where Terminal_ID = 120"));
    ASSERT_TRUE(waitUntil([&] { return frame->RowCount() == 20; }, 60000));
    frame->tmr_sysmonitor->stop();
    EXPECT_TRUE(status->text().startsWith(QStringLiteral("终端 19 台"))) << status->text().toStdString();
    EXPECT_TRUE(boxes.empty());
}

// The server goes silent (the connection stays, nothing answers), once through a relay that
// stops forwarding and once with the server's backend process of this connection stopped
// (SIGSTOP). With a limit of 2 s the board says it waits, then, once the limit and the
// client's margin have passed, that the connection is lost; it recovers by itself.
TEST_F(OdbcFaults, MonitorOnASilentServerWaitsThenShowsTheOutageAndRecovers)
{
    const EnvGuard loginLimit("SUITE_ODBC_LOGIN_TIMEOUT", "2");
    TcpProxy proxy(quint16(pg->port()));
    TADOConnection relayed;
    relayed.SetConnectionString(throughProxy(proxy));
    relayed.SetCommandTimeout(2);
    relayed.Open();
    ModuleState::setConnection(&relayed);
    for (const bool stopBackend : {false, true}) {
        SCOPED_TRACE(stopBackend ? "backend stopped" : "relay mute");
        boxes.clear();
        auto frame = std::make_unique<TSysMonit_F>(nullptr);
        ASSERT_EQ(frame->RowCount(), 21);
        QLabel *status = frame->lbl_sysmonitStatus;
        qint64 backend = 0;
        if (stopBackend) {
            TADOQuery pid;
            pid.SetConnection(&relayed);
            pid.SQL() << QStringLiteral("select pg_backend_pid() as pid");
            pid.Open();
            backend = pid.FieldByName(QStringLiteral("pid"))->AsLargeInt();
            ASSERT_GT(backend, 0);
            ASSERT_EQ(::kill(pid_t(backend), SIGSTOP), 0);
        } else {
            proxy.setMode(TcpProxy::Mode::Mute);
        }
        std::vector<QString> seen;   // the status lines, in order, each once
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            const QString line = status->text().section(QStringLiteral("，"), 0, 0);
            if (seen.empty() || seen.back() != line)
                seen.push_back(line);
        });
        watch.start(20);
        EXPECT_TRUE(waitUntil([&] { return status->text().startsWith(QStringLiteral("数据库连接中断")); }, 60000))
            << status->text().toStdString();
        EXPECT_EQ(frame->RowCount(), 21);   // the last board stays
        if (stopBackend)
            ::kill(pid_t(backend), SIGCONT);
        else
            proxy.setMode(TcpProxy::Mode::Pass);
        EXPECT_TRUE(waitUntil([&] { return status->text().startsWith(QStringLiteral("终端 20 台")); }, 60000))
            << status->text().toStdString();
        watch.stop();
        seen.push_back(status->text().section(QStringLiteral("，"), 0, 0));
        const std::vector<QString> order(seen.begin(), std::unique(seen.begin(), seen.end()));
        QStringList shown(order.begin(), order.end());
        ASSERT_GE(order.size(), 4u) << shown.join(QStringLiteral(" | ")).toStdString();
        EXPECT_TRUE(order[0].startsWith(QStringLiteral("终端 20 台")));
        EXPECT_EQ(order[1], QStringLiteral("正在等待数据库……"));
        EXPECT_EQ(order[2], QStringLiteral("数据库连接中断"));
        EXPECT_TRUE(order.back().startsWith(QStringLiteral("终端 20 台")));
        EXPECT_GE(boxes.size(), 1u);
        frame.reset();
    }
    ModuleState::setConnection(&conn);
}

// 停止 and Esc end a records query that waits on a silent server at once, and closing the
// page while one waits does not wait for it; the connection then serves the next caller
// once the silent statement has been given up.
TEST_F(OdbcFaults, RecordsQueryOnASilentServerEndsAtStopEscAndClose)
{
    const EnvGuard loginLimit("SUITE_ODBC_LOGIN_TIMEOUT", "2");
    TcpProxy proxy(quint16(pg->port()));
    TADOConnection relayed;
    relayed.SetConnectionString(throughProxy(proxy));
    relayed.SetCommandTimeout(2);
    relayed.Open();
    std::unique_ptr<TSystemRecord_Frm> frame = openRecords();
    ASSERT_NE(frame, nullptr);
    frame->Adoqry_SelectRecord = nullptr;
    TDllInterface record = ModuleState::held();
    record.MainADOC = &relayed;
    ModuleState::setHeld(record);
    frame->setBusyPanelDelay(0);
    frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    for (int i = 0; i < 10; ++i)
        frame->rzcb_OperationName->SetChecked(i, true);
    for (int i = 0; i < frame->rzcb_OperationTerminalNO->ItemsCount(); ++i)
        frame->rzcb_OperationTerminalNO->SetChecked(i, true);

    proxy.setMode(TcpProxy::Mode::Mute);
    for (const bool byKey : {false, true}) {
        SCOPED_TRACE(byKey ? "Esc" : "停止");
        frame->img_OperateSelectButtonClick(nullptr);
        ASSERT_TRUE(waitUntil([&] { return frame->pnl_QueryBusy->isVisible(); }, 10000));
        EXPECT_TRUE(frame->Querying());
        if (byKey) {
            frame->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : frame.get(), Qt::Key_Escape);
        } else {
            frame->btn_StopQuery->click();
        }
        // The key clicks the button as a press would, a moment later. The query ends while
        // its statement still waits on the silent server.
        EXPECT_TRUE(waitUntil([&] { return !frame->Querying(); }, 10000));
        EXPECT_TRUE(relayed.Busy());
        EXPECT_FALSE(frame->pnl_QueryBusy->isVisible());
        EXPECT_EQ(frame->lbl_RecordCount->text(), QStringLiteral("查询已停止"));
    }
    frame->img_OperateSelectButtonClick(nullptr);
    ASSERT_TRUE(frame->Querying());
    frame.reset();   // the page closes at once
    EXPECT_TRUE(boxes.empty());

    // Behind the silent statements the next caller is told the connection was lost once they
    // are given up, and the connection works again when the server answers.
    TADOQuery probe;
    probe.SetConnection(&relayed);
    probe.SQL() << QStringLiteral("select 1 as one");
    QString state;
    try {
        probe.Open();
    } catch (const EDatabaseError &error) {
        state = error.state();
    }
    EXPECT_TRUE(state.startsWith(QStringLiteral("08")) || state == QStringLiteral("HYT00")) << state.toStdString();
    proxy.setMode(TcpProxy::Mode::Pass);
    probe.Close();
    EXPECT_NO_THROW(probe.Open());
    ModuleState::clearHeld();
}

// The records query under another session's table lock ends at its time limit with a
// failure that says so, not "no records"; with a longer limit, 停止 ends it.
TEST_F(OdbcFaults, RecordsQueryUnderATableLockEndsAtItsLimitOrAtStop)
{
    std::unique_ptr<TSystemRecord_Frm> frame = openRecords();
    ASSERT_NE(frame, nullptr);
    frame->setBusyPanelDelay(0);
    frame->show();
    ASSERT_EQ(frame->rzcb_OperationName->ItemsCount(), 10);
    for (int i = 0; i < 10; ++i)
        frame->rzcb_OperationName->SetChecked(i, true);
    for (int i = 0; i < frame->rzcb_OperationTerminalNO->ItemsCount(); ++i)
        frame->rzcb_OperationTerminalNO->SetChecked(i, true);

    TableLock lock(*pg, QStringLiteral("Tbl_OperationLog"), 10);
    ASSERT_TRUE(lock.held(QStringLiteral("Tbl_OperationLog")));

    // 1. At its limit (2 s here): a failure, the reason in Chinese, the server's text under details.
    conn.SetCommandTimeout(2);
    {
        const LoopTurns loop;
        queryAndWait(*frame);
        EXPECT_GT(loop.turns(), 0) << "the window's loop stood still while the query waited";
    }
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].text, QStringLiteral("查询失败：数据库忙：所需的数据正被其他操作占用，在时限内没有等到。请稍后再试。"));
    EXPECT_FALSE(boxes[0].details.isEmpty());
    EXPECT_EQ(frame->lbl_RecordCount->text(), QStringLiteral("查询失败"));

    // 2. With the default limit, 停止 ends the running statement.
    conn.SetCommandTimeout(30);
    QTimer::singleShot(500, frame.get(), [&] { frame->btn_StopQuery->click(); });
    queryAndWait(*frame);
    EXPECT_EQ(boxes.size(), 1);
    EXPECT_EQ(frame->lbl_RecordCount->text(), QStringLiteral("查询已停止"));
    EXPECT_TRUE(lock.held(QStringLiteral("Tbl_OperationLog")));   // ended by 停止, not by the lock's end
    frame.reset();
    ModuleState::clearHeld();
}

// A query that cannot run (its table is gone) is a failure, never "no records"; a query that
// ran and found nothing keeps its message.
TEST_F(OdbcFaults, FailedRecordsQueryIsNotShownAsNoRecords)
{
    std::unique_ptr<TSystemRecord_Frm> frame = openRecords();
    ASSERT_NE(frame, nullptr);
    frame->rzcb_OperationName->SetChecked(0, true);
    frame->rzcb_OperationTerminalNO->SetChecked(0, true);

    queryAndWait(*frame);
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].text, QStringLiteral("在该条件下没有相关记录!"));

    psql(QStringLiteral("alter table Tbl_OperationLog rename to Tbl_OperationLog_away"));
    queryAndWait(*frame);
    psql(QStringLiteral("alter table Tbl_OperationLog_away rename to Tbl_OperationLog"));
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_EQ(boxes[1].text, QStringLiteral("查询失败：数据库中缺少所需的表。请联系系统管理员检查数据库。"));
    EXPECT_TRUE(boxes[1].details.contains(QStringLiteral("42P01"))) << boxes[1].details.toStdString();
    EXPECT_EQ(boxes[1].caption, QStringLiteral("记录查询"));

    // Lists that cannot be loaded when the page opens leave a visible sign.
    psql(QStringLiteral("alter table Tbl_Terminal rename to Tbl_Terminal_away"));
    std::unique_ptr<TSystemRecord_Frm> second(
        static_cast<TSystemRecord_Frm *>(FrameFactory::create(QStringLiteral("SystemRecord_Frm"), nullptr)));
    psql(QStringLiteral("alter table Tbl_Terminal_away rename to Tbl_Terminal"));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->rzcb_OperationTerminalNO->ItemsCount(), 0);
    EXPECT_EQ(second->lbl_Notice->text(), QStringLiteral("操作终端列表未能加载，请检查数据库后重新打开本页"));
    EXPECT_TRUE(second->rzcb_OperationTerminalNO->toolTip().contains(QStringLiteral("缺少所需的表")));
    EXPECT_EQ(second->rzcb_OperationName->ItemsCount(), 10);
    second.reset();
    frame.reset();
    ModuleState::clearHeld();
}
