// The host on a screen of any size and density, as a person reaches it: the real suite-host in
// the X server of $DISPLAY, whose size and Qt scale the run sets (SUITE_XVFB_SCREEN,
// QT_SCALE_FACTOR; tests/walkthrough/tests.cmake lists the screens). The window fits the
// screen's available area; where the module's 1280 × 728 panel does not fit, the host's page
// scrolls, and every control that Tab reaches comes into view when it takes the focus; where
// it fits with room to spare, the panel sits centred. With SUITE_SCREEN_SHOTS=DIR the screen
// is saved there as screen-<W>x<H>-<scale>.png.
#include "support/HostProbeClient.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <cmath>
#include <functional>
#include <optional>

namespace {

using probe::Screen;
using probe::Widget;
using probe::Window;

const QString kBin = QStringLiteral(SUITE_BINARY_DIR "/bin");
constexpr int kStepTimeoutMs = 60000;

// The controls of the operation-records page and the host's bar that Tab must reach.
const QStringList kReachable = {
    QStringLiteral("rzcb_OperationName"),      QStringLiteral("rzcb_OperationTerminalNO"),
    QStringLiteral("dtp_OperationStart"),      QStringLiteral("dtp_OperationStop"),
    QStringLiteral("img_OperateSelectButton"), QStringLiteral("img_OperateExportButton"),
    QStringLiteral("HostQuitButton"),          QStringLiteral("HostSystemButton"),
};

class ScreensTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
        if (m_xdotool.isEmpty())
            GTEST_SKIP() << "xdotool is not installed";
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "needs an X server (run through tests/support/run-in-xvfb)";
        ASSERT_TRUE(m_dir.isValid());
        m_ratio = QGuiApplication::primaryScreen()->devicePixelRatio();
    }

    void TearDown() override
    {
        if (m_host.state() != QProcess::NotRunning) {
            m_host.kill();   // our own child, by its handle
            m_host.waitForFinished(10000);
        }
    }

    void start()
    {
        const QString db = m_dir.filePath(QStringLiteral("suite.db"));
        QProcess demo;
        demo.start(kBin + QStringLiteral("/suite-demodb"),
                   {QStringLiteral("--out"), db, QStringLiteral("--terminals"), QStringLiteral("12"),
                    QStringLiteral("--operators"), QStringLiteral("8"), QStringLiteral("--log-rows"),
                    QStringLiteral("200"), QStringLiteral("--days"), QStringLiteral("3")});
        ASSERT_TRUE(demo.waitForFinished(120000));
        ASSERT_EQ(demo.exitCode(), 0) << demo.readAllStandardError().toStdString();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            env.insert(QString::fromLatin1(name), m_dir.path());
        env.insert(QStringLiteral("SUITE_HOST_PROBE"), m_dir.filePath(QStringLiteral("probe")));
        env.insert(QStringLiteral("SUITE_DEMO_DB"), db);   // --demo opens it
        m_host.setProcessEnvironment(env);
        m_host.setWorkingDirectory(m_dir.path());
        m_host.setProcessChannelMode(QProcess::MergedChannels);
        m_host.setStandardOutputFile(m_dir.filePath(QStringLiteral("host.log")));
        m_host.start(kBin + QStringLiteral("/suite-host"),
                     {QStringLiteral("--demo"),
                      QStringLiteral("--user"), QStringLiteral("0001"), QStringLiteral("--modules"),
                      QStringLiteral(SUITE_MODULES_DIR), QStringLiteral("--open-module"), QStringLiteral("系统监控"),
                      QStringLiteral("--module-page"), QStringLiteral("records")});
        ASSERT_TRUE(m_host.waitForStarted(30000));
    }

    std::optional<Screen> waitFor(const QString &what, const std::function<bool(const Screen &)> &ok)
    {
        QElapsedTimer clock;
        clock.start();
        std::optional<Screen> last;
        while (clock.elapsed() < kStepTimeoutMs) {
            m_host.waitForFinished(0);
            if (m_host.state() == QProcess::NotRunning) {
                m_failure = QStringLiteral("waiting until %1: suite-host ended").arg(what);
                return std::nullopt;
            }
            if (std::optional<Screen> screen = probe::read(m_dir.filePath(QStringLiteral("probe")))) {
                last = screen;
                if (ok(*screen))
                    return screen;
            }
            QThread::msleep(50);   // the polling interval
        }
        m_failure = QStringLiteral("not seen within %1 s: %2\n%3")
                        .arg(kStepTimeoutMs / 1000)
                        .arg(what, last ? probe::describe(*last) : QStringLiteral("no answer from the probe"));
        return std::nullopt;
    }

    bool xdotool(const QStringList &arguments)
    {
        QProcess x;
        x.start(m_xdotool, arguments);
        return x.waitForFinished(20000) && x.exitCode() == 0;
    }
    // xdotool speaks the X server's pixels; the probe Qt's device-independent ones.
    bool click(const QPoint &at)
    {
        return xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"),
                        QString::number(std::lround(at.x() * m_ratio)), QString::number(std::lround(at.y() * m_ratio)),
                        QStringLiteral("click"), QStringLiteral("1")});
    }

    QString screenName() const
    {
        const QRect physical(QPoint(0, 0), QGuiApplication::primaryScreen()->size() * m_ratio);
        return QStringLiteral("%1x%2-%3").arg(physical.width()).arg(physical.height()).arg(m_ratio);
    }

    QTemporaryDir m_dir;
    QProcess m_host;
    QString m_xdotool;
    QString m_failure;
    qreal m_ratio = 1;
};

