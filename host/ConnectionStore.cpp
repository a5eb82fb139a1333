/*
 * Keeps the suite's database connection string in a file-backed registry, with the demo database
 * as one possible choice. useStores() has to run before read() and save(), because it sets where
 * the registry lives. save() opens the connection first and writes it only if that works. The demo
 * functions build the demo string, recognise it again from its parsed parts and create its file on
 * demand.
 */
#include "host/ConnectionStore.h"

#include "connection/ConnectionSettings.h"
#include "connection/DbErrorText.h"
#include "db/SuiteDb.h"
#include "host/HostLog.h"
#include "runtime/data/ADODB.h"
#include "runtime/data/ConnectionString.h"
#include "runtime/data/DB.h"
#include "runtime/os/Registry.h"

#include <QDir>
#include <QFileInfo>

#include <exception>

namespace ConnectionStore {

namespace {

QString configHome()
{
    // A relative XDG_CONFIG_HOME counts as unset, so the store's place does not depend on the
    // working directory.
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    return !config.isEmpty() && QDir::isAbsolutePath(config) ? config : QDir::homePath() + QStringLiteral("/.config");
}

QString keyFolder(const QString &root)
{
    // Backslashes in the key become folders: the root /etc/suite/registry gives
    // /etc/suite/registry/HKEY_LOCAL_MACHINE/Software/ScenicTicket/SysMonitor.
    return root + QStringLiteral("/HKEY_LOCAL_MACHINE/") + QString::fromLatin1(kKey).replace(QLatin1Char('\\'), QLatin1Char('/'));
}

} // namespace

QString userRoot()
{
    return configHome() + QStringLiteral("/suite/registry");
}

QString systemRoot()
{
    const QString dir = qEnvironmentVariable("SUITE_SYSTEM_CONFIG_DIR");
    return (dir.isEmpty() ? QStringLiteral("/etc/suite") : dir) + QStringLiteral("/registry");
}

QString userFile()
{
    return keyFolder(userRoot()) + QStringLiteral("/.values");
}

void useStores()
{
    // An empty variable counts as unset. The user's root stands first in the colon-separated list
    // because it takes precedence over the station's.
    if (qEnvironmentVariableIsEmpty("SUITE_REGISTRY_ROOT"))
        qputenv("SUITE_REGISTRY_ROOT", QFile::encodeName(userRoot() + QLatin1Char(':') + systemRoot()));
}

QString read()
{
    return ConnectionSettings::stored(QString::fromLatin1(kKey));
}

bool save(const QString &connectionString, QString *why)
{
    // One try covers both the trial connection and the registry write, so either failure returns
    // false with *why filled; why must not be null. A failed trial leaves the stored connection as
    // it was.
    try {
        TADOConnection test;
        test.SetConnectionString(connectionString);
        test.SetConnected(true);   // the test, before anything is written
        test.SetConnected(false);
        TRegistry registry;
        if (!registry.OpenKey(QString::fromLatin1(kKey), true))
            throw EDatabaseError(QStringLiteral("cannot create the settings key in %1").arg(TRegistry::rootFolder()));
        registry.WriteString(QLatin1String(ConnectionSettings::kStoredValue), ConnectionSettings::scramble(connectionString));
        // The string passes through shown() so that its password does not reach the log.
        qCInfo(lcHost, "connection saved to %s: %s", qUtf8Printable(userFile()), qUtf8Printable(shown(connectionString)));
        return true;
    } catch (const std::exception &error) {
        const QString driverText = QString::fromUtf8(error.what());
        qCWarning(lcHost, "connection not saved: %s", qUtf8Printable(driverText));
        *why = DbErrorText::connection(error) + u'\n' + driverText;
        return false;
    }
}

QString demoConnectionString()
{
    return SuiteDb::connectionString(SuiteDb::defaultDemoPath());
}

bool isDemoChoice(const QString &connectionString)
{
    try {
        const auto parts = ConnectionString::parse(connectionString);
        return ConnectionString::value(parts, {"Provider"}).compare(QLatin1String("SQLite"), Qt::CaseInsensitive) == 0
               && QFileInfo(ConnectionString::value(parts, {"Data Source"})) == QFileInfo(SuiteDb::defaultDemoPath());
    } catch (const std::exception &) {
        // A string that cannot be parsed is simply not the demo choice, so callers need not catch
        // anything.
        return false;
    }
}

void createDemoWhenMissing(const QString &connectionString)
{
    if (!isDemoChoice(connectionString) || QFileInfo::exists(SuiteDb::defaultDemoPath()))
        return;
    qCInfo(lcHost, "creating the demo database %s", qUtf8Printable(SuiteDb::defaultDemoPath()));
    SuiteDb::createDemo(SuiteDb::defaultDemoPath(), SuiteDb::DemoOptions{});
}

QString shown(const QString &connectionString)
{
    return ConnectionString::redacted(connectionString);
}

} // namespace ConnectionStore
