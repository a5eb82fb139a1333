// The .csv text: UTF-8 with a byte-order mark, RFC 4180 (fields separated by commas, records
// by CR LF, a field with a comma, quote or line break enclosed in quotes with its quotes
// doubled). The header row then the data rows, each with the view's visible columns; no
// title block. A text that a spreadsheet program would take for a formula (starting with
// = + - @, a tab or a carriage return) is written with a leading apostrophe, and so is such a
// start behind a semicolon or tab inside a text: a reader told to split on that separator
// would start a field there, and quotes do not keep it from doing so.
#include "export/BiffRecords.h"
#include "export/SheetWriter.h"

#include <QUtf8StringView>

#include <array>
#include <charconv>
#include <cstring>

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
// Separators a reader may be told to split on besides the comma.
constexpr std::array<bool, 256> kOtherSeparator = byteSet(";\t");

// Whether byte i of the text is a separator with a formula start behind it.
bool formulaBehindSeparator(const char *text, qsizetype size, qsizetype i)
{
    return kOtherSeparator[static_cast<unsigned char>(text[i])] && i + 1 < size
           && kFormula[static_cast<unsigned char>(text[i + 1])];
}

// What bytes [p, p + size) hold: any that needs quotes, a formula start behind a separator,
// any byte that is not ASCII.
struct Scan
{
    bool quote = false;
    bool separatedFormula = false;
    bool high = false;
};

Scan scan(const char *text, qsizetype size)
{
    Scan s;
    for (qsizetype i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        s.quote |= kQuoted[c];
        s.separatedFormula |= formulaBehindSeparator(text, size, i);
        s.high |= c >= 0x80;
    }
    return s;
}

void appendText(Biff::RecordBuffer &out, const char *text, qsizetype size)
{
    const bool formula = size > 0 && kFormula[static_cast<unsigned char>(text[0])];
    const Scan found = scan(text, size);
    if (found.high && !QUtf8StringView(text, size).isValidUtf8()) {
        const QByteArray repaired = QString::fromUtf8(text, size).toUtf8();   // U+FFFD for what is malformed
        appendText(out, repaired.constData(), repaired.size());
        return;
    }
    char *const start = out.room(2 * size + 3);
    if (!found.quote && !found.separatedFormula) {
        if (formula)
            *start = '\'';
        std::memcpy(start + formula, text, static_cast<size_t>(size));
        out.extend(formula + size);
        return;
    }
    char *p = start;
    if (found.quote)
        *p++ = '"';
    if (formula)
        *p++ = '\'';
    for (qsizetype i = 0; i < size; ++i) {
        if (text[i] == '"')
            *p++ = '"';
        *p++ = text[i];
        if (formulaBehindSeparator(text, size, i))
            *p++ = '\'';
    }
    if (found.quote)
        *p++ = '"';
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
        char *p = out.room(32);   // as %.15g
        out.extend(std::to_chars(p, p + 32, c.real, std::chars_format::general, 15).ptr - p);
        break;
    }
    case SheetCell::Kind::Text: appendText(out, c.text, c.size); break;
    }
}

// The line of the data set's current record: its shown fields.
void appendRecord(Biff::RecordBuffer &out, CellFormatter &formatter, const std::vector<int> &fields,
                  const CellValue *values, const RecordReader &source)
{
    bool first = true;
    for (int i : fields) {
        if (!first)
            out.append(",", 1);
        first = false;
        appendCell(out, formatter.cell(i, values[i], source.field(i)));
    }
    out.append("\r\n", 2);
}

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

    void record(int, const CellValue *values) override
    {
        appendRecord(m_buffer, *m_formatter, m_layout.shownFields, values, *m_layout.reader);
        if (m_buffer.size() >= kFlushSize)
            flush();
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
};

} // namespace

std::unique_ptr<SheetWriter> newCsvWriter(SheetFile &file)
{
    return std::make_unique<CsvWriter>(file);
}
