// The sentences an operator reads for a failed database call, by the failure's kind, and the
// driver's text kept apart from them.
#include "common/DbFailure.h"
#include "connection/DbErrorText.h"
#include "runtime/data/DB.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Runs each listed kind through both translations, describeDbFailure for a failed statement and
// DbErrorText::connection for a connection that did not open, and then does the same with an
// exception that is no database error.
TEST(DbFailure, EachKindReadsAsItsSentencesWithTheDriversTextKept)
{
    // These four sentences are shared by several rows below; a sentence used by one kind stands in
    // its row.
    const QString busy = QStringLiteral("数据库忙：所需的数据正被其他操作占用，在时限内没有等到。请稍后再试。");
    const QString noServer = QStringLiteral("无法连接数据库服务器。请检查网络和数据库服务是否正常，恢复后再试。");
    const QString failed = QStringLiteral("数据库操作失败。请稍后再试；问题持续时请联系系统管理员。");
    const QString notOpened = QStringLiteral("无法打开数据库。");
    struct Case
    {
        // The kind is the input; the two sentences after it are the expected results of the two
        // translations.
        DbErrorKind kind;
        QString statement;    // on a module's page
        QString connection;   // why the host's connection did not open
    };
    // Kinds that arise while connecting, from LoginDenied to CannotOpenFile, share one sentence on
    // a module's page but each have their own for the connection. Most statement failures are the
    // reverse: specific on the page, general for the connection. Corrupt is specific in both, and
    // its connection text leaves out the advice to call the administrator.
    const Case cases[] = {
        {DbErrorKind::LockTimeout, busy, notOpened},
        {DbErrorKind::StatementTimeout, busy, notOpened},
        {DbErrorKind::Cancelled, QStringLiteral("数据库操作已取消。"), notOpened},
        {DbErrorKind::ConnectionLost,
         QStringLiteral("与数据库服务器的连接中断。请检查网络和数据库服务，恢复后会自动重新连接。"), notOpened},
        {DbErrorKind::MissingObject, QStringLiteral("数据库中缺少所需的表。请联系系统管理员检查数据库。"), notOpened},
        {DbErrorKind::FileMoved,
         QStringLiteral("数据库文件已被删除、移走或替换。请恢复数据库文件，或重新启动本程序打开新的文件。"), notOpened},
        {DbErrorKind::Corrupt, QStringLiteral("数据库文件已损坏或不是数据库文件。请联系系统管理员。"),
         QStringLiteral("数据库文件已损坏或不是数据库文件。")},
        {DbErrorKind::ResultTooLarge,
         QStringLiteral("查询结果太大，超出了可用的内存。请缩小日期范围，或减少所选的操作用户和操作终端后再查询。"), notOpened},
        {DbErrorKind::LoginDenied, noServer, QStringLiteral("数据库拒绝了登录：用户名或密码不正确。")},
        {DbErrorKind::CannotConnect, noServer,
         QStringLiteral("无法连接到数据库服务器：服务器未运行、地址或端口不对，或被防火墙阻挡。")},
        {DbErrorKind::ConnectTimeout, noServer, QStringLiteral("连接数据库服务器超时。")},
        {DbErrorKind::NoDataSource, noServer,
         QStringLiteral("找不到该 ODBC 数据源或驱动程序，请检查数据源名称（odbcinst -q -s）。")},
        {DbErrorKind::NoDatabase, noServer, QStringLiteral("服务器上没有这个数据库。")},
        {DbErrorKind::CannotOpenFile, noServer, QStringLiteral("无法打开数据库文件。")},
        {DbErrorKind::BadConnectionString, failed, QStringLiteral("连接字符串格式不正确。")},
        {DbErrorKind::Denied, failed, notOpened},
        {DbErrorKind::Other, failed, notOpened},
    };
    // The message's words decide nothing: each error says what another kind would.
    const QString message = QStringLiteral("database disk image is malformed; was deleted or moved away; Login failed");
    for (const Case &c : cases) {
        // The message and the third argument are the same in each row, so only the kind can
        // account for a different sentence.
        const EDatabaseError error(message, c.kind, QStringLiteral("HY000"));
        const DbFailure failure = describeDbFailure(error);
        // Converted to std::string so that a mismatch prints as text; the kind's name tells which
        // row failed, as EXPECT lets the loop go on.
        EXPECT_EQ(failure.summary.toStdString(), c.statement.toStdString()) << dbErrorKindName(c.kind);
        // The driver's text must arrive unchanged in the details, whatever the summary says.
        EXPECT_EQ(failure.details, message);
        EXPECT_EQ(DbErrorText::connection(error).toStdString(), c.connection.toStdString()) << dbErrorKindName(c.kind);
    }

    // An exception without a kind gets a summary that does not mention the database, with its
    // what() text as details. As a connection error it falls back to the general "not opened"
    // sentence.
    const std::runtime_error other("bad_alloc");
    const DbFailure failure = describeDbFailure(other);
    EXPECT_EQ(failure.summary, QStringLiteral("操作失败。请稍后再试；问题持续时请联系系统管理员。"));
    EXPECT_EQ(failure.details, QStringLiteral("bad_alloc"));
    EXPECT_EQ(DbErrorText::connection(other), notOpened);
}

} // namespace
