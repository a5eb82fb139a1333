#pragma once
// Module-wide state shared by the module's layers.

#include <suite/SuiteModule.h>

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class TApplication;
class TScreen;
class TerminalTimeline;
struct MessageBoxRequest;

namespace ModuleState {
// Copy of the last record passed to DllLoad (string fields hold their own references);
// all zero before the first call.
const TDllInterface &held();
void setHeld(const TDllInterface &record);   // takes new references, releases the old
void clearHeld();                            // releases the strings (library shutdown)

// Connection stored by the DllLoad that created the main window.
TADOConnection *connection();
void setConnection(TADOConnection *connection);

// The module's own (current) application and screen objects.
TApplication *application();
TScreen *screen();
void setApplication(TApplication *application);
void setScreen(TScreen *screen);

// The module's main window, or null (cleared by its close handling; also null once the
// window object is gone).
QWidget *mainWindow();
void setMainWindow(QWidget *window);

// The monitor's memory of the last hours: one for the module while it is loaded, kept across
// the monitor frames it shows.
TerminalTimeline &timeline();

// Prefix of the module's compiled-in resources (":/SysMonitor/...").
QString resourcePrefix();

// A message box of the module's application, else of the host's (the held record's); the
// answer as TApplication::MessageBox gives it.
int messageBox(const QString &text, const QString &caption, int flags, const QString &details = {});
int messageBox(const MessageBoxRequest &request);

// Runs an event handler; an error ends at the application's standard error report, never in
// Qt's event loop.
void guarded(const std::function<void()> &handler);
}

// True when the operator holds the right code (whole-value match in the host's rights
// query); shows the refusal message itself.
bool CheckPopedom(const QString &code);
