// The whole program as a person uses it: the real suite-host on a fresh demo database, in the
// X server of $DISPLAY (ctest starts a private Xvfb), driven only with real X input events
// (xdotool: pointer clicks and typed keys). Which widgets are where comes from the host's probe
// (SUITE_HOST_PROBE, host/HostProbe.h), whether they are drawn from the X server's picture of
// the screen. Every wait polls for what a person would see, with a time limit; a failure
// prints what was on screen instead. With SUITE_WALKTHROUGH_SHOTS=DIR the screen of each step
// is saved there as a PNG.
#include "support/HostProbeClient.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QPixmap>
#include <QProcess>
#include <QSet>
#include <QScreen>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <ostream>
#include <optional>
#include <tuple>

inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

const QString kBin = QStringLiteral(SUITE_BINARY_DIR "/bin");
constexpr int kStepTimeoutMs = 30000;

using probe::Screen;
using probe::Widget;
using probe::Window;

// The X server's picture of the whole screen.
QImage screenPicture()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->grabWindow(0).toImage() : QImage();
}

// Drawn: the area on screen is not one flat colour (an unpainted control shows only the
// background of what lies under it; a few stray pixels do not count).
bool drawn(const QImage &picture, const QRect &area)
{
    const QRect r = area.intersected(picture.rect());
    QHash<QRgb, int> counts;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            ++counts[picture.pixel(x, y)];
    int most = 0;
    for (const int count : std::as_const(counts))
        most = std::max(most, count);
    return r.width() * r.height() - most >= 16;
}

bool allChecked(const Widget &combo)
{
    if (combo.items.isEmpty())
        return false;
    return std::all_of(combo.items.begin(), combo.items.end(), [](const QJsonValue &item) {
        return item.toObject()[QStringLiteral("checked")].toBool();
    });
}

// ---------------------------------------------------------------- the operation log, read directly

struct LogRow
{
    QString user, terminal, content;
    bool operator==(const LogRow &) const = default;
    bool operator<(const LogRow &other) const
    {
        return std::tie(user, terminal, content) < std::tie(other.user, other.terminal, other.content);
    }
};

