/*
 * Holds a query result column by column in typed arrays and hands cells back as variants, display
 * text or raw CellValue records. setColumns() comes first; then the add methods fill one row from
 * left to right and endRow() closes it. A column with no known type takes its storage from its
 * first value that is not null, and a column whose storage cannot hold a new value is converted to
 * a wider one. finish() or finishColumn() then settles undecided columns and trims memory. Each
 * column's arrays stay aligned by row number, with null bits kept apart, and the total size is
 * held to a memory budget.
 */
#include "runtime/data/ResultStore.h"

#include <unistd.h>

#include "runtime/os/DateCodec.h"

#include "runtime/os/LocaleFormats.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

constexpr qint64 kMSecsPerDay = 86400000;
// The Julian day of 1970-01-01, used to shift between QDate's day numbers and the day count of the
// stored milliseconds.
constexpr qint64 kJulianDay1970 = 2440588;

// Days since 1970-01-01 of a proleptic Gregorian date.
qint64 daysFromCivil(int y, int m, int d)
{
    // Years are counted from March, so January and February belong to the year before and the leap
    // day falls at the year's end. For 1970-01-01, y becomes 1969 and the result below is 584388 +
    // 135080 - 719468 = 0.
    y -= m <= 2;
    // Division truncates towards zero; taking off 399 first makes negative years round down, so
    // year -1 lands in era -1 and yoe stays within 0 to 399.
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Gives the days before the month, counted from March, plus the day: April has month index 1,
    // and (153 + 2) / 5 = 31, the length of March.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<qint64>(doe) - 719468;
}

// The month must be 1 to 12, as it indexes the table; parseDateTime() checks that before calling.
int daysInMonth(int y, int m)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0))
        return 29;
    return days[m - 1];
}

// Reads exactly count decimal digits and fails if the text ends first or another character turns
// up; *out is set only on success.
bool digits(const char *s, int n, int at, int count, int *out)
{
    if (at + count > n)
        return false;
    int v = 0;
    for (int i = 0; i < count; ++i) {
        const char c = s[at + i];
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    *out = v;
    return true;
}

// "HH:MM[:SS[.fff...]]" from `at` to the end.
bool parseTime(const char *s, int n, int at, qint64 *ms)
{
    // Seconds and fraction are optional, but the text must be used up to its end. "12:30:15.25"
    // gives 45015 seconds and 250 ms, so 45015250.
    int h, mi, sec = 0, frac = 0;
    if (!digits(s, n, at, 2, &h) || at + 2 >= n || s[at + 2] != ':' || !digits(s, n, at + 3, 2, &mi))
        return false;
    int p = at + 5;
    if (p < n && s[p] == ':') {
        if (!digits(s, n, p + 1, 2, &sec))
            return false;
        p += 3;
        if (p < n && s[p] == '.') {
            ++p;
            // The first digit counts hundreds of milliseconds, so ".5" is 500. After three digits
            // the scale is 0, so further digits are accepted but dropped: ".1239" gives 123.
            int scale = 100;
            const int start = p;
            while (p < n && s[p] >= '0' && s[p] <= '9') {
                frac += (s[p] - '0') * scale;
                scale /= 10;
                ++p;
            }
            if (p == start)
                return false;
        }
    }
    if (p != n || h > 23 || mi > 59 || sec > 59)
        return false;
    *ms = ((h * 60 + mi) * 60 + sec) * 1000LL + frac;
    return true;
}

QByteArray floatText(double v)
{
    char buf[40];
    // Fifteen significant digits keep the noise of binary fractions out of the text: 0.1 + 0.2 is
    // written as 0.3.
    std::snprintf(buf, sizeof buf, "%.15g", v);
    return QByteArray(buf);
}

QByteArray dateTimeText(qint64 ms)
{
    QDate date;
    QTime time;
    ResultStore::splitMSecs(ms, &date, &time);
    // Years outside 1 to 9999 do not fit the four-digit pattern used below, so Qt formats them.
    // UTC keeps the wall-clock time from being shifted by a daylight saving gap.
    if (date.year() < 1 || date.year() > 9999) {
        const QString fmt = time.msec() ? QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz") : QStringLiteral("yyyy-MM-dd HH:mm:ss");
        return QDateTime(date, time, Qt::UTC).toString(fmt).toUtf8();
    }
    char buf[40];
    const int n = time.msec()
        ? std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", date.year(), date.month(), date.day(),
                        time.hour(), time.minute(), time.second(), time.msec())
        : std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", date.year(), date.month(), date.day(),
                        time.hour(), time.minute(), time.second());
    return QByteArray(buf, n);
}

