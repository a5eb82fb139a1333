/*
 * Plays a small SQL Server on loopback: it speaks TDS to clients and answers their statements from
 * a SQLite file. An acceptor thread gives each connection a Session with a thread and, after
 * login, a SqliteBackend of its own. Session::run() takes one message at a time; batches and
 * procedure calls pass waitForFault() and execute(), and columnFor() and writeResult() turn the
 * rows into tokens that send() splits into packets. The fault, the statement log and the session
 * list are shared between threads under m_lock. A separate UDP thread can answer instance lookups.
 */
#include "support/TdsEndpoint.h"

#include "runtime/data/sqlite/SqliteBackend.h"

#include <QDateTime>
#include <QHash>
#include <QRegularExpression>
#include <QTimeZone>
#include <QVariant>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iconv.h>
#include <netinet/in.h>
#include <poll.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Packet types and tokens of TDS 7.4.
enum : quint8 {
    kSqlBatch = 1, kRpc = 3, kReply = 4, kAttention = 6, kLogin7 = 16, kPrelogin = 18,
};
enum : quint8 {
    kColMetadata = 0x81, kError = 0xAA, kInfo = 0xAB, kReturnValue = 0xAC, kLoginAck = 0xAD,
    kRow = 0xD1, kEnvChange = 0xE3, kReturnStatus = 0x79, kDone = 0xFD, kDoneProc = 0xFE,
    kDoneInProc = 0xFF,
};
// kDoneMore promises that more tokens follow in the same reply, so the last done token must lack
// it or the client keeps waiting. kDoneCount makes the row count valid.
enum : quint16 { kDoneMore = 0x1, kDoneError = 0x2, kDoneCount = 0x10, kDoneAttn = 0x20 };
// writeTypeInfo() and writeValue() handle just the types that columnFor() picks. readTypedValue()
// accepts a wider set, because the client chooses the types of its parameters.
enum : quint8 {
    kIntN = 0x26, kBitN = 0x68, kFltN = 0x6D, kMoneyN = 0x6E, kDateTimeN = 0x6F, kDateN = 0x28,
    kTimeN = 0x29, kDateTime2N = 0x2A, kDecimalN = 0x6A, kNumericN = 0x6C, kBigVarChar = 0xA7,
    kBigChar = 0xAF, kNVarChar = 0xE7, kNChar = 0xEF, kBigVarBinary = 0xA5, kBigBinary = 0xAD,
    kText = 0x23, kNText = 0x63, kImage = 0x22, kNull = 0x1F, kInt1 = 0x30, kBit = 0x32,
    kInt2 = 0x34, kInt4 = 0x38, kInt8 = 0x7F, kFlt8 = 0x3E, kFlt4 = 0x3B, kDateTime = 0x3D,
};
// Chinese_PRC_CI_AS: LCID 0x0804, ignore case, kana and width; code page 936.
const char kCollation[5] = {0x04, 0x08, char(0xD0), 0x00, 0x00};
// Day zero of the datetime type; earlier dates are negative, 1899-12-31 being -1. It is also the
// date that a bare time of day gets.
const QDate kEpoch1900(1900, 1, 1);

// A request or answer that cannot be parsed; ends the session.
struct ProtocolError
{
    QString what;
};

// An error as SQL Server reports it.
struct ServerError
{
    int number;
    QString message;
    // The defaults suit ordinary statement errors. Login errors, duplicate keys and lock time-outs
    // pass their own values, such as severity 14 or state 51.
    int severity = 16;
    int state = 1;
};

QByteArray toGbk(const QString &text)
{
    // Character by character, so that one the code page lacks becomes '?' as SQL Server does.
    iconv_t cd = iconv_open("GBK", "UTF-8");
    QByteArray out;
    // Going by code points makes a surrogate pair one character, so it yields one '?' and not two.
    // iconv moves the pointers and counts it is given, hence fresh ones in each round.
    for (const uint cp : text.toUcs4()) {
        QByteArray in = QString::fromUcs4(reinterpret_cast<const char32_t *>(&cp), 1).toUtf8();
        char buf[8];
        char *inp = in.data();
        size_t inLeft = size_t(in.size());
        char *outp = buf;
        size_t outLeft = sizeof buf;
        if (iconv(cd, &inp, &inLeft, &outp, &outLeft) == size_t(-1))
            out += '?';
        else
            out.append(buf, int(sizeof buf - outLeft));
    }
    iconv_close(cd);
    return out;
}

// Stricter than toGbk(): a single malformed sequence fails the whole text with a ServerError
// instead of leaving a '?' in it.
QString fromGbk(const QByteArray &bytes)
{
    iconv_t cd = iconv_open("UTF-8", "GBK");
    QByteArray in = bytes;
    // A two-byte GBK character takes at most three bytes in UTF-8 and an ASCII one stays a single
    // byte, so twice the input is enough. Four bytes holding two Chinese characters become six, in
    // a buffer of twelve.
    QByteArray out(bytes.size() * 2 + 4, Qt::Uninitialized);
    char *inp = in.data();
    size_t inLeft = size_t(in.size());
    char *outp = out.data();
    size_t outLeft = size_t(out.size());
    const size_t rc = iconv(cd, &inp, &inLeft, &outp, &outLeft);
    iconv_close(cd);
    if (rc == size_t(-1))
        throw ServerError{8114, QStringLiteral("Error converting a varchar value of code page 936.")};
    out.truncate(out.size() - int(outLeft));
    return QString::fromUtf8(out);
}

QByteArray utf16(const QString &s)
{
    return QByteArray(reinterpret_cast<const char *>(s.utf16()), s.size() * 2);
}

QString fromUtf16(const char *data, int chars)
{
    QString s(chars, Qt::Uninitialized);
    // `chars` counts 16-bit units, and `data` must hold twice as many bytes. Copying with memcpy
    // lets the text begin at an odd offset of the payload.
    std::memcpy(s.data(), data, size_t(chars) * 2);
    return s;
}

// Little-endian writer of tokens.
class Out
{
public:
    QByteArray bytes;
    void u8(quint8 v) { bytes += char(v); }
    void u16(quint16 v) { u8(v & 0xff); u8(v >> 8); }
    void u32(quint32 v) { u16(v & 0xffff); u16(v >> 16); }
    void u64(quint64 v) { u32(quint32(v)); u32(quint32(v >> 32)); }
    void raw(const QByteArray &b) { bytes += b; }
    // The one-byte prefix counts UTF-16 units, not bytes: "dbid" goes out as 4 followed by eight
    // bytes. The text must therefore stay within 255 units; usVarchar() has room for 65535.
    void bVarchar(const QString &s) { u8(quint8(s.size())); raw(utf16(s)); }
    void usVarchar(const QString &s) { u16(quint16(s.size())); raw(utf16(s)); }
    // A token whose 2-byte length precedes its body.
    template<typename F> void sized(quint8 token, F body)
    {
        u8(token);
        // The length is unknown until the body has run, so two zero bytes hold its place and are
        // patched afterwards. A body of 300 bytes gives 0x2C and 0x01. The body must append to
        // this same object and stay within 65535 bytes.
        const int at = int(bytes.size());
        u16(0);
        body();
        const int length = int(bytes.size()) - at - 2;
        bytes[at] = char(length & 0xff);
        bytes[at + 1] = char(length >> 8);
    }
    // On the wire the command comes before the row count, the reverse of the argument order here.
    void done(quint8 token, quint16 status, quint64 rows = 0, quint16 command = 0)
    {
        u8(token);
        u16(status);
        u16(command);
        u64(rows);
    }
    void error(const ServerError &e, const QString &proc = {})
    {
        // The state goes out before the severity, the opposite of their order in ServerError.
        sized(kError, [&] {
            u32(quint32(e.number));
            u8(quint8(e.state));
            u8(quint8(e.severity));
            usVarchar(e.message);
            bVarchar(QStringLiteral("TDSENDPOINT"));
            bVarchar(proc);
            u32(1);
        });
    }
    void envChange(quint8 type, const QString &now, const QString &before)
    {
        // Works for changes whose old and new values are text. The collation is binary, so login()
        // writes that change itself.
        sized(kEnvChange, [&] { u8(type); bVarchar(now); bVarchar(before); });
    }
};

// Little-endian reader of a request.
class In
{
public:
    explicit In(const QByteArray &b) : m_b(b) {}
    bool atEnd() const { return m_pos >= m_b.size(); }
    qsizetype pos() const { return m_pos; }
    quint8 peek() const { need(1); return quint8(m_b[m_pos]); }
    quint8 u8() { need(1); return quint8(m_b[m_pos++]); }
    // The low half is read in a statement of its own, since C++ does not fix which operand of | is
    // evaluated first. u32() and u64() are built the same way.
    quint16 u16() { const quint16 lo = u8(); return quint16(lo | (u8() << 8)); }
    quint32 u32() { const quint32 lo = u16(); return lo | (quint32(u16()) << 16); }
    quint64 u64() { const quint64 lo = u32(); return lo | (quint64(u32()) << 32); }
    QByteArray take(qsizetype n) { need(n); QByteArray r = m_b.mid(m_pos, n); m_pos += n; return r; }
    QString chars(int n) { const QByteArray r = take(qsizetype(n) * 2); return fromUtf16(r.constData(), n); }
    QString bVarchar() { return chars(u8()); }
    void skip(qsizetype n) { need(n); m_pos += n; }

private:
    // Reads check here before they move the position, so a message that promises more than it
    // holds ends in a ProtocolError, which closes the session, and not in a read past the array.
    void need(qsizetype n) const
    {
        if (m_pos + n > m_b.size())
            throw ProtocolError{QStringLiteral("request shorter than its contents")};
    }
    // Only a reference: the payload must outlive the reader and stay unchanged while it is read.
    const QByteArray &m_b;
    qsizetype m_pos = 0;
};

