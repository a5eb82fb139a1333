#pragma once
// What the operator reads about a failed database call, by the failure's kind: one Chinese
// sentence of what happened and what to do. The module's pages tell a failed statement; the
// host and its settings dialog tell why a connection did not open. The driver's own text goes
// beside the sentence (a box's details, the log), never into it.

#include <QString>

#include <exception>

enum class DbErrorKind;

namespace DbErrorText {

// The sentence for a failed statement of the module's pages.
QString statement(DbErrorKind kind);
// The same for any failure: an EDatabaseError by its kind, anything else as an operation failed.
QString statement(const std::exception &error);

// The line saying why a connection did not open.
QString connection(DbErrorKind kind);
// The same for any failure; one that is no EDatabaseError reads as the database not opening.
QString connection(const std::exception &error);

} // namespace DbErrorText
