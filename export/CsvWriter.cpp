// The .csv text: UTF-8 with a byte-order mark, RFC 4180 (fields separated by commas, records
// by CR LF, a field with a comma, quote or line break enclosed in quotes with its quotes
// doubled). The header row then the data rows, each with the view's visible columns; no
// title block. A text that a spreadsheet program would take for a formula (starting with
// = + - @, a tab or a carriage return) is written with a leading apostrophe.
#include "export/SharedFormatting.h"
#include "export/SheetWriter.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Whether any of bytes [p, p + size) needs quotes, and whether any is not ASCII.
struct Scan
{
    bool quote = false;
    bool high = false;
};

#if defined(__SSE2__)
// A vector of the bytes [p, p + size), 0 < size < 16, some of them twice and the rest zero
// (which is neither special nor high).
inline __m128i loadShort(const char *p, qsizetype size)
{
    if (size >= 8) {
        qint64 a, b;
        std::memcpy(&a, p, 8);
        std::memcpy(&b, p + size - 8, 8);
        return _mm_set_epi64x(b, a);
    }
    if (size >= 4) {
        quint32 a, b;
        std::memcpy(&a, p, 4);
        std::memcpy(&b, p + size - 4, 4);
        return _mm_cvtsi64_si128(static_cast<qint64>(a | static_cast<quint64>(b) << 32));
    }
    const auto u = [p](qsizetype i) { return static_cast<quint32>(static_cast<unsigned char>(p[i])); };
    return _mm_cvtsi32_si128(static_cast<int>(u(0) | u(size >> 1) << 8 | u(size - 1) << 16));
}

// Copies the text to `out` (room for `size` bytes) while scanning it, 16 bytes at a time.
inline Scan copyScanning(char *out, const char *text, qsizetype size)
{
    const __m128i comma = _mm_set1_epi8(','), quote = _mm_set1_epi8('"');
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
    int special = 0, high = 0;
    const auto scan = [&](__m128i v) {
        special |= _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, comma), _mm_cmpeq_epi8(v, quote)),
                                                  _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf))));
        high |= _mm_movemask_epi8(v);
    };
    qsizetype i = 0;
    for (; i + 16 <= size; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), v);
        scan(v);
    }
    if (const qsizetype rest = size - i; rest > 0) {
        if (size >= 16) {   // the last 16 bytes, partly seen already
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + size - 16));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + size - 16), v);
            scan(v);
        } else {
            scan(loadShort(text, rest));
            std::memcpy(out, text, static_cast<size_t>(rest));
        }
    }
    return {special != 0, high != 0};
}
#else
inline Scan copyScanning(char *out, const char *text, qsizetype size)
{
    Scan scan;
    for (qsizetype i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        out[i] = text[i];
        scan.quote |= kQuoted[c];
        scan.high |= c >= 0x80;
    }
    return scan;
}
#endif

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF), as QUtf8StringView::isValidUtf8 tells, but faster on the three-byte characters
// of Chinese texts.
bool validUtf8(const char *text, qsizetype size)
{
    const auto *s = reinterpret_cast<const unsigned char *>(text);
    const auto tail = [s](qsizetype i) { return (s[i] & 0xC0) == 0x80; };
    qsizetype i = 0;
    while (i < size) {
        const unsigned c = s[i];
        if (c < 0x80) {
            ++i;
        } else if (c >= 0xE0 && c <= 0xEF) {
            if (i + 2 >= size || !tail(i + 1) || !tail(i + 2) || (c == 0xE0 && s[i + 1] < 0xA0)
                || (c == 0xED && s[i + 1] >= 0xA0))
                return false;
            i += 3;
        } else if (c >= 0xC2 && c <= 0xDF) {
            if (i + 1 >= size || !tail(i + 1))
                return false;
            i += 2;
        } else if (c >= 0xF0 && c <= 0xF4) {
            if (i + 3 >= size || !tail(i + 1) || !tail(i + 2) || !tail(i + 3) || (c == 0xF0 && s[i + 1] < 0x90)
                || (c == 0xF4 && s[i + 1] >= 0x90))
                return false;
            i += 4;
        } else {
            return false;
        }
    }
    return true;
}

void appendText(Biff::RecordBuffer &out, const char *text, qsizetype size)
{
    // Written as it stands where nothing needs quotes (most texts), found while copying.
    const bool formula = size > 0 && kFormula[static_cast<unsigned char>(text[0])];
    char *const start = out.room(2 * size + 3);
    const Scan scan = copyScanning(start + formula, text, size);
    if (scan.high && !validUtf8(text, size)) {
        const QByteArray repaired = QString::fromUtf8(text, size).toUtf8();   // U+FFFD for what is malformed
        appendText(out, repaired.constData(), repaired.size());
        return;
    }
    if (!scan.quote) {
        if (formula)
            *start = '\'';
        out.extend(formula + size);
        return;
    }
    char *p = start;
    *p++ = '"';
    if (formula)
        *p++ = '\'';
    for (qsizetype i = 0; i < size; ++i) {
        if (text[i] == '"')
            *p++ = '"';
        *p++ = text[i];
    }
    *p++ = '"';
    out.extend(p - start);
}

// %.15g of a number: straight from its digits where it has at most four decimals and a
// magnitude that is written without exponent, else by the library.
char *appendFloat(char *p, double v)
{
    const double scaled = v * 10000;
    const double magnitude = v < 0 ? -v : v;
    if (magnitude >= 1e-4 && magnitude < 1e9 && scaled == static_cast<double>(static_cast<qint64>(scaled))) {
        // The number rounded to 15 significant digits is scaled / 10^4 exactly: the product is
        // within a unit of the 16th digit of it, and it has at most 13.
        qint64 units = static_cast<qint64>(scaled);
        if (units < 0) {
            *p++ = '-';
            units = -units;
        }
        p = std::to_chars(p, p + 24, units / 10000).ptr;
        if (int decimals = static_cast<int>(units % 10000)) {
            char digits[4];
            for (int k = 3; k >= 0; --k, decimals /= 10)
                digits[k] = static_cast<char>('0' + decimals % 10);
            int n = 4;
            while (digits[n - 1] == '0')
                --n;
            *p++ = '.';
            std::memcpy(p, digits, static_cast<size_t>(n));
            p += n;
        }
        return p;
    }
    return std::to_chars(p, p + 32, v, std::chars_format::general, 15).ptr;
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
        out.extend(appendFloat(p, c.real) - p);
        break;
    }
    case SheetCell::Kind::Text: appendText(out, c.text, c.size); break;
    }
}

// A record's line: its shown fields. `source` gives the fields for values only they can give
// (the record must then be the data set's current one).
void appendRecord(Biff::RecordBuffer &out, CellFormatter &formatter, const std::vector<int> &fields,
                  const CellValue *values, const RecordReader *source)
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
    std::vector<CellValue> m_values;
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

    void record(int, const CellValue *values) override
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
