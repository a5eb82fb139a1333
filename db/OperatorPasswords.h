#pragma once
// Operators' login passwords, kept by the host beside the suite's tables:
//   Host_OperatorPassword(SYSUser_ID integer primary key, Password_Hash varchar(255))
// Each hash is libsodium's crypto_pwhash_str (Argon2id, salted, memory-hard) in its text
// form; the password itself is never stored. Beside it, the failed logins of each operator at
// each station, with the database server's time of the last one:
//   Host_LoginFailure(SYSUser_ID, Station, Failures, Last_Failure), key (SYSUser_ID, Station)
// A row there says nothing about a password: only Host_OperatorPassword holds those.

#include <QByteArray>
#include <QString>

namespace OperatorPasswords {

inline constexpr char kTable[] = "Host_OperatorPassword";
inline constexpr char kFailureTable[] = "Host_LoginFailure";

// The table, in SQL that SQLite, PostgreSQL and SQL Server all take.
QString createTableStatement();
// The failure table; `timeType` is the server's date-and-time type ("datetime", or
// "timestamp" on PostgreSQL, where SQL Server's "timestamp" is something else).
QString createFailureTableStatement(const QString &timeType = QStringLiteral("datetime"));

// A new hash of the password (random salt, interactive limits). Raises std::runtime_error
// when libsodium cannot start or runs out of memory.
QString hash(const QString &password);
// A hash with a salt made from `seed` and the smallest limits: for the demo database, whose
// passwords are public, so that the same seed gives the same file.
QString demoHash(const QString &password, quint32 seed);
// Whether the password matches the stored hash; false for anything that is no hash.
bool verify(const QString &storedHash, const QString &password);
// The work of verify for an operator without a password, so that the answer takes as long as
// for a wrong one: checks against noPasswordHash(). Always false.
bool verifyWithoutHash(const QString &password);
// A fixed hash with hash()'s limits of a text nobody types.
QString noPasswordHash();
// Whether the text has the form of a stored hash and nothing else (safe inside a literal).
bool isHash(const QString &text);

} // namespace OperatorPasswords
