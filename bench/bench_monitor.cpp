// One monitor reload (the monitor statement, the grid brought up to date and repainted, with
// the status line and the change marks on) against the same statement read on its own.
//
// Uses (or creates) bench-monitor-N.db in the working folder for N = 2,000 and 20,000
// terminals (a tenth not monitored, a tenth without operator, 400 operators with every
// on-line state). For each size: the frame's first load (the constructor), a reload with
// nothing changed and a reload after every operator's on-line state flipped. Peers:
//   - the statement alone through the SQLite C API on an open connection: prepared, stepped
//     and every column of every row read (the physical limit of a reload);
//   - the same statement through the data layer only (TADOQuery opened, nothing shown);
//   - `sqlite3 FILE < stmt.sql > /dev/null`, process start included, as an operator's tool
//     would run it.
// 60 runs each, timed in turn (the shell's apart), as wall time and as CPU time of the whole
// process (every thread of it: a statement run on a worker counts; of the shell's process),
// which other work on a shared machine does not inflate; best beside median, the targets read
// on CPU time. The grid's share of a reload is the reload less the statement alone; the grid's
// own work (taking the open result, the status counts, the repaint) is also timed by itself.
//
// The flapping case: 19,000 terminals whose operators all flip on and off line after every
// load, the frame left to its own timer once a second; the longest time the window's event
// loop does not turn, per tick, once every terminal counts as changing often.
#include "BenchUtil.h"
#include "common/ModuleState.h"
#include "runtime/data/ADODB.h"
#include "db/SuiteDb.h"
#include "ui/SysMonit_U.h"
#include "common/TerminalTimeline.h"
#include "ui/TerminalListModel.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <sqlite3.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace {

const int kRuns = benchSize(60, 1);
constexpr int kOperators = 400;

void exec(sqlite3 *db, const QString &sql)
{
    char *error = nullptr;
    if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string text = error ? error : "unknown error";
        sqlite3_free(error);
        throw std::runtime_error(text);
    }
}

// `flapping`: every terminal monitored, each with an operator on or off line.
void createDatabase(const QString &file, int terminals, bool flapping = false)
{
    std::printf("creating %s with %d terminals...\n", qPrintable(file), terminals);
    QFile::remove(file);
    SuiteDb::createSchema(file);
    sqlite3 *db = nullptr;
    if (sqlite3_open(file.toUtf8().constData(), &db) != SQLITE_OK)
        throw std::runtime_error("cannot open " + file.toStdString());
    exec(db, QStringLiteral("BEGIN"));
    for (int i = 1; i <= kOperators; ++i) {
        const QString logged = flapping ? QString::number(i % 2)
                               : i % 7 == 0 ? QStringLiteral("NULL")
                                            : QString::number(i % 3);
        exec(db, QStringLiteral("INSERT INTO Tbl_SYSUser (SYSUser_ID, SYSUser_NO, SYSUser_Name, "
                                "sysuser_logged) VALUES (%1, '%2', '操作员%1', %3)")
                     .arg(i)
                     .arg(i, 4, 10, QLatin1Char('0'))
                     .arg(logged));
    }
    const char16_t *places[] = {u"东门", u"西门", u"南门", u"北门", u"索道", u"停车场"};
    const char16_t *kinds[] = {u"售票", u"检票", u"自助售票", u"验票"};
    for (int i = 1; i <= terminals; ++i) {
        const QString name = QString::fromUtf16(places[i % 6]) + QString::fromUtf16(kinds[(i / 6) % 4])
                             + QString::number(i);
        const QString flag = !flapping && i % 10 == 0 ? QStringLiteral("2") : QStringLiteral("0");
        const QString user = flapping ? QString::number(i % kOperators + 1)
                             : i % 10 == 5 ? QStringLiteral("NULL")
                                           : QString::number(i % (kOperators + 20) + 1);
        exec(db, QStringLiteral("INSERT INTO Tbl_Terminal (Terminal_ID, Terminal_NO, Terminal_Name, "
                                "terminal_flag, SYSUser_ID) VALUES (%1, 'T%2', '%3', %4, %5)")
                     .arg(i)
                     .arg(i, 5, 10, QLatin1Char('0'))
                     .arg(name, flag, user));
    }
    exec(db, QStringLiteral("COMMIT"));
    sqlite3_close(db);
}

// The runs of a measurement: wall clock, and CPU of the process (or of the shell's process),
// which other work on a shared machine does not inflate.
struct Runs
{
    std::vector<double> wall;
    std::vector<double> cpu;
};

double childrenCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto ms = [](const timeval &t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

void timeInto(Runs &runs, const std::function<void()> &f, double (*cpuClock)() = processCpuMs)
{
    QElapsedTimer wall;
    const double cpu = cpuClock();
    wall.start();
    f();
    runs.wall.push_back(wall.nsecsElapsed() / 1e6);
    runs.cpu.push_back(cpuClock() - cpu);
}

struct Figures
{
    int terminals = 0;
    int rows = 0;
    double firstLoad = 0;
    Runs cApi;        // the statement alone, SQLite C API
    Runs statement;   // the statement through the data layer
    Runs unchanged;
    Runs flipped;
    Runs gridUnchanged;   // the grid's own work in a reload: taking the open result, repainting
    Runs gridFlipped;
    Runs shell;
    int shellRows = -1;
    // Paired CPU differences, one per run: a reload less the C API statement timed just before
    // it (a busy spell or a drift of the machine hits both alike); their medians are the shares.
    std::vector<double> unchangedShares;
    std::vector<double> flippedShares;
};

// Prepares, steps and reads every column of every row as its type asks; returns the rows.
int readThroughCApi(sqlite3 *db, const QByteArray &statement)
{
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, statement.constData(), int(statement.size()), &stmt, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
    const int columns = sqlite3_column_count(stmt);
    int rows = 0;
    volatile qint64 sink = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        for (int c = 0; c < columns; ++c) {
            switch (sqlite3_column_type(stmt, c)) {
            case SQLITE_INTEGER:
                sink = sink + sqlite3_column_int64(stmt, c);
                break;
            case SQLITE_NULL:
                break;
            default:
                sink = sink + reinterpret_cast<qintptr>(sqlite3_column_text(stmt, c)) + sqlite3_column_bytes(stmt, c);
                break;
            }
        }
        ++rows;
    }
    sqlite3_finalize(stmt);
    return rows;
}

Figures measure(const QString &dataDir, int terminals)
{
    Figures f;
    f.terminals = terminals;
    const QString file = QDir(dataDir).filePath(QStringLiteral("bench-monitor-%1.db").arg(terminals));
    if (!QFile::exists(file))
        createDatabase(file, terminals);

    TADOConnection connection;
    connection.SetConnectionString(SuiteDb::connectionString(file));
    connection.Open();
    ModuleState::setConnection(&connection);

    QElapsedTimer first;
    first.start();
    TSysMonit_F frame(nullptr);
    f.firstLoad = first.nsecsElapsed() / 1e6;
    frame.tmr_sysmonitor->stop();   // refreshes below are driven by hand
    frame.show();
    QCoreApplication::processEvents();
    f.rows = frame.RowCount() - 1;

    // The same statement without the data layer (SQLite has no "dbo" schema), on a
    // connection of its own.
    QString statement = TSysMonit_F::monitorStatement();
    statement.replace(QStringLiteral("dbo."), QString());
    const QByteArray utf8 = statement.toUtf8();
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        throw std::runtime_error("cannot open " + file.toStdString());
    if (readThroughCApi(db, utf8) != f.rows)
        throw std::runtime_error("the C API read a different number of rows");

    // Timed in turn, so that a busy spell of the machine hits them alike. A reload is what a
    // tick does, the repaint it causes included; the flipped one follows an update that
    // turned every operator on line off and the other way round. The C API's connection reads
    // once before it is timed: its cache is stale after the other connection's update.
    const auto reload = [&] {
        frame.Refresh();
        QCoreApplication::processEvents();
    };
    const auto flip = [&] {
        connection.Execute(QStringLiteral("UPDATE Tbl_SYSUser SET sysuser_logged = CASE "
                                          "sysuser_logged WHEN 0 THEN 1 WHEN 1 THEN 0 ELSE sysuser_logged END"));
    };
    const auto reopen = [&] {
        frame.Qry_sysmonitor->Close();
        frame.Qry_sysmonitor->Open();
    };
    const auto takeResult = [&] {
        frame.InstallData();
        QCoreApplication::processEvents();
    };
    const auto paired = [&](Runs &runs, std::vector<double> &shares) {
        timeInto(f.cApi, [&] { readThroughCApi(db, utf8); });
        timeInto(runs, reload);
        shares.push_back(runs.cpu.back() - f.cApi.cpu.back());
    };
    for (int i = 0; i < kRuns; ++i) {
        flip();
        readThroughCApi(db, utf8);
        paired(f.flipped, f.flippedShares);
        paired(f.unchanged, f.unchangedShares);
        flip();
        reopen();
        timeInto(f.gridFlipped, takeResult);
        reopen();
        timeInto(f.gridUnchanged, takeResult);
        readThroughCApi(db, utf8);
        timeInto(f.statement, [&] {
            TADOQuery query;
            query.SetConnection(&connection);
            query.SQL().append(TSysMonit_F::monitorStatement());
            query.Open();
        });
    }
    sqlite3_close(db);
    frame.hide();

    // The same statement through the sqlite3 shell.
    const QString stmtFile = QDir(dataDir).filePath(QStringLiteral("monitor-stmt.sql"));
    {
        QFile out(stmtFile);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw std::runtime_error("cannot write " + stmtFile.toStdString());
        out.write((statement + QStringLiteral(";\n")).toUtf8());
    }
    const QString shell = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    if (!shell.isEmpty()) {
        for (int i = 0; i < kRuns; ++i) {
            timeInto(f.shell, [&] { runSqliteShell(shell, file, stmtFile); }, childrenCpuMs);
        }
        QProcess count;
        count.start(shell, {file, QStringLiteral("SELECT COUNT(*) FROM (%1);").arg(statement)});
        count.waitForFinished(-1);
        f.shellRows = QString::fromUtf8(count.readAllStandardOutput()).trimmed().toInt();
    }
    ModuleState::setConnection(nullptr);
    return f;
}

