/*
 * Parses date and time pictures into field lists once, then renders them as often as needed
 * through a single template that writes either to a QString or straight into a UTF-8 buffer. The
 * store keeps the current formats together with three parsed pictures, and setCurrent replaces
 * them as a set whether the formats come from the file, the defaults or a caller. The static
 * formatters read that shared instance, while formatPicture parses a picture of its own. Listeners
 * hear changed() only after the new pictures are in place.
 */
#include "runtime/os/LocaleFormats.h"
#include "runtime/os/DateCodec.h"

#include <QDir>
#include <QLocale>
#include <QSettings>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

const char *const kGroup = "International";

// Length of the run of `c` starting at `i`.
int runLength(const QString &s, int i)
{
    // `i` must be a valid index. The result is at least 1, which guarantees that the picture
    // parser moves forward.
    int n = 1;
    while (i + n < s.size() && s.at(i + n) == s.at(i))
        ++n;
    return n;
}

// Where a picture's text goes: a QString, or UTF-8 written straight into room reserved for it.
struct StringSink
{
    QString &out;
    void put(char c) { out += QLatin1Char(c); }
    void put(const QString &text, const QByteArray &) { out += text; }
    void put(const QString &text) { out += text; }
};

// Writes without any bounds check and leaves `p` after the last byte. The caller must have
// reserved the picture's utf8Bound first.
struct Utf8Sink
{
    char *p;
    void put(char c) { *p++ = c; }
    // Literals arrive in both encodings, so neither sink converts them on each rendering.
    void put(const QString &, const QByteArray &utf8)
    {
        std::memcpy(p, utf8.constData(), static_cast<size_t>(utf8.size()));
        p += utf8.size();
    }
    void put(const QString &text) { put(text, text.toUtf8()); }
};

// `v` in decimal, zero-padded to `width` digits.
template <typename Sink>
void appendNumber(Sink &out, int v, int width)
{
    if (v < 0) {
        out.put(QString::number(v).rightJustified(width, QLatin1Char('0')));
        return;
    }
    // Digits come out lowest first and are emitted in reverse. An int has at most 10 of them, and
    // the do loop gives zero its one digit: 7 at width 2 becomes 07.
    char digits[12];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v > 0);
    for (int i = n; i < width; ++i)
        out.put('0');
    while (n > 0)
        out.put(digits[--n]);
}

} // namespace

// Not changed once constructed and held as a shared pointer to const, so a holder can keep using
// an old picture after the store has moved to another.
struct LocaleFormats::Picture
{
    enum class Kind : quint8 { Literal, Year, Month, Day, Hour24, Hour, Minute, Second, Msec, AmPm };
    struct Field
    {
        Kind kind;
        int count;        // length of the run (yy, MMM, ...)
        QString text;     // Literal
        QByteArray utf8;  // Literal
    };

    QString source;
    std::vector<Field> fields;
    int sizeHint = 0;
    int utf8Bound = 0;      // most UTF-8 bytes of a text
    bool usesDate = false;

    explicit Picture(const QString &picture);
    QString format(const QDate &date, const QTime &time) const;
    template <typename Sink>
    void appendTo(Sink &out, const QDate &date, const QTime &time) const;
};

