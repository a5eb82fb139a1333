// The .xls worksheet: a stream of BIFF records (BOF, CODEPAGE, the cells, EOF).
#include "export/BiffRecords.h"
#include "export/SharedFormatting.h"
#include "export/SheetWriter.h"

#include "runtime/strings/SuiteString.h"

#include <stdexcept>

namespace {

// The cells of records read by position, for SharedFormatting.
class XlsBlocks final : public SharedFormatting::Formatter
{
public:
    explicit XlsBlocks(const RecordLayout &layout)
        : m_reader(*layout.reader), m_formatter(layout.rules, layout.types), m_firstRow(layout.firstRow),
          m_values(static_cast<size_t>(m_reader.count()))
    {
    }

    void format(int first, int count, Biff::RecordBuffer &out) override
    {
        SheetCell cell;
        for (int i = first; i < first + count; ++i) {
            m_reader.readAt(i, m_values.data());
            for (int f = 0; f < m_reader.count(); ++f) {
                if (!m_formatter.cell(f, m_values[static_cast<size_t>(f)], cell))
                    throw std::logic_error("a cell needs its field");
                out.cell(m_firstRow + i, f, cell, m_encoder);
            }
        }
    }

private:
    const RecordReader &m_reader;
    CellFormatter m_formatter;
    CodePage::Utf8Encoder m_encoder;
    const int m_firstRow;
    std::vector<CellValue> m_values;
};

class XlsWriter final : public SheetWriter
{
public:
    explicit XlsWriter(SheetFile &file) : m_file(file)
    {
        m_buffer.append(Biff::bof());
        m_buffer.append(Biff::codePage(CodePage::ansiCodePage()));
    }

    void text(int row, int col, const QString &text) override { m_buffer.label(row, col, Biff::labelText(text)); }

    void beginRecords(const RecordLayout &layout) override
    {
        m_layout = layout;
        m_formatter = std::make_unique<CellFormatter>(layout.rules, layout.types);
        for (int i = 0; i < layout.reader->count(); ++i)
            m_allFields.push_back(i);
        flushIfFull();
    }

    void record(int row, const CellValue *values) override
    {
        const RecordReader &reader = *m_layout.reader;
        for (int i = 0; i < reader.count(); ++i) {
            m_buffer.cell(row, i, m_formatter->cell(i, values[i], reader.field(i)), m_encoder);
            flushIfFull();
        }
    }

    int roundRecords(int records) const override
    {
        return SharedFormatting::suits(records, *m_layout.reader, *m_formatter, m_allFields) ? SharedFormatting::kRoundRecords
                                                                                             : 0;
    }

    void round(int from, int to, const std::function<void(int count)> &written) override
    {
        if (!m_shared)
            m_shared = std::make_unique<SharedFormatting>([this] { return std::make_unique<XlsBlocks>(m_layout); });
        flush();
        m_shared->round(from, to, [&](const Biff::RecordBuffer &cells, int count) {
            m_file.write(cells.data(), cells.size());
            written(count);
        });
    }

    void finish(const std::function<void()> &) override
    {
        m_buffer.append(Biff::eof());
        flush();
    }

private:
    static constexpr qsizetype kFlushSize = 64 * 1024;

    void flushIfFull()
    {
        if (m_buffer.size() >= kFlushSize)
            flush();
    }
    void flush()
    {
        m_file.write(m_buffer.data(), m_buffer.size());
        m_buffer.clear();
    }

    SheetFile &m_file;
    // A flush's worth and the longest record.
    Biff::RecordBuffer m_buffer{kFlushSize + 12 + Biff::MaxLabelBytes};
    RecordLayout m_layout;
    std::vector<int> m_allFields;
    std::unique_ptr<CellFormatter> m_formatter;
    CodePage::Utf8Encoder m_encoder;
    std::unique_ptr<SharedFormatting> m_shared;
};

} // namespace

std::unique_ptr<SheetWriter> newXlsWriter(SheetFile &file)
{
    return std::make_unique<XlsWriter>(file);
}
