#pragma once
// The file formats of the spreadsheet export, their save-dialog filters, and the format a
// chosen file name and filter stand for.

#include <QString>

enum class ExportFormat {
    Xls,    // Excel 97-2003 worksheet (BIFF records), the default
    Xlsx,   // Excel workbook (Office Open XML), written with libxlsxwriter
    Csv     // UTF-8 text with a byte-order mark, RFC 4180
};

namespace ExportFormats {

// Filter of the format in the save dialog, e.g. "Excel 工作簿 (*.xlsx)".
QString filter(ExportFormat format);
// Every format's filter, in the dialog's order (.xls, .xlsx, .csv), joined with ";;".
QString filters();
// Extension with its dot, e.g. ".xlsx".
QString extension(ExportFormat format);
// Rows of a sheet, title block and header included; 0 when the format has no limit.
qint64 maxRows(ExportFormat format);

// The format of a file name and save-dialog filter: an extension of the three formats (in
// any letter case) decides; otherwise the filter does (the first one when it is none of the
// three). A name without any extension gets the format's extension added in `fileName`.
ExportFormat resolve(QString &fileName, const QString &selectedFilter);

} // namespace ExportFormats