// One column of an answer in SQL Server's terms.
struct Column
{
    QString name;
    quint8 type = kIntN;
    int length = 4;       // INTN/FLTN/... data length; byte length of (n)var types; 0xFFFF: max
    bool wide = false;    // nvarchar
    bool text = false;    // varchar or nvarchar
    int scale = 0;        // time
};

using Value = QVariant;   // null, qlonglong, double, QString, QByteArray, QDateTime
using Row = std::vector<Value>;

// The answer's rows as the SQLite backend delivers them.
class Collector final : public ResultSink
{
public:
    std::vector<ColumnInfo> columns;
    std::vector<Row> rows;
    void setColumns(std::vector<ColumnInfo> c) override { columns = std::move(c); }
    void addNull() override { m_row.emplace_back(); }
    void addInteger(qint64 v) override { m_row.emplace_back(qlonglong(v)); }
    void addFloat(double v) override { m_row.emplace_back(v); }
    void addText(QStringView v) override { m_row.emplace_back(v.toString()); }
    void addUtf8(const char *d, int n) override { m_row.emplace_back(QString::fromUtf8(d, n)); }
    void addBytes(const char *d, int n) override { m_row.emplace_back(QByteArray(d, n)); }
    void addDateTime(const QDateTime &v) override { m_row.emplace_back(v); }
    void endRow() override { rows.push_back(std::move(m_row)); m_row.clear(); }

private:
    Row m_row;
};

// What one statement gave. With hasRows the reply describes columns even if there are no rows, and
// count is the number of rows; otherwise count is what the backend's execute() returned.
struct Result
{
    bool hasRows = false;
    std::vector<Column> columns;
    std::vector<Row> rows;
    int count = 0;
};

QString valueText(const Value &v)
{
    return v.typeId() == QMetaType::QByteArray ? QString::fromUtf8(v.toByteArray()) : v.toString();
}

// Chooses the wire type of one column from its declared type, and for an expression from its
// values. `rows` must be complete and each row must reach `index`, as text widths are measured
// over all of them.
Column columnFor(const ColumnInfo &info, const std::vector<Row> &rows, size_t index)
{
    Column c;
    c.name = info.name;
    auto textColumn = [&](bool wide, int size) {
        c.text = true;
        c.wide = wide;
        c.type = wide ? kNVarChar : kBigVarChar;
        int longest = 1;
        for (const Row &r : rows)
            if (!r[index].isNull())
                longest = std::max<int>(longest, int(wide ? valueText(r[index]).size() : toGbk(valueText(r[index])).size()));
        // SQLite keeps what is longer than declared; SQL Server would have refused it. Widen.
        const int chars = std::max(size, longest);
        // The limit is in characters for nvarchar and in bytes for varchar. A wide column declared
        // as 10 whose longest value has 12 characters gets 24 bytes; one declared as 5000 passes
        // 4000 and becomes max, as does size 0. For varchar the longest value was measured in GBK,
        // where two Chinese characters count four.
        const int limit = wide ? 4000 : 8000;
        c.length = size == 0 || chars > limit ? 0xFFFF : chars * (wide ? 2 : 1);
    };
    switch (info.type) {
    case ftSmallint: c.length = 2; break;
    case ftInteger: case ftWord: case ftAutoInc: c.length = 4; break;
    case ftLargeint: c.length = 8; break;
    case ftBoolean: c.type = kBitN; c.length = 1; break;
    case ftFloat: c.type = kFltN; c.length = 8; break;
    // Exact decimals travel as money, which keeps four places: 1.23456 arrives as 1.2346.
    case ftCurrency: case ftBCD: case ftFMTBcd: c.type = kMoneyN; c.length = 8; break;
    case ftDateTime: c.type = kDateTimeN; c.length = 8; break;
    case ftDate: c.type = kDateN; c.length = 3; break;
    // Scale 3 makes the unit a millisecond and the value four bytes wide. writeValue() relies on
    // both, so they must change together.
    case ftTime: c.type = kTimeN; c.scale = 3; c.length = 4; break;
    case ftString: textColumn(false, info.size); break;
    case ftMemo: textColumn(false, 0); break;
    case ftWideString: case ftGuid: textColumn(true, info.size); break;
    case ftWideMemo: textColumn(true, 0); break;
    case ftBlob: case ftBytes: case ftVarBytes: case ftGraphic:
        c.type = kBigVarBinary;
        // Declared sizes from 1 to 8000 are kept; an unknown or larger one becomes max, which is
        // sent in chunk form.
        c.length = info.size > 0 && info.size <= 8000 ? info.size : 0xFFFF;
        break;
    case ftUnknown: {
        // An expression: the type of its values, as SQL Server would derive it.
        int kind = QMetaType::UnknownType;
        bool wideInt = false;
        for (const Row &r : rows) {
            const Value &v = r[index];
            if (v.isNull())
                continue;
            // The first non-null value settles the type. Later values of another kind are
            // converted by writeValue(), which raises a conversion error where that fails. With no
            // rows, or only nulls, the column ends up as a four-byte integer.
            if (kind == QMetaType::UnknownType)
                kind = v.typeId();
            // One value outside 32 bits, such as 2147483648, makes the whole column eight bytes
            // wide, because a column has a single type.
            if (v.typeId() == QMetaType::LongLong && (v.toLongLong() > INT32_MAX || v.toLongLong() < INT32_MIN))
                wideInt = true;
        }
        if (kind == QMetaType::Double) {
            c.type = kFltN;
            c.length = 8;
        } else if (kind == QMetaType::QString) {
            // A literal '...' is varchar in the database's collation (code page 936), N'...'
            // nvarchar; SQLite keeps no such mark, so text the code page holds is taken as varchar.
            bool narrow = true;
            // toGbk() turns a character the code page lacks into '?', which does not convert back
            // to the original. One such value is enough to make the column nvarchar.
            for (const Row &r : rows)
                narrow = narrow && (r[index].isNull() || fromGbk(toGbk(valueText(r[index]))) == valueText(r[index]));
            // An expression has no declared size, so the width starts at 1 and grows to the
            // longest value.
            textColumn(!narrow, 1);
        } else if (kind == QMetaType::QByteArray) {
            c.type = kBigVarBinary;
            c.length = 0xFFFF;
        } else if (kind == QMetaType::QDateTime) {
            c.type = kDateTimeN;
            c.length = 8;
        } else {
            c.length = wideInt ? 8 : 4;
        }
        break;
    }
    }
    // A declared type that the switch does not list leaves with Column's defaults, a four-byte
    // integer.
    return c;
}

QDateTime dateTimeOf(const Value &v)
{
    if (v.typeId() == QMetaType::QDateTime)
        return v.toDateTime();
    const QString s = valueText(v).trimmed();
    // A format has to match the whole text, so "2024-03-05 14:30" fails the first four and is
    // taken by the fifth, with zero seconds. A date alone means midnight. If none fits, the text
    // is tried as a time of day: "14:30:00" becomes 1900-01-01 14:30.
    for (const char *format : {"yyyy-MM-dd HH:mm:ss.zzz", "yyyy-MM-dd HH:mm:ss", "yyyy-MM-ddTHH:mm:ss.zzz",
                               "yyyy-MM-ddTHH:mm:ss", "yyyy-MM-dd HH:mm", "yyyy-MM-dd"}) {
        const QDateTime d = QDateTime::fromString(s, QLatin1String(format));
        if (d.isValid())
            return d;
    }
    const QTime t = QTime::fromString(s, QStringLiteral("HH:mm:ss.zzz")).isValid()
                        ? QTime::fromString(s, QStringLiteral("HH:mm:ss.zzz"))
                        : QTime::fromString(s, QStringLiteral("HH:mm:ss"));
    if (t.isValid())
        return QDateTime(kEpoch1900, t);
    throw ServerError{241, QStringLiteral("Conversion failed when converting date and/or time from character string.")};
}

// Doubles lose their fraction towards zero, so 2.9 gives 2 and -2.9 gives -2. Text must be a whole
// number: "12.5" raises error 245, and so does a null, which reads as empty text.
qint64 integerOf(const Value &v)
{
    if (v.typeId() == QMetaType::LongLong)
        return v.toLongLong();
    if (v.typeId() == QMetaType::Double)
        return qint64(v.toDouble());
    bool ok = false;
    const qint64 n = valueText(v).trimmed().toLongLong(&ok);
    if (!ok)
        throw ServerError{245, QStringLiteral("Conversion failed when converting the varchar value '%1' to data type int.").arg(valueText(v))};
    return n;
}