bool isSmallIntType(TFieldType t)
{
    return t == ftSmallint || t == ftInteger || t == ftWord || t == ftAutoInc || t == ftBoolean;
}

} // namespace

qint64 ResultStore::toMSecs(const QDate &date, const QTime &time)
{
    // An invalid time counts as midnight. The result is wall-clock time, with no time zone
    // applied.
    return (date.toJulianDay() - kJulianDay1970) * kMSecsPerDay + (time.isValid() ? time.msecsSinceStartOfDay() : 0);
}

void ResultStore::splitMSecs(qint64 msecs, QDate *date, QTime *time)
{
    qint64 days = msecs / kMSecsPerDay;
    qint64 rest = msecs % kMSecsPerDay;
    // The remainder takes the sign of msecs, so times before 1970 borrow a day. -1 gives days 0
    // and rest -1, which become day -1 and 86399999: 1969-12-31 23:59:59.999.
    if (rest < 0) {
        rest += kMSecsPerDay;
        --days;
    }
    *date = QDate::fromJulianDay(days + kJulianDay1970);
    *time = QTime::fromMSecsSinceStartOfDay(static_cast<int>(rest));
}

QDateTime ResultStore::fromMSecs(qint64 msecs)
{
    QDate date;
    QTime time;
    splitMSecs(msecs, &date, &time);
    return QDateTime(date, time);
}

// Accepts a date, a date and time parted by a space or T, or a time alone, with trailing spaces
// ignored. *msecs is written only when the text parses; callers use a false result to fall back to
// text.
bool ResultStore::parseDateTime(const char *s, int n, qint64 *msecs)
{
    while (n > 0 && s[n - 1] == ' ')
        --n;
    int y, m, d;
    if (n >= 10 && s[4] == '-' && s[7] == '-' && digits(s, n, 0, 4, &y) && digits(s, n, 5, 2, &m)
        && digits(s, n, 8, 2, &d)) {
        // Text shaped like a date but naming an impossible day, such as 2023-02-29, is refused
        // here and not tried as a time.
        if (m < 1 || m > 12 || d < 1 || d > daysInMonth(y, m))
            return false;
        qint64 ms = 0;
        if (n > 10) {
            if ((s[10] != ' ' && s[10] != 'T') || !parseTime(s, n, 11, &ms))
                return false;
        }
        *msecs = daysFromCivil(y, m, d) * kMSecsPerDay + ms;
        return true;
    }
    qint64 ms;
    // A time without a date is placed on DateCodec's zero date, so it can share the storage of
    // full timestamps.
    if (parseTime(s, n, 0, &ms)) {
        *msecs = toMSecs(DateCodec::zeroDate(), QTime(0, 0)) + ms;
        return true;
    }
    return false;
}

// Chooses the storage from the declared type. An unknown type stays Undecided until a value
// arrives or finishColumn() settles it.
ResultStore::Kind ResultStore::storageFor(TFieldType type)
{
    switch (type) {
    case ftSmallint: case ftInteger: case ftWord: case ftBoolean: case ftAutoInc:
        return Kind::Int32;
    case ftLargeint:
        return Kind::Int64;
    case ftFloat: case ftCurrency: case ftBCD: case ftFMTBcd:
        return Kind::Float;
    case ftDate: case ftTime: case ftDateTime:
        return Kind::DateTime;
    case ftBytes: case ftVarBytes: case ftBlob: case ftGraphic:
        return Kind::Bytes;
    case ftString: case ftWideString: case ftMemo: case ftWideMemo: case ftGuid:
        return Kind::Text;
    case ftUnknown:
        break;
    }
    return Kind::Undecided;
}

