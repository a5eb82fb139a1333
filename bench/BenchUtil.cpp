/*
 * Measures wall and CPU time in milliseconds, reduces lists of timings to one figure, and scales
 * benchmark sizes by an environment variable.
 */
#include "BenchUtil.h"

#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <limits>

#include <time.h>

double processCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    // An even count averages the two middle values: 1, 2, 3, 4 gives (2 + 3) / 2 = 2.5.
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double best(const std::vector<double> &values)
{
    return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

bool smokeRun()
{
    // Unset or non-numeric text reads as 0, which means a full run.
    return qEnvironmentVariableIntValue("SUITE_BENCH_SMOKE") != 0;
}

int benchSize(int full, int small)
{
    return smokeRun() ? small : full;
}

double bestOf(int runs, const std::function<void()> &f, const std::function<void()> &before)
{
    // Any real time is smaller, so the first run replaces it; with `runs` at 0 it is returned as
    // is.
    double best = std::numeric_limits<double>::max();
    for (int i = 0; i < runs; ++i) {
        if (before)
            before();
        QElapsedTimer t;
        t.start();
        f();
        best = std::min(best, static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    return best;
}

void runSqliteShell(const QString &shell, const QString &file, const QString &stmtFile)
{
    QProcess p;
    p.setStandardInputFile(stmtFile);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(shell, {file});
    // -1 waits without limit, replacing Qt's default of 30 seconds, which a long statement could
    // exceed.
    p.waitForFinished(-1);
    if (p.exitCode() != 0)
        std::fprintf(stderr, "sqlite3 failed: %s\n", p.readAllStandardError().constData());
}
