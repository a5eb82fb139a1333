#include "LocaleFormats.h"

#include <QDir>
#include <QLocale>
#include <QSettings>

#include <cmath>
#include <cstdio>

namespace {

const char *const kGroup = "International";

QString twoDigits(int v) { return QString::number(v).rightJustified(2, QLatin1Char('0')); }

// Length of the run of `c` starting at `i`.
int runLength(const QString &s, int i)
{
    int n = 1;
    while (i + n < s.size() && s.at(i + n) == s.at(i))
        ++n;
    return n;
}

} // namespace

LocaleFormats::LocaleFormats()
{
    m_root = qEnvironmentVariable("SUITE_LOCALE_ROOT");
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
    m_formats = f;
}

void LocaleFormats::reload()
{
    const Formats before = m_formats;
    load();
    if (!(before == m_formats))
        emit changed();
}

void LocaleFormats::resetToDefaults()
{
    m_formats = Formats();
    emit changed();
}

bool LocaleFormats::setFormats(const Formats &formats)
{
    m_formats = formats;
    bool ok = true;
    const QString file = fileName();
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
        ini.sync();
        ok = ini.status() == QSettings::NoError;
    }
    emit changed();
    return ok;
}

QString LocaleFormats::formatPicture(const QString &picture, const QDate &date, const QTime &time)
{
    const QLocale c = QLocale::c();
    // "h" is the 12-hour clock only when an AM/PM marker appears outside quoted text.
    bool twelveHour = false;
    for (int k = 0, quoted = 0; k < picture.size(); ++k) {
        if (picture.at(k) == QLatin1Char('\''))
            quoted ^= 1;
        else if (!quoted && picture.at(k) == QLatin1Char('t'))
            twelveHour = true;
    }
    QString out;
    out.reserve(picture.size() + 8);
    int i = 0;
    while (i < picture.size()) {
        const QChar ch = picture.at(i);
        if (ch == QLatin1Char('\'')) {
            int j = i + 1;
            while (j < picture.size()) {
                if (picture.at(j) == QLatin1Char('\'')) {
                    if (j + 1 < picture.size() && picture.at(j + 1) == QLatin1Char('\'')) {
                        out += QLatin1Char('\'');
                        j += 2;
                        continue;
                    }
                    break;
                }
                out += picture.at(j);
                ++j;
            }
            i = j + 1;
            continue;
        }
        const int n = runLength(picture, i);
        switch (ch.unicode()) {
        case 'y':
            if (n >= 3)
                out += QString::number(date.year()).rightJustified(4, QLatin1Char('0'));
            else if (n == 2)
                out += twoDigits(date.year() % 100);
            else
                out += QString::number(date.year() % 100);
            break;
        case 'M':
            if (n >= 4)
                out += c.monthName(date.month(), QLocale::LongFormat);
            else if (n == 3)
                out += c.monthName(date.month(), QLocale::ShortFormat);
            else if (n == 2)
                out += twoDigits(date.month());
            else
                out += QString::number(date.month());
            break;
        case 'd':
            if (n >= 4)
                out += c.dayName(date.dayOfWeek(), QLocale::LongFormat);
            else if (n == 3)
                out += c.dayName(date.dayOfWeek(), QLocale::ShortFormat);
            else if (n == 2)
                out += twoDigits(date.day());
            else
                out += QString::number(date.day());
            break;
        case 'H':
            out += n >= 2 ? twoDigits(time.hour()) : QString::number(time.hour());
            break;
        case 'h': {
            int h = time.hour();
            if (twelveHour) {
                h %= 12;
                if (h == 0)
                    h = 12;
            }
            out += n >= 2 ? twoDigits(h) : QString::number(h);
            break;
        }
        case 'm':
            out += n >= 2 ? twoDigits(time.minute()) : QString::number(time.minute());
            break;
        case 's':
            out += n >= 2 ? twoDigits(time.second()) : QString::number(time.second());
            break;
        case 'z':
        case 'f':
            out += QString::number(time.msec()).rightJustified(3, QLatin1Char('0')).left(qMax(n, 1));
            break;
        case 't':
            if (n >= 2)
                out += time.hour() < 12 ? QLatin1String("AM") : QLatin1String("PM");
            else
                out += time.hour() < 12 ? QLatin1Char('A') : QLatin1Char('P');
            break;
        default:
            out += QString(n, ch);
            break;
        }
        i += n;
    }
    return out;
}

QString LocaleFormats::formatDate(const QDate &date)
{
    if (!date.isValid())
        return {};
    return formatPicture(instance().m_formats.shortDate, date, QTime(0, 0));
}

QString LocaleFormats::formatLongDate(const QDate &date)
{
    if (!date.isValid())
        return {};
    return formatPicture(instance().m_formats.longDate, date, QTime(0, 0));
}

QString LocaleFormats::formatTime(const QTime &time)
{
    if (!time.isValid())
        return {};
    return formatPicture(instance().m_formats.time, QDate(1899, 12, 30), time);
}

QString LocaleFormats::formatDateTime(const QDateTime &dateTime)
{
    if (!dateTime.isValid())
        return {};
    const QDate d = dateTime.date();
    const QTime t = dateTime.time();
    QString s = formatDate(d);
    if (t.msecsSinceStartOfDay() != 0)
        s += QLatin1Char(' ') + formatTime(t);
    return s;
}

QString LocaleFormats::formatFloat(double value, int decimals, bool groupThousands)
{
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
            if (i > intStart && (intEnd - i) % 3 == 0)
                grouped += QChar(0xFFFF);   // placeholder, replaced below
            grouped += text.at(i);
        }
        text = text.left(intStart) + grouped + text.mid(intEnd);
        point = text.indexOf(QLatin1Char('.'));
    }
    if (point >= 0)
        text.replace(point, 1, store.m_formats.decimalSeparator);
    if (groupThousands)
        text.replace(QChar(0xFFFF), store.m_formats.thousandSeparator);
    return text;
}
