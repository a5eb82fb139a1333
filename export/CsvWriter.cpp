// The .csv text: UTF-8 with a byte-order mark, RFC 4180 (fields separated by commas, records
// by CR LF, a field with a comma, quote or line break enclosed in quotes with its quotes
// doubled). The header row then the data rows, each with the view's visible columns; no
// title block. A text that a spreadsheet program would take for a formula (starting with
// = + - @, a tab or a carriage return) is written with a leading apostrophe.
#include "export/SheetWriter.h"

#include <QUtf8StringView>

#include <charconv>
#include <cstring>

namespace {

class CsvWriter final : public SheetWriter
{
public:
    explicit CsvWriter(SheetFile &file) : m_file(file)
    {
        m_buffer.reserve(kFlushSize + 4096);
        m_buffer.append("\xEF\xBB\xBF");
    }

    void text(int, int, const QString &) override {}   // no title block

    // One header row: a column's caption parts ("|") joined with blanks.
    void header(const TTitleCell &cells, int rowCount, int) override
    {
        for (size_t c = 0; c < cells.size(); ++c) {
            QStringList parts;
            for (int r = 0; r < rowCount; ++r)
                if (!cells[c][static_cast<size_t>(r)].isEmpty())
                    parts << cells[c][static_cast<size_t>(r)];
            const QByteArray caption = parts.join(QLatin1Char(' ')).toUtf8();
            if (c > 0)
                m_buffer.push_back(',');
            appendText(caption.constData(), caption.size());
        }
        m_buffer.append("\r\n");
    }

    void beginRecords(const RecordLayout &layout) override
    {
        m_layout = layout;
        m_formatter = std::make_unique<CellFormatter>(layout.rules, layout.types);
    }

    void record(int, const TCellValue *values) override
    {
        const TRecordReader &reader = *m_layout.reader;
        bool first = true;
        for (int i : m_layout.shownFields) {
            if (!first)
                m_buffer.push_back(',');
            first = false;
            const SheetCell c = m_formatter->cell(i, values[i], reader.field(i));
            switch (c.kind) {
            case SheetCell::Kind::Blank: break;
            case SheetCell::Kind::Integer: appendNumber(c.integer); break;
            case SheetCell::Kind::Float: appendNumber(c.real); break;
            case SheetCell::Kind::Text: appendText(c.text, c.size); break;
            }
        }
        m_buffer.append("\r\n");
        if (m_buffer.size() >= kFlushSize)
            flush();
    }

    void finish(const std::function<void()> &) override { flush(); }

private:
    static constexpr size_t kFlushSize = 64 * 1024;

    template <typename T>
    void appendNumber(T value)
    {
        char digits[32];
        std::to_chars_result r;
        if constexpr (std::is_floating_point_v<T>)
            r = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::general, 15);
        else
            r = std::to_chars(digits, digits + sizeof digits, value);
        m_buffer.append(digits, static_cast<size_t>(r.ptr - digits));
    }

    void appendText(const char *text, qsizetype size)
    {
        if (!QUtf8StringView(text, size).isValidUtf8()) {
            const QByteArray repaired = QString::fromUtf8(text, size).toUtf8();   // U+FFFD for what is malformed
            appendValid(repaired.constData(), repaired.size());
            return;
        }
        appendValid(text, size);
    }

    void appendValid(const char *text, qsizetype size)
    {
        const bool formula = size > 0 && std::strchr("=+-@\t\r", text[0]) != nullptr && text[0] != '\0';
        bool quote = false;
        for (qsizetype i = 0; i < size && !quote; ++i)
            quote = text[i] == ',' || text[i] == '"' || text[i] == '\r' || text[i] == '\n';
        if (quote)
            m_buffer.push_back('"');
        if (formula)
            m_buffer.push_back('\'');
        if (quote) {
            for (qsizetype i = 0; i < size; ++i) {
                if (text[i] == '"')
                    m_buffer.push_back('"');
                m_buffer.push_back(text[i]);
            }
            m_buffer.push_back('"');
        } else {
            m_buffer.append(text, static_cast<size_t>(size));
        }
    }

    void flush()
    {
        m_file.write(m_buffer.data(), static_cast<qsizetype>(m_buffer.size()));
        m_buffer.clear();
    }

    SheetFile &m_file;
    std::string m_buffer;
    RecordLayout m_layout;
    std::unique_ptr<CellFormatter> m_formatter;
};

} // namespace

std::unique_ptr<SheetWriter> newCsvWriter(SheetFile &file)
{
    return std::make_unique<CsvWriter>(file);
}