// The focused control, in view: all of it when it fits the viewport, else its top-left part.
bool inView(const QRect &viewport, const QRect &control)
{
    if (control.width() <= viewport.width() && control.height() <= viewport.height())
        return viewport.contains(control);
    return viewport.contains(control.topLeft() + QPoint(2, 2));
}

// Not one flat colour there: the control is drawn on the screen.
bool drawn(const QImage &picture, const QRect &area)
{
    const QRect r = area.intersected(picture.rect());
    QHash<QRgb, int> counts;
    int most = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            most = std::max(most, ++counts[picture.pixel(x, y)]);
    return r.width() * r.height() - most >= 8;
}

TEST_F(ScreensTest, WindowFitsAndEveryControlComesIntoViewByTab)
{
    ASSERT_NO_FATAL_FAILURE(start());
    std::optional<Screen> screen = waitFor(QStringLiteral("the operation-records page"), [](const Screen &s) {
        return s.widget(QStringLiteral("SystemRecord_Frm")) && s.widget(QStringLiteral("img_OperateExportButton"))
               && s.widget(QStringLiteral("HostScrollViewport"));
    });
    ASSERT_TRUE(screen) << m_failure.toStdString();
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const Window *host = screen->window(QStringLiteral("HostMainForm"));
    ASSERT_TRUE(host);
    EXPECT_TRUE(available.contains(host->rect)) << "window off the screen";
    const QRect viewport = screen->widget(QStringLiteral("HostScrollViewport"))->rect;
    const QRect panel = screen->widget(QStringLiteral("MainPanel_1"))->rect;
    EXPECT_EQ(panel.size(), QSize(1280, 728));
    EXPECT_EQ(screen->widget(QStringLiteral("Halvex_F"))->rect.topLeft(), panel.topLeft());
    // Wider or taller than the panel and the bar: centred that way; narrower or lower: a
    // scroll bar that way.
    const QList<Widget> bars = screen->inside(host->rect, QStringLiteral("QScrollBar"));
    const auto barAlong = [&](bool horizontal) {
        return std::any_of(bars.begin(), bars.end(), [&](const Widget &b) {
            return horizontal ? b.rect.width() > b.rect.height() : b.rect.height() > b.rect.width();
        });
    };
    if (viewport.width() >= panel.width()) {
        EXPECT_LE(std::abs(panel.center().x() - viewport.center().x()), 1);
    } else {
        EXPECT_TRUE(barAlong(true)) << "no horizontal scroll bar";
    }
    if (viewport.height() < panel.height() + 40) {
        EXPECT_TRUE(barAlong(false)) << "no vertical scroll bar";
    }

    // The keyboard: into the window with a click on the bar's title, then Tab around.
    const Widget *title = nullptr;
    for (const Widget &w : host->widgets)
        if (w.text == QStringLiteral("景区票务管理系统") && w.cls == QStringLiteral("QLabel"))
            title = &w;
    ASSERT_TRUE(title);
    ASSERT_TRUE(click(title->rect.intersected(viewport).center()));
    QSet<QString> reached;
    QString previous;
    // A date picker takes a Tab or two for its own fields before the focus moves on.
    for (int press = 0; press < 40 && reached.size() < kReachable.size(); ++press) {
        ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Tab")}));
        QThread::msleep(60);   // the key's way through the X server and the host's event loop
        screen = waitFor(QStringLiteral("a control with the focus"), [&](const Screen &s) {
            return !s.focus.isEmpty() && s.widget(s.focus);
        });
        ASSERT_TRUE(screen) << m_failure.toStdString();
        previous = screen->focus;
        const Widget *focused = screen->widget(screen->focus);
        SCOPED_TRACE(screen->focus.toStdString());
        // Scrolled into view (the page moves a moment after the focus).
        screen = waitFor(QStringLiteral("%1 in view").arg(previous), [&](const Screen &s) {
            const Widget *w = s.widget(previous);
            const Widget *v = s.widget(QStringLiteral("HostScrollViewport"));
            return w && v && inView(v->rect, w->rect);
        });
        ASSERT_TRUE(screen) << "focused control outside the visible area: " << focused->rect.x() << ","
                            << focused->rect.y() << " " << focused->rect.width() << "x" << focused->rect.height()
                            << "\n" << m_failure.toStdString();
        if (kReachable.contains(previous))
            reached.insert(previous);
        if (previous == QStringLiteral("img_OperateExportButton")) {
            QThread::msleep(300);   // one paint after the scroll
            const QImage picture = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            const QRect r = screen->widget(previous)->rect;
            EXPECT_TRUE(drawn(picture, QRect(r.topLeft() * m_ratio, r.size() * m_ratio)))
                << "export button not drawn where it is";
            const QString shots = qEnvironmentVariable("SUITE_SCREEN_SHOTS");
            if (!shots.isEmpty()) {
                QDir().mkpath(shots);
                picture.save(QDir(shots).filePath(QStringLiteral("screen-%1.png").arg(screenName())));
            }
        }
    }
    for (const QString &name : kReachable)
        EXPECT_TRUE(reached.contains(name)) << "never reached by Tab: " << name.toStdString();

    // Where the screen has room, a larger window keeps the panel centred below the bar.
    const QSize larger = QSize(1280 + 200, 768 + 120).boundedTo(available.size());
    if (larger.width() <= 1280 || larger.height() <= 768)
        return;
    QProcess search;
    search.start(m_xdotool, {QStringLiteral("search"), QStringLiteral("--pid"), QString::number(m_host.processId()),
                             QStringLiteral("--name"), QStringLiteral("景区票务管理系统")});
    ASSERT_TRUE(search.waitForFinished(20000));
    const QString window = QString::fromLatin1(search.readAllStandardOutput()).split(QLatin1Char('\n')).first();
    ASSERT_FALSE(window.isEmpty());
    ASSERT_TRUE(xdotool({QStringLiteral("windowsize"), QStringLiteral("--sync"), window,
                         QString::number(std::lround(larger.width() * m_ratio)),
                         QString::number(std::lround(larger.height() * m_ratio))}));
    screen = waitFor(QStringLiteral("the panel centred in the larger window"), [&](const Screen &s) {
        const Window *w = s.window(QStringLiteral("HostMainForm"));
        const Widget *v = s.widget(QStringLiteral("HostScrollViewport"));
        const Widget *p = s.widget(QStringLiteral("MainPanel_1"));
        const Widget *b = s.widget(QStringLiteral("HostBar"));
        return w && v && p && b && w->rect.size() == larger && b->rect.width() == v->rect.width()
               && std::abs(p->rect.center().x() - v->rect.center().x()) <= 1
               && std::abs(p->rect.center().y() - (b->rect.bottom() + v->rect.bottom()) / 2) <= 1;
    });
    ASSERT_TRUE(screen) << m_failure.toStdString();
}

} // namespace
