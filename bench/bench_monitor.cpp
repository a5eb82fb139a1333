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
// Best of 30 each, timed in turn (the shell's apart), as wall time and as CPU time (of this
// thread; of the shell's process), which other work on a shared machine does not inflate; the
// targets are read on CPU time. The grid's share of a reload is the reload less the statement
// alone; the grid's own work (taking the open result, the status counts, the repaint) is also
// timed by itself.
#include "BenchUtil.h"
#include "common/ModuleState.h"
#include "runtime/data/ADODB.h"
#include "db/SuiteDb.h"
#include "ui/SysMonit_U.h"
#include "common/TerminalTimeline.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <sqlite3.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>
#include <stdexcept>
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

void createDatabase(const QString &file, int terminals)
{
    std::printf("creating %s with %d terminals...\n", qPrintable(file), terminals);
    QFile::remove(file);
    SuiteDb::createSchema(file);
    sqlite3 *db = nullptr;
    if (sqlite3_open(file.toUtf8().constData(), &db) != SQLITE_OK)
        throw std::runtime_error("cannot open " + file.toStdString());
    exec(db, QStringLiteral("BEGIN"));
    for (int i = 1; i <= kOperators; ++i) {
        const QString logged = i % 7 == 0 ? QStringLiteral("NULL") : QString::number(i % 3);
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
        const QString flag = i % 10 == 0 ? QStringLiteral("2") : QStringLiteral("0");
        const QString user = i % 10 == 5 ? QStringLiteral("NULL") : QString::number(i % (kOperators + 20) + 1);
        exec(db, QStringLiteral("INSERT INTO Tbl_Terminal (Terminal_ID, Terminal_NO, Terminal_Name, "
                                "terminal_flag, SYSUser_ID) VALUES (%1, 'T%2', '%3', %4, %5)")
                     .arg(i)
                     .arg(i, 5, 10, QLatin1Char('0'))
                     .arg(name, flag, user));
    }
    exec(db, QStringLiteral("COMMIT"));
    sqlite3_close(db);
}

// Best times of a measurement: wall clock, and CPU of the measuring thread (or of the shell's
// process), which other work on a shared machine does not inflate.
struct Best
{
    double wall = std::numeric_limits<double>::max();
    double cpu = std::numeric_limits<double>::max();
};

double childrenCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto ms = [](const timeval &t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

void timeInto(Best &best, const std::function<void()> &f, double (*cpuClock)() = threadCpuMs)
{
    QElapsedTimer wall;
    const double cpu = cpuClock();
    wall.start();
    f();
    best.wall = std::min(best.wall, wall.nsecsElapsed() / 1e6);
    best.cpu = std::min(best.cpu, cpuClock() - cpu);
}

struct Figures
{
    int terminals = 0;
    int rows = 0;
    double firstLoad = 0;
    Best cApi;        // the statement alone, SQLite C API
    Best statement;   // the statement through the data layer
    Best unchanged;
    Best flipped;
    Best gridUnchanged;   // the grid's own work in a reload: taking the open result, repainting
    Best gridFlipped;
    Best shell;
    int shellRows = -1;
    // Paired CPU differences, one per run: a reload less the C API statement timed just before
    // it (a busy spell or a drift of the machine hits both alike); their medians are the shares.
    std::vector<double> unchangedShares;
    std::vector<double> flippedShares;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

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
    const auto paired = [&](Best &best, std::vector<double> &shares) {
        Best alone, reloaded;
        timeInto(alone, [&] { readThroughCApi(db, utf8); });
        timeInto(reloaded, reload);
        f.cApi.wall = std::min(f.cApi.wall, alone.wall);
        f.cApi.cpu = std::min(f.cApi.cpu, alone.cpu);
        best.wall = std::min(best.wall, reloaded.wall);
        best.cpu = std::min(best.cpu, reloaded.cpu);
        shares.push_back(reloaded.cpu - alone.cpu);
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
    const qint64 now = start + qint64(ticks) * 1000;
    const auto frequent = timeline.frequent(now - 3600 * 1000, now, TSysMonit_F::kFrequentChanges);
    const double frequentMs = clock.nsecsElapsed() / 1e6;
    std::printf("\ntimeline: %d terminals, 24 simulated hours of loads once a second, 5 %% changing per minute\n",
                terminals);
    std::printf("%-52s %10.2f MB (target 20)\n", "memory held after 24 hours", timeline.bytesHeld() / 1048576.0);
    std::printf("%-52s %10.3f ms (target 1)\n", "recording one load, mean", nanos / 1e6 / ticks);
    std::printf("%-52s %10.3f ms\n", "recording one load, worst", worst / 1e6);
    std::printf("%-52s %10.3f ms (%zu listed)\n", "terminals changing often within the hour", frequentMs,
                frequent.size());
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

    // The shares are the medians of the paired CPU differences, on the CPU table only.
    const auto table = [&](const char *title, double Best::*of, bool shares) {
        std::printf("\n%s\n%-10s %7s %8s %8s %8s %8s %8s %8s %8s %8s %8s\n", title, "terminals", "rows", "C API",
                    "data", "reload", "reload", "share", "share", "grid", "grid", "sqlite3");
        std::printf("%-10s %7s %8s %8s %8s %8s %8s %8s %8s %8s %8s\n", "", "", "stmt", "layer", "same", "flipped",
                    "same", "flipped", "same", "flipped", "shell");
        for (const Figures &f : all)
            std::printf("%-10d %7d %8.2f %8.2f %8.2f %8.2f %8s %8s %8.2f %8.2f %8.2f\n", f.terminals, f.rows,
                        f.cApi.*of, f.statement.*of, f.unchanged.*of, f.flipped.*of,
                        shares ? qPrintable(QString::number(median(f.unchangedShares), 'f', 2)) : "-",
                        shares ? qPrintable(QString::number(median(f.flippedShares), 'f', 2)) : "-",
                        f.gridUnchanged.*of, f.gridFlipped.*of, f.shellRows >= 0 ? f.shell.*of : -1.0);
    };
    table("CPU ms (of this thread; of the shell's process)", &Best::cpu, true);
    table("wall ms", &Best::wall, false);
    std::printf("\nbest of %d each; reloads include the repaint; share = reload - C API statement (the data\n"
                "layer's part included); grid = the grid's own work in a reload (taking the open result,\n"
                "status counts, repaint); first load (wall): %.1f ms at %d, %.1f ms at %d terminals\n",
                kRuns, all[0].firstLoad, all[0].terminals, all.last().firstLoad, all.last().terminals);
    std::printf("on CPU time; shares as the median of a reload less the C API statement timed just\n"
                "before it, run by run:\n");
    bool rowsAgree = true;
    double worst = 0;
    for (const Figures &f : all) {
        rowsAgree = rowsAgree && (f.shellRows < 0 || f.rows == f.shellRows);
        if (f.shellRows >= 0)
            worst = std::max(worst, std::max(f.unchanged.cpu, f.flipped.cpu) / f.shell.cpu);
        const double same = median(f.unchangedShares), flipped = median(f.flippedShares);
        std::printf("%d terminals: share of an unchanged reload %.2f ms, %.0f %% of a flipped one's %.2f ms; "
                    "the grid's own work %.0f %%\n",
                    f.terminals, same, 100 * same / flipped, flipped, 100 * f.gridUnchanged.cpu / f.gridFlipped.cpu);
    }
    timelineFigures(2000);
    const Figures &large = all.last();
    std::printf("%d terminals: flipped reload %.2fx the C API statement (target 1.3)\n", large.terminals,
                large.flipped.cpu / large.cApi.cpu);
    std::printf("2,000 terminals: reload %.1f ms (target 50)\n", std::max(all[0].unchanged.cpu, all[0].flipped.cpu));
    if (!rowsAgree)
        std::printf("row counts differ from the shell's\n");
    if (all[0].shellRows >= 0)
        std::printf("slowest reload over the sqlite3 shell's statement %.2f\n", worst);
    std::printf("monitor ratio %.2f (target 1.3)\n", large.flipped.cpu / large.cApi.cpu);   // the flipped reload at the largest size
    return rowsAgree ? 0 : 1;
}