void ResultStore::setColumns(std::vector<ColumnInfo> columns)
{
    m_columns.clear();
    m_columns.resize(columns.size());
    for (size_t i = 0; i < columns.size(); ++i) {
        Column &c = m_columns[i];
        c.info = std::move(columns[i]);
        c.kind = storageFor(c.info.type);
        // Text and bytes keep one offset more than they have rows: cell r lies between offsets[r]
        // and offsets[r + 1], so the list must start with 0.
        if (c.kind == Kind::Text || c.kind == Kind::Bytes)
            c.offsets.push_back(0);
    }
    m_rows = 0;
    m_col = 0;
}

// The column that the next value goes to. A value beyond the last column raises here, before
// anything is stored.
ResultStore::Column &ResultStore::cur()
{
    if (m_col >= static_cast<int>(m_columns.size()))
        throw EDatabaseError(QStringLiteral("Result row has more values than columns"));
    return m_columns[static_cast<size_t>(m_col)];
}

void ResultStore::markNull(Column &c, bool isNull)
{
    // One 64-bit word covers 64 rows: row 70 is bit 6 of word 1. Adding a single word is enough
    // because rows are filled in order and each value passes through here before it is stored. A
    // second call for the same cell does no harm.
    const size_t word = static_cast<size_t>(m_rows) >> 6;
    if (c.nulls.size() <= word)
        c.nulls.push_back(0);
    if (isNull)
        c.nulls[word] |= quint64(1) << (m_rows & 63);
}

// A null still takes a slot, so that a row number indexes the value arrays directly. For text the
// end offset is repeated, which looks like an empty string; the null bit tells the two apart. An
// undecided column has no array yet and just counts.
void ResultStore::pushPlaceholder(Column &c)
{
    switch (c.kind) {
    case Kind::Int32: c.i32.push_back(0); break;
    case Kind::Int64: case Kind::DateTime: c.i64.push_back(0); break;
    case Kind::Float: c.f64.push_back(0); break;
    case Kind::Text: case Kind::Bytes: c.offsets.push_back(c.offsets.back()); break;
    case Kind::Undecided: ++c.leadingNulls; break;
    }
}

// Fixes the storage of an undecided column and makes up for the nulls counted so far. After three
// nulls, a first value of 7 finds i32 holding 0, 0, 0 and is then stored at row 3.
void ResultStore::decide(Column &c, Kind kind, TFieldType type)
{
    // Must be set before the loop, or pushPlaceholder() would count the nulls again instead of
    // storing slots.
    c.kind = kind;
    c.info.type = type;
    if (kind == Kind::Text || kind == Kind::Bytes)
        c.offsets.push_back(0);
    const int n = c.leadingNulls;
    c.leadingNulls = 0;
    for (int i = 0; i < n; ++i)
        pushPlaceholder(c);
}

void ResultStore::appendArena(Column &c, const char *data, qsizetype size)
{
    // Offsets are 32 bits wide, so the new end is checked before any byte is added. Cells "ab", ""
    // and "c" give the offsets 0, 2, 2, 3.
    const size_t end = c.arena.size() + static_cast<size_t>(size);
    if (end > std::numeric_limits<quint32>::max())
        throw EDatabaseError(QStringLiteral("Result too large: column %1 holds more than 4 GB of text").arg(c.info.name),
                             DbErrorKind::ResultTooLarge);
    c.arena.append(data, static_cast<size_t>(size));
    c.offsets.push_back(static_cast<quint32>(end));
}

