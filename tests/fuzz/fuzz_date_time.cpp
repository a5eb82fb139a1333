// The date and time texts of a result: what parses gives back its own date and time when
// written in the stored form and parsed again.
#include "runtime/data/ResultStore.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 64)
        return 0;
    qint64 ms = 0;
    if (!ResultStore::parseDateTime(reinterpret_cast<const char *>(data), static_cast<int>(size), &ms))
        return 0;
    QDate date;
    QTime time;
    ResultStore::splitMSecs(ms, &date, &time);
    if (!date.isValid() || !time.isValid())
        std::abort();
    const int year = date.year() < 0 ? date.year() + 1 : date.year();   // Qt has no year 0
    char text[48];
    const int n = std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", year, date.month(), date.day(),
                                time.hour(), time.minute(), time.second(), time.msec());
    qint64 again = 0;
    if (!ResultStore::parseDateTime(text, n, &again) || again != ms)
        std::abort();
    // A text with a date keeps it.
    if (size >= 10 && data[4] == '-' && std::memcmp(text, data, 10) != 0)
        std::abort();
    return 0;
}
