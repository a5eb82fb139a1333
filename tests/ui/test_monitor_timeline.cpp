// The monitor's timeline inside the frame: every load recorded, a failed load a gap, the
// terminals that change often listed above the grid, the counts drawn in the strip, a
// terminal's own strip beside the pointer, the status texts in their colours.
// With SUITE_UI_SHOTS=DIR the frame is saved there as monitor-timeline.png.

#include "common/ModuleState.h"
#include "common/TerminalTimeline.h"
#include "db/SuiteDb.h"
#include "runtime/data/ADODB.h"
#include "runtime/vcl/Forms.h"
#include "ui/FrameFactory.h"
#include "ui/FrozenColumnGrid.h"
#include "ui/TimelineStrip.h"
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

#include <algorithm>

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
    }
    void TearDown() override
    {
        m_frame.reset();
        setMessageBoxResponder({});
        ModuleState::setApplication(nullptr);
        ModuleState::setConnection(nullptr);
    }

    // Three hours before now as the monitor would have seen them: the frame's terminals in
    // their states, T003 dropping off every few minutes in the last hour, a database outage of
    // ten minutes an hour ago.
    void simulateHistory(const QStringList &terminals)
    {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        std::vector<QByteArray> numbers;
        for (const QString &t : terminals)
            numbers.push_back(t.toUtf8());
        for (qint64 t = now - 3 * 3600 * 1000; t < now - 2000; t += 1000) {
            const qint64 ago = (now - t) / 1000;
            if (ago < 70 * 60 && ago > 60 * 60) {
                m_timeline.outage(t);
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
            m_timeline.record(t, observations);
        }
    }

    QTemporaryDir m_dir;
    QString m_file;
    TADOConnection m_connection;
    TApplication m_application;
    TerminalTimeline m_timeline;
    std::unique_ptr<TSysMonit_F> m_frame;
};