LocaleFormats::Picture::Picture(const QString &picture) : source(picture)
{
    // "h" is the 12-hour clock only when an AM/PM marker appears outside quoted text.
    bool twelveHour = false;
    // This needs a pass of its own because the marker usually follows the hour, as in "h:mm tt". A
    // doubled quote flips the state twice and so leaves it unchanged.
    for (int k = 0, quoted = 0; k < picture.size(); ++k) {
        if (picture.at(k) == QLatin1Char('\''))
            quoted ^= 1;
        else if (!quoted && picture.at(k) == QLatin1Char('t'))
            twelveHour = true;
    }
    auto literal = [this](const QString &text) {
        // Neighbouring literal pieces are joined into one field, so rendering copies them in one
        // step.
        if (!fields.empty() && fields.back().kind == Kind::Literal)
            fields.back().text += text;
        else
            fields.push_back({Kind::Literal, 0, text, {}});
    };
    int i = 0;
    while (i < picture.size()) {
        const QChar ch = picture.at(i);
        if (ch == QLatin1Char('\'')) {
            QString text;
            int j = i + 1;
            while (j < picture.size()) {
                if (picture.at(j) == QLatin1Char('\'')) {
                    // Inside quoted text a doubled quote stands for one quote: 'o''clock' gives
                    // o'clock.
                    if (j + 1 < picture.size() && picture.at(j + 1) == QLatin1Char('\'')) {
                        text += QLatin1Char('\'');
                        j += 2;
                        continue;
                    }
                    break;
                }
                text += picture.at(j);
                ++j;
            }
            if (!text.isEmpty())
                literal(text);
            // Steps past the closing quote. Without one, the rest of the picture has become
            // literal text and `i` ends beyond the size, which stops the loop.
            i = j + 1;
            continue;
        }
        const int n = runLength(picture, i);
        switch (ch.unicode()) {
        case 'y': fields.push_back({Kind::Year, n, {}, {}}); break;
        case 'M': fields.push_back({Kind::Month, n, {}, {}}); break;
        case 'd': fields.push_back({Kind::Day, n, {}, {}}); break;
        case 'H': fields.push_back({Kind::Hour24, n, {}, {}}); break;
        case 'h': fields.push_back({twelveHour ? Kind::Hour : Kind::Hour24, n, {}, {}}); break;
        case 'm': fields.push_back({Kind::Minute, n, {}, {}}); break;
        case 's': fields.push_back({Kind::Second, n, {}, {}}); break;
        case 'z':
        case 'f': fields.push_back({Kind::Msec, n, {}, {}}); break;
        case 't': fields.push_back({Kind::AmPm, n, {}, {}}); break;
        default: literal(QString(n, ch)); break;
        }
        i += n;
    }
    for (Field &f : fields) {
        f.utf8 = f.text.toUtf8();
        // This is only a reserve for the QString, which can still grow. utf8Bound below must be a
        // true upper limit, because Utf8Sink relies on it.
        sizeHint += f.kind == Kind::Literal ? static_cast<int>(f.text.size()) : qMax(f.count, 4);
        // Numbers take at most 11 characters, names of months and days 9 (all ASCII).
        utf8Bound += f.kind == Kind::Literal ? static_cast<int>(f.utf8.size()) : 16;
        usesDate = usesDate || f.kind == Kind::Year || f.kind == Kind::Month || f.kind == Kind::Day;
    }
}

QString LocaleFormats::Picture::format(const QDate &date, const QTime &time) const
{
    QString out;
    out.reserve(sizeHint);
    StringSink sink{out};
    appendTo(sink, date, time);
    return out;
}

