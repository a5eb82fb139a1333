// suite-host end to end: a real process on a real database file, its screenshot option, and
// the fonts its forms name.
#include "db/SuiteDb.h"
#include "runtime/vcl/FontAliases.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <string_view>

namespace {

const QString kHost = QStringLiteral(SUITE_BINARY_DIR "/bin/suite-host");

struct HostRun
{
    int exitCode = -1;
    QString errors;
};

HostRun runHost(const QStringList &arguments, const QString &workDir)
{
    QProcess host;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("SUITE_DEMO_DB"), workDir + QStringLiteral("/unused-demo.db"));
    host.setProcessEnvironment(env);
    host.setWorkingDirectory(workDir);
    host.start(kHost, arguments);
    HostRun run;
    if (!host.waitForFinished(120000)) {
        host.kill();   // our own child, by its handle
        host.waitForFinished(5000);
        run.errors = QStringLiteral("suite-host did not finish");
        return run;
    }
    run.exitCode = host.exitStatus() == QProcess::NormalExit ? host.exitCode() : -1;
    run.errors = QString::fromUtf8(host.readAllStandardError());
    return run;
}

class HostProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QFileInfo(kHost).isExecutable()) << kHost.toStdString();
        ASSERT_TRUE(m_dir.isValid());
        m_db = m_dir.filePath(QStringLiteral("suite.db"));
        SuiteDb::DemoOptions options;
        options.operators = 10;
        options.terminals = 30;
        options.logRows = 200;
        SuiteDb::createDemo(m_db, options);
    }

    QStringList baseArguments() const
    {
        return {QStringLiteral("--db"), SuiteDb::connectionString(m_db), QStringLiteral("--user"),
                QStringLiteral("0001"), QStringLiteral("--modules"),
                QStringLiteral(SUITE_MODULES_DIR)};
    }

    QTemporaryDir m_dir;
    QString m_db;
};

TEST_F(HostProcessTest, ScreenshotOfTheMonitorIsAPng)
{
    const QString shot = m_dir.filePath(QStringLiteral("shots/monitor.png"));
    const HostRun run = runHost(baseArguments() + QStringList{
        "--open-module", "系统监控", "--module-page", "monitor", "--demo-activity",
        "--screenshot", shot, "--screenshot-delay", "1500"}, m_dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    ASSERT_GT(QFileInfo(shot).size(), 0);
    QImage image;
    ASSERT_TRUE(image.load(shot, "PNG"));
    EXPECT_EQ(image.size(), QSize(1280, 40 + 728));
    // Not a blank picture: the bar, the module's title band and the grid differ in colour.
    EXPECT_NE(image.pixelColor(5, 5), image.pixelColor(640, 400));
}

TEST_F(HostProcessTest, ScreenshotOfTheHomePage)
{
    const QString shot = m_dir.filePath(QStringLiteral("home.png"));
    const HostRun run = runHost(baseArguments() + QStringList{"--screenshot", shot,
                                                              "--screenshot-delay", "0"},
                                m_dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    EXPECT_GT(QFileInfo(shot).size(), 0);
}

TEST_F(HostProcessTest, ClearErrorsForBadInput)
{
    const struct
    {
        QStringList arguments;
        int exitCode;
        const char *message;
    } cases[] = {
        {{"--user", "9999"}, 2, "no operator with number \"9999\""},
        {{"--user", "0001", "--open-module", "无此模块"}, 3, "no module named"},
        {{"--user", "0001", "--screenshot-delay", "x"}, 2, "--screenshot-delay"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        QStringList arguments{"--db", SuiteDb::connectionString(m_db), "--modules",
                              QStringLiteral(SUITE_MODULES_DIR), "--screenshot",
                              m_dir.filePath(QStringLiteral("never.png"))};
        const HostRun run = runHost(arguments + c.arguments, m_dir.path());
        EXPECT_EQ(run.exitCode, c.exitCode) << run.errors.toStdString();
        EXPECT_TRUE(run.errors.contains(QString::fromUtf8(c.message))) << run.errors.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(m_dir.filePath(QStringLiteral("never.png"))));
}

TEST(HostFontsTest, FormFontsResolveToFontsCoveringChinese)
{
    const QString cjk = QStringLiteral("Noto Sans CJK SC");
    if (!QFontDatabase::families().contains(cjk))
        GTEST_SKIP() << "fonts-noto-cjk is not installed";
    EXPECT_EQ(SuiteFonts::resolvedFamily(QStringLiteral("微软雅黑")), cjk);
    EXPECT_EQ(SuiteFonts::resolvedFamily(QStringLiteral("宋体")), QStringLiteral("Noto Serif CJK SC"));
    EXPECT_EQ(SuiteFonts::resolvedFamily(QStringLiteral("Tahoma")), QStringLiteral("DejaVu Sans"));
    EXPECT_TRUE(SuiteFonts::installAliases().isEmpty());

    // Chinese drawn in each form font leaves ink; a missing glyph box would be one outline.
    for (const char16_t *family : {u"微软雅黑", u"宋体", u"Tahoma"}) {
        SCOPED_TRACE(QString::fromUtf16(family).toStdString());
        QFont font(QString::fromUtf16(family));
        font.setPixelSize(20);
        EXPECT_TRUE(QFontMetrics(font).inFontUcs4(U'监') || family == std::u16string_view(u"Tahoma"));
        QImage image(200, 40, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("系统监控"));
        painter.end();
        int ink = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                ink += qGray(image.pixel(x, y)) < 128;
        EXPECT_GT(ink, 150);
    }
}

} // namespace
