// The module's pages on SQL Server through the real FreeTDS driver and the TDS endpoint: the
// monitor's statement with its Chinese literals, the records query, a missing table, and a
// session the server ended while the page was idle.
#include "support/DataTestUtil.h"
#include "support/TdsEndpoint.h"

#include "common/ModuleState.h"
#include "common/Public_U.h"
#include "db/SuiteDb.h"
#include "runtime/data/ADODB.h"
#include "runtime/strings/SuiteString.h"
#include "runtime/vcl/CheckComboBox.h"
#include "runtime/vcl/Forms.h"
#include "ui/FrameFactory.h"
#include "ui/SysMonit_U.h"
#include "ui/SystemRecord_U.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QLabel>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

class FreeTdsPages : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString why;
        if (!TdsEndpoint::driverAvailable(&why))
            GTEST_SKIP() << why.toStdString();
        ASSERT_TRUE(dir.isValid());
        file = dir.filePath(QStringLiteral("suite.db"));
        SuiteDb::createSchema(file);
        // 20 terminals, every other one with an operator; operators 1, 3, ... on line; a log
        // row of today for each operator.
        runScript(file, R"SQL(
            WITH RECURSIVE g(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM g WHERE n < 20)
            INSERT INTO Tbl_Terminal SELECT 100 + n, printf('T%03d', n), printf('终端%02d', n), 0,
                CASE WHEN n % 2 = 0 THEN n / 2 END FROM g;
            WITH RECURSIVE g(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM g WHERE n < 10)
            INSERT INTO Tbl_SYSUser (SYSUser_ID, SYSUser_NO, SYSUser_Name, sysuser_logged)
                SELECT n, printf('%04d', n), '操作员' || n, n % 2 FROM g;
            INSERT INTO Tbl_OperationLog (SYSUser_ID, OperationLog_Time, Terminal_ID, OperationLog_Type,
                    OperationLog_Content, OperationLog_ComputerIP, OperationLog_ComputerName)
                SELECT SYSUser_ID, strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'), 100 + 2 * SYSUser_ID,
                    '登录', '登录系统 😀', '127.0.0.1', '售票一号' FROM Tbl_SYSUser;
        )SQL");
        tds = std::make_unique<TdsEndpoint>(file, QStringLiteral("sa"), QStringLiteral("Tds-Pages1"));
        ASSERT_TRUE(tds->start(&why)) << why.toStdString();
        conn.SetConnectionString(tds->oledbConnectionString());
        conn.SetConnected(true);
        ModuleState::setConnection(&conn);
        ModuleState::setApplication(&app);
        setMessageBoxResponder([this](const MessageBoxRequest &request) {
            boxes.append(request);
            QCoreApplication::postEvent(&app, new QEvent(QEvent::User));
            return IDOK;
        });
    }

    void TearDown() override
    {
        setMessageBoxResponder({});
        ModuleState::setConnection(nullptr);
        ModuleState::setApplication(nullptr);
        ModuleState::clearHeld();
    }

    // The monitor's report box opens from the event loop, after the tick.
    void waitForBox(int count)
    {
        const QDeadlineTimer deadline(10000);
        while (boxes.size() < count && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }

    // The host's part: operator 0001 with the query right.
    void holdRights()
    {
        rights.SetConnection(&conn);
        rights.SQL() << QStringLiteral("select '004/001/001' as BasicPopedom_NO");
        rights.Open();
        TDllInterface record{};
        record.UserNo = userNo.handle();
        record.MainADOC = &conn;
        record.QryPopedom = &rights;
        ModuleState::setHeld(record);
    }

    // A query runs on the connection's worker; the frame takes its end from the event loop.
    static void query(TSystemRecord_Frm &frame)
    {
        frame.img_OperateSelectButtonClick(nullptr);
        const QDeadlineTimer deadline(30000);
        while (frame.Querying() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        ASSERT_FALSE(frame.Querying());
    }

    static std::unique_ptr<TSystemRecord_Frm> openRecords()
    {
        return std::unique_ptr<TSystemRecord_Frm>(
            static_cast<TSystemRecord_Frm *>(FrameFactory::create(QStringLiteral("SystemRecord_Frm"), nullptr)));
    }

    QTemporaryDir dir;
    QString file;
    std::unique_ptr<TdsEndpoint> tds;
    TApplication app;
    TADOConnection conn;
    QList<MessageBoxRequest> boxes;
    TADOQuery rights;
    const UnicodeString userNo{QStringLiteral("0001")};
};

TEST_F(FreeTdsPages, MonitorShowsTheBoardAndTellsALostSessionOnce)
{
    auto frame = std::make_unique<TSysMonit_F>(nullptr);
    frame->tmr_sysmonitor->stop();   // ticks are driven by hand below
    ASSERT_EQ(frame->RowCount(), 21);
    EXPECT_EQ(frame->Cells(1, 1), QStringLiteral("终端01"));
    EXPECT_TRUE(tds->statements().contains(TSysMonit_F::monitorStatement()));
    QStringList states;
    for (int row = 1; row < frame->RowCount(); ++row)
        states << frame->Cells(5, row);
    // Terminal 2 has operator 1 (on line), terminal 4 operator 2 (off line), odd ones none.
    EXPECT_EQ(states.mid(0, 4), (QStringList{QString(), QStringLiteral("在线"), QString(), QStringLiteral("离线")}));
    // One tick; its load runs on the connection's worker and ends through the event loop.
    const auto tick = [&] {
        frame->tmr_sysmonitorTimer(frame->tmr_sysmonitor);
        const QDeadlineTimer deadline(30000);
        while (frame->Qry_sysmonitor->OpeningAsync() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        ASSERT_FALSE(frame->Qry_sysmonitor->OpeningAsync());
        QCoreApplication::sendPostedEvents();
    };

    // The server ends the idle session: FreeTDS's first answer is only "Unknown error", yet
    // the operator reads the lost-connection sentence once, and the next tick is current.
    tds->dropSessions();
    tick();
    waitForBox(1);
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].text, QStringLiteral("与数据库服务器的连接中断。请检查网络和数据库服务，恢复后会自动重新连接。"))
        << boxes[0].details.toStdString();
    runScript(file, "UPDATE Tbl_Terminal SET Terminal_Name = '终端01改' WHERE Terminal_ID = 101");
    tick();
    EXPECT_EQ(boxes.size(), 1);
    EXPECT_EQ(frame->Cells(1, 1), QStringLiteral("终端01改"));
}

