#include "common/DbFailure.h"

#include "runtime/data/DB.h"

namespace {

bool has(const QString &text, const char *part)
{
    return text.contains(QLatin1String(part), Qt::CaseInsensitive);
}

QString summaryOf(const QString &state, const QString &text)
{
    if (state == QLatin1String("HY008"))
        return QStringLiteral("数据库操作已取消。");
    if (state == QLatin1String("HY001"))
        return QStringLiteral("查询结果太大，超出了可用的内存。请缩小日期范围，或减少所选的操作用户和操作终端后再查询。");
    if (state == QLatin1String("HYT00"))
        return QStringLiteral("数据库忙：所需的数据正被其他操作占用，在时限内没有等到。请稍后再试。");
    if (state == QLatin1String("08001") || has(text, "Cannot connect") || has(text, "unable to open"))
        return QStringLiteral("无法连接数据库服务器。请检查网络和数据库服务是否正常，恢复后再试。");
    if (state.startsWith(QLatin1String("08")) || state.startsWith(QLatin1String("57P")))
        return QStringLiteral("与数据库服务器的连接中断。请检查网络和数据库服务，恢复后会自动重新连接。");
    if (has(text, "was deleted or moved away") || has(text, "was replaced"))
        return QStringLiteral("数据库文件已被删除、移走或替换。请恢复数据库文件，或重新启动本程序打开新的文件。");
    if (state == QLatin1String("42S02") || state == QLatin1String("42P01") || has(text, "no such table"))
        return QStringLiteral("数据库中缺少所需的表。请联系系统管理员检查数据库。");
    if (has(text, "not a database") || has(text, "malformed") || has(text, "disk image"))
        return QStringLiteral("数据库文件已损坏或不是数据库文件。请联系系统管理员。");
    return QStringLiteral("数据库操作失败。请稍后再试；问题持续时请联系系统管理员。");
}

} // namespace

DbFailure describeDbFailure(const std::exception &error)
{
    const QString text = QString::fromUtf8(error.what());
    const auto *database = dynamic_cast<const EDatabaseError *>(&error);
    if (!database)
        return {QStringLiteral("操作失败。请稍后再试；问题持续时请联系系统管理员。"), text};
    return {summaryOf(database->state(), text), database->message()};
}
