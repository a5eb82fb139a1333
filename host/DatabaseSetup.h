#pragma once
// suite-host --init-database: makes a suite database on an ODBC source ready for the host.

#include <QStringList>

class TADOConnection;

namespace DatabaseSetup {

// On the open connection: the suite's schema when it has none and the server is PostgreSQL
// (db/postgres/schema.sql, compiled in); the host's password table where it is missing; a
// first administrator, operator "0001" with every right of the module, when there is no
// operator. Returns what it did, one line each. Raises EDatabaseError with the driver's text.
QStringList prepare(TADOConnection *connection, bool *adminCreated);

// The statements of an SQL script: split at ";" ending a line, outside $$ quoting.
QStringList statements(const QString &script);

} // namespace DatabaseSetup