template <typename Sink>
void LocaleFormats::Picture::appendTo(Sink &out, const QDate &date, const QTime &time) const
{
    int year = 0, month = 0, day = 0;
    if (usesDate)
        date.getDate(&year, &month, &day);   // one calendar conversion for all fields
    // An invalid time renders as midnight. For 14:05:09.250 the count is 50709250 ms, which yields
    // hour 14, minute 845 % 60 = 5 and second 50709 % 60 = 9.
    const int msecs = time.isValid() ? time.msecsSinceStartOfDay() : 0;
    const int hour = msecs / 3600000;
    const int minute = msecs / 60000 % 60;
    const int second = msecs / 1000 % 60;
    for (const Field &f : fields) {
        const int n = f.count;
        switch (f.kind) {
        case Kind::Literal: out.put(f.text, f.utf8); break;
        case Kind::Year:
            // Three or more letters give the full year padded to four digits. Otherwise only the
            // last two digits count: 2005 is 05 for yy and 5 for y.
            if (n >= 3)
                appendNumber(out, year, 4);
            else
                appendNumber(out, year % 100, n == 2 ? 2 : 1);
            break;
        case Kind::Month:
            // Names come from the C locale whatever the system language is. Their being short
            // ASCII words is what the 16 bytes per field in utf8Bound depend on.
            if (n >= 3)
                out.put(QLocale::c().monthName(month, n >= 4 ? QLocale::LongFormat : QLocale::ShortFormat));
            else
                appendNumber(out, month, n);
            break;
        case Kind::Day:
            if (n >= 3)
                out.put(QLocale::c().dayName(date.dayOfWeek(), n >= 4 ? QLocale::LongFormat : QLocale::ShortFormat));
            else
                appendNumber(out, day, n);
            break;
        case Kind::Hour24: appendNumber(out, hour, qMin(n, 2)); break;
        case Kind::Hour: {
            int h = hour % 12;
            // Hours 0 and 12 both show as 12, and 13 shows as 1.
            appendNumber(out, h == 0 ? 12 : h, qMin(n, 2));
            break;
        }
        case Kind::Minute: appendNumber(out, minute, qMin(n, 2)); break;
        case Kind::Second: appendNumber(out, second, qMin(n, 2)); break;
        case Kind::Msec: {
            const int ms = msecs % 1000;
            // The three digits are cut from the right, so a shorter run shows a coarser fraction:
            // 250 ms gives 2 for "f" and 25 for "ff".
            const char digits[3] = {char('0' + ms / 100), char('0' + ms / 10 % 10), char('0' + ms % 10)};
            for (int k = 0; k < qMin(n, 3); ++k)
                out.put(digits[k]);
            break;
        }
        case Kind::AmPm:
            out.put(hour < 12 ? 'A' : 'P');
            if (n >= 2)
                out.put('M');
            break;
        }
    }
}

LocaleFormats::LocaleFormats()
{
    m_root = qEnvironmentVariable("SUITE_LOCALE_ROOT");
    // Uses load() rather than reload(), so no signal is emitted during construction, when nothing
    // can be connected yet.
    load();
}

LocaleFormats &LocaleFormats::instance()
{
    static LocaleFormats store;
    return store;
}

void LocaleFormats::setRootFolder(const QString &folder)
{
    m_root = folder;
    // changed() follows only if the formats found under the new root differ from the present ones.
    reload();
}

QString LocaleFormats::fileName() const
{
    if (m_root.isEmpty())
        return {};
    return QDir(m_root).filePath(QStringLiteral("locale.ini"));
}

void LocaleFormats::load()
{
    // Starts from the defaults, and each one doubles as the fallback for its key. A missing file
    // or a partial one therefore still gives a complete set.
    Formats f;
    const QString file = fileName();
    if (!file.isEmpty() && QFile::exists(file)) {
        QSettings ini(file, QSettings::IniFormat);
        ini.beginGroup(QLatin1String(kGroup));
        f.shortDate = ini.value(QStringLiteral("sShortDate"), f.shortDate).toString();
        f.longDate = ini.value(QStringLiteral("sLongDate"), f.longDate).toString();
        f.time = ini.value(QStringLiteral("sTimeFormat"), f.time).toString();
        f.decimalSeparator = ini.value(QStringLiteral("sDecimal"), f.decimalSeparator).toString();
        f.thousandSeparator = ini.value(QStringLiteral("sThousand"), f.thousandSeparator).toString();
        ini.endGroup();
    }
    setCurrent(f);
}

void LocaleFormats::setCurrent(const Formats &formats)
{
    m_formats = formats;
    // New objects are made even when the text is the same. Utf8Writer compares these pointers to
    // notice that its kept date text is out of date.
    m_shortDate = std::make_shared<const Picture>(formats.shortDate);
    m_longDate = std::make_shared<const Picture>(formats.longDate);
    m_time = std::make_shared<const Picture>(formats.time);
}

