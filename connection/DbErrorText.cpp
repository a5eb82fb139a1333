/*
 * Maps the kind of a database failure to a fixed Chinese sentence, with one switch for failed
 * statements and another for connections that did not open. The exception overloads only find the
 * kind and pass it to the matching switch, so both routes give the same wording. Nothing is stored
 * between calls.
 */
#include "connection/DbErrorText.h"

#include "runtime/data/DB.h"

namespace DbErrorText {

QString statement(DbErrorKind kind)
{
    // The switch has no default label, so a compiler that warns about unhandled enumerators can
    // point here when a kind is added. Kinds that break reach the general sentence at the end.
    switch (kind) {
    case DbErrorKind::Cancelled:
        return QStringLiteral("数据库操作已取消。");
    case DbErrorKind::ResultTooLarge:
        return QStringLiteral("查询结果太大，超出了可用的内存。请缩小日期范围，或减少所选的操作用户和操作终端后再查询。");
    case DbErrorKind::LockTimeout:
    case DbErrorKind::StatementTimeout:
        return QStringLiteral("数据库忙：所需的数据正被其他操作占用，在时限内没有等到。请稍后再试。");
    // Six causes share one sentence here, while connection() tells them apart: LoginDenied reads
    // as an unreachable server here and as a wrong user name or password there.
    case DbErrorKind::CannotConnect:
    case DbErrorKind::ConnectTimeout:
    case DbErrorKind::NoDataSource:
    case DbErrorKind::NoDatabase:
    case DbErrorKind::CannotOpenFile:
    case DbErrorKind::LoginDenied:
        return QStringLiteral("无法连接数据库服务器。请检查网络和数据库服务是否正常，恢复后再试。");
    case DbErrorKind::ConnectionLost:
        return QStringLiteral("与数据库服务器的连接中断。请检查网络和数据库服务，恢复后会自动重新连接。");
    case DbErrorKind::FileMoved:
        return QStringLiteral("数据库文件已被删除、移走或替换。请恢复数据库文件，或重新启动本程序打开新的文件。");
    case DbErrorKind::MissingObject:
        return QStringLiteral("数据库中缺少所需的表。请联系系统管理员检查数据库。");
    case DbErrorKind::Corrupt:
        return QStringLiteral("数据库文件已损坏或不是数据库文件。请联系系统管理员。");
    case DbErrorKind::BadConnectionString:
    case DbErrorKind::Denied:
    case DbErrorKind::Other:
        break;
    }
    return QStringLiteral("数据库操作失败。请稍后再试；问题持续时请联系系统管理员。");
}

QString statement(const std::exception &error)
{
    // The pointer form of dynamic_cast yields null for other exception types instead of throwing.
    if (const auto *database = dynamic_cast<const EDatabaseError *>(&error))
        return statement(database->kind());
    return QStringLiteral("操作失败。请稍后再试；问题持续时请联系系统管理员。");
}

QString connection(DbErrorKind kind)
{
    switch (kind) {
    case DbErrorKind::LoginDenied:
        return QStringLiteral("数据库拒绝了登录：用户名或密码不正确。");
    case DbErrorKind::NoDataSource:
        return QStringLiteral("找不到该 ODBC 数据源或驱动程序，请检查数据源名称（odbcinst -q -s）。");
    case DbErrorKind::ConnectTimeout:
        return QStringLiteral("连接数据库服务器超时。");
    case DbErrorKind::CannotConnect:
        return QStringLiteral("无法连接到数据库服务器：服务器未运行、地址或端口不对，或被防火墙阻挡。");
    case DbErrorKind::NoDatabase:
        return QStringLiteral("服务器上没有这个数据库。");
    case DbErrorKind::CannotOpenFile:
        return QStringLiteral("无法打开数据库文件。");
    case DbErrorKind::BadConnectionString:
        return QStringLiteral("连接字符串格式不正确。");
    case DbErrorKind::Corrupt:
        return QStringLiteral("数据库文件已损坏或不是数据库文件。");
    // These kinds share the general line; ConnectionLost, for one, has its own sentence only in
    // statement().
    case DbErrorKind::ConnectionLost:
    case DbErrorKind::LockTimeout:
    case DbErrorKind::StatementTimeout:
    case DbErrorKind::Cancelled:
    case DbErrorKind::MissingObject:
    case DbErrorKind::FileMoved:
    case DbErrorKind::Denied:
    case DbErrorKind::ResultTooLarge:
    case DbErrorKind::Other:
        break;
    }
    return QStringLiteral("无法打开数据库。");
}

QString connection(const std::exception &error)
{
    const auto *database = dynamic_cast<const EDatabaseError *>(&error);
    // Other has no case text of its own, so a foreign exception gets the general line.
    return connection(database ? database->kind() : DbErrorKind::Other);
}

} // namespace DbErrorText
