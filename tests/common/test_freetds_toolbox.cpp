// The toolbox's database routines on SQL Server through the real FreeTDS driver and the TDS
// endpoint: the permission procedures as their batches are sent, the operation-log writer and
// the server's time, and the settings dialog's routines (GetDataBase, TestDataBase,
// SaveDataBase) on the suite's own connection-string form.
#include "support/DataTestUtil.h"
#include "support/EnvGuard.h"
#include "support/TdsEndpoint.h"

#include "common/ModuleState.h"
#include "common/Public_U.h"
#include "db/SuiteDb.h"
#include "runtime/vcl/Forms.h"

namespace {

// Each test gets its own database file in a temporary directory, a TDS endpoint serving that file,
// and one open connection through the driver. SetUp then publishes the connection, the toolbox and
// a message-box responder through process-wide state, which the toolbox's routines reach without
// arguments. TearDown has to undo this, because the pointers lead into the fixture object.
class FreeTdsToolbox : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString why;
        // Without the driver the test is skipped, not failed. TearDown still runs after a skip or
        // a failed ASSERT here, so it may meet a half-built fixture.
        if (!TdsEndpoint::driverAvailable(&why))
            GTEST_SKIP() << why.toStdString();
        ASSERT_TRUE(dir.isValid());
        file = dir.filePath(QStringLiteral("suite.db"));
        SuiteDb::createSchema(file);
        // Nearly every text holds an apostrophe, doubled here for SQL (O''Neil is stored as
        // O'Neil), so a routine that puts a value into its batch unescaped breaks the statement.
        // User 7 holds one grant of each kind; user 8 exists but holds none.
        runScript(file, R"SQL(
            INSERT INTO Tbl_SYSUser (SYSUser_ID, SYSUser_NO, SYSUser_Name, SYSUser_Flag) VALUES
                (7, 'N''07', 'O''Neil', 1), (8, '0008', '售票员', 1);
            INSERT INTO Tbl_PopedomQueryType VALUES (1, '售票''s查询');
            INSERT INTO Tbl_PopedomQueryLevel VALUES (42, 1, 'it''s'), (43, 1, 'plain');
            INSERT INTO Tbl_SYSUserPopedomQuery VALUES (7, 42, 'O''Brien''s table', '查询');
            INSERT INTO Tbl_TicketType VALUES (3, '成人''票');
            INSERT INTO Tbl_TicketOperationPopedom VALUES (7, 3, '售票', 0);
            INSERT INTO Tbl_OperationPopedom VALUES (1, '系统''A', 1, '', '查''询');
            INSERT INTO Tbl_SYSUserOperationPopedom VALUES (7, 1);
        )SQL");
        tds = std::make_unique<TdsEndpoint>(file, QStringLiteral("sa"), QStringLiteral("Tds-Tool1"));
        ASSERT_TRUE(tds->start(&why)) << why.toStdString();
        conn.SetConnectionString(tds->oledbConnectionString());
        conn.Open();
        TDllInterface record{};
        record.MainADOC = &conn;
        record.MainApp = &hostApp;
        ModuleState::setHeld(record);
        ModuleState::setApplication(&moduleApp);
        // Answers message boxes without a user and keeps their texts for the tests to compare. The
        // lambda captures this, so it must be removed before the fixture is destroyed.
        setMessageBoxResponder([this](const MessageBoxRequest &request) {
            boxes << request.text;
            return IDCANCEL;
        });
        PublicClass = &toolbox;
        // The logged-in user has to match the seeded row 7, since UserQueryPopedom and
        // TicketNamePopedom are called without naming a user.
        toolbox.g_SysuserID = 7;
        toolbox.g_SysuserNo = UnicodeString(QStringLiteral("N'07"));
    }

    void TearDown() override
    {
        setMessageBoxResponder({});
        PublicClass = nullptr;
        ModuleState::clearHeld();
        ModuleState::setApplication(nullptr);
    }

    // Members are destroyed in reverse order: the connection goes before the endpoint it talks to,
    // and the directory with the database file goes last.
    QTemporaryDir dir;
    QString file;
    std::unique_ptr<TdsEndpoint> tds;
    TApplication hostApp;
    TApplication moduleApp;
    TADOConnection conn;
    TPublicClass toolbox;
    QStringList boxes;
};

