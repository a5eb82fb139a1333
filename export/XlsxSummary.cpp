/*
 * Writes the tables of counts one under another on a single new sheet and puts a chart beside each
 * table that has data. The row counter moves down through title, captions and data, and the
 * positions noted on the way become the cell ranges of the chart. The charts refer to those cells
 * by sheet name and hold no numbers passed in from here.
 */
#include "export/XlsxSummary.h"

#include <xlsxwriter.h>

#include <QByteArray>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace {

void check(lxw_error error)
{
    if (error != LXW_NO_ERROR)
        throw std::runtime_error(std::string("libxlsxwriter: ") + lxw_strerror(error));
}

// Chart size in cells of the default width and height.
constexpr int kChartRows = 20;

} // namespace

void writeXlsxSummary(lxw_workbook *book, const SheetSummary &summary)
{
    if (summary.empty())
        return;
    const QByteArray sheetName = summary.sheetName.toUtf8();
    lxw_worksheet *sheet = workbook_add_worksheet(book, sheetName.constData());
    if (!sheet)
        throw std::runtime_error("libxlsxwriter: cannot add the summary sheet");
    lxw_format *bold = workbook_add_format(book);
    format_set_bold(bold);

    // Rows are written strictly downwards. XlsxWriter opens its workbook in constant-memory mode,
    // where a row can no longer be changed once a later one is begun.
    lxw_row_t row = 0;
    for (const SummaryTable &table : summary.tables) {
        // Three labels from top 0 give the title in row 0, captions in 1 and data in 2 to 4,
        // leaving row at 5; the next table starts at max(5, 20) + 2 = 22. With 30 labels row is 32
        // and the next starts at 34.
        const lxw_row_t top = row;
        check(worksheet_write_string(sheet, row++, 0, table.title.toUtf8().constData(), bold));
        const lxw_row_t headerRow = row;
        check(worksheet_write_string(sheet, row, 0, table.labelCaption.toUtf8().constData(), bold));
        for (int s = 0; s < table.series.size(); ++s)
            check(worksheet_write_string(sheet, row, lxw_col_t(1 + s), table.series[s].toUtf8().constData(), bold));
        ++row;
        const lxw_row_t firstData = row;
        for (int l = 0; l < table.labels.size(); ++l, ++row) {
            check(worksheet_write_string(sheet, row, 0, table.labels[l].toUtf8().constData(), nullptr));
            // There must be one list of values for each label, in the same order.
            const std::vector<int> &values = table.values[size_t(l)];
            for (size_t s = 0; s < values.size(); ++s)
                check(worksheet_write_number(sheet, row, lxw_col_t(1 + s), values[s], nullptr));
        }
        const lxw_row_t lastData = row - 1;

        // Without labels lastData would be the caption row, above firstData, so such a table gets
        // no chart.
        if (!table.labels.isEmpty() && !table.series.isEmpty()) {
            lxw_chart *chart = workbook_add_chart(book, table.stacked ? LXW_CHART_COLUMN_STACKED : LXW_CHART_BAR);
            if (!chart)
                throw std::runtime_error("libxlsxwriter: cannot add a chart");
            chart_title_set_name(chart, table.title.toUtf8().constData());
            for (int s = 0; s < table.series.size(); ++s) {
                lxw_chart_series *series = chart_add_series(chart, nullptr, nullptr);
                // The ranges are zero-based and include their last row and column.
                chart_series_set_categories(series, sheetName.constData(), firstData, 0, lastData, 0);
                chart_series_set_values(series, sheetName.constData(), firstData, lxw_col_t(1 + s), lastData,
                                        lxw_col_t(1 + s));
                chart_series_set_name_range(series, sheetName.constData(), headerRow, lxw_col_t(1 + s));
            }
            if (!table.stacked)
                chart_legend_set_position(chart, LXW_CHART_LEGEND_NONE);
            // Two series fill columns 1 and 2, column 3 stays free and the chart starts in column
            // 4, level with the title.
            check(worksheet_insert_chart(sheet, top, lxw_col_t(table.series.size() + 2), chart));
        }
        // The next table below this one and below its chart.
        row = std::max<lxw_row_t>(row, top + kChartRows) + 2;
    }
    worksheet_set_column(sheet, 0, 0, 16, nullptr);
}
