#pragma once
// What the operator reads about a failed database statement: one Chinese sentence of what
// happened and what to do. The driver's own text goes under the box's details and into the
// log, never into the sentence.

#include <QString>

#include <exception>

struct DbFailure
{
    QString summary;   // the sentence shown
    QString details;   // the driver's or the library's own text
};

DbFailure describeDbFailure(const std::exception &error);
