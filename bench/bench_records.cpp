// The operation-records query at a large scenic area's scale: 1,000,000 log rows.
//
// Uses (or creates) bench-records.db in the working folder: the suite demo database with
// 1,000,000 log rows over 60 days. The operation-records frame (offscreen) with every operator
// and terminal ticked and the whole range picked: from the press of the query button to the
// grid painted with the rows, against the cursor's open alone (TADOQuery Open of the same
// statement), best of 3 each. Meanwhile a 1 ms timer measures how long the window's event
// loop went without a turn; the open alone holds it for its whole length.
#include "BenchUtil.h"
#include "common/ModuleState.h"
#include "db/SuiteDb.h"
#include "runtime/data/ADODB.h"
#include "runtime/os/LocaleFormats.h"
#include "runtime/strings/SuiteString.h"
#include "runtime/vcl/DBGrid.h"
#include "runtime/vcl/Forms.h"
#include "runtime/vcl/Image.h"
#include "ui/SystemRecord_U.h"

#include "common/RecordChartData.h"
#include "ui/RecordChartPanel.h"

#include <QAction>
#include <QChartView>
#include <QApplication>
#include <QDateEdit>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

const int kLogRows = benchSize(1000000, 2000);
const int kRuns = benchSize(3, 1);

// The window's loop turns until the frame's query has ended.
void waitForQuery(const TSystemRecord_Frm &frame)
{
    while (frame.Querying())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

struct Press
{
    double ms = 0;           // press to grid painted
    double longestGap = 0;   // longest stretch without a turn of the event loop
    double firstGap = 0;     // of it: from the press to the first turn
    double lastGap = 0;      // of it: from the last turn to the grid painted
    int rows = 0;
};

// One press of the query button on a new frame, timed to the grid painted with the rows.
Press pressQuery(const QDate &first, const QDate &last)
{
    std::unique_ptr<TSystemRecord_Frm> frame(new TSystemRecord_Frm(nullptr));
    frame->resize(1280, 600);
    frame->show();
    QCoreApplication::processEvents();
    frame->N1->trigger();
    frame->MenuItem1->trigger();
    frame->dtp_OperationStart->setDate(first);
    frame->dtp_OperationStop->setDate(last);

    QElapsedTimer clock;
    std::vector<qint64> turns;
    turns.reserve(100000);
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] { turns.push_back(clock.nsecsElapsed()); });
    tick.start();
    clock.start();
    frame->img_OperateSelectButtonClick(frame->img_OperateSelectButton);
    waitForQuery(*frame);   // read on the connection's worker; the end comes through the loop
    TcxGridDBTableView *view = frame->cxgrd_SelectShowDBTableView1;
    view->viewport()->repaint();
    const qint64 end = clock.nsecsElapsed();
    tick.stop();

    Press p;
    p.ms = end / 1e6;
    p.rows = view->model()->rowCount();
    qint64 previous = 0;
    for (qint64 t : turns) {
        p.longestGap = std::max(p.longestGap, (t - previous) / 1e6);
        previous = t;
    }
    p.longestGap = std::max(p.longestGap, (end - previous) / 1e6);
    p.firstGap = (turns.empty() ? end : turns.front()) / 1e6;
    p.lastGap = (end - previous) / 1e6;
    return p;
}

// The chart of the grid's records: from the toggle to the three charts painted.
struct ChartTime
{
    double ms = 1e300;
    double computeMs = 0;
    int rows = 0;
};