// The text a cell takes when its column is widened to text. It is built from the stored value, so
// a date that came in as "2024-01-05" comes out as "2024-01-05 00:00:00". Nulls must be ruled out
// by the caller, as their slots hold placeholders.
QByteArray ResultStore::cellText(const Column &c, int row) const
{
    const size_t r = static_cast<size_t>(row);
    switch (c.kind) {
    case Kind::Int32: return QByteArray::number(c.i32[r]);
    case Kind::Int64: return QByteArray::number(c.i64[r]);
    case Kind::Float: return floatText(c.f64[r]);
    case Kind::DateTime: return dateTimeText(c.i64[r]);
    case Kind::Text: case Kind::Bytes:
        return QByteArray(c.arena.data() + c.offsets[r], c.offsets[r + 1] - c.offsets[r]);
    case Kind::Undecided: break;
    }
    return {};
}

// Converts the values held so far (m_rows of them) to the wider storage.
void ResultStore::widen(Column &c, Kind to)
{
    // The add methods call this before they store the current value, so the arrays hold just the
    // finished rows. The old arrays are released once converted, and c.kind changes last because
    // the conversions still read it.
    const int n = m_rows;
    const auto isNullAt = [&c](int r) { return (c.nulls[size_t(r) >> 6] >> (r & 63)) & 1; };
    if (to == Kind::Int64 && c.kind == Kind::Int32) {
        c.i64.resize(c.i32.size());
        for (size_t r = 0; r < c.i32.size(); ++r)
            c.i64[r] = c.i32[r];
        c.i32.release();
        if (isSmallIntType(c.info.type))
            c.info.type = ftLargeint;
    } else if (to == Kind::Float && (c.kind == Kind::Int32 || c.kind == Kind::Int64)) {
        c.f64.resize(static_cast<size_t>(n));
        for (size_t r = 0; r < size_t(n); ++r)
            c.f64[r] = c.kind == Kind::Int32 ? c.i32[r] : static_cast<double>(c.i64[r]);
        c.i32.release();
        c.i64.release();
        c.info.type = ftFloat;
    } else if (to == Kind::Text) {
        // The new text is gathered in a separate column because cellText() goes on reading the old
        // arrays until the last row is converted.
        Column t;
        t.kind = Kind::Text;
        t.offsets.push_back(0);
        for (int r = 0; r < n; ++r) {
            // A null stays an empty slot; without this test its placeholder would be turned into
            // text such as "0".
            if (c.nulls.size() > (size_t(r) >> 6) && isNullAt(r)) {
                t.offsets.push_back(t.offsets.back());
                continue;
            }
            const QByteArray s = cellText(c, r);
            appendArena(t, s.constData(), s.size());
        }
        c.arena.swap(t.arena);
        c.offsets.swap(t.offsets);
        c.i32.release();
        c.i64.release();
        c.f64.release();
        if (c.kind != Kind::Bytes)
            c.info.type = ftWideString;
    }
    c.kind = to;
}

// Like the other add methods, marks the null bit, stores one slot and moves on to the next column.
// Skipping any of these steps would put the column out of line with its rows.
void ResultStore::addNull()
{
    Column &c = cur();
    markNull(c, true);
    pushPlaceholder(c);
    next();
}

void ResultStore::addInteger(qint64 v)
{
    Column &c = cur();
    markNull(c, false);
    const bool fits32 = v >= std::numeric_limits<qint32>::min() && v <= std::numeric_limits<qint32>::max();
    // The first value picks the narrowest integer storage. A column that starts with 5 is Int32; a
    // later 3000000000 widens it to Int64 and both values are kept exactly.
    if (c.kind == Kind::Undecided)
        decide(c, fits32 ? Kind::Int32 : Kind::Int64, fits32 ? ftInteger : ftLargeint);
    switch (c.kind) {
    case Kind::Int32:
        if (fits32) {
            c.i32.push_back(static_cast<qint32>(v));
            break;
        }
        widen(c, Kind::Int64);
        Q_FALLTHROUGH();
    case Kind::Int64: c.i64.push_back(v); break;
    case Kind::Float: c.f64.push_back(static_cast<double>(v)); break;
    // A number has no place among timestamps, so the column turns to text, and the number is then
    // appended as text below.
    case Kind::DateTime:
        widen(c, Kind::Text);
        Q_FALLTHROUGH();
    case Kind::Text: case Kind::Bytes: {
        const QByteArray s = QByteArray::number(v);
        appendArena(c, s.constData(), s.size());
        break;
    }
    case Kind::Undecided: break;
    }
    next();
}

