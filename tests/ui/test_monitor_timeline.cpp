// The monitor's timeline inside the frame: every load recorded, a failed load a gap, the
// terminals that change often listed above the grid, the counts drawn in the strip, a
// terminal's own strip beside the pointer, the status texts in their colours.
// With SUITE_UI_SHOTS=DIR the frame is saved there as monitor-timeline.png.

#include "common/ModuleState.h"
#include "common/TerminalTimeline.h"
#include "db/SuiteDb.h"
#include "runtime/data/ADODB.h"
#include "runtime/vcl/Forms.h"
#include "ui/FrozenColumnGrid.h"
#include "ui/MonitorTimeline.h"
#include "ui/SysMonit_U.h"
#include "ui/TerminalListModel.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QTest>

#include <sqlite3.h>

namespace {

using State = TerminalTimeline::State;

void exec(const QString &file, const QString &sql)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(file.toUtf8().constData(), &db), SQLITE_OK);
    char *error = nullptr;
    const int rc = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &error);
    const std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << message;
}

int countColour(const QImage &image, const QColor &colour)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += image.pixelColor(x, y) == colour;
    return n;
}

class MonitorTimelineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_file = m_dir.filePath(QStringLiteral("suite.db"));
        SuiteDb::DemoOptions options;
        options.operators = 8;
        options.terminals = 12;
        options.logRows = 10;
        SuiteDb::createDemo(m_file, options);
        m_connection.SetConnectionString(SuiteDb::connectionString(m_file));
        m_connection.Open();
        ModuleState::setConnection(&m_connection);
        ModuleState::setApplication(&m_application);
        setMessageBoxResponder([](const MessageBoxRequest &) { return IDOK; });
        TerminalTimeline::shared().clear();
    }
    void TearDown() override
    {
        m_frame.reset();
        TerminalTimeline::shared().clear();
        setMessageBoxResponder({});
        ModuleState::setApplication(nullptr);
        ModuleState::setConnection(nullptr);
    }

    // Three hours before now as the monitor would have seen them: the frame's terminals in
    // their states, T003 dropping off every few minutes in the last hour, a database outage of
    // ten minutes an hour ago.
    void simulateHistory(const QStringList &terminals)
    {
        TerminalTimeline &timeline = TerminalTimeline::shared();
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        std::vector<QByteArray> numbers;
        for (const QString &t : terminals)
            numbers.push_back(t.toUtf8());
        for (qint64 t = now - 3 * 3600 * 1000; t < now - 2000; t += 1000) {
            const qint64 ago = (now - t) / 1000;
            if (ago < 70 * 60 && ago > 60 * 60) {
                timeline.outage(t);
                continue;
            }
            std::vector<TerminalTimeline::Observation> observations;
            for (size_t i = 0; i < numbers.size(); ++i) {
                State state = i % 3 == 0 ? State::Online : i % 3 == 1 ? State::Offline : State::Idle;
                if (numbers[i] == "T003" && ago < 3600)
                    state = (ago / 240) % 2 ? State::Offline : State::Online;
                if (i % 4 == 1 && ago > 5400)
                    state = State::Online;   // on line earlier in the day
                observations.push_back({numbers[i], state});
            }
            timeline.record(t, observations);
        }
    }

    QTemporaryDir m_dir;
    QString m_file;
    TADOConnection m_connection;
    TApplication m_application;
    std::unique_ptr<TSysMonit_F> m_frame;
};

