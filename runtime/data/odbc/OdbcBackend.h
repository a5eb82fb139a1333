#pragma once
// ODBC backend of the data layer (unixODBC driver manager, any driver).
//
// Connection strings it accepts:
//   Provider=SQLOLEDB.1;Password=..;Persist Security Info=True;User ID=..;Initial Catalog=..;
//       Data Source=<host | host,port | host\instance>
//     mapped to the FreeTDS driver. Settings: SUITE_ODBC_DRIVER (default "FreeTDS"),
//     SUITE_TDS_VERSION (default "7.4"), SUITE_ODBC_CHARSET (default "UTF-8").
//   Driver=...;...  or  DSN=...;...   passed through unchanged.
// SUITE_ODBC_LOGIN_TIMEOUT (seconds, default 5) bounds every connection attempt.
// Through psqlODBC results are read in portions (withPsqlOdbcPortions).

#include "runtime/data/DB.h"
#include "runtime/strings/RuntimeExport.h"

#include <QString>

#include <memory>

class DataBackend;

std::unique_ptr<DataBackend> createOdbcBackend(const QString &connectionString);

namespace Odbc {

// The ODBC connection string the backend hands to SQLDriverConnect. Raises EDatabaseError
// for an SQL Server string without a data source.
SUITE_RUNTIME_EXPORT QString driverConnectionString(const QString &connectionString);

// `target` (a driver's connection string) with psqlODBC asked to read results in portions
// through a cursor ("UseDeclareFetch=1;Fetch=10000"), unless it sets UseDeclareFetch itself:
// a site's choice stands, and keys in the string override a data source's. Unchanged when
// there is nothing to add. The backend adds them once it knows the driver is psqlODBC.
SUITE_RUNTIME_EXPORT QString withPsqlOdbcPortions(const QString &target);

// The connection string with every password value replaced by "***" (for messages).
QString redactedConnectionString(const QString &connectionString);

// Field type of a result column from its ODBC SQL type; typeName is the driver's type name
// (SQL_DESC_TYPE_NAME), which tells money apart from other decimals.
TFieldType fieldTypeFor(int sqlType, const QString &typeName = {});

} // namespace Odbc