void ResultStore::addFloat(double v)
{
    Column &c = cur();
    markNull(c, false);
    if (c.kind == Kind::Undecided)
        decide(c, Kind::Float, ftFloat);
    switch (c.kind) {
    case Kind::Int32: case Kind::Int64: {
        // Whole numbers can stay in an integer column: 2.0 is stored as 2, while 2.5 turns the
        // column to Float. Infinity equals its own floor, hence the separate isfinite() test. A
        // whole number too large for an Int32 column also leads to Float, not to Int64.
        const bool integral = std::isfinite(v) && std::floor(v) == v;
        if (c.kind == Kind::Int32 && integral && v >= std::numeric_limits<qint32>::min()
            && v <= std::numeric_limits<qint32>::max()) {
            c.i32.push_back(static_cast<qint32>(v));
            break;
        }
        // The limit lies just below 2^63, about 9.223e18, so the cast to qint64 cannot overflow.
        if (c.kind == Kind::Int64 && integral && std::fabs(v) < 9.2e18) {
            c.i64.push_back(static_cast<qint64>(v));
            break;
        }
        widen(c, Kind::Float);
        c.f64.push_back(v);
        break;
    }
    case Kind::Float: c.f64.push_back(v); break;
    case Kind::DateTime:
        widen(c, Kind::Text);
        Q_FALLTHROUGH();
    case Kind::Text: case Kind::Bytes: {
        const QByteArray s = floatText(v);
        appendArena(c, s.constData(), s.size());
        break;
    }
    case Kind::Undecided: break;
    }
    next();
}

void ResultStore::addText(QStringView value)
{
    const QByteArray utf8 = value.toUtf8();
    addUtf8(utf8.constData(), static_cast<int>(utf8.size()));
}

void ResultStore::addUtf8(const char *data, int size)
{
    Column &c = cur();
    markNull(c, false);
    if (c.kind == Kind::Undecided)
        decide(c, Kind::Text, ftWideString);
    // Text that parses as a date or time keeps the compact storage. The first text that does not,
    // such as "n/a", turns the column and its earlier values to text.
    if (c.kind == Kind::DateTime) {
        qint64 ms;
        if (parseDateTime(data, size, &ms)) {
            c.i64.push_back(ms);
            next();
            return;
        }
        widen(c, Kind::Text);
    } else if (c.kind != Kind::Text && c.kind != Kind::Bytes) {
        widen(c, Kind::Text);
    }
    appendArena(c, data, size);
    next();
}

void ResultStore::addBytes(const char *data, int size)
{
    Column &c = cur();
    // Differs from addUtf8() just in what an undecided column becomes: a blob instead of wide
    // text.
    if (c.kind == Kind::Undecided) {
        markNull(c, false);
        decide(c, Kind::Bytes, ftBlob);
        appendArena(c, data, size);
        next();
        return;
    }
    if (c.kind == Kind::Text || c.kind == Kind::Bytes) {
        markNull(c, false);
        appendArena(c, data, size);
        next();
        return;
    }
    // Number and date columns treat the bytes as text; addUtf8() marks the null bit itself.
    addUtf8(data, size);
}

void ResultStore::addDateTime(const QDateTime &value)
{
    // An invalid date and time is stored as a null.
    if (!value.isValid()) {
        addNull();
        return;
    }
    Column &c = cur();
    const qint64 ms = toMSecs(value.date(), value.time());
    if (c.kind == Kind::Undecided) {
        markNull(c, false);
        decide(c, Kind::DateTime, ftDateTime);
    }
    if (c.kind == Kind::DateTime) {
        markNull(c, false);
        c.i64.push_back(ms);
        next();
        return;
    }
    // The column holds another kind, so the timestamp goes in as text, and addUtf8() widens a
    // number column first.
    const QByteArray s = dateTimeText(ms);
    addUtf8(s.constData(), static_cast<int>(s.size()));
}

