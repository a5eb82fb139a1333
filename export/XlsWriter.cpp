// The .xls worksheet: a stream of BIFF records (BOF, CODEPAGE, the cells, EOF).
#include "export/BiffRecords.h"
#include "export/SheetWriter.h"

#include "runtime/strings/SuiteString.h"

namespace {

class XlsWriter final : public SheetWriter
{
public:
    // BOF has to be the first record of the stream and the code page comes before the cells. Both
    // stay in the buffer until the first flush.
    explicit XlsWriter(SheetFile &file) : m_file(file)
    {
        m_buffer.append(Biff::bof());
        m_buffer.append(Biff::codePage(CodePage::ansiCodePage()));
    }

    void text(int row, int col, const QString &text) override { m_buffer.label(row, col, Biff::labelText(text, &m_loss)); }

    void beginRecords(const RecordLayout &layout) override
    {
        m_layout = layout;
        m_formatter = std::make_unique<CellFormatter>(layout.rules, layout.types);
        // text() adds to the buffer without checking its size, so the texts put in before the
        // records are first measured here.
        flushIfFull();
    }

    void record(int row, const CellValue *values) override
    {
        // The reader and the formatter come from beginRecords(), which has to run first.
        const RecordReader &reader = *m_layout.reader;
        for (int i = 0; i < reader.count(); ++i) {
            m_buffer.cell(row, i, m_formatter->cell(i, values[i], reader.field(i)), m_encoder, &m_loss);
            // Checked after each cell, not each row: at most 65535 bytes are waiting when the next
            // cell is added, so the buffer's reserve needs room for one more record.
            flushIfFull();
        }
    }

    SheetLosses losses() const override { return {m_loss.cutTexts, m_loss.lostCharacters}; }

    void finish(const std::function<void()> &) override
    {
        m_buffer.append(Biff::eof());
        // Writes the remainder below 64 KiB, with the EOF record last.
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
    std::unique_ptr<CellFormatter> m_formatter;
    CodePage::Utf8Encoder m_encoder;
    Biff::TextLoss m_loss;
};

} // namespace

std::unique_ptr<SheetWriter> newXlsWriter(SheetFile &file)
{
    return std::make_unique<XlsWriter>(file);
}
