#pragma once
// Helpers shared by the benchmark programs.

#include <functional>

// Best wall time of `runs` runs of `f`, in milliseconds; `before` (when set) runs before each
// run, outside the measurement.
double bestOf(int runs, const std::function<void()> &f, const std::function<void()> &before = {});