QList<LogRow> logRows(const QString &file, const QString &from, const QString &to)
{
    QList<LogRow> rows;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return rows;
    }
    sqlite3_stmt *statement = nullptr;
    const char *sql = "select b.SYSUser_NO, c.Terminal_NO, a.OperationLog_Content"
                      " from Tbl_OperationLog a, Tbl_SYSUser b, Tbl_Terminal c"
                      " where a.OperationLog_Time >= ?1 and a.OperationLog_Time <= ?2"
                      " and a.SYSUser_ID = b.SYSUser_ID and a.Terminal_ID = c.Terminal_ID";
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) {
        const QByteArray a = from.toUtf8(), b = to.toUtf8();
        sqlite3_bind_text(statement, 1, a.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(statement, 2, b.constData(), -1, SQLITE_TRANSIENT);
        const auto column = [&](int i) {
            return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, i)));
        };
        while (sqlite3_step(statement) == SQLITE_ROW)
            rows << LogRow{column(0), column(1), column(2)};
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Rows of `from` ("table [where ...]").
int countRows(const QString &file, const char *from)
{
    sqlite3 *db = nullptr;
    int count = -1;
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *statement = nullptr;
        const QByteArray sql = QByteArray("select count(*) from ") + from;
        if (sqlite3_prepare_v2(db, sql.constData(), -1, &statement, nullptr) == SQLITE_OK
            && sqlite3_step(statement) == SQLITE_ROW)
            count = sqlite3_column_int(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return count;
}

// The records of an exported sheet, read back by xlrd (.xls) or openpyxl (.xlsx), by the
// grid's column captions.
std::optional<QList<LogRow>> sheetRows(const QString &file, QString *error)
{
    const bool xlsx = file.endsWith(QStringLiteral(".xlsx"));
    const QString module = xlsx ? QStringLiteral("openpyxl") : QStringLiteral("xlrd");
    QString python;
    for (const QString &candidate : {QStringLiteral("/usr/bin/python3"),
                                     QStandardPaths::findExecutable(QStringLiteral("python3"))}) {
        if (candidate.isEmpty())
            continue;
        QProcess probe;
        probe.start(candidate, {QStringLiteral("-c"), QStringLiteral("import ") + module});
        if (probe.waitForFinished(30000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0) {
            python = candidate;
            break;
        }
    }
    if (python.isEmpty()) {
        *error = QStringLiteral("no python3 with %1 (package python3-%1)").arg(module);
        return std::nullopt;
    }
    const QString script = xlsx ? QStringLiteral(
                                      "import sys, json, openpyxl\n"
                                      "sheet = openpyxl.load_workbook(sys.argv[1], read_only=True).worksheets[0]\n"
                                      "print(json.dumps([['' if v is None else str(v) for v in row]"
                                      " for row in sheet.iter_rows(values_only=True)]))\n")
                                : QStringLiteral(
                                      "import sys, json, xlrd\n"
                                      "sheet = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)\n"
                                      "print(json.dumps([[str(sheet.cell_value(r, c)) for c in range(sheet.ncols)]"
                                      " for r in range(sheet.nrows)]))\n");
    QProcess reader;
    reader.start(python, {QStringLiteral("-c"), script, file});
    if (!reader.waitForFinished(300000) || reader.exitCode() != 0) {
        *error = QStringLiteral("%1 cannot read %2: %3").arg(module, file, QString::fromUtf8(reader.readAllStandardError()));
        return std::nullopt;
    }
    const QJsonArray table = QJsonDocument::fromJson(reader.readAllStandardOutput()).array();
    int header = -1;
    for (int r = 0; r < table.size() && header < 0; ++r)
        if (table.at(r).toArray().contains(QStringLiteral("操作用户")))
            header = r;
    if (header < 0) {
        *error = QStringLiteral("the sheet has no header row with \"操作用户\"");
        return std::nullopt;
    }
    const QJsonArray captions = table.at(header).toArray();
    const auto column = [&](const QString &caption) {
        for (int c = 0; c < captions.size(); ++c)
            if (captions.at(c).toString() == caption)
                return c;
        return -1;
    };
    const int user = column(QStringLiteral("操作用户")), terminal = column(QStringLiteral("操作终端")),
              content = column(QStringLiteral("操作内容"));
    if (user < 0 || terminal < 0 || content < 0) {
        *error = QStringLiteral("the header row lacks 操作用户, 操作终端 or 操作内容");
        return std::nullopt;
    }
    QList<LogRow> rows;
    for (int r = header + 1; r < table.size(); ++r) {
        const QJsonArray cells = table.at(r).toArray();
        rows << LogRow{cells.at(user).toString(), cells.at(terminal).toString(), cells.at(content).toString()};
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Lock lines of /proc/locks on a file, whoever holds them.
int locksOn(const QString &file)
{
    QFile locks(QStringLiteral("/proc/locks"));
    struct stat st;
    if (stat(file.toUtf8().constData(), &st) != 0 || !locks.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray inode = ":" + QByteArray::number(qulonglong(st.st_ino)) + " ";   // ...:<device>:<inode> <start>
    int n = 0;
    for (const QByteArray &line : locks.readAll().split('\n'))
        n += line.contains(inode);
    return n;
}

// Runs a statement with the sqlite3 shell, as another program of the site does.
QString sqliteShell(const QString &file, const QString &sql, QString *error)
{
    QProcess shell;
    shell.start(QStandardPaths::findExecutable(QStringLiteral("sqlite3")), {file, sql});
    if (!shell.waitForFinished(30000) || shell.exitCode() != 0)
        *error = QStringLiteral("sqlite3 %1: %2").arg(sql, QString::fromUtf8(shell.readAllStandardError()));
    return QString::fromUtf8(shell.readAllStandardOutput()).trimmed();
}

// ---------------------------------------------------------------- the walkthrough

bool recordsFrameOnScreen(const Screen &s, QString *missing);

class Walkthrough : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X server: run with QT_QPA_PLATFORM=xcb and $DISPLAY"
                            " (ctest runs it in a private Xvfb)";
        m_xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
        ASSERT_FALSE(m_xdotool.isEmpty()) << "xdotool is not installed (package xdotool)";
        ASSERT_TRUE(m_dir.isValid());
        m_db = m_dir.filePath(QStringLiteral("suite.db"));
    }

    // A fresh demo database made with `demoOptions` (suite-demodb's), and the host on it
    // with `hostOptions` added.
    void start(const QStringList &demoOptions, const QStringList &hostOptions = {})
    {
        QProcess demo;
        demo.start(kBin + QStringLiteral("/suite-demodb"), QStringList{QStringLiteral("--out"), m_db} + demoOptions);
        ASSERT_TRUE(demo.waitForFinished(120000));
        ASSERT_EQ(demo.exitCode(), 0) << demo.readAllStandardError().toStdString();

        // The host's settings, home and files stay in the temporary folder.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            env.insert(QString::fromLatin1(name), m_dir.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("SUITE_HOST_PROBE"), probePath());
        env.insert(QStringLiteral("SUITE_DEMO_DB"), m_db);   // --demo opens it
        m_host.setProcessEnvironment(env);
        m_host.setWorkingDirectory(m_dir.path());
        m_host.setProcessChannelMode(QProcess::MergedChannels);
        m_host.setStandardOutputFile(logPath());
        m_host.start(kBin + QStringLiteral("/suite-host"),
                     QStringList{QStringLiteral("--demo"),
                                 QStringLiteral("--user"), QStringLiteral("0001"), QStringLiteral("--modules"),
                                 QStringLiteral(SUITE_MODULES_DIR)} + hostOptions);
        ASSERT_TRUE(m_host.waitForStarted(30000));
    }

    void TearDown() override
    {
        if (m_host.state() != QProcess::NotRunning) {
            m_host.kill();   // our own child, by its handle
            m_host.waitForFinished(10000);
        }
    }

    QString probePath() const { return m_dir.filePath(QStringLiteral("probe")); }
    QString logPath() const { return m_dir.filePath(QStringLiteral("host.log")); }
    QString hostLog() const
    {
        QFile log(logPath());
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    }

    std::optional<Screen> readScreen() const { return probe::read(probePath()); }

    // Polls the screen until `ok` holds; on time-out (or when the host has ended) the failure
    // text says what was awaited and what was on screen.
    std::optional<Screen> waitFor(const QString &what, const std::function<bool(const Screen &)> &ok,
                                  int timeoutMs = kStepTimeoutMs)
    {
        QElapsedTimer clock;
        clock.start();
        std::optional<Screen> last;
        while (clock.elapsed() < timeoutMs) {
            m_host.waitForFinished(0);   // notices an ended host without an event loop
            if (m_host.state() == QProcess::NotRunning) {
                m_failure = QStringLiteral("waiting until %1: suite-host ended (exit %2)\n%3")
                                .arg(what).arg(m_host.exitCode()).arg(hostLog());
                return std::nullopt;
            }
            if (const std::optional<Screen> screen = readScreen()) {
                last = screen;
                noteBoxes(*screen);
                if (ok(*screen))
                    return screen;
            }
            QThread::msleep(50);   // the polling interval
        }
        m_failure = QStringLiteral("not seen within %1 s: %2\n%3")
                        .arg(timeoutMs / 1000).arg(what)
                        .arg(last ? probe::describe(*last) : QStringLiteral("the host's probe never answered"));
        return std::nullopt;
    }

    // Every message box seen while polling, in order (a box waits for a person, so none is
    // missed between two polls).
    void noteBoxes(const Screen &screen)
    {
        const Window *box = screen.messageBox();
        const QString text = box ? box->boxText() : QString();
        if (!text.isEmpty() && (m_boxes.isEmpty() || m_boxes.last() != text))
            m_boxes << text;
        if (!box && !m_boxes.isEmpty() && !m_boxes.last().isEmpty())
            m_boxes << QString();   // the box went
    }

    QStringList boxesSince(qsizetype from) const
    {
        QStringList seen;
        for (qsizetype i = from; i < m_boxes.size(); ++i)
            if (!m_boxes.at(i).isEmpty())
                seen << m_boxes.at(i);
        return seen;
    }

    // Saves the screen (or another picture) as step `name` when SUITE_WALKTHROUGH_SHOTS names
    // a folder.
    void snap(const QString &name, const QImage &picture = {})
    {
        const QString folder = qEnvironmentVariable("SUITE_WALKTHROUGH_SHOTS");
        if (folder.isEmpty())
            return;
        QDir().mkpath(folder);
        const QString test = QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
        (picture.isNull() ? screenPicture() : picture).save(QDir(folder).filePath(
            QStringLiteral("%1-%2-%3.png").arg(test).arg(++m_shots, 2, 10, QLatin1Char('0')).arg(name)));
    }

    bool xdotool(const QStringList &arguments)
    {
        QProcess x;
        x.start(m_xdotool, arguments);
        if (!x.waitForFinished(20000) || x.exitCode() != 0) {
            m_failure = QStringLiteral("xdotool %1 failed: %2")
                            .arg(arguments.join(QLatin1Char(' ')), QString::fromUtf8(x.readAllStandardError()));
            return false;
        }
        return true;
    }
    bool click(const QPoint &at, int button = 1)
    {
        return xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(at.x()),
                        QString::number(at.y()), QStringLiteral("click"), QString::number(button)});
    }
    bool keys(const QStringList &names) { return xdotool(QStringList{QStringLiteral("key")} + names); }
    bool type(const QString &text)
    {
        return xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("15"), text});
    }

    // Ticks every item of a check combo box through its right-click menu's "选择所有".
    void tickAll(const QString &comboName)
    {
        std::optional<Screen> screen = waitFor(comboName + QStringLiteral(" on screen"),
                                               [&](const Screen &s) { return s.widget(comboName); });
        ASSERT_TRUE(screen) << m_failure.toStdString();
        ASSERT_TRUE(click(screen->widget(comboName)->centre(), 3)) << m_failure.toStdString();
        screen = waitFor(QStringLiteral("the right-click menu of %1 with 选择所有").arg(comboName),
                         [](const Screen &s) { return s.window(QStringLiteral("QMenu")); });
        snap(comboName + QStringLiteral("-menu"));
        ASSERT_TRUE(screen) << m_failure.toStdString();
        QRect item;
        for (const QJsonValue &v : screen->window(QStringLiteral("QMenu"))->widgets.first().items)
            if (v.toObject()[QStringLiteral("text")].toString() == QStringLiteral("选择所有")) {
                const QJsonObject o = v.toObject();
                item = QRect(o[QStringLiteral("x")].toInt(), o[QStringLiteral("y")].toInt(),
                             o[QStringLiteral("w")].toInt(), o[QStringLiteral("h")].toInt());
            }
        ASSERT_TRUE(item.isValid()) << probe::describe(*screen).toStdString();
        ASSERT_TRUE(click(item.center())) << m_failure.toStdString();
        screen = waitFor(QStringLiteral("every item of %1 ticked, the menu gone").arg(comboName),
                         [&](const Screen &s) {
                             return !s.window(QStringLiteral("QMenu")) && s.widget(comboName)
                                    && allChecked(*s.widget(comboName));
                         });
        ASSERT_TRUE(screen) << m_failure.toStdString();
    }

    // Exports through the save dialog to `file` and confirms the success message. With
    // `expectQuestion` the one question on the way must be the exporter's about the existing
    // file; it is answered Yes.
    // With `fileType` that entry of the dialog's file-type list is picked first.
    void exportTo(const QString &file, bool expectQuestion, const QString &fileType = {})
    {
        std::optional<Screen> screen = waitFor(QStringLiteral("the export button"),
            [](const Screen &s) { return s.widget(QStringLiteral("img_OperateExportButton")); });
        ASSERT_TRUE(screen) << m_failure.toStdString();
        ASSERT_TRUE(click(screen->widget(QStringLiteral("img_OperateExportButton"))->centre()))
            << m_failure.toStdString();

        screen = waitFor(QStringLiteral("the save dialog with its file name field"), [](const Screen &s) {
            return s.window(QStringLiteral("QFileDialog")) && s.widget(QStringLiteral("fileNameEdit"));
        });
        snap(QStringLiteral("save-dialog"));
        ASSERT_TRUE(screen) << m_failure.toStdString();
        EXPECT_EQ(screen->window(QStringLiteral("QFileDialog"))->title, QStringLiteral("另存为"))
            << "the save dialog does not speak Chinese";
        if (!fileType.isEmpty()) {
            // Its list opened with a click, the entry reached with the arrow keys.
            const Widget *types = screen->widget(QStringLiteral("fileTypeCombo"));
            ASSERT_TRUE(types) << probe::describe(*screen).toStdString();
            int from = -1, to = -1;
            for (int i = 0; i < types->items.size(); ++i) {
                const QString text = types->items.at(i).toObject()[QStringLiteral("text")].toString();
                from = text == types->text ? i : from;
                to = text == fileType ? i : to;
            }
            ASSERT_GE(to, 0) << "no file type \"" << fileType.toStdString() << "\" in the save dialog\n"
                             << probe::describe(*screen).toStdString();
            ASSERT_TRUE(click(types->centre())) << m_failure.toStdString();
            ASSERT_TRUE(waitFor(QStringLiteral("the list of file types open"),
                                [](const Screen &s) { return !s.popup.isEmpty(); }))
                << m_failure.toStdString();
            QStringList steps;
            for (int i = from; i != to; i += to > from ? 1 : -1)
                steps << (to > from ? QStringLiteral("Down") : QStringLiteral("Up"));
            ASSERT_TRUE(keys(steps << QStringLiteral("Return"))) << m_failure.toStdString();
            screen = waitFor(QStringLiteral("the file type %1 chosen").arg(fileType), [&](const Screen &s) {
                const Widget *w = s.widget(QStringLiteral("fileTypeCombo"));
                return s.popup.isEmpty() && w && w->text == fileType && s.widget(QStringLiteral("fileNameEdit"));
            });
            snap(QStringLiteral("file-type"));
            ASSERT_TRUE(screen) << m_failure.toStdString();
        }
        ASSERT_TRUE(click(screen->widget(QStringLiteral("fileNameEdit"))->centre())) << m_failure.toStdString();
        ASSERT_TRUE(keys({QStringLiteral("ctrl+a")}) && type(file) && keys({QStringLiteral("Return")}))
            << m_failure.toStdString();

        const qsizetype firstBox = m_boxes.size();
        if (expectQuestion) {
            screen = waitFor(QStringLiteral("a question about the existing file"),
                             [](const Screen &s) { return s.messageBox(); });
            snap(QStringLiteral("question"));
            ASSERT_TRUE(screen) << m_failure.toStdString();
            const Window *box = screen->messageBox();
            ASSERT_FALSE(screen->window(QStringLiteral("QFileDialog")))
                << "the save dialog asks its own question: \"" << box->boxText().toStdString() << "\"\n"
                << probe::describe(*screen).toStdString();
            ASSERT_EQ(box->boxText(), QStringLiteral("已存在文件（%1），是否覆盖？").arg(file))
                << probe::describe(*screen).toStdString();
            const Widget *yes = box->button(QStringLiteral("是"));
            ASSERT_TRUE(yes && box->button(QStringLiteral("否")))
                << "the question's buttons are not 是 / 否\n" << probe::describe(*screen).toStdString();
            ASSERT_TRUE(click(yes->centre())) << m_failure.toStdString();
        }

        screen = waitFor(QStringLiteral("the success message 文件导出成功！"), [](const Screen &s) {
            return s.messageBox() && s.messageBox()->boxText() == QStringLiteral("文件导出成功！");
        });
        snap(QStringLiteral("exported"));
        ASSERT_TRUE(screen) << m_failure.toStdString() << "\nboxes seen: "
                            << boxesSince(firstBox).join(QStringLiteral(" | ")).toStdString();
        const QStringList seen = boxesSince(firstBox);
        EXPECT_EQ(seen.size(), expectQuestion ? 2 : 1)
            << "boxes between the save dialog and the end: " << seen.join(QStringLiteral(" | ")).toStdString();
        const Widget *ok = screen->messageBox()->button(QStringLiteral("确定"));
        ASSERT_TRUE(ok) << "the message box's button is not 确定\n" << probe::describe(*screen).toStdString();
        ASSERT_TRUE(click(ok->centre())) << m_failure.toStdString();
        ASSERT_TRUE(waitFor(QStringLiteral("the message box gone"), [](const Screen &s) {
            return !s.messageBox() && s.modal.isEmpty();
        })) << m_failure.toStdString();
    }

    // "保存图片" of the chart to `file` (new), through the save dialog, and its message.
    void savePicture(const QString &file)
    {
        std::optional<Screen> screen = readScreen();
        ASSERT_TRUE(screen && screen->widget(QStringLiteral("btn_SaveChart")));
        ASSERT_TRUE(click(screen->widget(QStringLiteral("btn_SaveChart"))->centre())) << m_failure.toStdString();
        screen = waitFor(QStringLiteral("the save dialog of the picture"), [](const Screen &s) {
            return s.window(QStringLiteral("QFileDialog")) && s.widget(QStringLiteral("fileNameEdit"));
        });
        snap(QStringLiteral("picture-dialog"));
        ASSERT_TRUE(screen) << m_failure.toStdString();
        EXPECT_TRUE(QGuiApplication::primaryScreen()->geometry().contains(screen->window(QStringLiteral("QFileDialog"))->rect))
            << "the save dialog runs off the screen";
        ASSERT_TRUE(click(screen->widget(QStringLiteral("fileNameEdit"))->centre())) << m_failure.toStdString();
        ASSERT_TRUE(keys({QStringLiteral("ctrl+a")}) && type(file) && keys({QStringLiteral("Return")}))
            << m_failure.toStdString();
        screen = waitFor(QStringLiteral("the message 图片已保存。"), [](const Screen &s) {
            return s.messageBox() && s.messageBox()->boxText() == QStringLiteral("图片已保存。");
        });
        ASSERT_TRUE(screen) << m_failure.toStdString();
        ASSERT_TRUE(click(screen->messageBox()->button(QStringLiteral("确定"))->centre())) << m_failure.toStdString();
        ASSERT_TRUE(waitFor(QStringLiteral("the message box gone"), [](const Screen &s) {
            return !s.messageBox() && s.modal.isEmpty();
        })) << m_failure.toStdString();
    }

    // 退出 on the host's bar: the host asks first (否 the default) and ends on 是.
    void quitHost()
    {
        std::optional<Screen> screen = readScreen();
        ASSERT_TRUE(screen && screen->widget(QStringLiteral("HostQuitButton")));
        ASSERT_TRUE(click(screen->widget(QStringLiteral("HostQuitButton"))->centre())) << m_failure.toStdString();
        screen = waitFor(QStringLiteral("the question 确定退出系统吗？"), [](const Screen &s) {
            return s.messageBox() && s.messageBox()->boxText() == QStringLiteral("确定退出系统吗？");
        });
        snap(QStringLiteral("quit-question"));
        ASSERT_TRUE(screen) << m_failure.toStdString();
        const Widget *yes = screen->messageBox()->button(QStringLiteral("是"));
        ASSERT_TRUE(yes && screen->messageBox()->button(QStringLiteral("否"))) << probe::describe(*screen).toStdString();
        ASSERT_TRUE(click(yes->centre())) << m_failure.toStdString();
        ASSERT_TRUE(m_host.waitForFinished(kStepTimeoutMs)) << "suite-host did not end after 退出 and 是";
        EXPECT_EQ(m_host.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(m_host.exitCode(), 0) << hostLog().toStdString();
    }

    // Presses `key` until the widget `name` has the focus.
    void tabTo(const QString &name, const QString &key = QStringLiteral("Tab"))
    {
        for (int i = 0; i < 16; ++i) {
            const std::optional<Screen> screen = readScreen();
            if (screen && screen->focus == name)
                return;
            ASSERT_TRUE(keys({key})) << m_failure.toStdString();
            QThread::msleep(100);
        }
        ASSERT_TRUE(waitFor(QStringLiteral("the focus on %1").arg(name), [&](const Screen &s) { return s.focus == name; }))
            << m_failure.toStdString();
    }

    // Opens the module from the host's bar: the operation-records page, its grid empty.
    void openRecordsPage()
    {
        std::optional<Screen> screen = waitFor(QStringLiteral("the host window with the module button 系统监控"),
                                               [](const Screen &s) {
            const Widget *button = s.widget(QStringLiteral("HostModuleButton_1"));
            return s.window(QStringLiteral("HostMainForm")) && button && button->text == QStringLiteral("系统监控");
        });
        ASSERT_TRUE(screen) << m_failure.toStdString();
        ASSERT_TRUE(click(screen->widget(QStringLiteral("HostModuleButton_1"))->centre())) << m_failure.toStdString();
        QString missing;
        screen = waitFor(QStringLiteral("the operation-records page with its pickers, grid and buttons"),
                         [&](const Screen &s) { return recordsFrameOnScreen(s, &missing); });
        snap(QStringLiteral("records"));
        ASSERT_TRUE(screen) << missing.toStdString() << "\n" << m_failure.toStdString();
        EXPECT_EQ(screen->widget(QStringLiteral("cxgrd_SelectShowDBTableView1"))->rows, 0);
    }

    // Ticks every operator and every terminal.
    void tickEveryone()
    {
        tickAll(QStringLiteral("rzcb_OperationName"));
        tickAll(QStringLiteral("rzcb_OperationTerminalNO"));
        const std::optional<Screen> screen = readScreen();
        ASSERT_TRUE(screen);
        EXPECT_EQ(screen->widget(QStringLiteral("rzcb_OperationName"))->items.size(), countRows(m_db, "Tbl_SYSUser"));
        EXPECT_EQ(screen->widget(QStringLiteral("rzcb_OperationTerminalNO"))->items.size(),
                  countRows(m_db, "Tbl_Terminal"));
    }

    // Moves the start day from today to `day` as a person does: a click into the year, the
    // arrow keys there, Tab to the month and the arrow keys there.
    void setStartDay(const QDate &day)
    {
        const QDate today = QDate::currentDate();
        const std::optional<Screen> screen = readScreen();
        ASSERT_TRUE(screen);
        const Widget *picker = screen->widget(QStringLiteral("dtp_OperationStart"));
        ASSERT_TRUE(picker);
        ASSERT_EQ(picker->text, today.toString(QStringLiteral("yyyy-MM-dd")));
        ASSERT_TRUE(click(picker->rect.topLeft() + QPoint(8, picker->rect.height() / 2))) << m_failure.toStdString();
        QStringList steps;
        for (int y = today.year(); y != day.year(); y += day.year() > y ? 1 : -1)
            steps << (day.year() > y ? QStringLiteral("Up") : QStringLiteral("Down"));
        if (day.month() != today.month()) {
            steps << QStringLiteral("Tab");
            for (int m = today.month(); m != day.month(); m += day.month() > m ? 1 : -1)
                steps << (day.month() > m ? QStringLiteral("Up") : QStringLiteral("Down"));
        }
        ASSERT_TRUE(keys(steps)) << m_failure.toStdString();
        ASSERT_TRUE(waitFor(QStringLiteral("the start day %1").arg(day.toString(Qt::ISODate)), [&](const Screen &s) {
            const Widget *p = s.widget(QStringLiteral("dtp_OperationStart"));
            return p && p->text == day.toString(QStringLiteral("yyyy-MM-dd"));
        })) << m_failure.toStdString();
    }

    // Queries from `start` to today: the grid shows every log row of the range, and the count
    // line below it their number. Returns the rows as read from the database.
    QList<LogRow> query(const QDate &start)
    {
        const QList<LogRow> expected = logRows(m_db, start.toString(QStringLiteral("yyyy-MM-dd 00:00:00")),
                                               QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd 23:59:59")));
        EXPECT_GT(expected.size(), 0);
        std::optional<Screen> screen = readScreen();
        EXPECT_TRUE(screen && screen->widget(QStringLiteral("img_OperateSelectButton")));
        if (!screen || !screen->widget(QStringLiteral("img_OperateSelectButton")))
            return {};
        EXPECT_TRUE(click(screen->widget(QStringLiteral("img_OperateSelectButton"))->centre())) << m_failure.toStdString();
        const QString count = QStringLiteral("共 %1 条记录").arg(QLocale(QLocale::English).toString(expected.size()));
        screen = waitFor(QStringLiteral("%1 rows in the grid and \"%2\" below it").arg(expected.size()).arg(count),
                         [&](const Screen &s) {
            const Widget *grid = s.widget(QStringLiteral("cxgrd_SelectShowDBTableView1"));
            const Widget *line = s.widget(QStringLiteral("lbl_RecordCount"));
            return grid && grid->rows == expected.size() && line && line->text == count
                   && drawn(screenPicture(), line->rect);
        });
        snap(QStringLiteral("queried"));
        EXPECT_TRUE(screen) << m_failure.toStdString();
        return expected;
    }

    void expectSheet(const QString &file, const QList<LogRow> &expected)
    {
        QString error;
        const std::optional<QList<LogRow>> rows = sheetRows(file, &error);
        ASSERT_TRUE(rows) << error.toStdString();
        EXPECT_EQ(rows->size(), expected.size());
        EXPECT_TRUE(*rows == expected) << "the sheet's records differ from the queried rows";
    }

    QTemporaryDir m_dir;
    QString m_db;
    QString m_xdotool;
    QProcess m_host;
    QString m_failure;
    QStringList m_boxes;
    int m_shots = 0;
};

// The operation-records page as a person sees it: its pickers, grid and buttons inside the
// host window, and each of them drawn on the screen. Otherwise *missing says what is not.
bool recordsFrameOnScreen(const Screen &s, QString *missing)
{
    const Window *host = s.window(QStringLiteral("HostMainForm"));
    if (!host || !s.widget(QStringLiteral("SystemRecord_Frm"))) {
        *missing = QStringLiteral("no operation-records frame");
        return false;
    }
    const QImage picture = screenPicture();
    QStringList absent, undrawn;
    for (const char *name : {"rzcb_OperationName", "dtp_OperationStart", "dtp_OperationStop",
                             "rzcb_OperationTerminalNO", "img_OperateSelectButton",
                             "cxgrd_SelectShowDBTableView1", "img_OperateExportButton"}) {
        const Widget *w = s.widget(QString::fromLatin1(name));
        if (!w || w->rect.isEmpty() || !host->rect.contains(w->rect))
            absent << QString::fromLatin1(name);
        else if (!drawn(picture, w->rect.adjusted(2, 2, -2, -2)))   // inside any border of a parent
            undrawn << QString::fromLatin1(name);
    }
    *missing = absent.isEmpty() ? QString() : QStringLiteral("not in the window: ") + absent.join(QStringLiteral(", "));
    if (!undrawn.isEmpty())
        *missing += QStringLiteral("built but not drawn on the screen (one flat colour there): ")
                    + undrawn.join(QStringLiteral(", "));
    return absent.isEmpty() && undrawn.isEmpty();
}

TEST_F(Walkthrough, QueryExportTwiceSwitchPagesAndClose)
{
    ASSERT_NO_FATAL_FAILURE(start({QStringLiteral("--operators"), QStringLiteral("8"), QStringLiteral("--terminals"),
                                   QStringLiteral("12"), QStringLiteral("--log-rows"), QStringLiteral("400"),
                                   QStringLiteral("--days"), QStringLiteral("30")}));
    ASSERT_NO_FATAL_FAILURE(openRecordsPage());
    ASSERT_NO_FATAL_FAILURE(tickEveryone());
    ASSERT_NO_FATAL_FAILURE(setStartDay(QDate::currentDate().addYears(-1)));
    const QList<LogRow> expected = query(QDate::currentDate().addYears(-1));
    if (HasFailure())
        return;
    std::optional<Screen> screen;
    QString missing;

    // Export to a new file: the Chinese save dialog, no question, the success message.
    const QString file = m_dir.filePath(QStringLiteral("ops.xls"));
    exportTo(file, false);
    if (HasFatalFailure())
        return;
    expectSheet(file, expected);

    // Export again over it: exactly one question, the exporter's, answered Yes; the file is
    // written anew.
    {
        QFile old(file);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
        old.write("old");
    }
    exportTo(file, true);
    if (HasFatalFailure())
        return;
    expectSheet(file, expected);

    // To the monitor and back: a fresh operation-records page.
    screen = readScreen();
    ASSERT_TRUE(screen);
    ASSERT_TRUE(click(screen->widget(QStringLiteral("img_SystemMonitor"))->centre())) << m_failure.toStdString();
    const int terminals = countRows(m_db, "Tbl_Terminal where Terminal_flag <> 2");   // the ones it lists
    // To the monitor: its grid of the terminals and, below it, the status line with the counts.
    screen = waitFor(QStringLiteral("the monitor with a grid of the %1 terminals and its status line").arg(terminals),
                     [&](const Screen &s) {
        if (!s.widget(QStringLiteral("SysMonit_F")) || s.widget(QStringLiteral("SystemRecord_Frm")))
            return false;
        const Widget *grid = s.widget(QStringLiteral("rzstrngrd_sysmonit"));
        const Widget *status = s.widget(QStringLiteral("lbl_sysmonitStatus"));
        if (!grid || !status || grid->rows < terminals
            || !status->text.startsWith(QStringLiteral("终端 %1 台").arg(terminals)))
            return false;
        const QImage picture = screenPicture();
        return drawn(picture, grid->rect) && drawn(picture, status->rect);
    });
    snap(QStringLiteral("monitor"));
    ASSERT_TRUE(screen) << m_failure.toStdString();
    ASSERT_TRUE(click(screen->widget(QStringLiteral("img_OperatRecord"))->centre())) << m_failure.toStdString();
    screen = waitFor(QStringLiteral("the operation-records page again, its grid empty"), [&](const Screen &s) {
        return recordsFrameOnScreen(s, &missing) && !s.widget(QStringLiteral("SysMonit_F"))
               && s.widget(QStringLiteral("cxgrd_SelectShowDBTableView1"))->rows == 0;
    });
    ASSERT_TRUE(screen) << missing.toStdString() << "\n" << m_failure.toStdString();

    // Close the module: the host's home page returns.
    ASSERT_TRUE(click(screen->widget(QStringLiteral("img_SysClose"))->centre())) << m_failure.toStdString();
    screen = waitFor(QStringLiteral("the module closed and the host's home page"), [](const Screen &s) {
        return !s.widget(QStringLiteral("Halvex_F")) && s.widget(QStringLiteral("HostHomeText"));
    });
    snap(QStringLiteral("closed"));
    ASSERT_TRUE(screen) << m_failure.toStdString();

    // Quit the host.
    quitHost();
}

// The operation records at a scenic area's scale: the default demo database, every operator
// and terminal over two months (about 150,000 rows, more than an .xls holds), exported as
// .xlsx chosen from the save dialog's file types, and read back whole by openpyxl.
TEST_F(Walkthrough, TwoMonthsOfEveryoneExportedAsXlsx)
{
    ASSERT_NO_FATAL_FAILURE(start({}));
    ASSERT_NO_FATAL_FAILURE(openRecordsPage());
    ASSERT_NO_FATAL_FAILURE(tickEveryone());
    const QDate start = QDate::currentDate().addMonths(-2);
    ASSERT_NO_FATAL_FAILURE(setStartDay(start));
    const QList<LogRow> expected = query(start);
    if (HasFailure())
        return;
    EXPECT_GT(expected.size(), 65536) << "two months of the demo log should not fit an .xls";

    // A name without extension: the chosen file type decides it.
    ASSERT_NO_FATAL_FAILURE(exportTo(m_dir.filePath(QStringLiteral("two-months")), false,
                                     QStringLiteral("Excel 工作簿 (*.xlsx)")));
    const QString file = m_dir.filePath(QStringLiteral("two-months.xlsx"));
    ASSERT_TRUE(QFileInfo::exists(file)) << "no " << file.toStdString() << " written";
    expectSheet(file, expected);

    // Close the module and quit the host.
    std::optional<Screen> screen = readScreen();
    ASSERT_TRUE(screen);
    ASSERT_TRUE(click(screen->widget(QStringLiteral("img_SysClose"))->centre())) << m_failure.toStdString();
    screen = waitFor(QStringLiteral("the module closed and the host's home page"), [](const Screen &s) {
        return !s.widget(QStringLiteral("Halvex_F")) && s.widget(QStringLiteral("HostHomeText"));
    });
    ASSERT_TRUE(screen) << m_failure.toStdString();
    quitHost();
}

// One click opens a check combo and ticks nothing; then a whole query and two exports with the
// keyboard alone: Ctrl+A in the boxes, Enter in a picker and F5 to query, Tab to 导出Excel and
// Space, the save dialog's proposed name, and its remembered folder and type the second time.
// The .xlsx reads back with the grid's column widths and date-time cells.
TEST_F(Walkthrough, OneClickTicksNothingThenQueryAndExportByKeyboard)
{
    ASSERT_NO_FATAL_FAILURE(start({QStringLiteral("--operators"), QStringLiteral("8"), QStringLiteral("--terminals"),
                                   QStringLiteral("12"), QStringLiteral("--log-rows"), QStringLiteral("400"),
                                   QStringLiteral("--days"), QStringLiteral("30")}));
    ASSERT_NO_FATAL_FAILURE(openRecordsPage());
    std::optional<Screen> screen;

    for (const QString &combo : {QStringLiteral("rzcb_OperationName"), QStringLiteral("rzcb_OperationTerminalNO")}) {
        screen = readScreen();
        ASSERT_TRUE(screen && screen->widget(combo));
        ASSERT_TRUE(click(screen->widget(combo)->centre())) << m_failure.toStdString();
        screen = waitFor(QStringLiteral("the list of %1 open").arg(combo), [](const Screen &s) { return !s.popup.isEmpty(); });
        ASSERT_TRUE(screen) << m_failure.toStdString();
        QThread::msleep(300);   // anything the click did has happened by now
        screen = readScreen();
        snap(combo + QStringLiteral("-open"));
        ASSERT_TRUE(screen);
        for (const QJsonValue &item : screen->widget(combo)->items)
            EXPECT_FALSE(item.toObject()[QStringLiteral("checked")].toBool())
                << "one click on " << combo.toStdString() << " ticked "
                << item.toObject()[QStringLiteral("text")].toString().toStdString();
        ASSERT_TRUE(keys({QStringLiteral("Escape")})) << m_failure.toStdString();
        ASSERT_TRUE(waitFor(QStringLiteral("the list closed"), [](const Screen &s) { return s.popup.isEmpty(); }))
            << m_failure.toStdString();
    }

    // From here on the keys alone. The focus is on the terminals, where the last click left it.
    ASSERT_NO_FATAL_FAILURE(tabTo(QStringLiteral("rzcb_OperationName"), QStringLiteral("shift+Tab")));
    ASSERT_TRUE(keys({QStringLiteral("ctrl+a"), QStringLiteral("Tab"), QStringLiteral("ctrl+a")})) << m_failure.toStdString();
    ASSERT_TRUE(waitFor(QStringLiteral("every operator and terminal ticked"), [](const Screen &s) {
        return s.widget(QStringLiteral("rzcb_OperationName")) && allChecked(*s.widget(QStringLiteral("rzcb_OperationName")))
               && s.widget(QStringLiteral("rzcb_OperationTerminalNO"))
               && allChecked(*s.widget(QStringLiteral("rzcb_OperationTerminalNO")));
    })) << m_failure.toStdString();
    snap(QStringLiteral("ticked-by-keys"));
    // The start day a year back (its year section), then Enter queries.
    ASSERT_NO_FATAL_FAILURE(tabTo(QStringLiteral("dtp_OperationStart")));
    const QDate start = QDate::currentDate().addYears(-1);
    ASSERT_TRUE(keys({QStringLiteral("Down")})) << m_failure.toStdString();
    const QList<LogRow> expected = logRows(m_db, start.toString(QStringLiteral("yyyy-MM-dd 00:00:00")),
                                           QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd 23:59:59")));
    ASSERT_GT(expected.size(), 0);
    const QString count = QStringLiteral("共 %1 条记录").arg(QLocale(QLocale::English).toString(expected.size()));
    const auto shown = [&](const Screen &s) {
        const Widget *grid = s.widget(QStringLiteral("cxgrd_SelectShowDBTableView1"));
        const Widget *line = s.widget(QStringLiteral("lbl_RecordCount"));
        return grid && grid->rows == expected.size() && line && line->text == count;
    };
    for (const QString &key : {QStringLiteral("Return"), QStringLiteral("F5")}) {
        ASSERT_TRUE(waitFor(QStringLiteral("no message box"), [](const Screen &s) { return !s.messageBox(); }))
            << m_failure.toStdString();
        ASSERT_TRUE(keys({key})) << m_failure.toStdString();
        ASSERT_TRUE(waitFor(QStringLiteral("%1 queried: %2").arg(key, count), shown)) << m_failure.toStdString();
    }
    snap(QStringLiteral("queried-by-keys"));

    // Tab reaches 查询, the grid and 导出Excel; Space on it opens the save dialog.
    ASSERT_NO_FATAL_FAILURE(tabTo(QStringLiteral("img_OperateSelectButton")));
    snap(QStringLiteral("focus-on-query"));
    ASSERT_NO_FATAL_FAILURE(tabTo(QStringLiteral("cxgrd_SelectShowDBTableView1")));
    ASSERT_NO_FATAL_FAILURE(tabTo(QStringLiteral("img_OperateExportButton")));
    snap(QStringLiteral("focus-on-export"));
    const QString xlsFilter = QStringLiteral("Excel 97-2003 工作簿 (*.xls)");
    const QString xlsxFilter = QStringLiteral("Excel 工作簿 (*.xlsx)");
    const auto dialogShows = [&](const QString &name, const QString &type) {
        return [=](const Screen &s) {
            const Widget *edit = s.widget(QStringLiteral("fileNameEdit"));
            const Widget *types = s.widget(QStringLiteral("fileTypeCombo"));
            return s.window(QStringLiteral("QFileDialog")) && edit && edit->text == name && types && types->text == type;
        };
    };
    ASSERT_TRUE(keys({QStringLiteral("space")})) << m_failure.toStdString();
    screen = waitFor(QStringLiteral("the save dialog on .xls without a name"), dialogShows(QString(), xlsFilter));
    snap(QStringLiteral("save-dialog-proposed"));
    ASSERT_TRUE(screen) << m_failure.toStdString();
    // The .xlsx type with Alt+T and an arrow key, a name in a folder of our own with Alt+N, Enter.
    const QString folder = m_dir.filePath(QStringLiteral("reports"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString file = folder + QStringLiteral("/keys.xlsx");
    ASSERT_TRUE(keys({QStringLiteral("alt+t"), QStringLiteral("Down")})) << m_failure.toStdString();
    ASSERT_TRUE(waitFor(QStringLiteral("the .xlsx type chosen"), [&](const Screen &s) {
        const Widget *types = s.widget(QStringLiteral("fileTypeCombo"));
        return types && types->text == xlsxFilter;
    })) << m_failure.toStdString();
    ASSERT_TRUE(keys({QStringLiteral("alt+n"), QStringLiteral("ctrl+a")}) && type(folder + QStringLiteral("/keys"))
                && keys({QStringLiteral("Return")})) << m_failure.toStdString();
    screen = waitFor(QStringLiteral("the success message"), [&](const Screen &s) {
        return s.messageBox() && s.messageBox()->boxText() == QStringLiteral("文件导出成功！");
    });
    snap(QStringLiteral("exported-by-keys"));
    ASSERT_TRUE(screen) << m_failure.toStdString();
    // The plain box: no path, no second button.
    for (const Widget &w : screen->messageBox()->widgets)
        EXPECT_NE(w.text, file) << probe::describe(*screen).toStdString();
    EXPECT_FALSE(screen->messageBox()->button(QStringLiteral("打开所在文件夹")));
    ASSERT_TRUE(keys({QStringLiteral("Return")})) << m_failure.toStdString();   // 确定
    // The file and the way to its folder are in the notice line below the grid.
    screen = waitFor(QStringLiteral("the box gone and the notice naming the file"), [&](const Screen &s) {
        const Widget *notice = s.widget(QStringLiteral("lbl_Notice"));
        return !s.messageBox() && s.modal.isEmpty() && notice && notice->text.contains(file)
               && notice->text.contains(QStringLiteral("打开所在文件夹"));
    });
    snap(QStringLiteral("exported-notice"));
    ASSERT_TRUE(screen) << m_failure.toStdString();
    ASSERT_TRUE(QFileInfo::exists(file));

    // Again, the keyboard still on 导出Excel: the dialog opens in that folder, on the .xls type
    // again, without a name. Esc.
    ASSERT_TRUE(waitFor(QStringLiteral("the focus back on 导出Excel"),
                        [](const Screen &s) { return s.focus == QStringLiteral("img_OperateExportButton"); }))
        << m_failure.toStdString();
    ASSERT_TRUE(keys({QStringLiteral("Return")})) << m_failure.toStdString();
    screen = waitFor(QStringLiteral("the save dialog in the folder used last"), dialogShows(QString(), xlsFilter));
    snap(QStringLiteral("save-dialog-remembered"));
    ASSERT_TRUE(screen) << m_failure.toStdString();
    const Widget *lookIn = screen->widget(QStringLiteral("lookInCombo"));
    EXPECT_TRUE(lookIn && lookIn->text == folder) << (lookIn ? lookIn->text.toStdString() : std::string("no lookInCombo"));
    ASSERT_TRUE(keys({QStringLiteral("Escape")})) << m_failure.toStdString();
    ASSERT_TRUE(waitFor(QStringLiteral("the dialog gone"), [](const Screen &s) { return !s.window(QStringLiteral("QFileDialog")); }))
        << m_failure.toStdString();

    // The workbook as a reader sees it: the grid's widths, date-time cells, the header frozen.
    QString error;
    EXPECT_TRUE(sheetRows(file, &error)) << error.toStdString();
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys, openpyxl\n"
                                 "ws = openpyxl.load_workbook(sys.argv[1]).worksheets[0]\n"
                                 "print(ws.freeze_panes)\n"
                                 "print(' '.join('%d' % round(ws.column_dimensions[c].width) for c in 'ABCDEFG'))\n"
                                 "print(sorted({type(r[2].value).__name__ for r in ws.iter_rows(min_row=4)}),"
                                 " ws['C4'].number_format.startswith('yyyy-mm-dd'))\n"),
                  file});
    ASSERT_TRUE(python.waitForFinished(60000));
    const QStringList out = QString::fromUtf8(python.readAllStandardOutput()).trimmed().split(QLatin1Char('\n'));
    ASSERT_EQ(out.size(), 3) << python.readAllStandardError().toStdString();
    EXPECT_EQ(out[0], QStringLiteral("A4"));
    EXPECT_EQ(out[1], QStringLiteral("15 17 22 23 45 25 28")) << "column widths in characters";
    EXPECT_EQ(out[2], QStringLiteral("['datetime'] True")) << "the times are not date-time cells in the grid's picture";

    quitHost();
}

// The two pictures: the records of today as a chart beside the grid, where a click on an
// hour's stack filters the grid to the rows the database has for that hour and one click
// leads back; then the monitor with its timeline strip and a terminal's own strip beside the
// pointer resting on its row.
TEST_F(Walkthrough, ChartOfTheRecordsAndTheMonitorsTimeline)
{
    ASSERT_NO_FATAL_FAILURE(start({QStringLiteral("--operators"), QStringLiteral("8"), QStringLiteral("--terminals"),
                                   QStringLiteral("12"), QStringLiteral("--log-rows"), QStringLiteral("1500"),
                                   QStringLiteral("--days"), QStringLiteral("1")}));
    ASSERT_NO_FATAL_FAILURE(openRecordsPage());
    ASSERT_NO_FATAL_FAILURE(tickEveryone());
    const QDate today = QDate::currentDate();
    if (logRows(m_db, today.toString(QStringLiteral("yyyy-MM-dd 00:00:00")),
                today.toString(QStringLiteral("yyyy-MM-dd 23:59:59"))).isEmpty())
        GTEST_SKIP() << "no log rows today yet (just after midnight)";
    const QList<LogRow> all = query(today);
    if (HasFailure())
        return;

    // The chart in the grid's place.
    std::optional<Screen> screen = readScreen();
    ASSERT_TRUE(screen && screen->widget(QStringLiteral("btn_Chart")));
    ASSERT_TRUE(click(screen->widget(QStringLiteral("btn_Chart"))->centre())) << m_failure.toStdString();
    screen = waitFor(QStringLiteral("the chart drawn in the grid's place"), [](const Screen &s) {
        const Widget *time = s.widget(QStringLiteral("chart_RecordTime"));
        const Widget *ops = s.widget(QStringLiteral("chart_RecordOperators"));
        const QImage picture = screenPicture();
        return time && ops && drawn(picture, time->rect) && drawn(picture, ops->rect);
    });
    snap(QStringLiteral("records-chart"));
    ASSERT_TRUE(screen) << m_failure.toStdString();

    // Both rankings: every bar with its own name and its count beside it, as the database
    // counts them, each name once, the busiest first.
    {
        QHash<QString, int> perUser, perTerminal;
        for (const LogRow &row : all) {
            ++perUser[row.user];
            ++perTerminal[row.terminal];
        }
        const QImage shown = screenPicture();
        for (const auto &[name, counts] : {std::pair{QStringLiteral("chart_RecordOperators"), perUser},
                                           std::pair{QStringLiteral("chart_RecordTerminals"), perTerminal}}) {
            SCOPED_TRACE(name.toStdString());
            const Widget *ranking = screen->widget(name);
            ASSERT_TRUE(ranking) << probe::describe(*screen).toStdString();
            const QList<Widget> labels = screen->inside(ranking->rect, QStringLiteral("QLabel"));
            const auto label = [&labels](const QString &labelName) -> const Widget * {
                for (const Widget &w : labels)
                    if (w.name == labelName)
                        return &w;
                return nullptr;
            };
            QStringList names;
            int previous = std::numeric_limits<int>::max();
            for (int rank = 1; const Widget *shownName = label(QStringLiteral("lbl_RankName%1").arg(rank)); ++rank) {
                const Widget *count = label(QStringLiteral("lbl_RankCount%1").arg(rank));
                ASSERT_TRUE(count) << "bar " << rank << " has no count";
                EXPECT_TRUE(drawn(shown, shownName->rect) && drawn(shown, count->rect)) << "bar " << rank;
                EXPECT_EQ(count->text.toInt(), counts.value(shownName->text, -1)) << shownName->text.toStdString();
                EXPECT_LE(count->text.toInt(), previous);
                EXPECT_LE(shownName->rect.right(), count->rect.left());
                previous = count->text.toInt();
                names << shownName->text;
            }
            EXPECT_EQ(names.size(), std::min<qsizetype>(counts.size(), 10));
            EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), names.size()) << names.join(u' ').toStdString();
        }
    }

    // The tallest stack of the busiest type, found on the screen.
    const QRect area = screen->widget(QStringLiteral("chart_RecordTime"))->rect;
    const QImage picture = screenPicture();
    const QRgb busiest = qRgb(0x5B, 0x8D, 0xB8);
    QPoint target;
    int longest = 0;
    for (int x = area.left(); x <= area.right(); ++x) {
        int run = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            run = picture.pixel(x, y) == busiest ? run + 1 : 0;
            if (run > longest) {
                longest = run;
                target = QPoint(x, y - run / 2);
            }
        }
    }
    ASSERT_GT(longest, 14) << "no stack of the busiest type on the screen";
    // Resting on it tells its hour; a click filters the grid to it.
    ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(target.x()),
                         QString::number(target.y())}))
        << m_failure.toStdString();
    screen = waitFor(QStringLiteral("the stack's tool tip"), [](const Screen &s) {
        const Widget *tip = s.widget(QStringLiteral("qtooltip_label"));
        return tip && tip->text.contains(QStringLiteral("时"));
    });
    ASSERT_TRUE(screen) << m_failure.toStdString();
    const QString tip = screen->widget(QStringLiteral("qtooltip_label"))->text;
    const int hour = tip.section(QLatin1Char(' '), 1, 1).left(2).toInt();
    const QString from = today.toString(QStringLiteral("yyyy-MM-dd ")) + QStringLiteral("%1:00:00").arg(hour, 2, 10, QLatin1Char('0'));
    const QString to = today.toString(QStringLiteral("yyyy-MM-dd ")) + QStringLiteral("%1:59:59.999").arg(hour, 2, 10, QLatin1Char('0'));
    const qsizetype inHour = logRows(m_db, from, to).size();
    ASSERT_GT(inHour, 0) << tip.toStdString();
    // The pointer is there already (a move there again would wait for a motion that never comes).
    ASSERT_TRUE(xdotool({QStringLiteral("click"), QStringLiteral("1")})) << m_failure.toStdString();
    const QLocale english(QLocale::English);
    const QString filtered = QStringLiteral("筛选后 %1 / %2 条").arg(english.toString(inHour), english.toString(all.size()));
    screen = waitFor(QStringLiteral("the grid with the %1 rows of %2 o'clock and \"%3\"").arg(inHour).arg(hour).arg(filtered),
                     [&](const Screen &s) {
        const Widget *grid = s.widget(QStringLiteral("cxgrd_SelectShowDBTableView1"));
        const Widget *line = s.widget(QStringLiteral("lbl_RecordCount"));
        const Widget *back = s.widget(QStringLiteral("btn_Chart"));
        return grid && grid->rows == inHour && line && line->text == filtered && !s.widget(QStringLiteral("chart_RecordTime"))
               && back && back->text.startsWith(QStringLiteral("返回图表")) && drawn(screenPicture(), grid->rect);
    });
    snap(QStringLiteral("records-filtered"));
    ASSERT_TRUE(screen) << m_failure.toStdString();
    // The stack's tip goes with the chart: it would hide rows of the grid.
    screen = waitFor(QStringLiteral("the stack's tool tip gone"), [](const Screen &s) {
        return !s.widget(QStringLiteral("qtooltip_label"));
    });
    ASSERT_TRUE(screen) << m_failure.toStdString();

    // An export of the filtered rows keeps the way back.
    ASSERT_NO_FATAL_FAILURE(exportTo(m_dir.filePath(QStringLiteral("hour.xls")), false));
    screen = readScreen();
    ASSERT_TRUE(screen);
    EXPECT_TRUE(screen->widget(QStringLiteral("btn_Chart"))->text.startsWith(QStringLiteral("返回图表")))
        << screen->widget(QStringLiteral("btn_Chart"))->text.toStdString();
    EXPECT_EQ(screen->widget(QStringLiteral("lbl_RecordCount"))->text, filtered);

    // One click back: the chart again, the grid's filter gone.
    ASSERT_TRUE(click(screen->widget(QStringLiteral("btn_Chart"))->centre())) << m_failure.toStdString();
    const QString whole = QStringLiteral("共 %1 条记录").arg(english.toString(all.size()));
    screen = waitFor(QStringLiteral("the chart again and \"%1\"").arg(whole), [&](const Screen &s) {
        const Widget *line = s.widget(QStringLiteral("lbl_RecordCount"));
        return s.widget(QStringLiteral("chart_RecordTime")) && line && line->text == whole;
    });
    ASSERT_TRUE(screen) << m_failure.toStdString();
    const QString title = QStringLiteral("操作记录 %1，共 %2 条").arg(today.toString(Qt::ISODate), english.toString(all.size()));
    EXPECT_EQ(screen->widget(QStringLiteral("lbl_RecordChartTitle"))->text, title);

    // "保存图片": the chart alone under that title, twice the size of the charts on the page.
    ASSERT_NO_FATAL_FAILURE(savePicture(m_dir.filePath(QStringLiteral("chart.png"))));
    {
        const QImage saved(m_dir.filePath(QStringLiteral("chart.png")));
        snap(QStringLiteral("saved-chart"), saved);
        const QRect time = screen->widget(QStringLiteral("chart_RecordTime"))->rect;
        const QRect terminals = screen->widget(QStringLiteral("chart_RecordTerminals"))->rect;
        const QRect panel = screen->widget(QStringLiteral("pnl_RecordChart"))->rect;
        const int margin = time.left() - panel.left();
        const QSize charts(terminals.right() - time.left() + 1 + 2 * margin, 32 + time.height() + margin);
        EXPECT_EQ(saved.size(), charts * 2);
        // The title's band: its words at the left; at the right, where the page has its button,
        // nothing.
        EXPECT_TRUE(drawn(saved, QRect(0, 0, saved.width() / 3, 64)));
        EXPECT_FALSE(drawn(saved, QRect(saved.width() - 260, 0, 240, 60)));
    }

    // A click on the busiest operator's bar: the grid shows that operator's rows.
    {
        screen = readScreen();
        ASSERT_TRUE(screen);
        const Widget *ranking = screen->widget(QStringLiteral("chart_RecordOperators"));
        ASSERT_TRUE(ranking);
        const auto label = [&](const QString &labelName) -> std::optional<Widget> {
            for (const Widget &w : screen->inside(ranking->rect, QStringLiteral("QLabel")))
                if (w.name == labelName)
                    return w;
            return std::nullopt;
        };
        const std::optional<Widget> name = label(QStringLiteral("lbl_RankName1"));
        const std::optional<Widget> count = label(QStringLiteral("lbl_RankCount1"));
        ASSERT_TRUE(name && count) << probe::describe(*screen).toStdString();
        ASSERT_TRUE(click(QPoint((name->rect.right() + count->rect.left()) / 2, name->centre().y()))) << m_failure.toStdString();
        const QString line = QStringLiteral("筛选后 %1 / %2 条").arg(english.toString(count->text.toInt()), english.toString(all.size()));
        screen = waitFor(QStringLiteral("the grid with the rows of %1 and \"%2\"").arg(name->text, line), [&](const Screen &s) {
            const Widget *grid = s.widget(QStringLiteral("cxgrd_SelectShowDBTableView1"));
            const Widget *shownLine = s.widget(QStringLiteral("lbl_RecordCount"));
            return grid && grid->rows == count->text.toInt() && shownLine && shownLine->text == line
                   && !s.widget(QStringLiteral("chart_RecordOperators"));
        });
        ASSERT_TRUE(screen) << m_failure.toStdString();
        ASSERT_TRUE(click(screen->widget(QStringLiteral("btn_Chart"))->centre())) << m_failure.toStdString();
        screen = waitFor(QStringLiteral("the chart again"), [](const Screen &s) {
            return s.widget(QStringLiteral("chart_RecordOperators"));
        });
        ASSERT_TRUE(screen) << m_failure.toStdString();
    }

    // The monitor: its timeline strip under the grid, and a terminal's own strip beside the
    // pointer resting on its row.
    ASSERT_TRUE(click(screen->widget(QStringLiteral("img_SystemMonitor"))->centre())) << m_failure.toStdString();
    screen = waitFor(QStringLiteral("the monitor with its timeline strip drawn"), [](const Screen &s) {
        const Widget *grid = s.widget(QStringLiteral("rzstrngrd_sysmonit"));
        const Widget *strip = s.widget(QStringLiteral("pnl_sysmonitTimeline"));
        return grid && grid->rows > 3 && strip && drawn(screenPicture(), strip->rect);
    });
    ASSERT_TRUE(screen) << m_failure.toStdString();
    // A few loads on the strip: the status line's time of the last load changes with each.
    QSet<QString> loads;
    screen = waitFor(QStringLiteral("three loads of the monitor"), [&](const Screen &s) {
        const Widget *status = s.widget(QStringLiteral("lbl_sysmonitStatus"));
        if (status && status->text.contains(QStringLiteral("更新于")))
            loads.insert(status->text.section(QStringLiteral("更新于"), 1));
        return loads.size() >= 3;
    });
    ASSERT_TRUE(screen) << m_failure.toStdString();
    const QRect grid = screen->widget(QStringLiteral("rzstrngrd_sysmonit"))->rect;
    ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(grid.left() + 400),
                         QString::number(grid.top() + 28 + 20 * 2 + 10)}))
        << m_failure.toStdString();
    screen = waitFor(QStringLiteral("a terminal's own strip beside the pointer"), [](const Screen &s) {
        const Widget *own = s.widget(QStringLiteral("tip_TerminalTimeline"));
        return own && drawn(screenPicture(), own->rect);
    });
    snap(QStringLiteral("monitor-timeline"));
    ASSERT_TRUE(screen) << m_failure.toStdString();
}