void ResultStore::endRow()
{
    // A short row would leave the remaining columns one slot behind, and later rows would be read
    // from the wrong places.
    if (m_col != static_cast<int>(m_columns.size()))
        throw EDatabaseError(QStringLiteral("Result row has %1 values for %2 columns").arg(m_col).arg(m_columns.size()));
    ++m_rows;
    m_col = 0;
    // Only a progress count is published, so relaxed order will do; it does not make the row's
    // data visible to another thread.
    m_rowsRead.store(m_rows, std::memory_order_relaxed);
    // bytesHeld() walks the columns, so the budget is looked at once in 64 rows. A result can
    // therefore pass the limit for a while before it is stopped.
    if ((m_rows & 63) == 0)
        checkBudget();
}

namespace {

// Zero means not set; defaultBudget() then derives a limit from the machine's memory.
std::atomic<qint64> g_defaultBudget = 0;

} // namespace

// The atomic counter cannot be moved, so it starts from the row count. The source is left with no
// rows and its counters at zero.
ResultStore::ResultStore(ResultStore &&other) noexcept
    : m_columns(std::move(other.m_columns)), m_rows(other.m_rows), m_col(other.m_col), m_budget(other.m_budget),
      m_rowsRead(other.m_rows)
{
    other.m_rows = 0;
    other.m_col = 0;
    other.m_rowsRead = 0;
}

qint64 ResultStore::defaultBudget()
{
    if (const qint64 set = g_defaultBudget.load())
        return set;
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    // A quarter of physical memory, so 4 GB on a machine with 16 GB, or 1 GB if the system does
    // not tell.
    return pages > 0 && pageSize > 0 ? qint64(pages) * pageSize / 4 : qint64(1) << 30;
}

void ResultStore::setDefaultBudget(qint64 bytes)
{
    g_defaultBudget = bytes;
}

void ResultStore::checkBudget()
{
    const qint64 budget = m_budget > 0 ? m_budget : defaultBudget();
    if (bytesHeld() <= budget)
        return;
    // Saved for the message, since the counters are cleared before the throw.
    const int rows = m_rows;
    // Swapping with an empty vector frees the columns now and not when the store is destroyed. The
    // rows read so far are lost, and setColumns() is needed before anything can be added again.
    std::vector<Column>().swap(m_columns);   // what was read goes at once
    m_rows = 0;
    m_rowsRead = 0;
    throw EDatabaseError(QStringLiteral("The result exceeds the memory budget of %1 MB after %2 rows")
                             .arg(budget >> 20).arg(rows),
                         DbErrorKind::ResultTooLarge, QStringLiteral("HY001"));
}

void ResultStore::finish()
{
    for (int col = 0; col < columnCount(); ++col)
        finishColumn(col);
}

// Works on one column at a time, so that a caller can spread the work over several steps. Call it
// once the rows are in.
void ResultStore::finishColumn(int col)
{
    Column &c = m_columns[static_cast<size_t>(col)];
    // A column with nothing but nulls, or with no rows, becomes text, so that it gets real slots
    // and a usable type.
    if (c.kind == Kind::Undecided)
        decide(c, Kind::Text, c.info.type == ftUnknown ? ftWideString : c.info.type);
    // Rounds up to whole words: 130 rows need 3.
    const size_t words = (static_cast<size_t>(m_rows) + 63) / 64;
    c.nulls.resize(words, 0);
    // The arrays grow by doubling, so up to about half of their memory may be spare by now.
    c.i32.shrink_to_fit();
    c.i64.shrink_to_fit();
    c.f64.shrink_to_fit();
    c.arena.shrink_to_fit();
    c.offsets.shrink_to_fit();
    c.nulls.shrink_to_fit();
}