void LocaleFormats::reload()
{
    // Must be copied before load(), which overwrites m_formats.
    const Formats before = m_formats;
    load();
    if (!(before == m_formats))
        emit changed();
}

void LocaleFormats::resetToDefaults()
{
    // The root folder is kept, so a later reload() brings the file's values back. The signal is
    // sent even if the formats were already the defaults.
    setCurrent(Formats());
    emit changed();
}

bool LocaleFormats::setFormats(const Formats &formats)
{
    setCurrent(formats);
    bool ok = true;
    const QString file = fileName();
    // Without a root there is nothing to write, and the result stays true.
    if (!file.isEmpty()) {
        QDir().mkpath(m_root);
        QSettings ini(file, QSettings::IniFormat);
        ini.beginGroup(QLatin1String(kGroup));
        ini.setValue(QStringLiteral("sShortDate"), formats.shortDate);
        ini.setValue(QStringLiteral("sLongDate"), formats.longDate);
        ini.setValue(QStringLiteral("sTimeFormat"), formats.time);
        ini.setValue(QStringLiteral("sDecimal"), formats.decimalSeparator);
        ini.setValue(QStringLiteral("sThousand"), formats.thousandSeparator);
        ini.endGroup();
        // Forces the write now, so that status() reports its outcome.
        ini.sync();
        ok = ini.status() == QSettings::NoError;
    }
    emit changed();
    return ok;
}

QString LocaleFormats::formatPicture(const QString &picture, const QDate &date, const QTime &time)
{
    // Callers repeat the same few pictures: keep the last one parsed.
    thread_local std::shared_ptr<const Picture> last;
    if (!last || last->source != picture)
        last = std::make_shared<const Picture>(picture);
    return last->format(date, time);
}

QString LocaleFormats::formatDate(const QDate &date)
{
    if (!date.isValid())
        return {};
    return instance().m_shortDate->format(date, QTime(0, 0));
}

QString LocaleFormats::formatLongDate(const QDate &date)
{
    if (!date.isValid())
        return {};
    return instance().m_longDate->format(date, QTime(0, 0));
}

QString LocaleFormats::formatTime(const QTime &time)
{
    if (!time.isValid())
        return {};
    // The date is a filler: date letters in a time picture would show day 0.
    return instance().m_time->format(DateCodec::zeroDate(), time);
}

QString LocaleFormats::formatDateTime(const QDateTime &dateTime)
{
    if (!dateTime.isValid())
        return {};
    return formatDateTime(dateTime.date(), dateTime.time());
}

bool LocaleFormats::showsTime(const QTime &time)
{
    return time.isValid() && time.msecsSinceStartOfDay() != 0;
}

QString LocaleFormats::formatDateTime(const QDate &date, const QTime &time)
{
    if (!date.isValid())
        return {};
    const LocaleFormats &store = instance();
    QString s;
    s.reserve(store.m_shortDate->sizeHint + 1 + store.m_time->sizeHint);
    StringSink sink{s};
    store.m_shortDate->appendTo(sink, date, QTime(0, 0));
    if (showsTime(time)) {
        sink.put(' ');
        store.m_time->appendTo(sink, DateCodec::zeroDate(), time);
    }
    return s;
}

qsizetype LocaleFormats::Utf8Writer::maxSize() const
{
    const LocaleFormats &store = instance();
    // Covers the date, one blank and the time, so it is enough for writeDate as well.
    return store.m_shortDate->utf8Bound + 1 + store.m_time->utf8Bound;
}

