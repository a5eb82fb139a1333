// A silent and a slow SQL Server through the real FreeTDS driver: time limits and cancel end
// every wait, and the connection is usable again once the server answers. FreeTDS's own cancel
// waits for the server's answer (without a query time-out, for ever), so the bound is the
// client's. Each statement runs on a thread of the test with a generous watchdog, so that a
// wait that does not end fails the test instead of hanging the run.
#include "support/DataTestUtil.h"
#include "support/TdsEndpoint.h"

#include "db/SuiteDb.h"
#include "runtime/data/DataBackend.h"

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

namespace {

class FreeTdsFaults : public ::testing::Test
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
        tds = std::make_unique<TdsEndpoint>(file, QStringLiteral("sa"), QStringLiteral("Tds-Faults1"));
        ASSERT_TRUE(tds->start(&why)) << why.toStdString();
        conn.SetConnectionString(tds->odbcConnectionString());
        conn.Open();
    }

    // Runs the statement; its error's state, empty on success. A statement still waiting after
    // the watchdog ends the program: its thread cannot be taken back.
    QString run(const QString &sql, const std::function<void()> &meanwhile = {})
    {
        auto done = std::async(std::launch::async, [&] {
            try {
                conn.Execute(sql);
                return QString();
            } catch (const EDatabaseError &e) {
                return e.state().isEmpty() ? QStringLiteral("?") : e.state();
            }
        });
        if (meanwhile)
            meanwhile();
        if (done.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
            ADD_FAILURE() << "the statement still waits: " << sql.toStdString();
            std::fflush(stdout);
            std::_Exit(1);
        }
        return done.get();
    }

    QTemporaryDir dir;
    QString file;
    std::unique_ptr<TdsEndpoint> tds;
    TADOConnection conn;
};

const QString kUpdate = QStringLiteral("update Tbl_Terminal set terminal_flag = 1");

TEST_F(FreeTdsFaults, SilentServerEndsAtTheTimeLimitAndTheConnectionRecovers)
{
    conn.SetCommandTimeout(2);
    tds->setFault(TdsEndpoint::Fault::Silent);
    EXPECT_EQ(run(kUpdate), QStringLiteral("HYT00"));
    tds->setFault(TdsEndpoint::Fault::None);
    // FreeTDS gives the connection up after its time-out; the next statements log in again.
    QString state = run(kUpdate);
    if (!state.isEmpty())
        state = run(kUpdate);
    EXPECT_EQ(state, QString());
}

TEST_F(FreeTdsFaults, SlowServerWithinTheLimitAnswers)
{
    conn.SetCommandTimeout(30);
    tds->setFault(TdsEndpoint::Fault::Slow, 1);
    EXPECT_EQ(run(kUpdate), QString());
}

TEST_F(FreeTdsFaults, CancelEndsAWaitOnASlowServer)
{
    conn.SetCommandTimeout(0);
    ASSERT_EQ(run(kUpdate), QString());   // the session's options are set
    tds->setFault(TdsEndpoint::Fault::Slow, 60);
    const QString state = run(kUpdate, [&] {
        while (!conn.Busy())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        conn.Cancel();
    });
    EXPECT_EQ(state, QStringLiteral("HY008"));
    tds->setFault(TdsEndpoint::Fault::None);
    EXPECT_EQ(run(kUpdate), QString());
}

// The operator stops a statement the server never answers: the stop returns while the
// statement still waits, the statement ends, and the connection is usable again.
TEST_F(FreeTdsFaults, CancelOnASilentServerEndsTheWait)
{
    conn.SetCommandTimeout(3);
    ASSERT_EQ(run(kUpdate), QString());   // the session's options are set
    tds->setFault(TdsEndpoint::Fault::Silent);
    bool cancelReturnedFirst = false;
    const QString state = run(kUpdate, [&] {
        while (!conn.Busy())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        conn.Cancel();
        cancelReturnedFirst = conn.Busy();
    });
    EXPECT_TRUE(cancelReturnedFirst) << "the stop waited for the statement";
    EXPECT_TRUE(state == QLatin1String("HY008") || state == QLatin1String("HYT00") || state == QLatin1String("08S01"))
        << state.toStdString();
    tds->setFault(TdsEndpoint::Fault::None);
    QString again = run(kUpdate);
    if (!again.isEmpty())
        again = run(kUpdate);   // the first statement may find the session given up
    EXPECT_EQ(again, QString());
}

TEST_F(FreeTdsFaults, ConnectionDroppedInTheMiddleOfAResultIsLost)
{
    runScript(file, "WITH RECURSIVE g(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM g WHERE n < 3000) "
                    "INSERT INTO Tbl_Terminal SELECT n, 'T' || n, '终端' || n, 0, NULL FROM g");
    tds->setFault(TdsEndpoint::Fault::DropMidResult);
    TADOQuery q;
    q.SetConnection(&conn);
    q.SQL().append(QStringLiteral("select * from Tbl_Terminal"));
    try {
        q.Open();
        ADD_FAILURE() << "a result cut off was read as whole: " << q.RecordCount() << " rows";
    } catch (const EDatabaseError &e) {
        EXPECT_EQ(e.state(), QStringLiteral("08S01")) << e.message().toStdString();
    }
    tds->setFault(TdsEndpoint::Fault::None);
    q.Close();
    q.Open();
    EXPECT_EQ(q.RecordCount(), 3000);
}

} // namespace