TEST_F(FreeTdsPages, RecordsQueryReadsTheLogAndNamesAMissingTable)
{
    holdRights();
    std::unique_ptr<TSystemRecord_Frm> frame = openRecords();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->rzcb_OperationName->ItemsCount(), 10);
    EXPECT_EQ(frame->rzcb_OperationTerminalNO->ItemsCount(), 20);
    for (int i = 0; i < 10; ++i)
        frame->rzcb_OperationName->SetChecked(i, true);
    for (int i = 0; i < 20; ++i)
        frame->rzcb_OperationTerminalNO->SetChecked(i, true);
    query(*frame);
    EXPECT_TRUE(boxes.isEmpty()) << (boxes.isEmpty() ? std::string() : boxes[0].text.toStdString());
    EXPECT_TRUE(frame->lbl_RecordCount->text().contains(QLatin1String("10"))) << frame->lbl_RecordCount->text().toStdString();

    runScript(file, "ALTER TABLE Tbl_OperationLog RENAME TO Tbl_OperationLog_away");
    query(*frame);
    runScript(file, "ALTER TABLE Tbl_OperationLog_away RENAME TO Tbl_OperationLog");
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].text, QStringLiteral("查询失败：数据库中缺少所需的表。请联系系统管理员检查数据库。"))
        << boxes[0].details.toStdString();
    EXPECT_TRUE(boxes[0].details.contains(QStringLiteral("208"))) << boxes[0].details.toStdString();
}

// A page opened after the server ended the session loads its lists and queries at the first
// click, without an error box.
TEST_F(FreeTdsPages, PageOpenedAfterALostSessionWorksAtOnce)
{
    holdRights();
    tds->dropSessions();
    std::unique_ptr<TSystemRecord_Frm> frame = openRecords();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->rzcb_OperationTerminalNO->ItemsCount(), 20);
    frame->rzcb_OperationName->SetChecked(0, true);
    frame->rzcb_OperationTerminalNO->SetChecked(1, true);
    query(*frame);
    EXPECT_TRUE(boxes.isEmpty()) << (boxes.isEmpty() ? std::string() : boxes[0].text.toStdString());
}

} // namespace