// Text is read by the C locale's rules, with a point as decimal sign whatever the machine's
// settings. Money columns pass through here too and so carry a double's precision.
double floatOf(const Value &v)
{
    bool ok = false;
    const double d = v.typeId() == QMetaType::QString ? v.toString().toDouble(&ok) : v.toDouble(&ok);
    if (!ok)
        throw ServerError{8114, QStringLiteral("Error converting data type varchar to float.")};
    return d;
}

void writePlp(Out &o, const QByteArray &data)
{
    // The form for max columns: total length, chunks, then a zero chunk length as the end mark.
    // Five bytes of data take 8 + 4 + 5 + 4 = 21. An empty value skips its chunk, whose zero
    // length would already read as the end mark; a null is told apart by the all-ones total in
    // writeValue().
    o.u64(quint64(data.size()));
    if (!data.isEmpty()) {
        o.u32(quint32(data.size()));
        o.raw(data);
    }
    o.u32(0);
}

// Describes the column once, ahead of the rows. What is declared here fixes how the client parses
// the bytes of writeValue(), so the two switches must cover the same types.
void writeTypeInfo(Out &o, const Column &c)
{
    o.u8(c.type);
    switch (c.type) {
    case kIntN: case kBitN: case kFltN: case kMoneyN: case kDateTimeN: o.u8(quint8(c.length)); break;
    case kDateN: break;
    case kTimeN: o.u8(quint8(c.scale)); break;
    case kBigVarChar: case kNVarChar: o.u16(quint16(c.length)); o.raw(QByteArray(kCollation, 5)); break;
    case kBigVarBinary: o.u16(quint16(c.length)); break;
    default: throw ServerError{50000, QStringLiteral("unmodelled column type")};
    }
}

void writeValue(Out &o, const Column &c, const Value &v)
{
    // The same 0xFFFF length that writeTypeInfo() declares switches the values to chunk form.
    const bool plp = c.length == 0xFFFF && (c.type == kBigVarChar || c.type == kNVarChar || c.type == kBigVarBinary);
    // Null has three forms: an all-ones total for max columns, the length 0xFFFF for other text
    // and binary ones, and a zero length byte for the rest. A zero length in a text column would
    // mean an empty string instead.
    if (v.isNull()) {
        if (plp)
            o.u64(~quint64(0));
        else if (c.type == kBigVarChar || c.type == kNVarChar || c.type == kBigVarBinary)
            o.u16(0xFFFF);
        else
            o.u8(0);
        return;
    }
    switch (c.type) {
    case kIntN: {
        const qint64 n = integerOf(v);
        o.u8(quint8(c.length));
        if (c.length == 2)
            o.u16(quint16(qint16(n)));
        else if (c.length == 4)
            o.u32(quint32(qint32(n)));
        else
            o.u64(quint64(n));
        break;
    }
    case kBitN: o.u8(1); o.u8(integerOf(v) != 0); break;
    case kFltN: {
        const double d = floatOf(v);
        quint64 bits;
        std::memcpy(&bits, &d, 8);
        o.u8(8);
        o.u64(bits);
        break;
    }
    case kMoneyN: {
        // Money counts ten-thousandths. Rounding, not truncating, absorbs the small error of a
        // binary fraction, so 12.34 becomes exactly 123400.
        const qint64 m = qint64(std::llround(floatOf(v) * 10000.0));
        o.u8(8);
        // The high half goes first, though each half is little-endian in itself: 123400 is sent as
        // 0 and then 123400.
        o.u32(quint32(quint64(m) >> 32));
        o.u32(quint32(quint64(m) & 0xffffffffu));
        break;
    }
    case kDateTimeN: {
        const QDateTime d = dateTimeOf(v);
        const qint64 days = kEpoch1900.daysTo(d.date());
        const qint64 ms = d.time().msecsSinceStartOfDay();
        o.u8(8);
        o.u32(quint32(qint32(days)));
        // The time counts 1/300 seconds, and adding 500 before the division rounds to the nearest:
        // 997 ms gives 299600 / 1000 = 299. The 64-bit `ms` matters, since late in the day the
        // product passes 32 bits.
        o.u32(quint32((ms * 300 + 500) / 1000));
        break;
    }
    case kDateN: {
        // This type counts days from 0001-01-01 in three bytes, low byte first: 1900-01-01 is day
        // 693595 and goes out as 5B 95 0A.
        const qint64 days = QDate(1, 1, 1).daysTo(dateTimeOf(v).date());
        o.u8(3);
        o.u8(days & 0xff); o.u8((days >> 8) & 0xff); o.u8((days >> 16) & 0xff);
        break;
    }
    case kTimeN: {
        const qint64 ms = dateTimeOf(v).time().msecsSinceStartOfDay();
        o.u8(4);
        o.u32(quint32(ms));
        break;
    }
    case kBigVarChar: case kNVarChar: {
        const QString s = valueText(v);
        // The length sent is in bytes of the encoded text. columnFor() measured the width in this
        // same encoding, so a value does not exceed the declared length.
        const QByteArray bytes = c.wide ? utf16(s) : toGbk(s);
        if (plp) {
            writePlp(o, bytes);
        } else {
            o.u16(quint16(bytes.size()));
            o.raw(bytes);
        }
        break;
    }
    case kBigVarBinary: {
        // Text found in a binary column is sent as its UTF-8 bytes.
        const QByteArray bytes = v.typeId() == QMetaType::QByteArray ? v.toByteArray() : valueText(v).toUtf8();
        if (plp) {
            writePlp(o, bytes);
        } else {
            o.u16(quint16(bytes.size()));
            o.raw(bytes);
        }
        break;
    }
    default: throw ServerError{50000, QStringLiteral("unmodelled column type")};
    }
}

// Sends the column descriptions and then the rows. Row values carry no type of their own, so both
// loops must follow the same column order, and each row needs a value for each column. Conversion
// errors escape as ServerError while the output is partly written.
void writeResult(Out &o, const Result &r)
{
    o.u8(kColMetadata);
    o.u16(quint16(r.columns.size()));
    for (const Column &c : r.columns) {
        o.u32(0);          // user type
        o.u16(0x0001 | 0x0008);   // nullable, updatable unknown
        writeTypeInfo(o, c);
        o.bVarchar(c.name);
    }
    for (const Row &row : r.rows) {
        o.u8(kRow);
        for (size_t i = 0; i < r.columns.size(); ++i)
            writeValue(o, r.columns[i], row[i]);
    }
}

// SQLite's message as SQL Server's error.
ServerError serverErrorOf(const EDatabaseError &e)
{
    const QString m = e.message();
    // A schema prefix is matched outside the capture, so "no such table: main.Orders" is reported
    // as object name 'Orders'.
    static const QRegularExpression table(QStringLiteral("no such table: (?:\\w+\\.)?(\\S+)"));
    static const QRegularExpression column(QStringLiteral("no such column: (\\S+)"));
    static const QRegularExpression near(QStringLiteral("near \"([^\"]*)\": syntax error"));
    static const QRegularExpression proc(QStringLiteral("Could not find stored procedure '([^']*)'"));
    if (const auto mt = table.match(m); mt.hasMatch())
        return {208, QStringLiteral("Invalid object name '%1'.").arg(mt.captured(1))};
    if (const auto mc = column.match(m); mc.hasMatch())
        return {207, QStringLiteral("Invalid column name '%1'.").arg(mc.captured(1))};
    if (const auto mn = near.match(m); mn.hasMatch())
        return {102, QStringLiteral("Incorrect syntax near '%1'.").arg(mn.captured(1))};
    // Checked only after the pattern that names a token, because that message also contains
    // "syntax error" and would lose the token here.
    if (m.contains(QLatin1String("syntax error")) || m.contains(QLatin1String("incomplete input")))
        return {102, QStringLiteral("Incorrect syntax near the end of the batch.")};
    if (const auto mp = proc.match(m); mp.hasMatch())
        return {2812, QStringLiteral("Could not find stored procedure '%1'.").arg(mp.captured(1))};
    // This one goes by the SQL state, not the message text, and gives the same number and state
    // that a HoldLock fault produces.
    if (e.state() == QLatin1String("HYT00"))
        return {1222, QStringLiteral("Lock request time out period exceeded."), 16, 51};
    if (m.contains(QLatin1String("UNIQUE constraint failed")))
        return {2627, QStringLiteral("Violation of PRIMARY KEY constraint. Cannot insert duplicate key. (%1)").arg(m), 14};
    if (m.contains(QLatin1String("NOT NULL constraint failed")))
        return {515, QStringLiteral("Cannot insert the value NULL into a column that does not allow nulls. (%1)").arg(m)};
    // Any other message keeps SQLite's own words under number 50000, so a test shows what failed.
    return {50000, QStringLiteral("Not modelled by the test endpoint: %1").arg(m)};
}

// A parameter value as an SQL literal of the SQLite dialect the backend runs.
QString literal(const Value &v)
{
    if (v.isNull())
        return QStringLiteral("NULL");
    switch (v.typeId()) {
    case QMetaType::LongLong: case QMetaType::Bool: return QString::number(v.toLongLong());
    // Seventeen significant digits are enough to read back the same double; 0.1 is written as
    // 0.10000000000000001.
    case QMetaType::Double: return QString::number(v.toDouble(), 'g', 17);
    case QMetaType::QByteArray: return QStringLiteral("X'%1'").arg(QString::fromLatin1(v.toByteArray().toHex()));
    case QMetaType::QDateTime: return QLatin1Char('\'') + SqliteBackend::dateTimeText(v.toDateTime()) + QLatin1Char('\'');
    default: {
        QString s = v.toString();
        // Quotes are doubled, so that a value such as O'Brien stays one literal: N'O''Brien'.
        s.replace(QLatin1Char('\''), QStringLiteral("''"));
        return QStringLiteral("N'") + s + QLatin1Char('\'');
    }
    }
}