TEST_F(FreeTdsToolbox, PermissionProceduresAnswerThroughTheirBatches)
{
    // The table name differs from the stored one in case only and must still match. The level is
    // given by its id 42 here; the next call passes 0 and finds the same level by its name.
    EXPECT_TRUE(toolbox.UserQueryPopedom(QStringLiteral("o'brien's TABLE"), QStringLiteral("查询"), QString(), 42));
    EXPECT_TRUE(toolbox.UserQueryPopedom(QStringLiteral("O'Brien's table"), QStringLiteral("查询"), QStringLiteral("it's"), 0));
    EXPECT_FALSE(toolbox.UserQueryPopedom(QStringLiteral("O'Brien's table"), QStringLiteral("导出"), QString(), 42));
    // The ticket type works the same way: id 3 with an empty name, then the name with id 0.
    EXPECT_TRUE(toolbox.TicketNamePopedom(QStringLiteral("售票"), QString(), 0, 3));
    EXPECT_TRUE(toolbox.TicketNamePopedom(QStringLiteral("售票"), QStringLiteral("成人'票"), 0, 0));
    EXPECT_FALSE(toolbox.TicketNamePopedom(QStringLiteral("退票"), QString(), 0, 3));
    EXPECT_TRUE(toolbox.UserOperationPopedom(1, 0, QStringLiteral("系统'A"), 7, QString(), QStringLiteral("查'询"), false));
    // Same operation as the line before, but for user 8, who has no row in
    // Tbl_SYSUserOperationPopedom.
    EXPECT_FALSE(toolbox.UserOperationPopedom(1, 0, QStringLiteral("系统'A"), 8, QString(), QStringLiteral("查'询"), false));
    // Only the refused operation says so.
    EXPECT_EQ(boxes, QStringList{QStringLiteral("对不起!你没有操作权限,请联系管理员!")});
    const QStringList sent = tds->statements();
    // Both fragments must be in the same statement: the procedure call and the select that returns
    // its flag travel as one batch.
    EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [](const QString &s) {
        return s.contains(QLatin1String("Exec Prc_PopedomQuery")) && s.contains(QLatin1String("select @SaveTempFlag as ReturnFlag"));
    }));
}

TEST_F(FreeTdsToolbox, OperationLogAndServerTime)
{
    toolbox.g_TerminalID = 29;
    toolbox.g_ComputerIp = AnsiString(QStringLiteral("192.168.1.20"));
    toolbox.g_ComputerName = UnicodeString(QStringLiteral("站点'A"));
    // The content has to come back unchanged although it holds quotes already doubled, a statement
    // separator, a comment mark and a character that takes two UTF-16 units.
    toolbox.InsertOperationLog(QStringLiteral("登录'类型"), QStringLiteral("it's '' quoted; -- 😀"));
    TADOQuery q;
    q.SetConnection(&conn);
    q.SQL().append(QStringLiteral("select SYSUser_ID, Terminal_ID, OperationLog_Type, OperationLog_Content, "
                                  "OperationLog_ComputerIP, OperationLog_ComputerName, OperationLog_Time from Tbl_OperationLog"));
    q.Open();
    ASSERT_EQ(q.RecordCount(), 1);
    EXPECT_EQ(q.Fields(0)->AsInteger(), 7);
    EXPECT_EQ(q.Fields(1)->AsInteger(), 29);
    EXPECT_EQ(q.Fields(2)->AsString(), QStringLiteral("登录'类型"));
    EXPECT_EQ(q.Fields(3)->AsString(), QStringLiteral("it's '' quoted; -- 😀"));
    EXPECT_EQ(q.Fields(4)->AsString(), QStringLiteral("192.168.1.20"));
    EXPECT_EQ(q.Fields(5)->AsString(), QStringLiteral("站点'A"));
    const QDateTime server = toolbox.GetDate();
    EXPECT_TRUE(server.isValid());
    // The logged time may differ from the server's by an hour in either direction, so slow runs
    // pass while a shift of, say, eight hours (28800 s) fails.
    EXPECT_LE(std::abs(q.Fields(6)->AsDateTime().secsTo(server)), 3600);
}

TEST_F(FreeTdsToolbox, SettingsRoutinesOnTheServerPage)
{
    // Keeps the stored settings inside the temporary directory for the length of this test.
    EnvGuard root("SUITE_REGISTRY_ROOT", dir.filePath(QStringLiteral("registry")).toUtf8());
    // SQL Server's notation puts a comma, not a colon, between host and port.
    const QString server = QStringLiteral("127.0.0.1,%1").arg(tds->port());
    TADOConnection connection;
    TADOConnection *con = &connection;
    TADOStoredProc proc;
    proc.SetConnection(&connection);
    TADOStoredProc *sp = &proc;
    TStrings list;
    ASSERT_TRUE(toolbox.GetDataBase(&list, server, QStringLiteral("sa"), QStringLiteral("Tds-Tool1"), con, sp));
    EXPECT_TRUE(list.lines().contains(QStringLiteral("Scenic"))) << list.lines().join(u',').toStdString();
    EXPECT_FALSE(list.lines().contains(QStringLiteral("master")));

    EXPECT_TRUE(toolbox.TestDataBase(QStringLiteral("Scenic"), server, QStringLiteral("sa"), QStringLiteral("Tds-Tool1"), con));
    // A refused login has to come back as false; an exception would fail the test as well.
    EXPECT_FALSE(toolbox.TestDataBase(QStringLiteral("Scenic"), server, QStringLiteral("sa"), QStringLiteral("wrong"), con));
    const QString key = QStringLiteral("Software\\ScenicTicket\\SysMonitor");
    ASSERT_TRUE(toolbox.SaveDataBase(QStringLiteral("Scenic"), server, QStringLiteral("sa"), QStringLiteral("Tds-Tool1"), key, con));
    // Reopened from what was stored, it logs in again.
    TADOConnection reopened;
    reopened.SetConnectionString(toolbox.GetDBPath(key));
    reopened.Open();
    EXPECT_TRUE(reopened.Connected());
    // A lower bound, as the routines may log in more than once. The fixture's own connection
    // already counts as one.
    EXPECT_GE(tds->logins(), 4);
}

} // namespace
