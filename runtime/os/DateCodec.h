#pragma once
// The suite's one rule for dates and times as numbers: days since 1899-12-30 with the time of
// day as the fraction (the Windows automation date). A bare time of day is a value of that day
// 0, wherever it comes from (a database, a field, a search value, a parameter).

#include "runtime/strings/RuntimeExport.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

namespace DateCodec {

// Day 0 of the numeric form, the date part of a bare time of day.
inline QDate zeroDate() { return QDate(1899, 12, 30); }

inline QDateTime fromTimeOfDay(const QTime &time) { return QDateTime(zeroDate(), time); }

// A QDateTime, QDate or QTime value as a date and time (QDate at midnight, QTime on day 0);
// invalid for any other kind of value.
QDateTime fromVariant(const class QVariant &value);

SUITE_RUNTIME_EXPORT double toNumber(const QDateTime &when);
QDateTime fromNumber(double value);

} // namespace DateCodec