qsizetype LocaleFormats::Utf8Writer::writeDate(char *out, const QDate &date)
{
    if (!date.isValid())
        return 0;
    const LocaleFormats &store = instance();
    // Holding the shared pointer keeps the old picture alive, so a new one cannot reuse its
    // address and be mistaken for it.
    if (m_picture != store.m_shortDate || m_day != date.toJulianDay()) {
        m_picture = store.m_shortDate;
        m_day = date.toJulianDay();
        // The buffer is grown to the upper bound before the unchecked writes and cut to the bytes
        // really written afterwards.
        m_text.resize(m_picture->utf8Bound);
        Utf8Sink sink{m_text.data()};
        m_picture->appendTo(sink, date, QTime(0, 0));
        m_text.truncate(sink.p - m_text.constData());
    }
    std::memcpy(out, m_text.constData(), static_cast<size_t>(m_text.size()));
    return m_text.size();
}

qsizetype LocaleFormats::Utf8Writer::writeDateTime(char *out, const QDate &date, const QTime &time)
{
    const qsizetype n = writeDate(out, date);
    // An invalid date gives 0 bytes even when the time is valid. At midnight the date stands
    // alone. The returned length is the only end mark, as no terminator is written.
    if (!date.isValid() || !showsTime(time))
        return n;
    Utf8Sink sink{out + n};
    sink.put(' ');
    instance().m_time->appendTo(sink, DateCodec::zeroDate(), time);
    return sink.p - out;
}

QString LocaleFormats::formatFloat(double value, int decimals, bool groupThousands)
{
    // Returned before any separator handling, so these words are the same under all formats.
    if (std::isnan(value))
        return QStringLiteral("NAN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    QString text;
    if (decimals >= 0) {
        text = QString::number(value, 'f', decimals);
    } else {
        // Shortest of up to 15 significant digits, plain notation below 1e15.
        char buf[64];
        // Fifteen digits hide binary rounding noise: 0.1 + 0.2 gives 0.3. Magnitudes below 0.0001
        // also take an exponent, so 0.00001 gives 1E-05.
        std::snprintf(buf, sizeof buf, "%.15G", value);
        text = QString::fromLatin1(buf);
        if (!text.contains(QLatin1Char('E'))) {
            if (text.contains(QLatin1Char('.'))) {
                while (text.endsWith(QLatin1Char('0')))
                    text.chop(1);
                if (text.endsWith(QLatin1Char('.')))
                    text.chop(1);
            }
        } else {
            // mantissa without trailing zeros, exponent as E+NN
            const int e = text.indexOf(QLatin1Char('E'));
            QString mant = text.left(e);
            const QString exp = text.mid(e);
            if (mant.contains(QLatin1Char('.'))) {
                while (mant.endsWith(QLatin1Char('0')))
                    mant.chop(1);
                if (mant.endsWith(QLatin1Char('.')))
                    mant.chop(1);
            }
            text = mant + exp;
        }
        // Negative zero would otherwise keep its sign.
        if (text == QLatin1String("-0"))
            text = QStringLiteral("0");
    }
    const LocaleFormats &store = instance();
    int point = text.indexOf(QLatin1Char('.'));
    if (groupThousands && !text.contains(QLatin1Char('E'))) {
        const int intEnd = point < 0 ? text.size() : point;
        const int intStart = text.startsWith(QLatin1Char('-')) ? 1 : 0;
        QString grouped;
        for (int i = intStart; i < intEnd; ++i) {
            // Counts digits back from the end of the integer part: 1234567 breaks before indexes 1
            // and 4. The first test stops a separator from landing right after the sign in
            // -123456.
            if (i > intStart && (intEnd - i) % 3 == 0)
                grouped += QChar(0xFFFF);   // placeholder, replaced below
            grouped += text.at(i);
        }
        text = text.left(intStart) + grouped + text.mid(intEnd);
        // The placeholders have shifted the point: in 1234567.5 it moves from 7 to 9.
        point = text.indexOf(QLatin1Char('.'));
    }
    if (point >= 0)
        text.replace(point, 1, store.m_formats.decimalSeparator);
    // Comes after the decimal replacement, so with "." for thousands and "," for decimals
    // 1234567.5 ends as 1.234.567,5.
    if (groupThousands)
        text.replace(QChar(0xFFFF), store.m_formats.thousandSeparator);
    return text;
}
