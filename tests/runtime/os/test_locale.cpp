// The locale-format store: defaults, persistence under a root folder, notification, formatting.
#include "runtime/os/LocaleFormats.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Runs the process-wide locale-format store through its singleton and its static formatters. The
// singleton outlives each test, so the fixture points it at a fresh temporary folder and resets it
// before a test, then clears the root and resets it again afterwards. Tests change the formats
// with setFormats and then call the static formatters, which read that same shared state. The last
// test follows the formats into a file below the root folder and back.
class LocaleFormatsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here makes GoogleTest skip the test body, so no test runs against a root
        // folder that could not be made.
        ASSERT_TRUE(m_root.isValid());
        LocaleFormats::instance().setRootFolder(m_root.path());
        LocaleFormats::instance().resetToDefaults();
    }
    void TearDown() override
    {
        // The root is cleared while the folder still exists, because m_root deletes it only when
        // the fixture is destroyed, after TearDown.
        LocaleFormats::instance().setRootFolder(QString());
        LocaleFormats::instance().resetToDefaults();
    }
    QTemporaryDir m_root;
};

TEST_F(LocaleFormatsTest, Defaults)
{
    const LocaleFormats &s = LocaleFormats::instance();
    EXPECT_EQ(s.shortDateFormat(), QStringLiteral("yyyy-MM-dd"));
    // Text in single quotes is copied as it stands. A single M or d is not padded, so 5 March
    // gives 3月5日 here, while MM and dd give 03 and 05.
    EXPECT_EQ(s.longDateFormat(), QStringLiteral("yyyy'年'M'月'd'日'"));
    EXPECT_EQ(s.timeFormat(), QStringLiteral("HH:mm:ss"));
    EXPECT_EQ(s.decimalSeparator(), QStringLiteral("."));
    EXPECT_EQ(s.thousandSeparator(), QStringLiteral(","));
    EXPECT_EQ(LocaleFormats::formatLongDate(QDate(2024, 3, 5)), QStringLiteral("2024年3月5日"));
    EXPECT_EQ(LocaleFormats::formatDate(QDate(2024, 3, 5)), QStringLiteral("2024-03-05"));
    EXPECT_EQ(LocaleFormats::formatTime(QTime(7, 8, 9)), QStringLiteral("07:08:09"));
}

TEST_F(LocaleFormatsTest, DateTimeLeavesOutMidnight)
{
    // The time is left out only when all of it is zero. One millisecond past midnight still prints
    // 00:00:00, although the picture shows no milliseconds.
    EXPECT_EQ(LocaleFormats::formatDateTime(QDateTime(QDate(2024, 3, 5), QTime(0, 0))), QStringLiteral("2024-03-05"));
    EXPECT_EQ(LocaleFormats::formatDateTime(QDateTime(QDate(2024, 3, 5), QTime(0, 0, 0, 1))),
              QStringLiteral("2024-03-05 00:00:00"));
    EXPECT_EQ(LocaleFormats::formatDateTime(QDateTime(QDate(2024, 3, 5), QTime(23, 59, 59))),
              QStringLiteral("2024-03-05 23:59:59"));
    // An invalid date-time formats as empty text.
    EXPECT_EQ(LocaleFormats::formatDateTime(QDateTime()), QString());
}

TEST_F(LocaleFormatsTest, FloatFormatting)
{
    struct Case
    {
        double value;
        // With -1 the value takes as many decimals as it needs, after rounding that hides binary
        // noise: 0.1 + 0.2 prints 0.3. Otherwise it is a fixed count, so 2 turns 1234567.891 into
        // 1234567.89 before grouping.
        int decimals;
        bool group;
        // The same number is expected once with the default separators and once with a decimal
        // comma and grouping dots.
        const char *dot;
        const char *comma;
    };
    const Case cases[] = {
        {0.0, -1, false, "0", "0"},
        {1.5, -1, false, "1.5", "1,5"},
        {-0.25, -1, false, "-0.25", "-0,25"},
        {0.1 + 0.2, -1, false, "0.3", "0,3"},
        {1234567.891, -1, false, "1234567.891", "1234567,891"},
        {1234567.891, 2, true, "1,234,567.89", "1.234.567,89"},
        {-1234.5, 1, true, "-1,234.5", "-1.234,5"},
        {100.0, -1, false, "100", "100"},
        {1e20, -1, false, "1E+20", "1E+20"},
    };
    LocaleFormats &s = LocaleFormats::instance();
    for (const Case &c : cases)
        EXPECT_EQ(LocaleFormats::formatFloat(c.value, c.decimals, c.group), QString::fromUtf8(c.dot)) << c.value;
    // Starts from the current formats so that only the two separators differ. The second pass then
    // also shows that texts without a separator, such as 100 and 1E+20, stay as they were.
    LocaleFormats::Formats f = s.formats();
    f.decimalSeparator = QStringLiteral(",");
    f.thousandSeparator = QStringLiteral(".");
    s.setFormats(f);
    for (const Case &c : cases)
        EXPECT_EQ(LocaleFormats::formatFloat(c.value, c.decimals, c.group), QString::fromUtf8(c.comma)) << c.value;
}