// Sets just the members that belong to each cell's kind; the others keep what the caller's array
// held. Text and bytes are not copied: data points into the column's arena and holds good only
// until the store changes.
void ResultStore::readCells(int row, const int *columns, int count, CellValue *out) const
{
    const size_t r = static_cast<size_t>(row);
    const size_t word = r >> 6;
    const int bit = row & 63;
    for (int k = 0; k < count; ++k) {
        const Column &c = m_columns[static_cast<size_t>(columns[k])];
        CellValue &v = out[k];
        // The null test comes first because a null's slot holds a placeholder that would pass for
        // a real 0 or empty text.
        if (c.kind == Kind::Undecided || (word < c.nulls.size() && ((c.nulls[word] >> bit) & 1))) {
            v.kind = CellValue::Kind::Null;
            continue;
        }
        switch (c.kind) {
        case Kind::Int32:
            v.kind = CellValue::Kind::Integer;
            v.integer = c.i32[r];
            break;
        case Kind::Int64:
            v.kind = CellValue::Kind::Integer;
            v.integer = c.i64[r];
            break;
        case Kind::Float:
            v.kind = CellValue::Kind::Float;
            v.real = c.f64[r];
            break;
        case Kind::DateTime:
            v.kind = CellValue::Kind::DateTime;
            v.integer = c.i64[r];
            break;
        case Kind::Text:
        case Kind::Bytes:
            v.kind = c.kind == Kind::Text ? CellValue::Kind::Text : CellValue::Kind::Bytes;
            v.data = c.arena.data() + c.offsets[r];
            v.size = static_cast<qsizetype>(c.offsets[r + 1] - c.offsets[r]);
            break;
        case Kind::Undecided: break;
        }
    }
}

QVariant ResultStore::value(int row, int col) const
{
    if (isNull(row, col))
        return {};
    const Column &c = m_columns[static_cast<size_t>(col)];
    switch (c.kind) {
    case Kind::Int32:
    case Kind::Int64: {
        const qint64 v = integer(row, col);
        // Booleans share the integer storage, so the declared type decides whether a bool or a
        // number comes out.
        if (c.info.type == ftBoolean)
            return QVariant(v != 0);
        if (c.kind == Kind::Int64 || c.info.type == ftLargeint)
            return QVariant(v);
        return QVariant(static_cast<int>(v));
    }
    case Kind::Float:
        return QVariant(real(row, col));
    case Kind::DateTime: {
        // Dates and times share one storage as well; the field type picks the part that is
        // returned.
        const QDateTime dt = fromMSecs(dateTimeMSecs(row, col));
        if (c.info.type == ftDate)
            return QVariant(dt.date());
        if (c.info.type == ftTime)
            return QVariant(dt.time());
        return QVariant(dt);
    }
    case Kind::Text: {
        const QByteArrayView b = bytes(row, col);
        return QVariant(QString::fromUtf8(b.data(), b.size()));
    }
    case Kind::Bytes: {
        const QByteArrayView b = bytes(row, col);
        return QVariant(QByteArray(b.data(), b.size()));
    }
    case Kind::Undecided: break;
    }
    return {};
}

QString ResultStore::displayText(int row, int col) const
{
    // A null shows as empty text, the same as an empty string does.
    if (isNull(row, col))
        return {};
    const Column &c = m_columns[static_cast<size_t>(col)];
    const TFieldType type = c.info.type;
    switch (c.kind) {
    case Kind::Int32:
    case Kind::Int64: {
        const qint64 v = integer(row, col);
        if (type == ftBoolean)
            return v != 0 ? QStringLiteral("True") : QStringLiteral("False");
        return QString::number(v);
    }
    case Kind::Float: return LocaleFormats::formatFloat(real(row, col));
    case Kind::DateTime: {
        QDate date;
        QTime time;
        splitMSecs(dateTimeMSecs(row, col), &date, &time);
        if (type == ftDate)
            return LocaleFormats::formatDate(date);
        if (type == ftTime)
            return LocaleFormats::formatTime(time);
        return LocaleFormats::formatDateTime(date, time);
    }
    case Kind::Text: {
        const QByteArrayView b = bytes(row, col);
        return QString::fromUtf8(b.data(), b.size());
    }
    case Kind::Bytes:
        return bytesText(bytes(row, col));
    case Kind::Undecided: break;
    }
    return {};
}

