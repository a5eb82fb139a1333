#pragma once
// One file format of the export. A writer receives the cells of the sheet in order (title
// block, header rows, data rows, row by row) and makes its format's bytes; the exporter
// (TDBGridEhToExcel) does the rest once for every format: the checks and questions, the
// progress window and cancelling, the temporary file and the replacing of the target.

#include "export/CellFormatter.h"
#include "export/ExportFormat.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

class TReplaceFile;

// Header cells: [visible column ordinal][header row].
using TTitleCell = std::vector<std::vector<QString>>;

// The temporary file a writer fills; a failing write raises std::runtime_error with the
// system's reason.
class SheetFile final
{
public:
    explicit SheetFile(TReplaceFile &file) : m_file(file) {}
    void write(const char *data, qsizetype size);

private:
    TReplaceFile &m_file;
};

// What a writer learns of the data rows before the first one.
struct RecordLayout
{
    const TRecordReader *reader = nullptr;   // the fields in field-list order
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
    static std::unique_ptr<SheetWriter> create(TExportFormat format, SheetFile &file);

    // A text cell of the title block.
    virtual void text(int row, int col, const QString &text) = 0;
    // The header rows from the column captions, from sheet row `firstRow` on: by default a
    // text cell for each (empty ones too).
    virtual void header(const TTitleCell &cells, int rowCount, int firstRow);

    virtual void beginRecords(const RecordLayout &layout) = 0;
    // The record the data set's cursor stands on, with its values read.
    virtual void record(int row, const TCellValue *values) = 0;
    // Writers that format many records at once, read by position: records per round for a
    // result of `records` records, 0 to be given them one by one.
    virtual int roundRecords(int records) const;
    // Writes records [from, to); `written` is told each run of records as it is written.
    virtual void round(int from, int to, const std::function<void(int count)> &written);

    // Completes the file after the last record. Work that takes long runs off the calling
    // thread, which meanwhile calls `pace` now and then (the exporter lets window messages
    // through there).
    virtual void finish(const std::function<void()> &pace) = 0;
};

// The writers of the three formats.
std::unique_ptr<SheetWriter> newXlsWriter(SheetFile &file);
std::unique_ptr<SheetWriter> newXlsxWriter(SheetFile &file);
std::unique_ptr<SheetWriter> newCsvWriter(SheetFile &file);
