// The sentence an operator reads for a failed statement, and the driver's text kept apart.
#include "common/DbFailure.h"
#include "runtime/data/DB.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(DbFailure, EachCauseReadsAsItsOwnSentenceWithTheDriversTextKept)
{
    struct Case
    {
        QString state;
        QString message;
        QString summary;
    };
    const Case cases[] = {
        {QStringLiteral("HYT00"), QStringLiteral("canceling statement due to lock timeout"),
         QStringLiteral("数据库忙：所需的数据正被其他操作占用，在时限内没有等到。请稍后再试。")},
        {QStringLiteral("HY008"), QStringLiteral("Operation canceled"), QStringLiteral("数据库操作已取消。")},
        {QStringLiteral("08S01"), QStringLiteral("FATAL: terminating connection due to administrator command"),
         QStringLiteral("与数据库服务器的连接中断。请检查网络和数据库服务，恢复后会自动重新连接。")},
        {QStringLiteral("42P01"), QStringLiteral("relation \"operationlog\" does not exist"),
         QStringLiteral("数据库中缺少所需的表。请联系系统管理员检查数据库。")},
        {QString(), QStringLiteral("The SQLite database /srv/suite.db was deleted or moved away while it was open"),
         QStringLiteral("数据库文件已被删除、移走或替换。请恢复数据库文件，或重新启动本程序打开新的文件。")},
        {QString(), QStringLiteral("The SQLite database /srv/suite.db was replaced while its write-ahead log was in use"),
         QStringLiteral("数据库文件已被删除、移走或替换。请恢复数据库文件，或重新启动本程序打开新的文件。")},
        {QString(), QStringLiteral("something unforeseen"),
         QStringLiteral("数据库操作失败。请稍后再试；问题持续时请联系系统管理员。")},
    };
    for (const Case &c : cases) {
        const DbFailure failure = describeDbFailure(EDatabaseError(c.message, c.state));
        EXPECT_EQ(failure.summary, c.summary) << qPrintable(c.message);
        EXPECT_EQ(failure.details, c.message);
    }
    const DbFailure other = describeDbFailure(std::runtime_error("bad_alloc"));
    EXPECT_EQ(other.details, QStringLiteral("bad_alloc"));
    EXPECT_FALSE(other.summary.contains(QStringLiteral("bad_alloc")));
}

} // namespace