TEST_F(MonitorTimelineTest, LoadsGapsFrequentChangesAndPictures)
{
    QStringList terminals;
    for (int i = 1; i <= 12; ++i)
        terminals << QStringLiteral("T%1").arg(i, 3, 10, QLatin1Char('0'));
    simulateHistory(terminals);
    TerminalTimeline &timeline = TerminalTimeline::shared();

    m_frame = std::make_unique<TSysMonit_F>(nullptr);
    m_frame->resize(1280, 600);
    m_frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_frame.get()));

    // The first load is recorded: each terminal's state now is the grid's.
    TerminalListModel *model = m_frame->Terminals();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QString number = model->terminalAt(row);
        const QString status = model->index(row, TerminalListModel::Status).data().toString();
        const auto spans = timeline.history(number.toUtf8(), now - 1000, now + 1000);
        ASSERT_FALSE(spans.empty()) << number.toStdString();
        const State expected = status == QStringLiteral("在线")   ? State::Online
                               : status == QStringLiteral("离线") ? State::Offline
                                                                   : State::Idle;
        EXPECT_EQ(int(spans.back().state), int(expected)) << number.toStdString();
    }
    // The outage an hour ago is a gap for every terminal, not 离线.
    const auto t001 = timeline.history("T001", now - 66 * 60 * 1000, now - 64 * 60 * 1000);
    ASSERT_EQ(t001.size(), 1u);
    EXPECT_EQ(int(t001[0].state), int(State::Unknown));

    // T003 changed every four minutes within the hour: listed above the grid.
    EXPECT_TRUE(m_frame->lbl_sysmonitFrequent->text().startsWith(QStringLiteral("频繁掉线")))
        << m_frame->lbl_sysmonitFrequent->text().toStdString();
    EXPECT_TRUE(m_frame->lbl_sysmonitFrequent->text().contains(QStringLiteral("（T003）")));
    EXPECT_FALSE(m_frame->lbl_sysmonitFrequent->text().contains(QStringLiteral("（T001）")));

    // A failed load: the timeline stops at the last good one.
    const qint64 lastGood = timeline.lastMSecs();
    exec(m_file, QStringLiteral("ALTER TABLE Tbl_Terminal RENAME TO Tbl_Terminal_gone"));
    m_frame->tmr_sysmonitorTimer(nullptr);
    QTest::qWait(2100);   // the timer's loads fail as well
    EXPECT_EQ(timeline.lastMSecs(), lastGood);
    exec(m_file, QStringLiteral("ALTER TABLE Tbl_Terminal_gone RENAME TO Tbl_Terminal"));
    // The next load that ends (the timer's, or this tick's when none runs) is a good one.
    m_frame->tmr_sysmonitorTimer(nullptr);
    QElapsedTimer watchdog;
    watchdog.start();
    while (timeline.lastMSecs() <= lastGood && watchdog.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_GT(timeline.lastMSecs(), lastGood);
    const auto afterOutage = timeline.history("T001", lastGood, timeline.lastMSecs() + 1);
    EXPECT_TRUE(std::any_of(afterOutage.begin(), afterOutage.end(),
                            [](const auto &s) { return s.state == State::Unknown; }));

    // The strip shows the counts in the status colours; the grid's status texts likewise.
    const QImage strip = m_frame->pnl_sysmonitTimeline->grab().toImage();
    EXPECT_GT(countColour(strip, MonitorColors::kOnline), 50);
    EXPECT_GT(countColour(strip, MonitorColors::kOffline), 50);
    EXPECT_GT(countColour(strip, MonitorColors::kIdle), 50);

    // Resting on a row shows that terminal's strip.
    QTableView *grid = m_frame->rzstrngrd_sysmonit;
    const QPoint at(grid->columnViewportPosition(2) + 20, grid->rowViewportPosition(2) + 5);
    QHelpEvent help(QEvent::ToolTip, at, grid->viewport()->mapToGlobal(at));
    QApplication::sendEvent(grid->viewport(), &help);
    ASSERT_TRUE(m_frame->TerminalStripTip()->isVisible());
    EXPECT_EQ(m_frame->TerminalStripTip()->terminal(), model->terminalAt(2));
    QTest::mouseMove(grid->viewport(), QPoint(at.x(), grid->rowViewportPosition(5) + 5));
    QMouseEvent move(QEvent::MouseMove, QPointF(at.x(), grid->rowViewportPosition(5) + 5),
                     grid->viewport()->mapToGlobal(QPointF(at.x(), grid->rowViewportPosition(5) + 5)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(grid->viewport(), &move);
    EXPECT_FALSE(m_frame->TerminalStripTip()->isVisible()) << "the strip stays on another row";
    QApplication::sendEvent(grid->viewport(), &help);

    const QString shots = qEnvironmentVariable("SUITE_UI_SHOTS");
    if (!shots.isEmpty()) {
        QDir().mkpath(shots);
        QImage picture = m_frame->grab().toImage();
        QPainter painter(&picture);
        const QPoint tip = m_frame->mapFromGlobal(m_frame->TerminalStripTip()->pos());
        painter.drawImage(tip, m_frame->TerminalStripTip()->grab().toImage());
        painter.end();
        picture.save(QDir(shots).filePath(QStringLiteral("monitor-timeline.png")));
    }
}

} // namespace