// The suite database under a running monitor. The records page's save dialog shown on the
// database's folder (it opens and closes the files there to tell their types) takes no lock
// away from the host, so another program ending leaves the host's write-ahead log in place
// and what it writes shows on the monitor. A file put in the database's place turns the
// monitor to its outage line instead of showing the gone file's data as current.
TEST_F(Walkthrough, DatabaseFolderInTheSaveDialogThenOutsideWritesAndAReplacedFile)
{
    ASSERT_NO_FATAL_FAILURE(start({QStringLiteral("--operators"), QStringLiteral("8"), QStringLiteral("--terminals"),
                                   QStringLiteral("12"), QStringLiteral("--log-rows"), QStringLiteral("200"),
                                   QStringLiteral("--days"), QStringLiteral("30")}));
    ASSERT_NO_FATAL_FAILURE(openRecordsPage());
    ASSERT_NO_FATAL_FAILURE(tickEveryone());
    ASSERT_NO_FATAL_FAILURE(setStartDay(QDate::currentDate().addYears(-1)));
    query(QDate::currentDate().addYears(-1));
    if (HasFailure())
        return;
    const QString shm = m_db + QStringLiteral("-shm"), wal = m_db + QStringLiteral("-wal");
    ASSERT_GT(locksOn(shm), 0) << "the host holds no lock on its write-ahead log's index";

    // The save dialog, which opens on the host's working folder (the database's), cancelled.
    QFile earlier(m_dir.filePath(QStringLiteral("earlier.xls")));   // a file the dialog lists there
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.close();
    std::optional<Screen> screen = readScreen();
    ASSERT_TRUE(screen && screen->widget(QStringLiteral("img_OperateExportButton")));
    ASSERT_TRUE(click(screen->widget(QStringLiteral("img_OperateExportButton"))->centre())) << m_failure.toStdString();
    screen = waitFor(QStringLiteral("the save dialog"), [](const Screen &s) {
        return s.window(QStringLiteral("QFileDialog")) && s.widget(QStringLiteral("fileNameEdit"));
    });
    ASSERT_TRUE(screen) << m_failure.toStdString();
    screen = waitFor(QStringLiteral("the save dialog listing %1").arg(m_dir.path()), [&](const Screen &s) {
        const Widget *folder = s.widget(QStringLiteral("lookInCombo"));
        const Widget *list = s.widget(QStringLiteral("treeView"));
        return s.window(QStringLiteral("QFileDialog")) && folder && folder->text == m_dir.path() && list
               && list->rows > 0;
    });
    snap(QStringLiteral("save-dialog-on-database-folder"));
    ASSERT_TRUE(screen) << m_failure.toStdString();
    QThread::msleep(1000);   // the files' types are told in the background after the listing
    ASSERT_TRUE(keys({QStringLiteral("Escape")})) << m_failure.toStdString();
    ASSERT_TRUE(waitFor(QStringLiteral("the save dialog gone"),
                        [](const Screen &s) { return !s.window(QStringLiteral("QFileDialog")); }))
        << m_failure.toStdString();
    EXPECT_GT(locksOn(shm), 0) << "the save dialog took the host's locks away";

    // Another program reads and ends: the host's log stays.
    QString error;
    sqliteShell(m_db, QStringLiteral("select count(*) from Tbl_SYSUser;"), &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_TRUE(QFileInfo::exists(wal) && QFileInfo::exists(shm)) << "another program deleted the host's log";

    // The monitor, then every operator put on line by another program: the monitor shows it.
    ASSERT_TRUE(click(readScreen()->widget(QStringLiteral("img_SystemMonitor"))->centre())) << m_failure.toStdString();
    const auto status = [](const Screen &s) {
        const Widget *line = s.widget(QStringLiteral("lbl_sysmonitStatus"));
        return line ? line->text : QString();
    };
    screen = waitFor(QStringLiteral("the monitor's status line"), [&](const Screen &s) {
        return status(s).startsWith(QStringLiteral("终端 "));
    });
    ASSERT_TRUE(screen) << m_failure.toStdString();
    ASSERT_FALSE(status(*screen).contains(QStringLiteral("离线 0"))) << "the demo database has no operator off line";
    sqliteShell(m_db, QStringLiteral("update Tbl_SYSUser set sysuser_logged = 1;"), &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    screen = waitFor(QStringLiteral("no operator off line on the monitor"), [&](const Screen &s) {
        return status(s).contains(QStringLiteral("离线 0"));
    });
    snap(QStringLiteral("monitor-after-outside-write"));
    ASSERT_TRUE(screen) << m_failure.toStdString();

    // Another database put in the file's place (a restore): the outage line, not the old counts.
    const QString restored = m_dir.filePath(QStringLiteral("restored.db"));
    QProcess demo;
    demo.start(kBin + QStringLiteral("/suite-demodb"), {QStringLiteral("--out"), restored, QStringLiteral("--terminals"),
                                                        QStringLiteral("3"), QStringLiteral("--log-rows"), QStringLiteral("10")});
    ASSERT_TRUE(demo.waitForFinished(120000) && demo.exitCode() == 0) << demo.readAllStandardError().toStdString();
    ASSERT_EQ(::rename(restored.toUtf8().constData(), m_db.toUtf8().constData()), 0);
    screen = waitFor(QStringLiteral("the monitor's outage line"), [&](const Screen &s) {
        return status(s).startsWith(QStringLiteral("数据库连接中断"));
    });
    snap(QStringLiteral("monitor-file-replaced"));
    ASSERT_TRUE(screen) << m_failure.toStdString();
}

// The monitor's error box, left open as an unattended board leaves it, does not stop the
// reloads: an outside sqlite3 takes the terminal table away (one box, in Chinese), puts it
// back with a terminal fewer, and the status line under the still open box counts the
// terminals again within a tick or two.
TEST_F(Walkthrough, MonitorReloadsWhileItsErrorBoxIsOpen)
{
    const QString sqlite = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    if (sqlite.isEmpty())
        GTEST_SKIP() << "the sqlite3 program is not installed (package sqlite3)";
    ASSERT_NO_FATAL_FAILURE(start({QStringLiteral("--operators"), QStringLiteral("5"), QStringLiteral("--terminals"),
                                   QStringLiteral("10"), QStringLiteral("--log-rows"), QStringLiteral("20")},
                                  {QStringLiteral("--open-module"), QStringLiteral("系统监控"),
                                   QStringLiteral("--module-page"), QStringLiteral("monitor")}));
    const auto outside = [&](const QString &sql) {
        QProcess p;
        p.start(sqlite, {m_db, sql});
        return p.waitForFinished(30000) && p.exitCode() == 0;
    };
    const auto status = [](const Screen &s) {
        const Widget *line = s.widget(QStringLiteral("lbl_sysmonitStatus"));
        return line ? line->text : QString();
    };
    const int terminals = countRows(m_db, "Tbl_Terminal where Terminal_flag <> 2");
    std::optional<Screen> screen = waitFor(QStringLiteral("the monitor counting its terminals"), [&](const Screen &s) {
        return status(s).startsWith(QStringLiteral("终端 %1 台").arg(terminals));
    });
    ASSERT_TRUE(screen) << m_failure.toStdString();

    ASSERT_TRUE(outside(QStringLiteral("ALTER TABLE Tbl_Terminal RENAME TO Tbl_Terminal_away")));
    screen = waitFor(QStringLiteral("the outage line and one error box"), [&](const Screen &s) {
        return s.messageBox() && status(s).startsWith(QStringLiteral("数据库连接中断"));
    });
    ASSERT_TRUE(screen) << m_failure.toStdString();
    EXPECT_EQ(screen->messageBox()->boxText(), QStringLiteral("数据库中缺少所需的表。请联系系统管理员检查数据库。"));
    snap(QStringLiteral("outage-box"));

    // The cause ends; nobody presses 确定.
    ASSERT_TRUE(outside(QStringLiteral("ALTER TABLE Tbl_Terminal_away RENAME TO Tbl_Terminal;"
                                       " UPDATE Tbl_Terminal SET Terminal_flag = 2 WHERE Terminal_ID ="
                                       " (SELECT min(Terminal_ID) FROM Tbl_Terminal WHERE Terminal_flag <> 2)")));
    screen = waitFor(QStringLiteral("the board current again under the open box"), [&](const Screen &s) {
        return s.messageBox() && status(s).startsWith(QStringLiteral("终端 %1 台").arg(terminals - 1));
    }, 5000);
    snap(QStringLiteral("current-under-box"));
    ASSERT_TRUE(screen) << m_failure.toStdString();
    EXPECT_EQ(boxesSince(0).size(), 1) << boxesSince(0).join(QLatin1Char('\n')).toStdString();

    const Widget *ok = screen->messageBox()->button(QStringLiteral("确定"));
    ASSERT_NE(ok, nullptr);
    ASSERT_TRUE(click(ok->centre())) << m_failure.toStdString();
    screen = waitFor(QStringLiteral("the box gone"), [](const Screen &s) { return !s.messageBox(); });
    ASSERT_TRUE(screen) << m_failure.toStdString();
}

} // namespace