// The timeline after 24 simulated hours of loads once a second at `terminals` terminals, 5 %
// of them changing state per minute: bytes held and the cost of recording one load.
void timelineFigures(int terminals)
{
    TerminalTimeline timeline;
    std::vector<QByteArray> numbers;
    std::vector<TerminalTimeline::State> states(static_cast<size_t>(terminals), TerminalTimeline::State::Online);
    for (int i = 0; i < terminals; ++i)
        numbers.push_back(QByteArray("T") + QByteArray::number(i + 1).rightJustified(5, '0'));
    std::vector<TerminalTimeline::Observation> observations(static_cast<size_t>(terminals));
    quint32 random = 12345;
    const auto next = [&random] { return random = random * 1103515245u + 12345u; };
    const int changesPerMinute = terminals * 5 / 100;
    const qint64 start = 1714550400000;
    const int ticks = 24 * 3600;
    qint64 nanos = 0, worst = 0;
    for (int t = 0; t < ticks; ++t) {
        // Spread over the minute's ticks.
        const int changes = changesPerMinute * (t % 60 + 1) / 60 - changesPerMinute * (t % 60) / 60;
        for (int c = 0; c < changes; ++c) {
            auto &state = states[(next() >> 8) % size_t(terminals)];
            state = TerminalTimeline::State((int(state) + 1 + int((next() >> 8) % 2)) % 3);
        }
        for (int i = 0; i < terminals; ++i)
            observations[size_t(i)] = {numbers[size_t(i)], states[size_t(i)]};
        QElapsedTimer clock;
        clock.start();
        timeline.record(start + qint64(t) * 1000, observations);
        const qint64 n = clock.nsecsElapsed();
        nanos += n;
        worst = std::max(worst, n);
    }
    QElapsedTimer clock;
    clock.start();
    const auto frequent = timeline.frequent(TSysMonit_F::kFrequentChanges, 30);
    const double frequentMs = clock.nsecsElapsed() / 1e6;
    std::printf("\ntimeline: %d terminals, 24 simulated hours of loads once a second, 5 %% changing per minute\n",
                terminals);
    std::printf("%-52s %10.2f MB (target 20)\n", "memory held after 24 hours", timeline.bytesHeld() / 1048576.0);
    std::printf("%-52s %10.3f ms (target 1)\n", "recording one load, mean", nanos / 1e6 / ticks);
    std::printf("%-52s %10.3f ms\n", "recording one load, worst", worst / 1e6);
    std::printf("%-52s %10.3f ms (%d in all)\n", "terminals changing often within the hour, first 30", frequentMs,
                frequent.total);
}

// The flapping case: after every load that changed, a thread of its own flips every operator
// on or off line, so each load finds every terminal changed. Once every terminal counts as
// changing often (after the first loads), each second's longest wait between two turns of
// the window's event loop (a timer of 1 ms notes the turns).
struct Flapping
{
    double longest = 0;   // the longest block of all measured ticks
};