QString ResultStore::bytesText(QByteArrayView bytes)
{
    // Two uppercase hex digits a byte, so the bytes 0A FF read "0AFF". fromRawData() wraps the
    // bytes without copying them.
    return QString::fromLatin1(QByteArray::fromRawData(bytes.data(), bytes.size()).toHex().toUpper());
}

// Overwrites a cell of a row already stored. The value is converted to the storage the column has;
// nothing is widened here.
void ResultStore::setValue(int row, int col, const QVariant &value)
{
    Column &c = m_columns[static_cast<size_t>(col)];
    const size_t r = static_cast<size_t>(row);
    const size_t w = r >> 6;
    const quint64 bit = quint64(1) << (row & 63);
    if (!value.isValid() || value.isNull()) {
        // Setting the bit is enough: the old value stays in its slot, and the readers test the bit
        // first.
        c.nulls[w] |= bit;
        return;
    }
    c.nulls[w] &= ~bit;
    switch (c.kind) {
    case Kind::Int32: c.i32[r] = value.toInt(); break;
    case Kind::Int64: c.i64[r] = value.toLongLong(); break;
    case Kind::Float: c.f64[r] = value.toDouble(); break;
    case Kind::DateTime: {
        const QDateTime dt = DateCodec::fromVariant(value);
        c.i64[r] = toMSecs(dt.date(), dt.time());
        break;
    }
    case Kind::Text: case Kind::Bytes: {
        // Offsets are contiguous: rebuild the arena around the changed cell.
        const QByteArray s = c.kind == Kind::Text ? value.toString().toUtf8() : value.toByteArray();
        const quint32 start = c.offsets[r], end = c.offsets[r + 1];
        // Signed, since the new text may be shorter. With offsets 0, 2, 5, 6, putting 5 bytes in
        // place of the 3 in row 1 gives a delta of 2 and the offsets 0, 2, 7, 8.
        const qint64 delta = s.size() - static_cast<qint64>(end - start);
        if (static_cast<qint64>(c.arena.size()) + delta > std::numeric_limits<quint32>::max())
            throw EDatabaseError(QStringLiteral("Result too large: column %1 holds more than 4 GB of text").arg(c.info.name),
                                 DbErrorKind::ResultTooLarge);
        c.arena.replace(start, end - start, s.constData(), static_cast<size_t>(s.size()));
        // The cell's own start stays put; its end and the offsets after it shift. Together with
        // moving the bytes, this makes an edit near the top of a long column cost time in
        // proportion to what follows.
        for (size_t i = r + 1; i < c.offsets.size(); ++i)
            c.offsets[i] = static_cast<quint32>(c.offsets[i] + delta);
        break;
    }
    case Kind::Undecided: break;
    }
}

// Counts capacity and not size, so the budget also covers the spare room left by doubling.
qint64 ResultStore::bytesHeld() const
{
    qint64 total = static_cast<qint64>(sizeof(*this));
    for (const Column &c : m_columns) {
        total += static_cast<qint64>(sizeof(Column));
        total += static_cast<qint64>(c.i32.capacity() * sizeof(qint32) + c.i64.capacity() * sizeof(qint64)
                                     + c.f64.capacity() * sizeof(double) + c.arena.capacity()
                                     + c.offsets.capacity() * sizeof(quint32) + c.nulls.capacity() * sizeof(quint64));
    }
    return total;
}

// The size of the values alone, without offsets, null bits or spare room: 1000 rows of Int32 count
// as 4000 bytes. Nulls in fixed-width columns count in full, as they take a slot.
qint64 ResultStore::dataBytes() const
{
    qint64 total = 0;
    for (const Column &c : m_columns) {
        switch (c.kind) {
        case Kind::Int32: total += qint64(m_rows) * 4; break;
        case Kind::Int64: case Kind::DateTime: case Kind::Float: total += qint64(m_rows) * 8; break;
        case Kind::Text: case Kind::Bytes: total += static_cast<qint64>(c.arena.size()); break;
        case Kind::Undecided: break;
        }
    }
    return total;
}
