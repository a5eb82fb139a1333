/*
 * Maps each export format to its dialog filter, extension and row limit, and works back from a
 * file name and chosen filter to a format. resolve compares against the very strings that filter
 * and extension return, so what the dialog shows and what is recognised stay in step.
 */
#include "export/ExportFormat.h"

#include <QFileInfo>

namespace {

// A format missing here is neither offered by filters() nor recognised by resolve().
constexpr ExportFormat kFormats[] = {ExportFormat::Xls, ExportFormat::Xlsx, ExportFormat::Csv};

} // namespace

namespace ExportFormats {

QString filter(ExportFormat format)
{
    switch (format) {
    case ExportFormat::Xls: return QStringLiteral("Excel 97-2003 工作簿 (*.xls)");
    case ExportFormat::Xlsx: return QStringLiteral("Excel 工作簿 (*.xlsx)");
    case ExportFormat::Csv: return QStringLiteral("CSV UTF-8 (*.csv)");
    }
    return {};
}

QString filters()
{
    QStringList all;
    for (ExportFormat format : kFormats)
        all << filter(format);
    return all.join(QStringLiteral(";;"));
}

QString extension(ExportFormat format)
{
    switch (format) {
    case ExportFormat::Xls: return QStringLiteral(".xls");
    case ExportFormat::Xlsx: return QStringLiteral(".xlsx");
    case ExportFormat::Csv: return QStringLiteral(".csv");
    }
    return {};
}

qint64 maxRows(ExportFormat format)
{
    switch (format) {
    case ExportFormat::Xls: return 65536;
    case ExportFormat::Xlsx: return 1048576;
    case ExportFormat::Csv: return 0;
    }
    return 0;
}

ExportFormat resolve(QString &fileName, const QString &selectedFilter)
{
    const QString name = QFileInfo(fileName).fileName();
    // Only the last dot of the bare name counts: "a.b.XLSX" gives Xlsx, while "report.v2" matches
    // none, so the filter decides and the name stays as typed.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0) {
        const QString typed = name.mid(dot);
        for (ExportFormat format : kFormats)
            if (typed.compare(extension(format), Qt::CaseInsensitive) == 0)
                return format;
    }
    ExportFormat chosen = ExportFormat::Xls;
    for (ExportFormat format : kFormats)
        if (selectedFilter == filter(format))
            chosen = format;
    if (dot < 0 && !name.isEmpty())
        fileName += extension(chosen);
    return chosen;
}

} // namespace ExportFormats
