#include "export/ExportFormat.h"

#include <QFileInfo>

namespace {

constexpr TExportFormat kFormats[] = {TExportFormat::Xls, TExportFormat::Xlsx, TExportFormat::Csv};

} // namespace

namespace ExportFormat {

QString filter(TExportFormat format)
{
    switch (format) {
    case TExportFormat::Xls: return QStringLiteral("Excel 97-2003 工作簿 (*.xls)");
    case TExportFormat::Xlsx: return QStringLiteral("Excel 工作簿 (*.xlsx)");
    case TExportFormat::Csv: return QStringLiteral("CSV UTF-8 (*.csv)");
    }
    return {};
}

QString filters()
{
    QStringList all;
    for (TExportFormat format : kFormats)
        all << filter(format);
    return all.join(QStringLiteral(";;"));
}

QString extension(TExportFormat format)
{
    switch (format) {
    case TExportFormat::Xls: return QStringLiteral(".xls");
    case TExportFormat::Xlsx: return QStringLiteral(".xlsx");
    case TExportFormat::Csv: return QStringLiteral(".csv");
    }
    return {};
}

qint64 maxRows(TExportFormat format)
{
    switch (format) {
    case TExportFormat::Xls: return 65536;
    case TExportFormat::Xlsx: return 1048576;
    case TExportFormat::Csv: return 0;
    }
    return 0;
}

TExportFormat resolve(QString &fileName, const QString &selectedFilter)
{
    const QString name = QFileInfo(fileName).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0) {
        const QString typed = name.mid(dot);
        for (TExportFormat format : kFormats)
            if (typed.compare(extension(format), Qt::CaseInsensitive) == 0)
                return format;
    }
    TExportFormat chosen = TExportFormat::Xls;
    for (TExportFormat format : kFormats)
        if (selectedFilter == filter(format))
            chosen = format;
    if (dot < 0 && !name.isEmpty())
        fileName += extension(chosen);
    return chosen;
}

} // namespace ExportFormat
