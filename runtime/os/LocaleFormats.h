#pragma once
// Locale-format store: the date, time and number formats every formatter of the suite reads.
//
// Formats are Windows-style pictures: yyyy yy M MM MMM MMMM d dd ddd dddd H HH h hh m mm s ss
// tt (AM/PM) zzz/fff (milliseconds), text in single quotes taken literally ('' is a quote).
// The store persists as locale.ini below a root folder: SUITE_LOCALE_ROOT, or setRootFolder().
// Without a root nothing is written and the defaults apply.

#include "runtime/strings/RuntimeExport.h"

#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTime>

#include <memory>

class SUITE_RUNTIME_EXPORT LocaleFormats final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LocaleFormats)
    struct Picture;   // a picture parsed once into its fields

public:
    struct Formats
    {
        QString shortDate = QStringLiteral("yyyy-MM-dd");
        QString longDate = QStringLiteral("yyyy'年'M'月'd'日'");
        QString time = QStringLiteral("HH:mm:ss");
        QString decimalSeparator = QStringLiteral(".");
        QString thousandSeparator = QStringLiteral(",");
        bool operator==(const Formats &other) const = default;
    };

    static LocaleFormats &instance();

    // Folder holding locale.ini; empty when none is set. Setting it reloads the store.
    QString rootFolder() const { return m_root; }
    void setRootFolder(const QString &folder);
    QString fileName() const;   // empty without a root folder

    Formats formats() const { return m_formats; }
    QString shortDateFormat() const { return m_formats.shortDate; }
    QString longDateFormat() const { return m_formats.longDate; }
    QString timeFormat() const { return m_formats.time; }
    QString decimalSeparator() const { return m_formats.decimalSeparator; }
    QString thousandSeparator() const { return m_formats.thousandSeparator; }

    // Writes all five (persisting them when a root is set) and emits changed().
    // Returns false when the file could not be written; the new formats apply regardless.
    bool setFormats(const Formats &formats);
    // Rereads the file (defaults for what it lacks).
    void reload();
    // Back to the defaults without touching the file (tests).
    void resetToDefaults();

    // Formatting with the current store.
    static QString formatDate(const QDate &date);          // short date
    static QString formatLongDate(const QDate &date);
    static QString formatTime(const QTime &time);          // long time
    // Date, a blank and the time; the time is left out at exactly midnight.
    static QString formatDateTime(const QDateTime &dateTime);
    static QString formatDateTime(const QDate &date, const QTime &time);
    // The texts of formatDate and formatDateTime as UTF-8, for writers of many values: written
    // at `out`, which has room for maxSize() bytes (ask before each value: the formats may
    // change); the text of a date is kept while the day and the formats stay the same.
    class Utf8Writer final
    {
    public:
        qsizetype maxSize() const;
        qsizetype writeDate(char *out, const QDate &date);
        qsizetype writeDateTime(char *out, const QDate &date, const QTime &time);

    private:
        std::shared_ptr<const Picture> m_picture;   // that m_text was made with
        qint64 m_day = 0;
        QByteArray m_text;
    };

    // Up to 15 significant digits, no exponent for ordinary magnitudes, the decimal separator
    // of the store; thousands grouped when asked. decimals >= 0 gives that many fixed decimals.
    static QString formatFloat(double value, int decimals = -1, bool groupThousands = false);

    // A Windows-style picture applied to a date-time (date or time part alone as needed).
    static QString formatPicture(const QString &picture, const QDate &date, const QTime &time);

signals:
    void changed();

private:

    LocaleFormats();
    // formatDateTime leaves the time out at exactly midnight.
    static bool showsTime(const QTime &time);
    void load();
    void setCurrent(const Formats &formats);

    QString m_root;
    Formats m_formats;
    std::shared_ptr<const Picture> m_shortDate;
    std::shared_ptr<const Picture> m_longDate;
    std::shared_ptr<const Picture> m_time;
};
