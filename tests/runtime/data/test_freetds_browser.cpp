// "查找服务器" and a host\instance name through the real FreeTDS driver, with the TDS endpoint
// answering as the SQL Server Browser on UDP 127.0.0.1:1434: the port FreeTDS asks for an
// instance's TCP port is fixed, so this program holds the resource lock udp_1434.
#include "support/DataTestUtil.h"
#include "support/EnvGuard.h"
#include "support/TdsEndpoint.h"

#include "db/SuiteDb.h"
#include "runtime/os/ServerBrowser.h"

namespace {

TEST(FreeTdsBrowser, InstanceIsListedAndReachedByItsName)
{
    QString why;
    if (!TdsEndpoint::driverAvailable(&why))
        GTEST_SKIP() << why.toStdString();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("suite.db"));
    SuiteDb::createSchema(file);
    TdsEndpoint tds(file, QStringLiteral("sa"), QStringLiteral("Tds-Browse1"));
    ASSERT_TRUE(tds.start(&why)) << why.toStdString();
    if (!tds.startBrowser(QStringLiteral("SUITEHOST"), QStringLiteral("TICKETS"), &why))
        GTEST_SKIP() << "the SQL Server Browser's port is not free here: " << why.toStdString();

    // "查找服务器" asks the browser address (a setting; never a broadcast in tests).
    EnvGuard address("SUITE_SQLBROWSER_ADDRESS", "127.0.0.1");
    EXPECT_EQ(ServerBrowser::browse(), QStringList{QStringLiteral("SUITEHOST\\TICKETS")});
    EXPECT_EQ(ServerBrowser::browse(QStringLiteral("127.0.0.1")), QStringList{QStringLiteral("SUITEHOST\\TICKETS")});

    // host\instance: FreeTDS asks UDP 1434 of the host for the instance's port, then logs in.
    TADOConnection conn;
    conn.SetConnectionString(QStringLiteral("Provider=SQLOLEDB.1;User ID=sa;Password=Tds-Browse1;Initial Catalog=Scenic;"
                                            "Data Source=127.0.0.1\\TICKETS"));
    conn.Open();
    TADOQuery q;
    q.SetConnection(&conn);
    q.SQL().append(QStringLiteral("select count(*) as n from Tbl_SYSUser"));
    q.Open();
    EXPECT_EQ(q.Fields(0)->AsInteger(), 0);
    EXPECT_EQ(tds.logins(), 1);

    TADOConnection unknown;
    unknown.SetConnectionString(QStringLiteral("Provider=SQLOLEDB.1;User ID=sa;Password=Tds-Browse1;Data Source=127.0.0.1\\NOSUCH"));
    EXPECT_THROW(unknown.Open(), EDatabaseError);
}

} // namespace