ChartTime chartOf(const QDate &first, const QDate &last)
{
    std::unique_ptr<TSystemRecord_Frm> frame(new TSystemRecord_Frm(nullptr));
    frame->resize(1280, 600);
    frame->show();
    frame->N1->trigger();
    frame->MenuItem1->trigger();
    frame->dtp_OperationStart->setDate(first);
    frame->dtp_OperationStop->setDate(last);
    frame->img_OperateSelectButtonClick(frame->img_OperateSelectButton);
    waitForQuery(*frame);
    QCoreApplication::processEvents();
    ChartTime best;
    best.rows = frame->cxgrd_SelectShowDBTableView1->DataSet()->RecordCount();
    for (int i = 0; i < kRuns; ++i) {
        frame->btn_Chart->setChecked(false);
        QElapsedTimer clock;
        clock.start();
        RecordChartData::compute(frame->cxgrd_SelectShowDBTableView1->DataSet(), first, last);
        const double compute = clock.nsecsElapsed() / 1e6;
        clock.restart();
        frame->btn_Chart->setChecked(true);   // computes again and draws
        frame->pnl_Chart->timeChart()->viewport()->repaint();
        frame->pnl_Chart->operatorChart()->repaint();
        frame->pnl_Chart->terminalChart()->repaint();
        const double ms = clock.nsecsElapsed() / 1e6;
        if (ms < best.ms) {
            best.ms = ms;
            best.computeMs = compute;
        }
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    CodePage::setAnsiCodePage(936);
    LocaleFormats::instance().resetToDefaults();

    const QString file = QDir::current().filePath(QStringLiteral("bench-records.db"));
    SuiteDb::DemoOptions options;
    options.logRows = kLogRows;
    options.logDays = 60;
    options.now = QDateTime(QDate(2026, 6, 30), QTime(18, 0));
    if (!QFile::exists(file)) {
        std::printf("creating %s with %d log rows...\n", qPrintable(file), kLogRows);
        std::fflush(stdout);
        SuiteDb::createDemo(file, options);
    }

    TADOConnection conn;
    conn.SetConnectionString(SuiteDb::connectionString(file));
    conn.Open();
    TADOQuery rights;
    rights.SetConnection(&conn);
    rights.SQL() << QStringLiteral("select '004/001' as BasicPopedom_NO union all select '004/001/001'");
    rights.Open();
    TApplication application;
    TDllInterface record{};
    const UnicodeString userNo(QStringLiteral("0001"));
    record.UserNo = userNo.handle();
    record.MainADOC = &conn;
    record.QryPopedom = &rights;
    ModuleState::setHeld(record);
    ModuleState::setApplication(&application);
    ModuleState::setConnection(&conn);
    int boxes = 0;
    setMessageBoxResponder([&](const MessageBoxRequest &request) {
        ++boxes;
        std::fprintf(stderr, "unexpected message: %s\n", request.text.toUtf8().constData());
        return IDOK;
    });

    // Every log row: the whole range, every operator and terminal.
    const QDate last = options.now.date();
    const QDate first = last.addDays(-options.logDays);

    // The cursor's open alone: the statement the frame composes, opened at once (the query
    // made before and freed after each run, outside the time).
    QString users;
    QString terminals;
    {
        TSystemRecord_Frm lists(nullptr);
        users = lists.SysUserIDList->join(QLatin1Char(','));
        terminals = lists.TerminalIDList->join(QLatin1Char(','));
    }
    std::unique_ptr<TADOQuery> query;
    int peerRows = 0;
    const double open = bestOf(
        kRuns,
        [&] {
            TADOQuery *q = query.get();
            OpenRecordQuery(q, first.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 00:00:00"),
                            last.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 23:59:59"), users, terminals);
            peerRows = q->RecordCount();
        },
        [&] { query = std::make_unique<TADOQuery>(nullptr); });
    query.reset();

    Press best;
    best.ms = 1e300;
    double longest = 0;
    for (int i = 0; i < kRuns; ++i) {
        const Press p = pressQuery(first, last);
        if (p.ms < best.ms)
            best = p;
        longest = std::max(longest, p.longestGap);
    }

    std::printf("operation-records query: %d log rows, best of %d runs\n", kLogRows, kRuns);
    std::printf("%-52s %10s %10s\n", "", "ms", "rows");
    std::printf("%-52s %10.1f %10d\n", "cursor's open alone (TADOQuery Open, the peer)", open, peerRows);
    std::printf("%-52s %10.1f %10d\n", "query button press to the grid painted", best.ms, best.rows);
    std::printf("%-52s %10.1f\n", "longest event-loop block while pressed (worst run)", longest);
    std::printf("%-52s %10.1f\n", "  of the best run: press to the first turn", best.firstGap);
    std::printf("%-52s %10.1f\n", "  of the best run: last turn to the grid painted", best.lastGap);
    std::printf("%-52s %10.1f\n", "event loop blocked by the open alone", open);
    // The chart of some 300,000 of the rows (18 of the 60 days).
    const ChartTime chart = chartOf(last.addDays(-17), last);
    std::printf("%-52s %10.1f %10d\n", "chart: figures computed from the grid's records", chart.computeMs, chart.rows);
    std::printf("%-52s %10.1f %10d\n", "chart: toggle to the three charts painted", chart.ms, chart.rows);
    std::printf("longest event-loop block %.1f ms (target 100)\n", longest);
    std::printf("records ratio %.2f (target 1.3)\n", best.ms / open);

    setMessageBoxResponder({});
    ModuleState::setApplication(nullptr);
    ModuleState::setConnection(nullptr);
    ModuleState::clearHeld();
    return best.rows == peerRows && boxes == 0 ? 0 : 1;
}
