#pragma once
// The suite's connection settings, shared by the host's settings dialog and the toolbox
// TPublicClass: the one form of the suite's connection string, its scramble, the stored value
// under a registry key, and the procedures that list servers and databases, test a connection
// and save it. Called on the user-interface thread; the procedures block while the server or
// the network answers and report every failure through a false result.

#include <QString>

#include <cstdint>

class TADOConnection;
class TADOStoredProc;
class TStrings;

namespace ConnectionSettings {

// The registry value under the caller's key that holds the scrambled connection string.
inline constexpr char kStoredValue[] = "ADOConnection";

// The suite's connection string: provider, password, user, database and server, in that order.
// Values that would change the string's parts are quoted (ConnectionString::quoted).
QString connectionString(const QString &password, const QString &user, const QString &database,
                         const QString &server);

// Each code unit shifted by its 1-based position and a fixed offset, written as upper-case
// hexadecimal; unscramble reads pairs of upper-case digits up to the first pair that is not one.
QString scramble(const QString &plain);
QString unscramble(const QString &hex);

// The unscrambled connection string stored under `key`; empty when the key does not open.
// Registry errors reach the caller.
QString stored(const QString &key);

// Fills `list` with the SQL servers the browser finds (when `serverTypes` asks for SQL servers).
bool listServers(TStrings *list, uint32_t serverTypes, const char16_t *server, const char16_t *domain);
// Fills `list` with the user databases on `server` (sp_helpdb without the system databases).
bool listDatabases(TStrings *list, const QString &server, const QString &user, const QString &password,
                   TADOConnection *connection, TADOStoredProc *procedure);
// Whether the connection to `database` on `server` opens; the connection is closed again.
bool test(const QString &database, const QString &server, const QString &user, const QString &password,
          TADOConnection *connection);
// Opens the connection (the test) and, only then, writes it scrambled under `key`; the
// connection stays open on success. A key that can be neither opened nor created is no error.
bool save(const QString &database, const QString &server, const QString &user, const QString &password,
          const QString &key, TADOConnection *connection);

} // namespace ConnectionSettings
