#pragma once
// The suite database connection the host keeps, in the suite's store (the registry value
// "ADOConnection", scrambled, under kKey): first the user's store
// $XDG_CONFIG_HOME/suite/registry, then the station's $SUITE_SYSTEM_CONFIG_DIR/registry
// (default /etc/suite/registry), which an administrator fills for every user of the station.
// The user's wins; the host saves only into the user's. Values are written mode 0600: the
// scramble is reversible, so only the owner may read the file.

#include <QString>

class TADOConnection;

namespace ConnectionStore {

inline constexpr char kKey[] = "Software\\ScenicTicket\\SysMonitor";

// Points the suite's store at the two roots (SUITE_REGISTRY_ROOT) unless the environment
// already names one. Called at start, before any other thread runs.
void useStores();
QString userRoot();
QString systemRoot();
// The file that holds the user's stored connection.
QString userFile();

// The stored connection (ConnectionSettings::stored); empty when none is stored.
QString read();
// Opens the connection as a test and, when it opens, writes it scrambled into the user's
// store. False with the reason when it does not open or cannot be written: the line in Chinese
// (DbErrorText::connection), then the driver's text on a line of its own.
bool save(const QString &connectionString, QString *why);

// "Provider=SQLite;Data Source=<demo file>": the demo database as a stored choice.
QString demoConnectionString();
// Whether the string is the demo choice; the demo file is created when it is missing.
bool isDemoChoice(const QString &connectionString);
void createDemoWhenMissing(const QString &connectionString);

// The string as it may be shown or logged: every password-like value replaced.
QString shown(const QString &connectionString);

} // namespace ConnectionStore
