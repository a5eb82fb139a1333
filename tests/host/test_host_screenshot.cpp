// suite-host end to end: a real process on a real database file, its screenshot option, and
// the fonts its forms name. The host runs on the test's own platform (offscreen, or xcb in
// the X server of the run under Xvfb).
#include "db/SuiteDb.h"
#include "runtime/vcl/FontAliases.h"
#include "support/HostProbeClient.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>


namespace {

const QString kHost = QStringLiteral(SUITE_BINARY_DIR "/bin/suite-host");

struct HostRun
{
    int exitCode = -1;
    QString errors;
};

void prepareHost(QProcess &host, const QString &workDir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("SUITE_DEMO_DB"), workDir + QStringLiteral("/suite.db"));   // --demo opens it
    for (const char *name : {"HOME", "XDG_CONFIG_HOME"})
        env.insert(QString::fromLatin1(name), workDir);
    host.setProcessEnvironment(env);
    host.setWorkingDirectory(workDir);
}

HostRun runHost(const QStringList &arguments, const QString &workDir)
{
    QProcess host;
    prepareHost(host, workDir);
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
        return {QStringLiteral("--demo"), QStringLiteral("--user"),
                QStringLiteral("0001"), QStringLiteral("--modules"),
                QStringLiteral(SUITE_MODULES_DIR)};
    }

    QTemporaryDir m_dir;
    QString m_db;
};

// The picture of the host window: 1280 × 768 where the screen has room, else the screen's
// available area less the window system's frame.
void expectHostWindowSize(const QImage &image)
{
    const QSize design(1280, 40 + 728);
    const QSize room = QGuiApplication::primaryScreen()->availableSize();
    EXPECT_LE(image.width(), std::min(design.width(), room.width()));
    EXPECT_LE(image.height(), std::min(design.height(), room.height()));
    EXPECT_GE(image.width(), std::min(design.width(), room.width() - 32));
    EXPECT_GE(image.height(), std::min(design.height(), room.height() - 64));
}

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
    expectHostWindowSize(image);
    // Not a blank picture: the bar, the module's title band and the grid differ in colour.
    EXPECT_NE(image.pixelColor(5, 5), image.pixelColor(640, 400));
}

// Dark pixels (text, icons) in a part of a picture.
int inkIn(const QImage &image, const QRect &area)
{
    int ink = 0;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            ink += qGray(image.pixel(x, y)) < 100;
    return ink;
}

TEST_F(HostProcessTest, ScreenshotWhileAMessageBoxWaitsHasTheBoxAndEndsAfterItsDelay)
{
    // Operator 0002 lacks 004/002: the click on the monitor page waits in the refusal box.
    constexpr int kDelayMs = 1000;
    const QString shot = m_dir.filePath(QStringLiteral("refused.png"));
    const QString socket = m_dir.filePath(QStringLiteral("probe"));
    QStringList arguments = baseArguments();
    arguments[arguments.indexOf(QStringLiteral("0001"))] = QStringLiteral("0002");
    QProcess host;
    prepareHost(host, m_dir.path());
    QProcessEnvironment env = host.processEnvironment();
    env.insert(QStringLiteral("SUITE_HOST_PROBE"), socket);
    host.setProcessEnvironment(env);
    host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    host.start(kHost, arguments + QStringList{"--open-module", "系统监控", "--module-page", "monitor",
                                              "--screenshot", shot, "--screenshot-delay",
                                              QString::number(kDelayMs)});
    ASSERT_TRUE(host.waitForStarted(30000));

    // The refusal box comes up, its button in Chinese.
    std::optional<probe::Screen> screen;
    QElapsedTimer clock;
    clock.start();
    while (host.state() == QProcess::Running && clock.elapsed() < 60000) {
        screen = probe::read(socket);
        if (screen && screen->messageBox())
            break;
        QThread::msleep(20);   // the polling interval
    }
    ASSERT_TRUE(screen && screen->messageBox()) << "no message box came up";
    QElapsedTimer sinceBox;
    sinceBox.start();
    const probe::Window *box = screen->messageBox();
    EXPECT_FALSE(box->boxText().isEmpty());
    EXPECT_TRUE(box->button(QStringLiteral("确定"))) << probe::describe(*screen).toStdString();
    const probe::Window *form = screen->window(QStringLiteral("HostMainForm"));
    ASSERT_TRUE(form);
    const QRect boxInForm = box->rect.translated(-form->rect.topLeft());

    // The host ends by itself, with the box in the picture.
    const bool ended = host.waitForFinished(kDelayMs + 60000);
    const qint64 tookMs = sinceBox.elapsed();
    if (!ended) {
        host.kill();   // our own child, by its handle
        host.waitForFinished(10000);
    }
    ASSERT_TRUE(ended) << "suite-host still runs " << tookMs << " ms after the box came up";
    EXPECT_EQ(host.exitCode(), 0);
    QImage image;
    ASSERT_TRUE(image.load(shot, "PNG"));
    expectHostWindowSize(image);
    // The box's text and icon lie over the module's content panel, which is empty after a
    // refusal: only the box puts ink there.
    ASSERT_TRUE(QRect(QPoint(0, 0), image.size()).contains(boxInForm)) << "box outside the form";
    EXPECT_GT(inkIn(image, boxInForm), 100);
    EXPECT_EQ(inkIn(image, boxInForm.translated(0, boxInForm.height() + 10)), 0);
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
        {{"--demo", "--user", "9999"}, 2, "no operator with number \"9999\""},
        {{"--demo", "--user", "0001", "--open-module", "无此模块"}, 3, "no module named"},
        {{"--demo", "--user", "0001", "--screenshot-delay", "x"}, 2, "--screenshot-delay"},
        // The demo file itself, named by --db, is a database like any other.
        {{"--db", SuiteDb::connectionString(m_db), "--user", "0001"}, 2,
         "--user logs in without a password only on the demo database (--demo)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        QStringList arguments{"--modules", QStringLiteral(SUITE_MODULES_DIR), "--screenshot",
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
    EXPECT_EQ(SuiteFonts::resolvedFamily(QStringLiteral("Tahoma")), cjk);
    EXPECT_TRUE(SuiteFonts::installAliases().isEmpty());

    // Chinese drawn in each form font leaves ink; a missing glyph box would be one outline.
    for (const char16_t *family : {u"微软雅黑", u"宋体", u"Tahoma"}) {
        SCOPED_TRACE(QString::fromUtf16(family).toStdString());
        QFont font(QString::fromUtf16(family));
        font.setPixelSize(20);
        EXPECT_TRUE(QFontMetrics(font).inFontUcs4(U'监'));
        EXPECT_TRUE(QFontMetrics(font).inFontUcs4(U'7'));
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