Flapping flappingFigures(const QString &dataDir, int terminals)
{
    const QString file = QDir(dataDir).filePath(QStringLiteral("bench-monitor-flapping-%1.db").arg(terminals));
    if (!QFile::exists(file))
        createDatabase(file, terminals, true);
    TerminalTimeline timeline;

    TADOConnection connection;
    connection.SetConnectionString(SuiteDb::connectionString(file));
    connection.Open();
    ModuleState::setConnection(&connection);

    sqlite3 *writer = nullptr;
    if (sqlite3_open(file.toUtf8().constData(), &writer) != SQLITE_OK)
        throw std::runtime_error("cannot open " + file.toStdString());
    sqlite3_busy_timeout(writer, 10000);
    std::mutex mutex;
    std::condition_variable wake;
    bool wanted = false, stop = false;
    std::thread flipper([&] {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return wanted || stop; });
            if (stop)
                return;
            wanted = false;
            lock.unlock();
            try {
                exec(writer, QStringLiteral("UPDATE Tbl_SYSUser SET sysuser_logged = 1 - sysuser_logged"));
            } catch (const std::exception &error) {
                std::fprintf(stderr, "flipping failed: %s\n", error.what());
            }
            lock.lock();
        }
    });
    const auto flip = [&] {
        {
            std::lock_guard lock(mutex);
            wanted = true;
        }
        wake.notify_one();
    };

    const int warmUp = TSysMonit_F::kFrequentChanges + 3;
    const int measured = benchSize(20, 2);
    QElapsedTimer clock;
    std::vector<qint64> turns, ticks;
    turns.reserve(size_t(measured + warmUp) * 1200);
    {
        TSysMonit_F frame(nullptr, timeline);
        frame.show();
        // A load announces its changes cell by cell or at once: one flip per load.
        TerminalListModel *model = frame.Terminals();
        bool flipPosted = false;
        const auto flipOnce = [&] {
            if (std::exchange(flipPosted, true))
                return;
            QTimer::singleShot(0, model, [&] {
                flipPosted = false;
                flip();
            });
        };
        QObject::connect(model, &QAbstractItemModel::dataChanged, model, flipOnce);
        QObject::connect(model, &QAbstractItemModel::modelReset, model, flipOnce);
        QTimer probe;
        probe.setTimerType(Qt::PreciseTimer);
        probe.setInterval(1);
        QObject::connect(&probe, &QTimer::timeout, [&] { turns.push_back(clock.nsecsElapsed()); });
        QEventLoop loop;
        QObject::connect(frame.tmr_sysmonitor, &QTimer::timeout, &loop, [&] {
            ticks.push_back(clock.nsecsElapsed());
            if (int(ticks.size()) > warmUp + measured)
                loop.quit();
        });
        clock.start();
        probe.start();
        flip();
        loop.exec();
        probe.stop();
    }
    {
        std::lock_guard lock(mutex);
        stop = true;
    }
    wake.notify_one();
    flipper.join();
    sqlite3_close(writer);
    ModuleState::setConnection(nullptr);

    // Ticks warmUp .. warmUp + measured bound the measured seconds; a wait belongs to the
    // second in which it ends.
    std::vector<double> blocks(size_t(measured), 0.0);
    for (size_t i = 1; i < turns.size(); ++i) {
        const auto second = std::upper_bound(ticks.begin(), ticks.end(), turns[i]) - ticks.begin() - 1 - warmUp;
        if (second >= 0 && second < measured)
            blocks[size_t(second)] = std::max(blocks[size_t(second)], (turns[i] - turns[i - 1]) / 1e6);
    }
    const int listed = timeline.frequent(TSysMonit_F::kFrequentChanges, 0).total;
    Flapping f;
    f.longest = blocks.empty() ? 0 : *std::max_element(blocks.begin(), blocks.end());
    std::printf("\nflapping: %d terminals, every operator flipped after each load; %d changing often; "
                "%d ticks after %d\n", terminals, listed, measured, warmUp);
    std::printf("%-52s %8.1f ms median, %8.1f ms best, %8.1f ms worst (target 100)\n",
                "longest event-loop block per tick", median(blocks), best(blocks), f.longest);
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString dataDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(dataDir);

    QList<Figures> all;
    for (int terminals : {benchSize(2000, 50), benchSize(20000, 100)})
        all << measure(dataDir, terminals);

    // The shares are the medians of the paired CPU differences, on the CPU tables only.
    using Reduce = double (*)(const std::vector<double> &);
    const Reduce ofBest = best;
    const Reduce ofMedian = [](const std::vector<double> &v) { return median(v); };
    const auto table = [&](const char *title, std::vector<double> Runs::*of, Reduce reduce, bool shares) {
        std::printf("\n%s\n%-10s %7s %8s %8s %8s %8s %8s %8s %8s %8s %8s\n", title, "terminals", "rows", "C API",
                    "data", "reload", "reload", "share", "share", "grid", "grid", "sqlite3");
        std::printf("%-10s %7s %8s %8s %8s %8s %8s %8s %8s %8s %8s\n", "", "", "stmt", "layer", "same", "flipped",
                    "same", "flipped", "same", "flipped", "shell");
        for (const Figures &f : all)
            std::printf("%-10d %7d %8.2f %8.2f %8.2f %8.2f %8s %8s %8.2f %8.2f %8.2f\n", f.terminals, f.rows,
                        reduce(f.cApi.*of), reduce(f.statement.*of), reduce(f.unchanged.*of),
                        reduce(f.flipped.*of),
                        shares ? qPrintable(QString::number(median(f.unchangedShares), 'f', 2)) : "-",
                        shares ? qPrintable(QString::number(median(f.flippedShares), 'f', 2)) : "-",
                        reduce(f.gridUnchanged.*of), reduce(f.gridFlipped.*of),
                        f.shellRows >= 0 ? reduce(f.shell.*of) : -1.0);
    };
    table("process CPU ms, median (of the shell's process)", &Runs::cpu, ofMedian, true);
    table("process CPU ms, best (of the shell's process)", &Runs::cpu, ofBest, true);
    table("wall ms, median", &Runs::wall, ofMedian, false);
    table("wall ms, best", &Runs::wall, ofBest, false);
    std::printf("\n%d runs each; reloads include the repaint; share = reload - C API statement (the data\n"
                "layer's part included); grid = the grid's own work in a reload (taking the open result,\n"
                "status counts, repaint); first load (wall): %.1f ms at %d, %.1f ms at %d terminals\n",
                kRuns, all[0].firstLoad, all[0].terminals, all.last().firstLoad, all.last().terminals);
    std::printf("on process CPU; shares as the median of a reload less the C API statement timed just\n"
                "before it, run by run:\n");
    bool rowsAgree = true;
    double worst = 0;
    for (const Figures &f : all) {
        rowsAgree = rowsAgree && (f.shellRows < 0 || f.rows == f.shellRows);
        if (f.shellRows >= 0)
            worst = std::max(worst, std::max(median(f.unchanged.cpu), median(f.flipped.cpu)) / median(f.shell.cpu));
        const double same = median(f.unchangedShares), flipped = median(f.flippedShares);
        std::printf("%d terminals: share of an unchanged reload %.2f ms, %.0f %% of a flipped one's %.2f ms; "
                    "the grid's own work %.0f %%\n",
                    f.terminals, same, 100 * same / flipped, flipped,
                    100 * median(f.gridUnchanged.cpu) / median(f.gridFlipped.cpu));
    }
    timelineFigures(2000);
    const Figures &large = all.last();
    const double ratio = median(large.flipped.cpu) / median(large.cApi.cpu);
    std::printf("%d terminals: flipped reload %.2fx the C API statement on the medians, %.2fx on the best "
                "(process CPU; target 1.3)\n",
                large.terminals, ratio, best(large.flipped.cpu) / best(large.cApi.cpu));
    std::printf("2,000 terminals: reload %.1f ms median, %.1f ms best (target 50)\n",
                std::max(median(all[0].unchanged.cpu), median(all[0].flipped.cpu)),
                std::max(best(all[0].unchanged.cpu), best(all[0].flipped.cpu)));
    if (!rowsAgree)
        std::printf("row counts differ from the shell's\n");
    if (all[0].shellRows >= 0)
        std::printf("slowest reload over the sqlite3 shell's statement %.2f (medians)\n", worst);
    const Flapping flapping = flappingFigures(dataDir, benchSize(19000, 100));
    std::printf("monitor ratio %.2f (target 1.3)\n", ratio);   // the flipped reload at the largest size
    std::printf("flapping: longest event-loop block %.1f ms (target 100)\n", flapping.longest);
    return rowsAgree ? 0 : 1;
}
