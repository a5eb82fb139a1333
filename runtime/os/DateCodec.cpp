/*
 * Both directions count whole days from zeroDate() and add the time of day as a fraction of
 * 86400000 milliseconds.
 */
#include "runtime/os/DateCodec.h"

#include <QVariant>

#include <cmath>

namespace DateCodec {

QDateTime fromVariant(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::QDateTime: return value.toDateTime();
    case QMetaType::QDate: return QDateTime(value.toDate(), QTime(0, 0));
    case QMetaType::QTime: return fromTimeOfDay(value.toTime());
    default: return {};
    }
}

double toNumber(const QDateTime &when)
{
    return static_cast<double>(zeroDate().daysTo(when.date())) + when.time().msecsSinceStartOfDay() / 86400000.0;
}

QDateTime fromNumber(double value)
{
    // Rounding down keeps the fraction non-negative: -0.25 becomes day -1 plus 64800000 ms, 18:00
    // on 1899-12-29.
    const double day = std::floor(value);
    const int ms = static_cast<int>(std::llround((value - day) * 86400000.0));
    return QDateTime(zeroDate().addDays(static_cast<qint64>(day)), QTime(0, 0)).addMSecs(ms);
}

} // namespace DateCodec
