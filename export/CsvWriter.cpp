// The .csv text: UTF-8 with a byte-order mark, RFC 4180 (fields separated by commas, records
// by CR LF, a field with a comma, quote or line break enclosed in quotes with its quotes
// doubled). The header row then the data rows, each with the view's visible columns; no
// title block. A text that a spreadsheet program would take for a formula (starting with
// = + - @, a tab or a carriage return) is written with a leading apostrophe.
#include "export/SharedFormatting.h"
#include "export/SheetWriter.h"

#include <QUtf8StringView>

#include <array>
#include <charconv>
#include <cstring>
#include <stdexcept>

namespace {

// Bytes that make a field quoted, and first bytes that make a text a formula.
constexpr std::array<bool, 256> byteSet(const char *bytes)
{
    std::array<bool, 256> set{};
    for (const char *b = bytes; *b; ++b)
        set[static_cast<unsigned char>(*b)] = true;
    return set;
}
constexpr std::array<bool, 256> kQuoted = byteSet(",\"\r\n");
constexpr std::array<bool, 256> kFormula = byteSet("=+-@\t\r");

// Bytes of a word that equal `b`: their high bits set (no false ones below a true one matter
// here, only whether there is any).
constexpr quint64 kOnes = 0x0101010101010101ULL;
constexpr quint64 kHighs = 0x8080808080808080ULL;
inline quint64 bytesEqual(quint64 word, unsigned char b)
{
    const quint64 x = word ^ (kOnes * b);
    return (x - kOnes) & ~x & kHighs;
}

void appendText(Biff::RecordBuffer &out, const char *text, qsizetype size)
{
    // Whether the text needs quotes, and whether it holds anything but ASCII: eight bytes at
    // a time, then the rest one by one.
    quint64 special = 0;
    quint64 high = 0;
    qsizetype i = 0;
    for (; i + 8 <= size; i += 8) {
        quint64 word;
        std::memcpy(&word, text + i, 8);
        high |= word;
        special |= bytesEqual(word, ',') | bytesEqual(word, '"') | bytesEqual(word, '\r') | bytesEqual(word, '\n');
    }
    bool quote = special != 0;
    for (; i < size; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        quote |= kQuoted[c];
        high |= c;
    }
    if ((high & kHighs) != 0 && !QUtf8StringView(text, size).isValidUtf8()) {
        const QByteArray repaired = QString::fromUtf8(text, size).toUtf8();   // U+FFFD for what is malformed
        appendText(out, repaired.constData(), repaired.size());
        return;
    }
    const bool formula = size > 0 && kFormula[static_cast<unsigned char>(text[0])];
    char *const start = out.room(2 * size + 3);
    char *p = start;
    if (quote)
        *p++ = '"';
    if (formula)
        *p++ = '\'';
    if (quote) {
        for (qsizetype i = 0; i < size; ++i) {
            if (text[i] == '"')
                *p++ = '"';
            *p++ = text[i];
        }
        *p++ = '"';
    } else if (size > 0) {
        std::memcpy(p, text, static_cast<size_t>(size));
        p += size;
    }
    out.extend(p - start);
}

void appendCell(Biff::RecordBuffer &out, const SheetCell &c)
{
    switch (c.kind) {
    case SheetCell::Kind::Blank: break;
    case SheetCell::Kind::Integer: {
        char *p = out.room(24);
        out.extend(std::to_chars(p, p + 24, c.integer).ptr - p);
        break;
    }
    case SheetCell::Kind::Float: {
        char *p = out.room(32);
        out.extend(std::to_chars(p, p + 32, c.real, std::chars_format::general, 15).ptr - p);
        break;
    }
    case SheetCell::Kind::Text: appendText(out, c.text, c.size); break;
    }
}

// A record's line: its shown fields. `source` gives the fields for values only they can give
// (the record must then be the data set's current one).
void appendRecord(Biff::RecordBuffer &out, CellFormatter &formatter, const std::vector<int> &fields,
                  const TCellValue *values, const TRecordReader *source)
{
    bool first = true;
    SheetCell cell;
    for (int i : fields) {
        if (!first) {
            *out.room(1) = ',';
            out.extend(1);
        }
        first = false;
        if (!formatter.cell(i, values[i], cell)) {
            if (!source)
                throw std::logic_error("a cell needs its field");
            cell = formatter.fieldCell(i, source->field(i));
        }
        appendCell(out, cell);
    }
    out.append("\r\n", 2);
}

// The lines of records read by position, for SharedFormatting.
class CsvBlocks final : public SharedFormatting::Formatter
{
public:
    explicit CsvBlocks(const RecordLayout &layout)
        : m_layout(layout), m_formatter(layout.rules, layout.types), m_values(static_cast<size_t>(layout.reader->count()))
    {
    }

    void format(int first, int count, Biff::RecordBuffer &out) override
    {
        for (int i = first; i < first + count; ++i) {
            m_layout.reader->readAt(i, m_values.data());
            appendRecord(out, m_formatter, m_layout.shownFields, m_values.data(), nullptr);
        }
    }

private:
    const RecordLayout &m_layout;
    CellFormatter m_formatter;
    std::vector<TCellValue> m_values;
};

class CsvWriter final : public SheetWriter
{
public:
    explicit CsvWriter(SheetFile &file) : m_file(file) { m_buffer.append("\xEF\xBB\xBF", 3); }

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
                m_buffer.append(",", 1);
            appendText(m_buffer, caption.constData(), caption.size());
        }
        m_buffer.append("\r\n", 2);
    }

    void beginRecords(const RecordLayout &layout) override
    {
        m_layout = layout;
        m_formatter = std::make_unique<CellFormatter>(layout.rules, layout.types);
    }

    void record(int, const TCellValue *values) override
    {
        appendRecord(m_buffer, *m_formatter, m_layout.shownFields, values, m_layout.reader);
        if (m_buffer.size() >= kFlushSize)
            flush();
    }

    int roundRecords(int records) const override
    {
        return SharedFormatting::suits(records, *m_layout.reader, *m_formatter, m_layout.shownFields)
                   ? SharedFormatting::kRoundRecords
                   : 0;
    }

    void round(int from, int to, const std::function<void(int count)> &written) override
    {
        if (!m_shared)
            m_shared = std::make_unique<SharedFormatting>([this] { return std::make_unique<CsvBlocks>(m_layout); });
        flush();
        m_shared->round(from, to, [&](const Biff::RecordBuffer &lines, int count) {
            m_file.write(lines.data(), lines.size());
            written(count);
        });
    }

    void finish(const std::function<void()> &) override { flush(); }

private:
    static constexpr qsizetype kFlushSize = 64 * 1024;

    void flush()
    {
        m_file.write(m_buffer.data(), m_buffer.size());
        m_buffer.clear();
    }

    SheetFile &m_file;
    Biff::RecordBuffer m_buffer{kFlushSize + 4096};
    RecordLayout m_layout;
    std::unique_ptr<CellFormatter> m_formatter;
    std::unique_ptr<SharedFormatting> m_shared;
};

} // namespace

std::unique_ptr<SheetWriter> newCsvWriter(SheetFile &file)
{
    return std::make_unique<CsvWriter>(file);
}