// Replaces the @names of `params` outside literals and quoted names by their values.
QString bindParameters(const QString &sql, const QHash<QString, Value> &params)
{
    QString out;
    for (qsizetype i = 0; i < sql.size();) {
        const QChar ch = sql[i];
        // Quoted stretches are copied whole: in "select '@a', @a" just the second @a is replaced.
        // A doubled quote inside a literal ends one stretch and at once begins the next, with the
        // same result. An unclosed quote takes the rest of the statement along.
        if (ch == u'\'' || ch == u'"' || ch == u'[') {
            const QChar close = ch == u'[' ? QChar(u']') : ch;
            qsizetype end = sql.indexOf(close, i + 1);
            end = end < 0 ? sql.size() : end + 1;
            out += QStringView(sql).mid(i, end - i);
            i = end;
        } else if (ch == u'@' && i + 1 < sql.size() && (sql[i + 1].isLetterOrNumber() || sql[i + 1] == u'_')) {
            qsizetype end = i + 1;
            // The whole word is taken, so @p10 is not read as @p1 followed by a 0.
            while (end < sql.size() && (sql[end].isLetterOrNumber() || sql[end] == u'_'))
                ++end;
            // Lookup is by the lower-case name with its @, so the keys of `params` must have that
            // form; namesOf() in serveRpc() provides it.
            const QString name = sql.mid(i, end - i).toLower();
            if (!params.contains(name))
                throw ServerError{137, QStringLiteral("Must declare the scalar variable \"%1\".").arg(sql.mid(i, end - i)), 15, 2};
            out += literal(params.value(name));
            i = end;
        } else {
            out += ch;
            ++i;
        }
    }
    return out;
}

struct Param
{
    QString name;
    bool output = false;
    Value value;
};

Value readPlp(In &in, bool wide, bool binary)
{
    // The total serves only to recognise null; the length of the data follows from the chunks
    // themselves.
    const quint64 total = in.u64();
    if (total == ~quint64(0))
        return {};
    QByteArray data;
    // Chunks are joined before decoding, since a character may be split between two of them.
    for (quint32 chunk = in.u32(); chunk != 0; chunk = in.u32())
        data += in.take(chunk);
    if (binary)
        return data;
    return wide ? fromUtf16(data.constData(), int(data.size() / 2)) : fromGbk(data);
}

// One RPC parameter's TYPE_INFO and value.
Value readTypedValue(In &in)
{
    // Must consume exactly the type description and the value, null or not: the next parameter
    // begins right behind, with no marker to find it by.
    const quint8 type = in.u8();
    auto fixedInt = [&](int n) -> Value {
        qint64 v = 0;
        // One-byte integers are unsigned, from 0 to 255; the wider ones go through a signed type
        // first so that negative values survive the widening.
        if (n == 1) v = in.u8();
        else if (n == 2) v = qint16(in.u16());
        else if (n == 4) v = qint32(in.u32());
        else v = qint64(in.u64());
        return qlonglong(v);
    };
    auto floatOfBytes = [&](int n) -> Value {
        if (n == 4) { const quint32 b = in.u32(); float f; std::memcpy(&f, &b, 4); return double(f); }
        const quint64 b = in.u64(); double d; std::memcpy(&d, &b, 8); return d;
    };
    auto dateTimeOfBytes = [&]() -> Value {
        const qint32 days = qint32(in.u32());
        const quint32 ticks = in.u32();
        // Reverses writeValue(): adding 150 rounds to the nearest millisecond, so 299 ticks give
        // (299000 + 150) / 300 = 997.
        return QDateTime(kEpoch1900.addDays(days), QTime::fromMSecsSinceStartOfDay(int((qint64(ticks) * 1000 + 150) / 300)));
    };
    switch (type) {
    case kNull: return {};
    case kInt1: return fixedInt(1);
    case kBit: return qlonglong(in.u8() != 0);
    case kInt2: return fixedInt(2);
    case kInt4: return fixedInt(4);
    case kInt8: return fixedInt(8);
    case kFlt4: return floatOfBytes(4);
    case kFlt8: return floatOfBytes(8);
    case kDateTime: return dateTimeOfBytes();
    case kIntN: case kBitN: case kFltN: case kMoneyN: case kDateTimeN: {
        // The first byte is the declared size and is not needed; the second is the size of this
        // value, where zero means null and nothing follows.
        in.u8();
        const int n = in.u8();
        if (n == 0)
            return {};
        if (type == kIntN) return fixedInt(n);
        if (type == kBitN) return qlonglong(in.u8() != 0);
        if (type == kFltN) return floatOfBytes(n);
        if (type == kDateTimeN) {
            if (n == 8)
                return dateTimeOfBytes();
            // The four-byte form has whole days and minutes since midnight, both unsigned: 870
            // minutes is 14:30.
            const quint16 days = in.u16();
            const quint16 minutes = in.u16();
            return QDateTime(kEpoch1900.addDays(days), QTime(0, 0).addSecs(minutes * 60));
        }
        if (n == 4)
            return qint32(in.u32()) / 10000.0;
        // The high half comes first and carries the sign. Minus one is -10000 units: a high half
        // of -1 and a low half of 4294957296.
        const qint64 hi = qint32(in.u32());
        const quint32 lo = in.u32();
        return double((hi << 32) | lo) / 10000.0;
    }
    case kDecimalN: case kNumericN: {
        // Declared size and precision are passed over; only the scale is needed to place the
        // decimal point.
        in.u8();
        in.u8();
        const int scale = in.u8();
        const int n = in.u8();
        if (n == 0)
            return {};
        // The sign has a byte of its own that the length includes, hence n - 1 bytes of magnitude.
        const bool positive = in.u8() == 1;
        const QByteArray mag = in.take(n - 1);
        double v = 0;
        // The lowest byte comes first, so the sum starts from the end. Bytes D2 04 give 4 * 256 +
        // 210 = 1234, and with scale 2 that is 12.34. The result is a double, so very long
        // decimals lose their last digits.
        for (qsizetype i = mag.size() - 1; i >= 0; --i)
            v = v * 256 + quint8(mag[i]);
        v /= std::pow(10.0, scale);
        return positive ? v : -v;
    }
    case kDateN: {
        if (in.u8() == 0)
            return {};
        const int days = in.u8() | (in.u8() << 8) | (in.u8() << 16);
        return QDateTime(QDate(1, 1, 1).addDays(days), QTime(0, 0));
    }
    case kTimeN: case kDateTime2N: {
        const int scale = in.u8();
        const int n = in.u8();
        if (n == 0)
            return {};
        // The width of the time part depends on its scale. It counts units of 10^-scale seconds:
        // at scale 7, 15000000 units are 1.5 s, or 1500 ms. Finer digits are rounded to the
        // millisecond.
        const int timeBytes = scale <= 2 ? 3 : scale <= 4 ? 4 : 5;
        quint64 ticks = 0;
        for (int i = 0; i < timeBytes; ++i)
            ticks |= quint64(in.u8()) << (8 * i);
        const qint64 ms = qint64(double(ticks) / std::pow(10.0, scale) * 1000.0 + 0.5);
        QDate date(1900, 1, 1);
        if (type == kDateTime2N) {
            const int days = in.u8() | (in.u8() << 8) | (in.u8() << 16);
            date = QDate(1, 1, 1).addDays(days);
        }
        return QDateTime(date, QTime::fromMSecsSinceStartOfDay(int(ms)));
    }
    case kBigVarChar: case kBigChar: case kNVarChar: case kNChar: case kBigVarBinary: case kBigBinary: {
        const quint16 max = in.u16();
        const bool binary = type == kBigVarBinary || type == kBigBinary;
        // Text types carry five collation bytes, which are skipped: narrow text is decoded as GBK
        // whatever the client declared.
        if (!binary)
            in.skip(5);
        const bool wide = type == kNVarChar || type == kNChar;
        if (max == 0xFFFF)
            return readPlp(in, wide, binary);
        // Here 0xFFFF is the length of a null; the one tested above was the declared maximum,
        // which selects chunk form. A length of 0 is an empty value.
        const quint16 n = in.u16();
        if (n == 0xFFFF)
            return {};
        const QByteArray data = in.take(n);
        if (binary)
            return data;
        return wide ? fromUtf16(data.constData(), n / 2) : fromGbk(data);
    }
    case kText: case kNText: case kImage: {
        // These older types use four-byte lengths, both for the declared size and for the value,
        // and mark null with all ones.
        in.u32();
        if (type != kImage)
            in.skip(5);
        const quint32 n = in.u32();
        if (n == 0xFFFFFFFFu)
            return {};
        const QByteArray data = in.take(n);
        if (type == kImage)
            return data;
        return type == kNText ? fromUtf16(data.constData(), int(n / 2)) : fromGbk(data);
    }
    default:
        throw ServerError{8016, QStringLiteral("The incoming RPC parameter has an unmodelled data type 0x%1.").arg(type, 2, 16, QLatin1Char('0'))};
    }
}

