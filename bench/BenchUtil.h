#pragma once
// Helpers shared by the benchmark programs.

#include <QString>

#include <functional>
#include <vector>

// A smoke run (SUITE_BENCH_SMOKE=1, as CI runs every benchmark): once each, on a small size,
// to show that the benchmark still builds and runs; its figures mean nothing.
bool smokeRun();
// `full` normally, `small` in a smoke run: sizes and numbers of runs.
int benchSize(int full, int small);

// Best wall time of `runs` runs of `f`, in milliseconds; `before` (when set) runs before each
// run, outside the measurement.
double bestOf(int runs, const std::function<void()> &f, const std::function<void()> &before = {});

// CPU time of this whole process in milliseconds, every thread of it (work a worker thread
// does counts as much as the window thread's), which other work on a shared machine does not
// inflate.
double processCpuMs();

// Median and smallest of the values (0 when there are none).
double median(std::vector<double> values);
double best(const std::vector<double> &values);

// Runs the sqlite3 shell on a database file with the statements of `stmtFile` as its input,
// output discarded; its error is printed when it fails.
void runSqliteShell(const QString &shell, const QString &file, const QString &stmtFile);
