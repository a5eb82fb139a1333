#pragma once
// Records of an Excel worksheet file (BIFF): the encoding of each record, and a buffer that
// cells are appended to in place.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>

namespace CodePage {
class Utf8Encoder;
}
struct SheetCell;

namespace Biff {

// Largest number of rows of a worksheet, and of bytes of a LABEL text.
constexpr int MaxRows = 65536;
constexpr int MaxLabelBytes = 65527;

QByteArray bof();
QByteArray codePage(int codePage);
QByteArray rk(quint16 row, quint16 col, qint32 value);
QByteArray eof();
// What LABEL texts could not keep.
struct TextLoss
{
    int cutTexts = 0;             // texts cut to MaxLabelBytes
    qint64 lostCharacters = 0;    // characters the code page lacks, written as "?"
};

// Text of a LABEL: in the ANSI code page ("?" for what it lacks), cut to MaxLabelBytes at a
// character boundary; what it lost is added to `loss` when given.
QByteArray labelText(const QString &text, TextLoss *loss = nullptr);
// Integers the 30 bits of an RK value hold.
constexpr bool fitsRk(qint64 v) { return v >= -536870912 && v <= 536870911; }

// Records appended in place; grows as needed.
class RecordBuffer final
{
public:
    explicit RecordBuffer(qsizetype capacity = 64 * 1024);
    RecordBuffer(const RecordBuffer &) = delete;
    RecordBuffer &operator=(const RecordBuffer &) = delete;

    const char *data() const { return m_data.get(); }
    qsizetype size() const { return m_size; }
    void clear() { m_size = 0; }

    void append(const char *data, qsizetype size);
    void append(const QByteArray &records) { append(records.constData(), records.size()); }
    // Bytes made in place: room for `size` more at the end, then `extend` by those written.
    char *room(qsizetype size) { return reserve(size); }
    void extend(qsizetype size) { m_size += size; }

    void label(int row, int col, const char *text, qsizetype size);
    void label(int row, int col, const QByteArray &text) { label(row, col, text.constData(), text.size()); }
    // A LABEL from UTF-8 converted straight into the buffer. False (and nothing appended) for a
    // text that needs labelText: too long, or not convertible through the encoder.
    bool labelUtf8(int row, int col, const char *text, qsizetype size, const CodePage::Utf8Encoder &encoder,
                   TextLoss *loss = nullptr);
    void number(int row, int col, double value);
    void rk(int row, int col, qint32 value);
    // RK for what its 30 bits hold, NUMBER otherwise.
    void integer(int row, int col, qint64 value);
    void blank(int row, int col);
    // The record of a data cell: BLANK, RK or NUMBER, NUMBER, LABEL (texts through the encoder).
    void cell(int row, int col, const SheetCell &cell, const CodePage::Utf8Encoder &encoder, TextLoss *loss = nullptr);

private:
    // Room for `size` more bytes at the end.
    char *reserve(qsizetype size)
    {
        if (m_size + size > m_capacity)
            grow(m_size + size);
        return m_data.get() + m_size;
    }
    void grow(qsizetype needed);

    std::unique_ptr<char[]> m_data;
    qsizetype m_size = 0;
    qsizetype m_capacity;
};

} // namespace Biff