TEST_F(LocaleFormatsTest, PictureTokens)
{
    const QDate d(2024, 3, 5);
    const QTime t(15, 4, 9, 7);
    EXPECT_EQ(LocaleFormats::formatPicture(QStringLiteral("yy/M/d H:m:s"), d, t), QStringLiteral("24/3/5 15:4:9"));
    // With tt the h counts in twelve hours, so 15:04 becomes 3:04 PM.
    EXPECT_EQ(LocaleFormats::formatPicture(QStringLiteral("h:mm tt"), d, t), QStringLiteral("3:04 PM"));
    EXPECT_EQ(LocaleFormats::formatPicture(QStringLiteral("HH:mm:ss.zzz"), d, t), QStringLiteral("15:04:09.007"));
    // Inside a quoted part a doubled quote stands for one apostrophe.
    EXPECT_EQ(LocaleFormats::formatPicture(QStringLiteral("'It''s' yyyy"), d, t), QStringLiteral("It's 2024"));
    EXPECT_EQ(LocaleFormats::formatPicture(QStringLiteral("ddd, d MMM"), d, t), QStringLiteral("Tue, 5 Mar"));
}

// The UTF-8 writer gives the texts of formatDate / formatDateTime, also when the formats change
// between two values of the same day.
TEST_F(LocaleFormatsTest, Utf8WriterMatchesTheFormatters)
{
    // One writer serves every picture and value below, so anything it kept from an earlier format
    // would show up as a wrong text.
    LocaleFormats::Utf8Writer writer;
    const QDateTime values[] = {
        QDateTime(QDate(2024, 3, 5), QTime(0, 0)),  QDateTime(QDate(2024, 3, 5), QTime(23, 59, 59)),
        QDateTime(QDate(2024, 3, 5), QTime(0, 0, 0, 1)), QDateTime(QDate(2024, 3, 6), QTime(7, 8, 9)),
        QDateTime(QDate(1999, 12, 31), QTime(12, 0)),
    };
    LocaleFormats &store = LocaleFormats::instance();
    for (const QString &picture : {QStringLiteral("yyyy-MM-dd"), QStringLiteral("yyyy'年'M'月'd'日' ddd"), QString()}) {
        LocaleFormats::Formats f = store.formats();
        f.shortDate = picture;
        // Only the first picture starts with "yyyy-". The other two, the empty one included, are
        // paired with the twelve-hour time, so date and time pictures change together.
        f.time = picture.startsWith(QLatin1String("yyyy-")) ? QStringLiteral("HH:mm:ss") : QStringLiteral("h:mm tt");
        store.setFormats(f);
        for (const QDateTime &v : values) {
            // The caller owns the buffer and sizes it after the formats are set. The writer
            // returns a length in bytes, not characters, and left(n) cuts the text there.
            QByteArray out(writer.maxSize(), '\0');
            qsizetype n = writer.writeDateTime(out.data(), v.date(), v.time());
            EXPECT_EQ(QString::fromUtf8(out.left(n)), LocaleFormats::formatDateTime(v))
                << v.toString(Qt::ISODateWithMs).toStdString();
            // Writes over the longer date-time text from the start of the same buffer, so only the
            // returned length tells where the date ends.
            n = writer.writeDate(out.data(), v.date());
            EXPECT_EQ(QString::fromUtf8(out.left(n)), LocaleFormats::formatDate(v.date()));
        }
    }
    // Without a valid date nothing is written, even if the time is valid.
    char out[64];
    EXPECT_EQ(writer.writeDateTime(out, QDate(), QTime(1, 2)), 0);
}

TEST_F(LocaleFormatsTest, WritesPersistAndNotify)
{
    LocaleFormats &s = LocaleFormats::instance();
    // The spy has to be connected before setFormats. Five changed fields must then give one
    // signal, not one per field.
    QSignalSpy spy(&s, &LocaleFormats::changed);
    LocaleFormats::Formats f;
    f.shortDate = QStringLiteral("yyyy/M/d");
    f.longDate = QStringLiteral("yyyy'年'MM'月'dd'日'");
    f.time = QStringLiteral("H:mm:ss");
    f.decimalSeparator = QStringLiteral(",");
    f.thousandSeparator = QStringLiteral(" ");
    EXPECT_TRUE(s.setFormats(f));
    EXPECT_EQ(spy.count(), 1);
    EXPECT_TRUE(QFile::exists(m_root.filePath(QStringLiteral("locale.ini"))));
    EXPECT_EQ(LocaleFormats::formatDateTime(QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9))), QStringLiteral("2024/3/5 7:08:09"));

    // The reset changes the formats in memory but leaves the file alone, which is why reload can
    // bring f back.
    s.resetToDefaults();
    EXPECT_EQ(s.shortDateFormat(), QStringLiteral("yyyy-MM-dd"));
    s.reload();   // back from the file
    EXPECT_EQ(s.formats(), f);
    EXPECT_EQ(LocaleFormats::formatLongDate(QDate(2024, 3, 5)), QStringLiteral("2024年03月05日"));

    // Another root holds nothing: defaults.
    QTemporaryDir other;
    // Changing the root loads that folder's formats at once, without a call to reload. Going back
    // to the first root must find f again, so the switch may not write defaults over it.
    s.setRootFolder(other.path());
    EXPECT_EQ(s.formats(), LocaleFormats::Formats());
    s.setRootFolder(m_root.path());
    EXPECT_EQ(s.formats(), f);
}

} // namespace