TEST_F(MonitorTimelineTest, LoadsGapsFrequentChangesAndPictures)
{
    QStringList terminals;
    for (int i = 1; i <= 12; ++i)
        terminals << QStringLiteral("T%1").arg(i, 3, 10, QLatin1Char('0'));
    simulateHistory(terminals);

    m_frame = std::make_unique<TSysMonit_F>(nullptr, m_timeline);
    QFont form(QStringLiteral("Tahoma"));   // the main window's font, which the page takes on
    form.setPixelSize(11);
    m_frame->setFont(form);
    m_frame->resize(1280, 600);
    m_frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_frame.get()));

    // The first load is recorded: each terminal's state now is the grid's.
    TerminalListModel *model = m_frame->Terminals();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QString number = model->terminalAt(row);
        const QString status = model->index(row, TerminalListModel::Status).data().toString();
        const auto spans = m_timeline.history(number.toUtf8(), now - 1000, now + 1000);
        ASSERT_FALSE(spans.empty()) << number.toStdString();
        const State expected = status == QStringLiteral("在线")   ? State::Online
                               : status == QStringLiteral("离线") ? State::Offline
                                                                   : State::Idle;
        EXPECT_EQ(int(spans.back().state), int(expected)) << number.toStdString();
    }
    // The outage an hour ago is a gap for every terminal, not 离线.
    const auto t001 = m_timeline.history("T001", now - 66 * 60 * 1000, now - 64 * 60 * 1000);
    ASSERT_EQ(t001.size(), 1u);
    EXPECT_EQ(int(t001[0].state), int(State::Unknown));

    // T003 changed every four minutes within the hour: listed above the grid.
    EXPECT_TRUE(m_frame->lbl_sysmonitFrequent->text().startsWith(QStringLiteral("频繁掉线")))
        << m_frame->lbl_sysmonitFrequent->text().toStdString();
    EXPECT_TRUE(m_frame->lbl_sysmonitFrequent->text().contains(QStringLiteral("（T003）")));
    EXPECT_FALSE(m_frame->lbl_sysmonitFrequent->text().contains(QStringLiteral("（T001）")));
    EXPECT_FALSE(m_frame->lbl_sysmonitFrequent->text().contains(QStringLiteral("等"))) << "nothing left out";

    // A failed load: the timeline stops at the last good one.
    const qint64 lastGood = m_timeline.lastMSecs();
    exec(m_file, QStringLiteral("ALTER TABLE Tbl_Terminal RENAME TO Tbl_Terminal_gone"));
    for (int tick = 0; tick < 3; ++tick)   // the failed load, and the next ticks' as well
        m_frame->tmr_sysmonitorTimer(nullptr);
    EXPECT_EQ(m_timeline.lastMSecs(), lastGood);
    // The timeline keeps whole seconds and starts a gap after the last good load's second: the
    // outage is a stretch once the clock is past both.
    const qint64 gapStart = std::max(QDateTime::currentSecsSinceEpoch(), lastGood / 1000 + 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QDateTime::currentSecsSinceEpoch() > gapStart; }, 5000));
    exec(m_file, QStringLiteral("ALTER TABLE Tbl_Terminal_gone RENAME TO Tbl_Terminal"));
    // The next load that ends (the timer's, or this tick's when none runs) is a good one.
    m_frame->tmr_sysmonitorTimer(nullptr);
    QElapsedTimer watchdog;
    watchdog.start();
    while (m_timeline.lastMSecs() <= lastGood && watchdog.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_GT(m_timeline.lastMSecs(), lastGood);
    const auto afterOutage = m_timeline.history("T001", lastGood, m_timeline.lastMSecs() + 1);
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
    ASSERT_TRUE(m_frame->StripTip()->isVisible());
    EXPECT_EQ(m_frame->StripTip()->terminal(), model->terminalAt(2));
    QTest::mouseMove(grid->viewport(), QPoint(at.x(), grid->rowViewportPosition(5) + 5));
    QMouseEvent move(QEvent::MouseMove, QPointF(at.x(), grid->rowViewportPosition(5) + 5),
                     grid->viewport()->mapToGlobal(QPointF(at.x(), grid->rowViewportPosition(5) + 5)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(grid->viewport(), &move);
    EXPECT_FALSE(m_frame->StripTip()->isVisible()) << "the strip stays on another row";
    QApplication::sendEvent(grid->viewport(), &help);

    const QString shots = qEnvironmentVariable("SUITE_UI_SHOTS");
    if (!shots.isEmpty()) {
        QDir().mkpath(shots);
        QImage picture = m_frame->grab().toImage();
        QPainter painter(&picture);
        const QPoint tip = m_frame->mapFromGlobal(m_frame->StripTip()->pos());
        painter.drawImage(tip, m_frame->StripTip()->grab().toImage());
        painter.end();
        picture.save(QDir(shots).filePath(QStringLiteral("monitor-m_timeline.png")));
    }
}

TEST_F(MonitorTimelineTest, FrequentLineNamesWhatFitsAndCountsTheRest)
{
    // 45 more terminals, all dropping off often within the hour: F01 most often, F45 least.
    constexpr int kFlapping = 45;
    QStringList values;
    for (int i = 1; i <= kFlapping; ++i)
        values << QStringLiteral("(%1, 'F%2', '闸机%2', 0, NULL)").arg(1000 + i).arg(i, 2, 10, QLatin1Char('0'));
    exec(m_file, QStringLiteral("INSERT INTO Tbl_Terminal (Terminal_ID, Terminal_NO, Terminal_Name, terminal_flag, "
                                "SYSUser_ID) VALUES ")
                     + values.join(QLatin1Char(',')));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (int s = 0; s < 600; ++s) {
        std::vector<QByteArray> numbers;
        std::vector<TerminalTimeline::Observation> observations;
        numbers.reserve(kFlapping);
        for (int i = 1; i <= kFlapping; ++i) {
            numbers.push_back(QByteArray("F") + QByteArray::number(i).rightJustified(2, '0'));
            // F(i) flips every i seconds: 600 / i changes in these ten minutes.
            observations.push_back({numbers.back(), (s / i) % 2 ? State::Offline : State::Online});
        }
        m_timeline.record(now - (600 - s) * 1000, observations);
    }

    m_frame = std::make_unique<TSysMonit_F>(nullptr, m_timeline);
    m_frame->resize(1280, 600);
    m_frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_frame.get()));
    QLabel *line = m_frame->lbl_sysmonitFrequent;
    const QString text = line->text();
    const QString rest = QStringLiteral("… 等 %1 台").arg(kFlapping);
    EXPECT_TRUE(text.startsWith(QStringLiteral("频繁掉线（近 1 小时状态变化超过 5 次）：闸机01（F01）"))) << text.toStdString();
    EXPECT_TRUE(text.endsWith(rest)) << text.toStdString();
    EXPECT_LE(line->fontMetrics().horizontalAdvance(text), line->width()) << "the whole line is seen";
    // Whole names, the most often first, each with its count.
    const QStringList names = text.section(QStringLiteral("："), 1).chopped(int(rest.size())).split(QStringLiteral("、"));
    ASSERT_GE(names.size(), 3);
    ASSERT_LT(names.size(), kFlapping);
    for (int i = 0; i < names.size(); ++i) {
        const QString number = QStringLiteral("F%1").arg(i + 1, 2, 10, QLatin1Char('0'));
        const int changes = m_timeline.changes(number.toUtf8(), now - 3600 * 1000, m_timeline.lastMSecs() + 1000);
        EXPECT_EQ(names[i].toStdString(),
                  QStringLiteral("闸机%1（%2）%3 次").arg(number.mid(1), number).arg(changes).toStdString());
    }
    // The tool tip: one terminal a line, capped the same way.
    const QStringList tip = line->toolTip().split(QLatin1Char('\n'));
    ASSERT_EQ(tip.size(), 31);
    EXPECT_TRUE(tip.front().startsWith(QStringLiteral("闸机01（F01）"))) << tip.front().toStdString();
    EXPECT_EQ(tip.back().toStdString(), rest.toStdString());
}