// Gives the lower-case keyword by which execute() picks its route, or an empty string when the
// statement does not begin with a word character.
QString firstWord(const QString &sql)
{
    static const QRegularExpression word(QStringLiteral("^\\s*(\\w+)"));
    return word.match(sql).captured(1).toLower();
}

} // namespace

// One client connection and the thread that serves it. Other threads touch it only to close() it,
// join the thread and then close the descriptor; the remaining state belongs to the session's own
// thread and needs no lock.
struct TdsEndpoint::Session
{
    TdsEndpoint *owner;
    int fd;
    std::thread thread;
    std::atomic<bool> closed = false;
    int packetSize = 4096;
    quint8 packetId = 1;
    // Milliseconds as given by SET LOCK_TIMEOUT; a negative value means that no limit shortens a
    // held lock.
    int lockTimeoutMs = -1;
    std::unique_ptr<SqliteBackend> db;
    QHash<int, std::pair<QString, QStringList>> prepared;   // handle -> statement, parameter names
    int nextHandle = 1;

    Session(TdsEndpoint *o, int socket) : owner(o), fd(socket) {}

    void close()
    {
        // The exchange lets just one caller shut the socket down, whether the session's thread or
        // dropSessions(). Shutdown wakes a blocked recv or poll, yet keeps the descriptor number
        // taken until the thread has been joined.
        if (!closed.exchange(true))
            ::shutdown(fd, SHUT_RDWR);
    }

    // TCP may deliver any part of what was asked for, so this loops until n bytes are there. A
    // closed connection in the middle counts as failure.
    bool readExact(char *to, size_t n)
    {
        while (n > 0) {
            const ssize_t got = ::recv(fd, to, n, 0);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            to += got;
            n -= size_t(got);
        }
        return true;
    }

    // One whole message (its packets up to end of message); false at the end of the stream.
    bool readMessage(quint8 &type, QByteArray &payload)
    {
        payload.clear();
        for (;;) {
            unsigned char header[8];
            if (!readExact(reinterpret_cast<char *>(header), 8))
                return false;
            type = header[0];
            // The length in a packet header is big-endian, unlike the values in the tokens, and
            // includes the eight header bytes: 0x0010 leaves 8 bytes of payload.
            const int length = (header[2] << 8) | header[3];
            if (length < 8)
                return false;
            QByteArray part(length - 8, Qt::Uninitialized);
            if (!readExact(part.data(), size_t(part.size())))
                return false;
            payload += part;
            if (header[1] & 0x01)
                return true;
        }
    }

    // Sends `payload` as reply packets; with `cut` only its first half, and the socket closes.
    void send(const QByteArray &payload, bool cut = false)
    {
        // The agreed packet size includes the header. At 4096 there is room for 4088, so a reply
        // of 10000 bytes goes out as 4088, 4088 and 1824.
        const int room = packetSize - 8;
        const qsizetype end = cut ? payload.size() / 2 : payload.size();
        qsizetype at = 0;
        do {
            const qsizetype n = std::min<qsizetype>(room, end - at);
            // Compared with the full payload, not with `end`: a cut reply never carries the
            // end-of-message bit, so the client sees the connection break inside an answer.
            const bool last = at + n >= payload.size();
            char header[8] = {char(kReply), char(last ? 1 : 0), char(((n + 8) >> 8) & 0xff), char((n + 8) & 0xff), 0, 0,
                              char(packetId++), 0};
            QByteArray packet(header, 8);
            packet += payload.mid(at, n);
            // MSG_NOSIGNAL turns a write to a client that has gone into an error return; otherwise
            // SIGPIPE would end the test program.
            if (::send(fd, packet.constData(), size_t(packet.size()), MSG_NOSIGNAL) != packet.size())
                return;
            at += n;
        } while (at < end);
        if (cut)
            close();
    }

    // Waits up to `ms` for an ATTENTION; true when one came (or the client went away).
    bool attentionWithin(qint64 ms)
    {
        // A steady clock keeps the wait right when the system time is changed.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                return false;
            pollfd p{fd, POLLIN, 0};
            // Waits in slices of at most 200 ms, so that a `closed` set by another thread is
            // noticed soon even in a long wait.
            const int rc = ::poll(&p, 1, int(std::min<qint64>(left, 200)));
            if (closed)
                return true;
            if (rc <= 0)
                continue;
            quint8 type;
            QByteArray payload;
            if (!readMessage(type, payload)) {
                close();
                return true;
            }
            // Messages of other types that arrive during the wait are read and dropped.
            if (type == kAttention)
                return true;
        }
    }

    void run();
    bool login();
    void serveBatch(const QByteArray &payload);
    void serveRpc(const QByteArray &payload);
    // Waits as the fault asks; false when the request ended (ATTENTION, session closed), with the
    // answer sent. `lockError` is set when the "lock" is held past the time limit.
    bool waitForFault(Out &o, bool &lockError, bool takesLocks = true);
    Result execute(const QString &sql);
    Result helpdb();
};

void TdsEndpoint::Session::run()
{
    if (!login()) {
        close();
        return;
    }
    quint8 type;
    QByteArray payload;
    while (!closed && readMessage(type, payload)) {
        Fault fault;
        {
            std::lock_guard guard(owner->m_lock);
            // Copied for each message, so a fault set by the test applies to open connections from
            // their next message on.
            fault = owner->m_fault;
        }
        // The message has been read and is left unanswered, an ATTENTION included, while the
        // connection stays open. Login takes place before this loop and is still answered.
        if (fault == Fault::Silent)
            continue;
        try {
            if (type == kSqlBatch) {
                serveBatch(payload);
            } else if (type == kRpc) {
                serveRpc(payload);
            } else if (type == kAttention) {
                // Reached when the ATTENTION comes outside a fault's wait. The client waits for
                // this acknowledgement even if the statement's answer was already sent.
                Out o;
                o.done(kDone, kDoneAttn);
                send(o.bytes);
            } else {
                Out o;
                o.error({50000, QStringLiteral("The test endpoint does not model packet type %1.").arg(type), 20});
                o.done(kDone, kDoneError);
                send(o.bytes);
            }
        } catch (const ProtocolError &) {
            // After a malformed message the position in the stream means nothing, so the session
            // ends without a reply.
            break;
        }
    }
    close();
}

// Expects PRELOGIN and then LOGIN7, and gives up at anything else. False makes run() close the
// connection; only wrong credentials or a wrong database name are explained to the client first.
bool TdsEndpoint::Session::login()
{
    quint8 type;
    QByteArray payload;
    if (!readMessage(type, payload) || type != kPrelogin)
        return false;
    {
        // VERSION 15.0.4096, ENCRYPTION not supported, INSTOPT matched, MARS off.
        Out o;
        const int count = 4;
        // Offsets count from the start of the payload. Four entries of five bytes and the end mark
        // take 21, so the first option's data is at 21 and, being six bytes long, puts the second
        // at 27.
        int offset = count * 5 + 1;
        const std::pair<quint8, QByteArray> options[count] = {
            {0, QByteArray("\x0f\x00\x10\x00\x00\x00", 6)}, {1, QByteArray("\x02", 1)},
            {2, QByteArray("\x00", 1)}, {4, QByteArray("\x00", 1)}};
        for (const auto &[token, data] : options) {
            o.u8(token);
            // Offsets and lengths in this table are big-endian, so Out::u16() does not fit.
            o.u8(quint8(offset >> 8)); o.u8(quint8(offset & 0xff));
            o.u8(0); o.u8(quint8(data.size()));
            offset += int(data.size());
        }
        o.u8(0xFF);
        for (const auto &option : options)
            o.raw(option.second);
        send(o.bytes);
    }
    if (!readMessage(type, payload) || type != kLogin7)
        return false;
    try {
        In in(payload);
        in.skip(8);
        const quint32 requested = in.u32();
        // An entry is a two-byte offset from the start of the payload followed by a length in
        // characters. The range is checked, as both come from the client.
        auto field = [&](int at) {
            const int offset = quint8(payload[at]) | (quint8(payload[at + 1]) << 8);
            const int chars = quint8(payload[at + 2]) | (quint8(payload[at + 3]) << 8);
            if (offset + chars * 2 > payload.size())
                throw ProtocolError{QStringLiteral("LOGIN7 field out of range")};
            return QByteArray(payload.constData() + offset, chars * 2);
        };
        // Has to come before the first field(), which reads its entry straight from the fixed part
        // of the message.
        if (payload.size() < 94)
            return false;
        const QByteArray userBytes = field(40);
        QByteArray passwordBytes = field(44);
        const QByteArray databaseBytes = field(68);
        // The password's bytes have their nibbles swapped and are xored with 0xA5.
        for (char &b : passwordBytes) {
            // Undoes the client's steps in reverse, xor first. The byte 0x61 was sent as 0xB3: xor
            // with 0xA5 gives 0x16, and swapping the halves gives 0x61.
            const quint8 x = quint8(b) ^ 0xA5;
            b = char(((x & 0x0f) << 4) | (x >> 4));
        }
        const QString user = fromUtf16(userBytes.constData(), int(userBytes.size() / 2));
        const QString password = fromUtf16(passwordBytes.constData(), int(passwordBytes.size() / 2));
        const QString database = fromUtf16(databaseBytes.constData(), int(databaseBytes.size() / 2));
        // A size outside these bounds, 0 included, is ignored and the default stays.
        if (requested >= 512 && requested <= 32767)
            packetSize = int(requested);

        Out o;
        if (user != owner->m_user || password != owner->m_password) {
            o.error({18456, QStringLiteral("Login failed for user '%1'.").arg(user), 14, 1});
            o.done(kDone, kDoneError);
            send(o.bytes);
            return false;
        }
        // A login that names no database gets the endpoint's one. Names compare without regard to
        // case, unlike user and password.
        if (!database.isEmpty() && database.compare(owner->m_database, Qt::CaseInsensitive) != 0) {
            o.error({4060, QStringLiteral("Cannot open database \"%1\" requested by the login. The login failed.").arg(database), 11, 1});
            o.error({18456, QStringLiteral("Login failed for user '%1'.").arg(user), 14, 1});
            o.done(kDone, kDoneError);
            send(o.bytes);
            return false;
        }
        // Each session opens the file for itself, so transactions and locks of two clients meet as
        // those of separate SQLite connections. If opening fails, the login ends without an
        // answer.
        db = std::make_unique<SqliteBackend>(owner->m_file);
        db->open();
        o.envChange(1, owner->m_database, QStringLiteral("master"));
        o.sized(kInfo, [&] {
            o.u32(5701); o.u8(2); o.u8(0);
            o.usVarchar(QStringLiteral("Changed database context to '%1'.").arg(owner->m_database));
            o.bVarchar(QStringLiteral("TDSENDPOINT")); o.bVarchar({}); o.u32(1);
        });
        o.sized(kEnvChange, [&] {
            o.u8(7);
            o.u8(5); o.raw(QByteArray(kCollation, 5));
            o.u8(0);
        });
        o.envChange(2, QStringLiteral("us_english"), {});
        o.sized(kLoginAck, [&] {
            o.u8(1);
            o.raw(QByteArray("\x74\x00\x00\x04", 4));
            o.bVarchar(QStringLiteral("Microsoft SQL Server"));
            o.raw(QByteArray("\x0f\x00\x10\x00", 4));
        });
        o.envChange(4, QString::number(packetSize), QString::number(packetSize));
        o.done(kDone, 0);
        send(o.bytes);
        ++owner->m_logins;
        return true;
    } catch (const ProtocolError &) {
        return false;
    } catch (const EDatabaseError &) {
        return false;
    }
}

