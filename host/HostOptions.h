#pragma once
// Command line of suite-host.

#include <QString>
#include <QStringList>

struct HostOptions
{
    QString connectionString;     // empty: the stored connection (or --demo)
    bool demo = false;            // the demo database, created on first use
    QString setPasswordFor;       // --set-password: operator number whose password to set
    bool initDatabase = false;    // --init-database: schema, password table, first administrator
    QString userNo;               // operator number; empty: the login list
    QString modulesDir;           // empty: <exe dir>/modules
    QString screenshotFile;       // grab the window into this PNG and quit
    int screenshotDelayMs = 2000;
    QString openModule;           // module to open at start (display or file name)
    QString modulePage;           // "monitor" or "records": page of the opened module
    bool demoActivity = false;    // keep the demo database changing
    int demoIntervalMs = 1500;
};

// Parses the arguments (argv[0] included). Returns false with a message for bad input;
// sets *exitNow for --help, --help-all and --version (the text is in *message then).
bool parseHostOptions(const QStringList &arguments, HostOptions &options, QString *message,
                      bool *exitNow);

// Navigation button of a module page name ("monitor" -> img_SystemMonitor); empty when
// the name is unknown.
QString pageButtonName(const QString &page);

// The arguments without the options QGuiApplication takes itself (-platform NAME, -display
// NAME, -reverse, ...), for parsing them before the application object exists.
QStringList withoutQtOptions(const QStringList &arguments);