// The module keeps one timeline for the monitor frames it shows: the frame the main window
// opens records into it, and one opened later goes on from the history before it.
TEST_F(MonitorTimelineTest, FramesRecordIntoTheModulesTimeline)
{
    TerminalTimeline &timeline = ModuleState::timeline();
    timeline.clear();
    std::unique_ptr<QWidget> frame(FrameFactory::create(QStringLiteral("SysMonit_F"), nullptr));
    const qint64 firstLoad = timeline.firstMSecs();
    ASSERT_GT(firstLoad, 0) << "the first load is not in the module's timeline";
    EXPECT_GT(timeline.terminalCount(), 0);
    frame.reset();

    frame.reset(FrameFactory::create(QStringLiteral("SysMonit_F"), nullptr));
    EXPECT_EQ(timeline.firstMSecs(), firstLoad) << "the earlier history is gone";
    EXPECT_GE(timeline.lastMSecs(), firstLoad);
    frame.reset();
    timeline.clear();
}

// The strip over three hours, 400 pixels wide (27 s a pixel): a 15 s outage and a 15 s 离线
// of one terminal each show in the column they fall into, the tool tip there names them, and
// every column, the newest too, stays inside the frame.
TEST(TimelineStripTest, ShortGapAndOutageDrawnInsideTheFrame)
{
    constexpr int kSeconds = 3 * 3600;
    const qint64 start = QDateTime(QDate(2026, 5, 1), QTime(8, 0)).toMSecsSinceEpoch();
    const qint64 now = start + qint64(kSeconds) * 1000;
    const qint64 gapAt = start + 5000 * 1000;       // no data for 15 s
    const qint64 offlineAt = start + 8000 * 1000;   // T1 off line for 15 s
    TerminalTimeline timeline;
    for (qint64 t = start; t < now; t += 1000) {
        if (t >= gapAt && t < gapAt + 15000) {
            timeline.outage(t);
            continue;
        }
        const bool off = t >= offlineAt && t < offlineAt + 15000;
        timeline.record(t, {{"T1", off ? State::Offline : State::Online}, {"T2", State::Online}});
    }
    TimelineStrip strip(timeline, nullptr);
    strip.setNow(now);
    strip.resize(400 + (strip.width() - strip.plotRect().width()), 40);
    const QRect plot = strip.plotRect();
    ASSERT_EQ(plot.width(), 400);
    const QImage image = strip.grab().toImage();
    const qint64 from = now - 3 * 3600 * 1000;
    const auto xOf = [&](qint64 t) { return plot.left() + int((t - from) * plot.width() / (now - from)); };
    const auto column = [&](int x) {
        QList<QColor> colours;
        for (int y = plot.top(); y <= plot.bottom(); ++y)
            colours << image.pixelColor(x, y);
        return colours;
    };

    // The gap's column: hatched white, no count drawn; the tool tip names the gap.
    const QList<QColor> gap = column(xOf(gapAt));
    EXPECT_FALSE(gap.contains(MonitorColors::kOnline));
    EXPECT_TRUE(gap.contains(MonitorColors::kGap));
    EXPECT_EQ(strip.toolTipAt(xOf(gapAt)).toStdString(), "09:23:20–09:23:35　没有数据（数据库中断或监控未运行）");
    // The 离线 column: half red; its tool tip the worst counts and their time.
    EXPECT_EQ(column(xOf(offlineAt)).count(MonitorColors::kOffline), plot.height() / 2);
    EXPECT_EQ(strip.toolTipAt(xOf(offlineAt)).toStdString(), "10:13:20–10:13:35　在线 1　离线 1　未登录 0");
    // A quiet column: green all through.
    EXPECT_EQ(column(xOf(start + 2000 * 1000)).count(MonitorColors::kOnline), plot.height());

    // The frame: its right edge is the strip's last pixel column, and nothing of the counts
    // lies on or beyond it; the newest column inside is drawn.
    const QRect frame = strip.frameRect();
    EXPECT_EQ(frame.right(), image.width() - 1);
    const QColor frameColour(0x7F, 0x9D, 0xB9);
    for (int y = frame.top(); y <= frame.bottom(); ++y) {
        ASSERT_EQ(image.pixelColor(frame.right(), y), frameColour) << "y " << y;
        ASSERT_EQ(image.pixelColor(frame.left(), y), frameColour) << "y " << y;
    }
    EXPECT_EQ(column(plot.right()).count(MonitorColors::kOnline), plot.height());
}

} // namespace