bool TdsEndpoint::Session::waitForFault(Out &o, bool &lockError, bool takesLocks)
{
    Fault fault;
    int seconds;
    {
        std::lock_guard guard(owner->m_lock);
        fault = owner->m_fault;
        seconds = owner->m_faultSeconds;
    }
    lockError = false;
    if (fault != Fault::Slow && fault != Fault::HoldLock)
        return true;
    // Statements that take no locks pass a held lock at once, so a client can still set its
    // options.
    if (fault == Fault::HoldLock && !takesLocks)
        return true;
    qint64 ms = qint64(seconds) * 1000;
    // The shorter time wins: with a lock of 10 s and LOCK_TIMEOUT 2000 the wait is 2 s, and with 0
    // there is none. Slow is not shortened by the limit.
    if (fault == Fault::HoldLock && lockTimeoutMs >= 0 && lockTimeoutMs < ms)
        ms = lockTimeoutMs;
    if (attentionWithin(ms)) {
        if (!closed) {
            // A cancelled request is answered by the acknowledgement alone, so whatever was
            // gathered for it is discarded.
            o.bytes.clear();
            o.done(kDone, kDoneAttn);
            send(o.bytes);
        }
        return false;
    }
    lockError = fault == Fault::HoldLock;
    return true;
}

Result TdsEndpoint::Session::execute(const QString &batch)
{
    Result r;
    // Comment lines before the statement (a script sent by tsql) say nothing.
    static const QRegularExpression leadingComments(QStringLiteral("^(\\s*--[^\\n]*\\n)+"));
    QString sql = batch;
    sql.remove(leadingComments);
    // SQL Server's "create the table unless it exists", as SQLite spells it.
    static const QRegularExpression createUnlessExists(
        QStringLiteral("^\\s*if\\s+object_id\\s*\\(\\s*N?'[^']+'\\s*,\\s*N?'U'\\s*\\)\\s+is\\s+null\\s+create\\s+table\\s+"),
        QRegularExpression::CaseInsensitiveOption);
    // The rewrite comes before firstWord(), as a batch beginning with "if" has no route below. "IF
    // OBJECT_ID(N'dbo.t', N'U') IS NULL CREATE TABLE dbo.t (...)" becomes "CREATE TABLE IF NOT
    // EXISTS dbo.t (...)".
    sql.replace(createUnlessExists, QStringLiteral("CREATE TABLE IF NOT EXISTS "));
    if (sql.trimmed().isEmpty())
        return r;   // an empty batch (tsql's "go" after the script's own): nothing to do, no error
    const QString head = firstWord(sql);
    static const QRegularExpression setLock(QStringLiteral("^\\s*set\\s+lock_timeout\\s+(-?\\d+)\\s*;?\\s*$"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression use(QStringLiteral("^\\s*use\\s+\\[?(\\w+)\\]?\\s*;?\\s*$"), QRegularExpression::CaseInsensitiveOption);
    if (head == QLatin1String("set")) {
        if (const auto m = setLock.match(sql); m.hasMatch()) {
            // Kept in two places: here for the simulated lock of waitForFault(), and in the
            // backend for real locks on the file.
            lockTimeoutMs = m.captured(1).toInt();
            db->setLockTimeout(lockTimeoutMs);
            return r;
        }
        // A LOCK_TIMEOUT among other options would be lost: refused, so that the gap shows.
        if (sql.contains(QLatin1String("lock_timeout"), Qt::CaseInsensitive))
            throw ServerError{50000, QStringLiteral("Not modelled by the test endpoint: %1").arg(sql)};
        // Other session options (TEXTSIZE, ANSI_*, ...) change nothing the endpoint models.
        return r;
    }
    static const QRegularExpression helpdbBatch(QStringLiteral("^\\s*(exec(ute)?\\s+)?sp_helpdb\\s*;?\\s*$"),
                                               QRegularExpression::CaseInsensitiveOption);
    // Tested before the querying words, because "exec sp_helpdb" would otherwise go to the
    // backend.
    if (helpdbBatch.match(sql).hasMatch())
        return helpdb();
    if (head == QLatin1String("use")) {
        // There is a single database, so USE only confirms its name, with or without brackets;
        // another name gives error 911.
        const auto m = use.match(sql);
        if (!m.hasMatch() || m.captured(1).compare(owner->m_database, Qt::CaseInsensitive) != 0)
            throw ServerError{911, QStringLiteral("Database '%1' does not exist. Make sure that the name is entered correctly.").arg(m.captured(1))};
        return r;
    }
    static const QStringList querying = {QStringLiteral("select"), QStringLiteral("with"), QStringLiteral("declare"),
                                         QStringLiteral("exec"), QStringLiteral("execute"), QStringLiteral("values")};
    static const QRegularExpression cteChange(QStringLiteral("\\)\\s*(insert|update|delete)\\b"),
                                              QRegularExpression::CaseInsensitiveOption);
    // WITH may start a query or a change. "with a as (select 1) delete from t" has a change
    // keyword right after a closing bracket and takes the route below; the rest return rows.
    if (querying.contains(head) && !(head == QLatin1String("with") && cteChange.match(sql).hasMatch())) {
        Collector c;
        db->query(sql, c);
        r.hasRows = true;
        // Columns are typed only when the rows are complete, and before the rows are moved out of
        // the collector, since columnFor() looks at the values.
        for (size_t i = 0; i < c.columns.size(); ++i)
            r.columns.push_back(columnFor(c.columns[i], c.rows, i));
        r.rows = std::move(c.rows);
        r.count = int(r.rows.size());
        return r;
    }
    static const QStringList changing = {QStringLiteral("insert"), QStringLiteral("update"), QStringLiteral("delete"),
                                         QStringLiteral("create"), QStringLiteral("drop"), QStringLiteral("alter"),
                                         QStringLiteral("begin"), QStringLiteral("commit"), QStringLiteral("rollback")};
    if (changing.contains(head) || head == QLatin1String("with")) {
        r.count = db->execute(sql);
        return r;
    }
    throw ServerError{102, QStringLiteral("Incorrect syntax near '%1'.").arg(head)};
}

Result TdsEndpoint::Session::helpdb()
{
    // SQL Server's system databases and the endpoint's one, in the columns sp_helpdb names.
    Result r;
    r.hasRows = true;
    auto text = [](const char *n, int chars) {
        Column col;
        col.name = QLatin1String(n);
        col.type = kNVarChar;
        col.wide = col.text = true;
        col.length = chars * 2;
        return col;
    };
    Column dbid;
    dbid.name = QStringLiteral("dbid");
    dbid.length = 2;
    Column level;
    level.name = QStringLiteral("compatibility_level");
    level.length = 2;
    // The order here must match the values of each row below.
    r.columns = {text("name", 128), text("db_size", 13), text("owner", 128), dbid, text("created", 11),
                 text("status", 600), level};
    const QStringList names = {QStringLiteral("master"), QStringLiteral("tempdb"), QStringLiteral("model"),
                               QStringLiteral("msdb"), owner->m_database};
    // The ids count from 1, so the endpoint's own database, last in the list, is number 5.
    for (qsizetype i = 0; i < names.size(); ++i)
        r.rows.push_back({names[i], QStringLiteral("      8.00 MB"), QStringLiteral("sa"), qlonglong(i + 1),
                          QStringLiteral("Jan  1 2024"), QStringLiteral("Status=ONLINE"), qlonglong(150)});
    r.count = int(r.rows.size());
    return r;
}

void TdsEndpoint::Session::serveBatch(const QByteArray &payload)
{
    In in(payload);
    const quint32 headers = in.u32();
    // The header block's length includes its own four bytes, already read: a length of 22 leaves
    // 18 to skip. The rest of the payload is the statement in UTF-16.
    in.skip(qsizetype(headers) - 4);
    const qsizetype chars = (payload.size() - in.pos()) / 2;
    const QString sql = fromUtf16(payload.constData() + in.pos(), int(chars));
    {
        std::lock_guard guard(owner->m_lock);
        // Logged before any wait, so a statement that is then cancelled or times out is listed as
        // well.
        owner->m_statements << sql;
    }
    Out o;
    bool lockError = false;
    // Session options take no lock.
    if (!waitForFault(o, lockError, firstWord(sql) != QLatin1String("set")))
        return;
    Fault fault;
    {
        std::lock_guard guard(owner->m_lock);
        // Read again after the wait, so a fault changed in the meantime decides whether the answer
        // is cut.
        fault = owner->m_fault;
    }
    try {
        if (lockError)
            throw ServerError{1222, QStringLiteral("Lock request time out period exceeded."), 16, 51};
        Result r;
        try {
            r = execute(sql);
        } catch (const EDatabaseError &e) {
            // Turned into a ServerError, so that backend and endpoint errors leave through the one
            // handler below.
            throw serverErrorOf(e);
        }
        if (r.hasRows) {
            writeResult(o, r);
            o.done(kDone, kDoneCount, quint64(r.count), 0xC1);
        } else {
            o.done(kDone, kDoneCount, quint64(r.count));
        }
        // Only answers with rows are cut; a change is still confirmed in full.
        const bool cut = fault == Fault::DropMidResult && r.hasRows;
        send(o.bytes, cut);
    } catch (const ServerError &e) {
        // A fresh buffer, because a value that failed to convert may have left half a row in `o`.
        Out err;
        err.error(e);
        err.done(kDone, kDoneError);
        send(err.bytes);
    }
}

void TdsEndpoint::Session::serveRpc(const QByteArray &payload)
{
    In in(payload);
    const quint32 headers = in.u32();
    in.skip(qsizetype(headers) - 4);
    struct Call
    {
        QString name;
        int id = 0;
        std::vector<Param> params;
    };
    std::vector<Call> calls;
    Out o;
    try {
        // A message may hold several calls. All are parsed before the first runs, so a malformed
        // later one prevents the earlier ones from having any effect.
        while (!in.atEnd()) {
            Call call;
            const quint16 nameLength = in.u16();
            // 0xFFFF in place of a name length announces a numbered procedure; the number follows.
            if (nameLength == 0xFFFF)
                call.id = in.u16();
            else
                call.name = in.chars(nameLength);
            in.u16();   // option flags
            // The next byte is either a parameter's name length or one of these separators between
            // calls. The separator itself is consumed below.
            while (!in.atEnd() && in.peek() != 0x80 && in.peek() != 0xFF && in.peek() != 0xFE) {
                Param p;
                p.name = in.bVarchar().toLower();
                p.output = in.u8() & 0x01;
                p.value = readTypedValue(in);
                call.params.push_back(std::move(p));
            }
            if (!in.atEnd())
                in.u8();
            calls.push_back(std::move(call));
        }
    } catch (const ServerError &e) {
        // After a type that cannot be read, the start of the next parameter is unknown, so the
        // whole message is answered with this one error.
        o.error(e);
        o.done(kDoneProc, kDoneError);
        send(o.bytes);
        return;
    }
    bool lockError = false;
    // One wait covers all calls of the message, and a lock error then strikes each of them.
    if (!waitForFault(o, lockError))
        return;
    Fault fault;
    {
        std::lock_guard guard(owner->m_lock);
        fault = owner->m_fault;
    }
    bool cut = false;
    for (size_t n = 0; n < calls.size(); ++n) {
        const Call &call = calls[n];
        // Only the last call closes the reply; earlier ones announce that more follows.
        const quint16 more = n + 1 < calls.size() ? kDoneMore : 0;
        std::vector<std::pair<int, int>> handles;   // ordinal, value returned
        try {
            if (lockError)
                throw ServerError{1222, QStringLiteral("Lock request time out period exceeded."), 16, 51};
            // Parameters are reached by position through this check, so a call with too few gets
            // error 201 and not a read past the vector.
            auto param = [&](size_t i) -> const Value & {
                if (i >= call.params.size())
                    throw ServerError{201, QStringLiteral("Procedure expects a parameter it was not given.")};
                return call.params[i].value;
            };
            // The statement and the values of its @names.
            QString sql;
            QStringList names;
            size_t firstValue = 0;
            QString statementLog;
            const QString proc = call.name.toLower();
            auto namesOf = [](const QString &declarations) {
                QStringList out;
                static const QRegularExpression name(QStringLiteral("(@\\w+)"));
                for (auto it = name.globalMatch(declarations); it.hasNext();)
                    out << it.next().captured(1).toLower();
                return out;
            };
            if (call.id == 10 || proc == QLatin1String("sp_executesql")) {
                // Parameters are the statement, its declarations and then the values. With "@a
                // int, @b nvarchar(10)" the names are @a and @b, and their values are at positions
                // 2 and 3.
                sql = param(0).toString();
                names = call.params.size() > 1 ? namesOf(param(1).toString()) : QStringList();
                firstValue = 2;
            } else if (call.id == 13 || proc == QLatin1String("sp_prepexec") || call.id == 11 || proc == QLatin1String("sp_prepare")) {
                names = namesOf(param(1).toString());
                sql = param(2).toString();
                // Handles are numbered per session from 1, so they mean nothing on another
                // connection. Prepare and prepare-and-execute share this part: handle,
                // declarations, statement, then values from position 3.
                const int handle = nextHandle++;
                prepared.insert(handle, {sql, names});
                handles.push_back({0, handle});
                if (call.id == 11 || proc == QLatin1String("sp_prepare")) {
                    // An empty statement skips the execution below, so preparing alone returns
                    // just the handle.
                    sql.clear();
                }
                firstValue = 3;
            } else if (call.id == 12 || proc == QLatin1String("sp_execute")) {
                const int handle = int(integerOf(param(0)));
                if (!prepared.contains(handle))
                    throw ServerError{8179, QStringLiteral("Could not find prepared statement with handle %1.").arg(handle)};
                // The names come from the time of preparation; this call brings the handle and
                // then the values, from position 1.
                std::tie(sql, names) = prepared.value(handle);
                firstValue = 1;
            } else if (call.id == 15 || proc == QLatin1String("sp_unprepare")) {
                // Removing a handle that is not there changes nothing and is still answered as a
                // success.
                prepared.remove(int(integerOf(param(0))));
            } else if (call.id != 0) {
                throw ServerError{2812, QStringLiteral("Could not find stored procedure with id %1 (not modelled by the test endpoint).").arg(call.id)};
            } else if (proc == QLatin1String("sp_helpdb") && call.params.empty()) {
                const Result r = helpdb();
                writeResult(o, r);
                o.done(kDoneInProc, kDoneMore | kDoneCount, quint64(r.count), 0xC1);
            } else {
                // A procedure by name: the suite's, run as the batch "exec name arg, ...".
                QStringList args;
                // Arguments are passed in the order they came, and any names the client gave them
                // are not used.
                for (const Param &p : call.params) {
                    if (p.output)
                        throw ServerError{50000, QStringLiteral("Not modelled by the test endpoint: output parameters of %1").arg(call.name)};
                    args << literal(p.value);
                }
                sql = QStringLiteral("exec %1 %2").arg(call.name, args.join(QStringLiteral(", ")));
            }
            if (!sql.isEmpty()) {
                QHash<QString, Value> values;
                // Values are matched to the declared names by position, not by the names the
                // client sent with them; surplus values are ignored.
                for (qsizetype i = 0; i < names.size(); ++i)
                    values.insert(names[i], param(firstValue + size_t(i)));
                // The log gets the text with its @names, before the values are put in.
                statementLog = sql;
                {
                    std::lock_guard guard(owner->m_lock);
                    owner->m_statements << statementLog;
                }
                Result r;
                try {
                    // Without declared names the text runs as it is, so an @ in it does not raise
                    // error 137 here.
                    r = execute(names.isEmpty() ? sql : bindParameters(sql, values));
                } catch (const EDatabaseError &e) {
                    throw serverErrorOf(e);
                }
                if (r.hasRows) {
                    writeResult(o, r);
                    o.done(kDoneInProc, kDoneMore | kDoneCount, quint64(r.count), 0xC1);
                    cut = cut || fault == Fault::DropMidResult;
                } else {
                    o.done(kDoneInProc, kDoneMore | kDoneCount, quint64(r.count));
                }
            }
            // After any rows come the return status, the new handle if one was made, and the token
            // that ends the call. The status is 0 for each call that gets this far.
            o.u8(kReturnStatus);
            o.u32(0);
            for (const auto &[ordinal, value] : handles) {
                o.u8(kReturnValue);
                o.u16(quint16(ordinal));
                o.bVarchar(call.params.empty() ? QString() : call.params[0].name);
                o.u8(0x01);
                o.u32(0);
                o.u16(0x0001);
                o.u8(kIntN); o.u8(4);
                o.u8(4); o.u32(quint32(value));
            }
            o.done(kDoneProc, more);
        } catch (const ServerError &e) {
            o.error(e, call.name);
            // An error ends only its own call; the loop goes on with the next one, which is why
            // the token may still announce more.
            o.done(kDoneProc, quint16(kDoneError | more));
        } catch (const EDatabaseError &e) {
            o.error(serverErrorOf(e), call.name);
            o.done(kDoneProc, quint16(kDoneError | more));
        }
    }
    send(o.bytes, cut);
}

TdsEndpoint::TdsEndpoint(QString file, QString user, QString password, QString database)
    : m_file(std::move(file)), m_user(std::move(user)), m_password(std::move(password)), m_database(std::move(database))
{
}

TdsEndpoint::~TdsEndpoint()
{
    stop();
}

bool TdsEndpoint::start(QString *why, int port)
{
    // Already listening: nothing is done, and a different `port` is not taken up.
    if (m_listener >= 0)
        return true;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 leaves the choice to the system; the number it picked is read back below into m_port.
    address.sin_port = htons(quint16(port));
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
        // The reason is taken from errno before the socket is closed, as close() may overwrite it.
        if (why)
            *why = QStringLiteral("cannot listen on 127.0.0.1:%1: %2").arg(port).arg(QString::fromLocal8Bit(std::strerror(errno)));
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    m_port = ntohs(address.sin_port);
    // Set before the thread starts, since acceptLoop() reads it at once.
    m_listener = fd;
    m_acceptor = std::thread([this] { acceptLoop(); });
    return true;
}

void TdsEndpoint::acceptLoop()
{
    for (;;) {
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;   // the listener was shut down
        }
        auto session = std::make_shared<Session>(this, fd);
        // Held until the session is in the list with its thread assigned, so dropSessions() cannot
        // meet one that is half set up. The thread's own copy of the pointer keeps the session
        // alive while it runs.
        std::lock_guard guard(m_lock);
        session->thread = std::thread([session] { session->run(); });
        m_sessions.push_back(std::move(session));
    }
}

void TdsEndpoint::dropSessions()
{
    std::vector<std::shared_ptr<Session>> sessions;
    {
        std::lock_guard guard(m_lock);
        // The list is taken out under the lock but joined without it: running sessions need m_lock
        // to read the fault, and joining them while holding it would deadlock.
        sessions.swap(m_sessions);
    }
    // All are told to close before the first join, so they wind down side by side. Descriptors are
    // closed only after their threads have ended.
    for (const auto &s : sessions)
        s->close();
    for (const auto &s : sessions) {
        if (s->thread.joinable())
            s->thread.join();
        ::close(s->fd);
    }
}

bool TdsEndpoint::startBrowser(const QString &server, const QString &instance, QString *why, int port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(quint16(port));
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        if (why)
            *why = QStringLiteral("cannot bind UDP 127.0.0.1:%1: %2").arg(port).arg(QString::fromLocal8Bit(std::strerror(errno)));
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    m_browser = fd;
    // The port is written into the record now, so the TCP side must have been started first.
    const QByteArray record = QStringLiteral("ServerName;%1;InstanceName;%2;IsClustered;No;Version;15.0.4096.0;tcp;%3;;")
                                  .arg(server, instance).arg(m_port).toLatin1();
    m_browserThread = std::thread([this, record, name = instance.toLatin1()] { browserLoop(record, name); });
    return true;
}

void TdsEndpoint::browserLoop(const QByteArray &record, const QByteArray &instance)
{
    for (;;) {
        char request[512];
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(m_browser, request, sizeof request, 0, reinterpret_cast<sockaddr *>(&from), &fromLength);
        // An empty datagram also ends the loop, and stop() uses one to wake it.
        if (n <= 0)
            return;   // shut down
        const quint8 kind = quint8(request[0]);
        // Kinds 2 and 3 get the record whatever the instance is called; kind 4 gets it only when
        // it asks for this instance. Other requests stay unanswered.
        bool answer = kind == 0x02 || kind == 0x03;
        if (kind == 0x04) {
            // CLNT_UCAST_INST: the instance name, up to a NUL or the end.
            const QByteArray asked = QByteArray(request + 1, int(n - 1)).split('\0').value(0);
            answer = asked.compare(instance, Qt::CaseInsensitive) == 0;
        }
        if (!answer)
            continue;
        QByteArray reply;
        reply += char(0x05);
        // The length counts the record alone, low byte first, without the three bytes in front of
        // it.
        reply += char(record.size() & 0xff);
        reply += char(record.size() >> 8);
        reply += record;
        ::sendto(m_browser, reply.constData(), size_t(reply.size()), 0, reinterpret_cast<sockaddr *>(&from), fromLength);
    }
}

void TdsEndpoint::stop()
{
    if (m_browser >= 0) {
        ::shutdown(m_browser, SHUT_RDWR);
        // A datagram socket not connected wakes from recvfrom only when closed or sent to.
        const int wake = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // The wake-up goes to the browser socket's own address, asked from the system, so the port
        // need not be remembered.
        sockaddr_in self{};
        socklen_t length = sizeof self;
        ::getsockname(m_browser, reinterpret_cast<sockaddr *>(&self), &length);
        ::sendto(wake, "", 0, 0, reinterpret_cast<sockaddr *>(&self), length);
        ::close(wake);
        if (m_browserThread.joinable())
            m_browserThread.join();
        ::close(m_browser);
        // Marked as gone, so that a second stop(), such as the destructor's, skips this part.
        m_browser = -1;
    }
    if (m_listener < 0)
        return;
    ::shutdown(m_listener, SHUT_RDWR);
    // The acceptor has to end before the sessions are dropped; otherwise it could add one after
    // the list was taken. With m_listener back at -1, start() can be called again.
    if (m_acceptor.joinable())
        m_acceptor.join();
    ::close(m_listener);
    m_listener = -1;
    dropSessions();
}

void TdsEndpoint::setFault(Fault fault, int seconds)
{
    std::lock_guard guard(m_lock);
    // `seconds` matters to Slow and HoldLock only. Both are set under one lock, so a session never
    // pairs a new fault with an old duration.
    m_fault = fault;
    m_faultSeconds = seconds;
}

QStringList TdsEndpoint::statements() const
{
    std::lock_guard guard(m_lock);
    return m_statements;
}

void TdsEndpoint::clearStatements()
{
    std::lock_guard guard(m_lock);
    m_statements.clear();
}

QString TdsEndpoint::odbcConnectionString() const
{
    QString password = m_password;
    // Inside braces a closing brace is written twice: a}b becomes {a}}b}.
    password.replace(QLatin1Char('}'), QStringLiteral("}}"));
    // The three texts are filled in by one arg() call, so a password that contains %2 is not taken
    // for a place marker.
    return QStringLiteral("Driver={FreeTDS};Server=127.0.0.1;Port=%1;Database=%2;UID=%3;PWD={%4};TDS_Version=7.4;ClientCharset=UTF-8")
        .arg(m_port).arg(m_database, m_user, password);
}

QString TdsEndpoint::oledbConnectionString() const
{
    return QStringLiteral("Provider=SQLOLEDB.1;Persist Security Info=True;User ID=%1;Password=\"%2\";Initial Catalog=%3;Data Source=127.0.0.1,%4")
        .arg(m_user, m_password, m_database).arg(m_port);
}

bool TdsEndpoint::driverAvailable(QString *why)
{
    SQLHENV env = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) {
        if (why)
            *why = QStringLiteral("the ODBC driver manager cannot allocate an environment");
        return false;
    }
    // The driver manager wants the ODBC version set before it lists drivers.
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    bool found = false;
    SQLCHAR name[256];
    SQLCHAR attributes[1024];
    SQLSMALLINT nameLength = 0;
    SQLSMALLINT attributesLength = 0;
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    while (!found && SQL_SUCCEEDED(SQLDriversA(env, direction, name, sizeof name, &nameLength, attributes,
                                                sizeof attributes, &attributesLength))) {
        // The name must match exactly, as the connection string asks for the driver by this same
        // name.
        found = QByteArray(reinterpret_cast<const char *>(name)) == "FreeTDS";
        direction = SQL_FETCH_NEXT;
    }
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    if (!found && why)
        *why = QStringLiteral("unixODBC knows no driver named FreeTDS (package tdsodbc)");
    return found;
}
