#include "export/SheetWriter.h"

#include "runtime/os/ReplaceFile.h"

#include <stdexcept>

void SheetFile::write(const char *data, qsizetype size)
{
    if (size > 0 && !m_file.write(data, size))
        throw std::runtime_error(m_file.errorString().toStdString());
}

SheetWriter::~SheetWriter() = default;

std::unique_ptr<SheetWriter> SheetWriter::create(TExportFormat format, SheetFile &file)
{
    switch (format) {
    case TExportFormat::Xls: return newXlsWriter(file);
    case TExportFormat::Xlsx: return newXlsxWriter(file);
    case TExportFormat::Csv: return newCsvWriter(file);
    }
    throw std::logic_error("unknown export format");
}

void SheetWriter::header(const TTitleCell &cells, int rowCount, int firstRow)
{
    for (int r = 0; r < rowCount; ++r)
        for (size_t c = 0; c < cells.size(); ++c)
            text(firstRow + r, static_cast<int>(c), cells[c][static_cast<size_t>(r)]);
}

int SheetWriter::roundRecords(int) const
{
    return 0;
}

void SheetWriter::round(int, int, const std::function<void(int)> &)
{
    throw std::logic_error("this writer takes records one by one");
}

void SheetWriter::summary(const SheetSummary &)
{
}
