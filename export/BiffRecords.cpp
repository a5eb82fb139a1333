/*
 * Encodes worksheet records as little-endian bytes, each with a 16-bit type and a 16-bit length
 * that does not count those four bytes. The free functions return their bytes as a QByteArray,
 * while RecordBuffer builds cells at its own end: it reserves room, fills it, then advances
 * m_size. For a data cell, cell() chooses the record; a text first goes straight from UTF-8 into
 * the buffer and falls back to labelText(), which can also cut it. Rows and columns are narrowed
 * to 16 bits, so callers must keep them within that range.
 */
#include "export/BiffRecords.h"
#include "export/CellFormatter.h"

#include "runtime/strings/SuiteString.h"

#include <cstring>

namespace {

void put16(char *p, quint16 v)
{
    p[0] = static_cast<char>(v & 0xFF);
    p[1] = static_cast<char>(v >> 8);
}

// Shifting instead of copying memory makes the byte order independent of the machine: 0x01020304
// is stored as 04 03 02 01.
void put32(char *p, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// memcpy takes the bit pattern without breaking the aliasing rules. For 1.0 the pattern is
// 0x3FF0000000000000, so the last two bytes stored are F0 3F.
void putDouble(char *p, double v)
{
    quint64 bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
}

// Fills the ten bytes that the cell records share. `length` counts from the row onwards, so it is
// the record's total size less 4: a NUMBER takes 18 bytes and passes 14.
void cellHeader(char *p, quint16 type, quint16 length, quint16 row, quint16 col, quint16 xf)
{
    put16(p, type);
    put16(p + 2, length);
    put16(p + 4, row);
    put16(p + 6, col);
    put16(p + 8, xf);
}

constexpr quint16 kBof = 0x0809;
constexpr quint16 kCodePage = 0x0042;
constexpr quint16 kLabel = 0x0204;
constexpr quint16 kNumber = 0x0203;
constexpr quint16 kRk = 0x027E;
constexpr quint16 kBlank = 0x0201;
constexpr quint16 kEof = 0x000A;
constexpr quint16 kBlankFormat = 0x0017;
constexpr quint16 kLabelHeader = 12;

bool isAscii(const QString &text)
{
    for (QChar c : text)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}

// The 8 added to the text size covers row, column, format and the text's own count. A text of
// MaxLabelBytes gives 65527 + 8 = 65535, the largest length 16 bits can hold; a longer one would
// wrap.
void labelHeader(char *p, int row, int col, qsizetype textSize)
{
    const auto n = static_cast<quint16>(textSize);
    cellHeader(p, kLabel, static_cast<quint16>(n + 8), static_cast<quint16>(row), static_cast<quint16>(col), 0);
    put16(p + 10, n);
}

} // namespace

namespace Biff {

QByteArray bof()
{
    QByteArray r(12, '\0');
    put16(r.data(), kBof);
    put16(r.data() + 2, 8);
    put16(r.data() + 4, 0x0000);   // version
    put16(r.data() + 6, 0x0010);   // worksheet
    return r;                      // build and year 0
}

QByteArray codePage(int cp)
{
    QByteArray r(6, '\0');
    put16(r.data(), kCodePage);
    put16(r.data() + 2, 2);
    put16(r.data() + 4, static_cast<quint16>(cp));
    return r;
}

// The capacity is exactly the 14 bytes of one RK record, so the temporary buffer has no need to
// grow.
QByteArray rk(quint16 row, quint16 col, qint32 value)
{
    RecordBuffer record(14);
    record.rk(row, col, value);
    return QByteArray(record.data(), record.size());
}

QByteArray eof()
{
    QByteArray r(4, '\0');
    put16(r.data(), kEof);
    return r;
}

// Tries the cheap ways first: short ASCII text needs no conversion, and other text is converted
// whole. The binary search for a cut runs only when that result is too long.
QByteArray labelText(const QString &text, TextLoss *loss)
{
    if (isAscii(text) && text.size() <= MaxLabelBytes)
        return text.toLatin1();
    qsizetype lost = 0;
    QByteArray bytes = CodePage::fromUnicode(text, 0, &lost);
    if (bytes.size() <= MaxLabelBytes) {
        if (loss)
            loss->lostCharacters += lost;
        return bytes;
    }
    // Longest prefix of whole characters that fits (a character's bytes never split).
    qsizetype lo = 0;
    qsizetype hi = qMin<qsizetype>(text.size(), MaxLabelBytes);
    QByteArray best;
    while (lo < hi) {
        // Rounding up keeps the search moving: with lo 4 and hi 5 it tries 5, where rounding down
        // would try 4 again without end.
        qsizetype mid = (lo + hi + 1) / 2;
        if (mid < text.size() && text.at(mid).isLowSurrogate())
            --mid;
        // Stepping back from a surrogate pair can land on lo. With lo 4, hi 5 and a pair at 4 and
        // 5, mid falls from 5 to 4, a length already accepted, so the search is over.
        if (mid <= lo) {
            hi = lo;
            break;
        }
        QByteArray candidate = CodePage::fromUnicode(text.left(mid));
        if (candidate.size() <= MaxLabelBytes) {
            lo = mid;
            best = std::move(candidate);
        } else {
            hi = mid - 1;
        }
    }
    if (loss) {
        // The characters lost are those of the part kept.
        ++loss->cutTexts;
        // The count from the whole text would include characters that were cut off, so the kept
        // prefix is converted once more to count its own losses.
        lost = 0;
        best = CodePage::fromUnicode(text.left(lo), 0, &lost);
        loss->lostCharacters += lost;
    } else if (best.isEmpty() && lo > 0) {
        best = CodePage::fromUnicode(text.left(lo));
    }
    return best;
}

// ---------------------------------------------------------------- RecordBuffer

RecordBuffer::RecordBuffer(qsizetype capacity) : m_data(new char[static_cast<size_t>(capacity)]), m_capacity(capacity) {}

// Doubling keeps the copying cheap over many small appends, and `needed` wins when one request is
// larger than that. Bytes beyond m_size are not carried over, and pointers from an earlier
// reserve() become invalid.
void RecordBuffer::grow(qsizetype needed)
{
    qsizetype capacity = qMax<qsizetype>(m_capacity * 2, needed);
    std::unique_ptr<char[]> data(new char[static_cast<size_t>(capacity)]);
    std::memcpy(data.get(), m_data.get(), static_cast<size_t>(m_size));
    m_data = std::move(data);
    m_capacity = capacity;
}

void RecordBuffer::append(const char *data, qsizetype size)
{
    std::memcpy(reserve(size), data, static_cast<size_t>(size));
    m_size += size;
}

// Does not cut the text: the caller must keep `size` within MaxLabelBytes, since the length fields
// are 16 bits wide.
void RecordBuffer::label(int row, int col, const char *text, qsizetype size)
{
    char *p = reserve(kLabelHeader + size);
    labelHeader(p, row, col, size);
    std::memcpy(p + kLabelHeader, text, static_cast<size_t>(size));
    m_size += kLabelHeader + size;
}

bool RecordBuffer::labelUtf8(int row, int col, const char *text, qsizetype size, const CodePage::Utf8Encoder &encoder,
                             TextLoss *loss)
{
    if (size > MaxLabelBytes)
        return false;
    char *p = reserve(kLabelHeader + size);   // no character takes more bytes than in UTF-8
    // The text is converted into its final place behind a gap for the header, because the header
    // needs the byte count that the conversion yields. On failure m_size has not moved, so the
    // bytes written there do not belong to the buffer's content.
    const qsizetype n = encoder.convert(text, size, p + kLabelHeader, loss ? &loss->lostCharacters : nullptr);
    if (n < 0)
        return false;
    labelHeader(p, row, col, n);
    m_size += kLabelHeader + n;
    return true;
}

void RecordBuffer::number(int row, int col, double value)
{
    char *p = reserve(18);
    cellHeader(p, kNumber, 14, static_cast<quint16>(row), static_cast<quint16>(col), 0);
    putDouble(p + 10, value);
    m_size += 18;
}

void RecordBuffer::rk(int row, int col, qint32 value)
{
    char *p = reserve(14);
    cellHeader(p, kRk, 10, static_cast<quint16>(row), static_cast<quint16>(col), 0);
    // The low two bits of an RK value are flags, and the 2 marks an integer: 5 is stored as 22.
    // Unsigned arithmetic lets negatives wrap in a defined way, so -1 becomes 0xFFFFFFFE. The
    // value must satisfy fitsRk, or its top bits are lost.
    put32(p + 10, static_cast<quint32>(value) * 4u + 2u);
    m_size += 14;
}

// 536870911 still goes out as RK, while 536870912 becomes a NUMBER. A double holds integers
// exactly up to 2^53; larger ones are rounded.
void RecordBuffer::integer(int row, int col, qint64 value)
{
    if (fitsRk(value))
        rk(row, col, static_cast<qint32>(value));
    else
        number(row, col, static_cast<double>(value));
}

void RecordBuffer::blank(int row, int col)
{
    char *p = reserve(10);
    cellHeader(p, kBlank, 6, static_cast<quint16>(row), static_cast<quint16>(col), kBlankFormat);
    m_size += 10;
}

void RecordBuffer::cell(int row, int col, const SheetCell &c, const CodePage::Utf8Encoder &encoder, TextLoss *loss)
{
    switch (c.kind) {
    case SheetCell::Kind::Blank: blank(row, col); break;
    case SheetCell::Kind::Integer: integer(row, col, c.integer); break;
    case SheetCell::Kind::Float: number(row, col, c.real); break;
    case SheetCell::Kind::Text:
        // Blob cells arrive here with a null text pointer and size 0, so empty texts are written
        // before any pointer reaches the encoder.
        if (c.size == 0)
            label(row, col, QByteArray());
        else if (!labelUtf8(row, col, c.text, c.size, encoder, loss))
            label(row, col, labelText(QString::fromUtf8(c.text, c.size), loss));
        break;
    }
}

} // namespace Biff
