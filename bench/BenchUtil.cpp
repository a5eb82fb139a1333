#include "BenchUtil.h"

#include <QElapsedTimer>

#include <algorithm>
#include <limits>

double bestOf(int runs, const std::function<void()> &f, const std::function<void()> &before)
{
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
