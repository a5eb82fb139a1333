#pragma once
// One file format of the export. A writer receives the cells of the sheet in order (title
// block, header rows, data rows, row by row) and makes its format's bytes; the exporter
// (TDBGridEhToExcel) does the rest once for every format: the checks and questions, the
// progress window and cancelling, the temporary file and the replacing of the target.

#include "export/CellFormatter.h"
#include "export/ExportFormat.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

class ReplaceFile;

// A failure of the system while the file is made: the error number (0 for a refusal, whose
// text then is the operator's sentence) and the system's text.
class SystemFailure final : public std::runtime_error
{
public:
    SystemFailure(int code, const QString &text);
    int code() const { return m_code; }

private:
    int m_code;
};

// Header cells: [visible column ordinal][header row].
using TTitleCell = std::vector<std::vector<QString>>;

// The temporary file a writer fills; a failing write raises SystemFailure.
class SheetFile final
{
public:
    explicit SheetFile(ReplaceFile &file) : m_file(file) {}
    void write(const char *data, qsizetype size);
    // Its path, for a writer that opens it by name.
    QByteArray path() const;
    // Raises the file's last failure.
    [[noreturn]] static void raise(const ReplaceFile &file);

private:
    ReplaceFile &m_file;
};

// Tables of counts that a format able to hold them adds as a second sheet, each with a chart
// of its own (the .xlsx); the others leave them out.
struct SummaryTable
{
    QString title;
    QString labelCaption;              // caption of the label column
    QStringList labels;                // one row each
    QStringList series;                // one column each
    std::vector<std::vector<int>> values;   // [label][series]
    bool stacked = false;              // a column chart with the series stacked; else bars
};
struct SheetSummary
{
    QString sheetName;
    std::vector<SummaryTable> tables;
    bool empty() const { return tables.empty(); }
};

// What a sheet could not hold as it stands.
struct SheetLosses
{
    int cutTexts = 0;              // texts cut to the format's longest cell text
    qint64 lostCharacters = 0;     // characters the file's code page lacks, written as "?"
};

// What a writer learns of the data rows before the first one.
struct RecordLayout
{
    const RecordReader *reader = nullptr;   // the fields in field-list order
    std::vector<CellRule> rules;             // per field
    std::vector<TFieldType> types;           // per field
    std::vector<int> shownFields;            // fields of the view's visible columns, in column order
    std::vector<int> shownWidths;            // those columns' widths in the grid, pixels
    int firstRow = 0;                        // sheet row of the first record
};

class SheetWriter
{
public:
    virtual ~SheetWriter();
    // `sheetName` names the sheet where the format names sheets (the .xlsx).
    static std::unique_ptr<SheetWriter> create(ExportFormat format, SheetFile &file, const QString &sheetName = {});

    // A text cell of the title block.
    virtual void text(int row, int col, const QString &text) = 0;
    // The header rows from the column captions, from sheet row `firstRow` on: by default a
    // text cell for each (empty ones too).
    virtual void header(const TTitleCell &cells, int rowCount, int firstRow);

    virtual void beginRecords(const RecordLayout &layout) = 0;
    // The record the data set's cursor stands on, with its values read.
    virtual void record(int row, const CellValue *values) = 0;
    // What the cells written so far could not hold.
    virtual SheetLosses losses() const;

    // The summary sheet, after the last record; nothing unless the format holds one.
    virtual void summary(const SheetSummary &summary);

    // Completes the file after the last record, calling `pace` now and then where that takes
    // long (the exporter lets window messages through there).
    virtual void finish(const std::function<void()> &pace) = 0;
};

// The writers of the three formats.
std::unique_ptr<SheetWriter> newXlsWriter(SheetFile &file);
std::unique_ptr<SheetWriter> newXlsxWriter(SheetFile &file, const QString &sheetName);
std::unique_ptr<SheetWriter> newCsvWriter(SheetFile &file);
