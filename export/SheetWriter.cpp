/*
 * Turns failed file writes into SystemFailure, picks the writer for a format and supplies the
 * defaults a writer may keep: no losses, headers as plain text cells and no summary sheet.
 */
#include "export/SheetWriter.h"

#include "runtime/os/ReplaceFile.h"

#include <stdexcept>

SystemFailure::SystemFailure(int code, const QString &text) : std::runtime_error(text.toStdString()), m_code(code) {}

void SheetFile::write(const char *data, qsizetype size)
{
    if (size > 0 && !m_file.write(data, size))
        raise(m_file);
}

QByteArray SheetFile::path() const
{
    return m_file.temporaryPath();
}

void SheetFile::raise(const ReplaceFile &file)
{
    throw SystemFailure(file.errorCode(), file.errorString());
}

SheetWriter::~SheetWriter() = default;

std::unique_ptr<SheetWriter> SheetWriter::create(ExportFormat format, SheetFile &file, const QString &sheetName)
{
    switch (format) {
    case ExportFormat::Xls: return newXlsWriter(file);
    case ExportFormat::Xlsx: return newXlsxWriter(file, sheetName);
    case ExportFormat::Csv: return newCsvWriter(file);
    }
    // Reached only by a value outside the enum, as each case above returns.
    throw std::logic_error("unknown export format");
}

SheetLosses SheetWriter::losses() const
{
    return {};
}

void SheetWriter::header(const TTitleCell &cells, int rowCount, int firstRow)
{
    // Goes row by row although cells is indexed by column first; each column must hold at least
    // rowCount entries.
    for (int r = 0; r < rowCount; ++r)
        for (size_t c = 0; c < cells.size(); ++c)
            text(firstRow + r, static_cast<int>(c), cells[c][static_cast<size_t>(r)]);
}

void SheetWriter::summary(const SheetSummary &)
{
}
