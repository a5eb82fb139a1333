// One monitor refresh (the monitor statement plus the rewrite of the grid) against the
// sqlite3 shell running the same statement on the same file.
//
// Uses (or creates) bench-monitor-N.db in the working folder for N = 2,000 and 20,000
// terminals (a tenth not monitored, a tenth without operator, 400 operators with every
// on-line state). For each size: the frame's first load (the constructor), a refresh with
// nothing changed, and a refresh after every operator's on-line state flipped (every status
// cell rewritten); best of 7 each. The peer is `sqlite3 FILE < stmt.sql > /dev/null`, best
// of 7, process start included, as an operator's tool would run it.
#include "common/ModuleState.h"
#include "runtime/data/ADODB.h"
#include "db/SuiteDb.h"
#include "ui/SysMonit_U.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTimer>

#include <sqlite3.h>

#include <algorithm>
#include "BenchUtil.h"

#include <cstdio>
#include <functional>
#include <limits>
#include <stdexcept>

namespace {

constexpr int kRuns = 7;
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

struct Figures
{
    int terminals = 0;
    int rows = 0;
    double firstLoad = 0;
    double statement = 0;
    double unchanged = 0;
    double flipped = 0;
    double shell = -1;
    int shellRows = 0;
};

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

    f.unchanged = bestOf(kRuns, [&] { frame.Refresh(); });
    f.flipped = bestOf(kRuns, [&] { frame.Refresh(); }, [&] {
        connection.Execute(QStringLiteral("UPDATE Tbl_SYSUser SET sysuser_logged = CASE "
                                          "sysuser_logged WHEN 0 THEN 1 WHEN 1 THEN 0 ELSE sysuser_logged END"));
    });
    frame.hide();
    f.statement = bestOf(kRuns, [&] {
        TADOQuery query;
        query.SetConnection(&connection);
        query.SQL().append(TSysMonit_F::monitorStatement());
        query.Open();
    });

    // The same statement through the sqlite3 shell (which has no "dbo" schema).
    QString statement = TSysMonit_F::monitorStatement();
    statement.replace(QStringLiteral("dbo."), QString());
    const QString stmtFile = QDir(dataDir).filePath(QStringLiteral("monitor-stmt.sql"));
    {
        QFile out(stmtFile);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw std::runtime_error("cannot write " + stmtFile.toStdString());
        out.write((statement + QStringLiteral(";\n")).toUtf8());
    }
    const QString shell = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    if (!shell.isEmpty()) {
        f.shell = bestOf(kRuns, [&] {
            QProcess p;
            p.setStandardInputFile(stmtFile);
            p.setStandardOutputFile(QProcess::nullDevice());
            p.start(shell, {file});
            p.waitForFinished(-1);
            if (p.exitCode() != 0)
                std::fprintf(stderr, "sqlite3 failed: %s\n", p.readAllStandardError().constData());
        });
        QProcess count;
        count.start(shell, {file, QStringLiteral("SELECT COUNT(*) FROM (%1);").arg(statement)});
        count.waitForFinished(-1);
        f.shellRows = QString::fromUtf8(count.readAllStandardOutput()).trimmed().toInt();
    }
    ModuleState::setConnection(nullptr);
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
    for (int terminals : {2000, 20000})
        all << measure(dataDir, terminals);

    std::printf("\n%-10s %8s %12s %12s %12s %12s %12s %8s\n", "terminals", "rows", "first load",
                "statement", "refresh", "refresh", "sqlite3", "ratio");
    std::printf("%-10s %8s %12s %12s %12s %12s %12s %8s\n", "", "", "ms", "only ms", "unchanged ms",
                "flipped ms", "shell ms", "");
    double worst = 0;
    bool rowsAgree = true;
    for (const Figures &f : all) {
        const double ours = std::max(f.unchanged, f.flipped);
        const double ratio = f.shell > 0 ? ours / f.shell : -1;
        worst = std::max(worst, ratio);
        rowsAgree = rowsAgree && (f.shell < 0 || f.rows == f.shellRows);
        std::printf("%-10d %8d %12.1f %12.1f %12.1f %12.1f %12.1f %8.2f\n", f.terminals, f.rows,
                    f.firstLoad, f.statement, f.unchanged, f.flipped, f.shell, ratio);
    }
    std::printf("\nratio: the slower refresh over the shell (best of %d each)\n", kRuns);
    std::printf("2,000 terminals: refresh %.1f ms (target 50)\n",
                std::max(all[0].unchanged, all[0].flipped));
    if (!rowsAgree)
        std::printf("row counts differ from the shell's\n");
    if (all[0].shell > 0)
        std::printf("monitor ratio %.2f (target 2)\n", worst);
    else
        std::printf("monitor ratio n/a (target 2)\n");
    return rowsAgree ? 0 : 1;
}
