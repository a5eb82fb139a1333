/*
 * Builds SQL Server connection strings, keeps one scrambled in the registry, and looks up servers
 * and databases to connect to. save builds the string, connects with it, then scrambles and writes
 * it; stored reads it back through unscramble. The functions that reach out to a server report
 * exceptions as false, so callers learn that something failed but not what.
 */
#include "connection/ConnectionSettings.h"

#include "runtime/data/ADODB.h"
#include "runtime/data/ConnectionString.h"
#include "runtime/data/DB.h"
#include "runtime/os/Registry.h"
#include "runtime/os/ServerBrowser.h"
#include "runtime/vcl/Forms.h"

#include <stdexcept>

namespace ConnectionSettings {

namespace {

// Added to every code unit of the stored connection string (with its 1-based position).
constexpr char16_t kScrambleOffset = 5;

bool isUpperHexDigit(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

// Expects a character that isUpperHexDigit accepted: 9 gives 9 and A gives 10.
int upperHexValue(QChar c)
{
    return c <= QLatin1Char('9') ? c.unicode() - '0' : c.unicode() - 'A' + 10;
}

} // namespace

// The password comes first here, while test and save take the database first; all are QString, so
// the compiler does not notice a swap.
QString connectionString(const QString &password, const QString &user, const QString &database,
                         const QString &server)
{
    using ConnectionString::quoted;
    return QStringLiteral("Provider=SQLOLEDB.1;Password=") + quoted(password) + QStringLiteral(";")
           + QStringLiteral("Persist Security Info=True;User ID=") + quoted(user)
           + QStringLiteral(";Initial Catalog=") + quoted(database) + QStringLiteral(";Data Source=") + quoted(server);
}

// Adds the 1-based position and the offset to each unit: AB gives 65 + 1 + 5 = 71 and 66 + 2 + 5 =
// 73, written as 4749. unscramble takes the same sum off again, so both must change together, and
// values already stored depend on it.
QString scramble(const QString &plain)
{
    QString out;
    out.reserve(plain.size() * 2);
    for (qsizetype i = 0; i < plain.size(); ++i) {
        const auto p = static_cast<char16_t>(i + 1);
        const auto v = static_cast<char16_t>(plain.at(i).unicode() + p + kScrambleOffset);
        out += QStringLiteral("%1").arg(static_cast<uint>(v), 2, 16, QLatin1Char('0')).toUpper();
    }
    return out;
}

QString unscramble(const QString &hex)
{
    QString out;
    for (qsizetype i = 0; i + 1 < hex.size(); i += 2) {
        const QChar hi = hex.at(i);
        const QChar lo = hex.at(i + 1);
        // Stops at the first pair that is not upper-case hex and keeps what was decoded before it;
        // a single digit left at the end is ignored.
        if (!isUpperHexDigit(hi) || !isUpperHexDigit(lo))
            break;
        const auto v = static_cast<char16_t>(upperHexValue(hi) * 16 + upperHexValue(lo));
        // One unit comes out per pair, so the output length gives the position that scramble used.
        const auto q = static_cast<char16_t>(out.size() + 1);
        out += QChar(static_cast<char16_t>(v - q - kScrambleOffset));
    }
    return out;
}

QString stored(const QString &key)
{
    TRegistry registry;
    // Opened without creating it, so reading leaves no new key behind; a key that cannot be opened
    // gives an empty string.
    if (!registry.OpenKey(key, false))
        return QString();
    const QString value = registry.ReadString(QLatin1String(kStoredValue));
    registry.CloseKey();
    return unscramble(value);
}

bool listServers(TStrings *list, uint32_t serverTypes, const char16_t *server, const char16_t *domain)
{
    constexpr uint32_t kSqlServerType = 0x00000004;   // SV_TYPE_SQLSERVER
    try {
        if (!list)
            return false;
        list->Clear();
        // The types are a bit mask: 5 includes the SQL server bit and goes on to browse, while 3
        // returns true with the list cleared.
        if ((serverTypes & kSqlServerType) == 0)
            return true;   // the browser knows SQL servers only
        const QString name = server ? QString::fromUtf16(server) : QString();
        const QStringList names = ServerBrowser::browse(name.trimmed());
        for (const QString &found : names)
            list->Add(found);
        return true;
    } catch (...) {
        return false;
    }
}

bool listDatabases(TStrings *list, const QString &server, const QString &user, const QString &password,
                   TADOConnection *connection, TADOStoredProc *procedure)
{
    static const QStringList kSystemDatabases = {
        QStringLiteral("master"), QStringLiteral("model"), QStringLiteral("msdb"),
        QStringLiteral("tempdb"), QStringLiteral("pubs"), QStringLiteral("Northwind")};
    try {
        // Thrown inside the try, so a missing argument ends as false like a failed connection.
        if (!list || !connection || !procedure)
            throw std::invalid_argument("missing list, connection or stored procedure");
        list->Clear();
        // Closed first, so the new string takes effect with a fresh connection. No database is
        // given, because the list is what the user chooses one from.
        connection->SetConnected(false);
        connection->SetConnectionString(connectionString(password, user, QString(), server));
        procedure->SetProcedureName(QStringLiteral("sp_helpdb"));
        connection->SetConnected(true);
        procedure->Open();
        for (procedure->First(); !procedure->Eof(); procedure->Next()) {
            const QString name = procedure->FieldByName(QStringLiteral("Name"))->AsString();
            // The match is case-sensitive: Northwind is left out, but northwind would be listed.
            if (!kSystemDatabases.contains(name, Qt::CaseSensitive))
                list->Add(name);
        }
        connection->SetConnected(false);
        return true;
    } catch (...) {
        return false;
    }
}

bool test(const QString &database, const QString &server, const QString &user, const QString &password,
          TADOConnection *connection)
{
    try {
        if (!connection)
            return false;
        connection->SetConnectionString(connectionString(password, user, database, server));
        // Opening is the whole test: a refused login or unknown server throws and ends as false.
        connection->SetConnected(true);
        connection->SetConnected(false);
        return true;
    } catch (...) {
        return false;
    }
}

bool save(const QString &database, const QString &server, const QString &user, const QString &password,
          const QString &key, TADOConnection *connection)
{
    TRegistry registry;
    try {
        if (registry.OpenKey(key, true)) {
            if (!connection)
                throw std::invalid_argument("missing connection");
            const QString text = connectionString(password, user, database, server);
            // A string that fails to connect throws here, so the value stored before stays as it
            // was. After a successful save the connection is left open for the caller.
            connection->SetConnectionString(text);
            connection->SetConnected(true);   // the test, before anything is written
            registry.WriteString(QLatin1String(kStoredValue), scramble(text));
            registry.CloseKey();
        }
        return true;
    } catch (...) {
        // Closing may throw as well; its own try makes sure the registry key is still closed and
        // false returned.
        try {
            if (connection)
                connection->SetConnected(false);
        } catch (...) {
        }
        registry.CloseKey();
        return false;
    }
}

} // namespace ConnectionSettings
