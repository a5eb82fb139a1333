// Module-wide state: the held interface record, the module connection, the current
// application and screen objects, the monitor's timeline, and the right check.
#include "common/ModuleState.h"

#include "common/DbFailure.h"
#include "common/TerminalTimeline.h"
#include "runtime/data/ADODB.h"
#include "runtime/data/DB.h"
#include "runtime/vcl/Forms.h"

#include <QVariant>

#include <cstring>

namespace {

// Owns one reference to each of its strings. Only setHeld and clearHeld write it, which keeps the
// counts balanced.
TDllInterface g_held{};
TADOConnection *g_connection = nullptr;
TApplication *g_application = nullptr;
TScreen *g_screen = nullptr;
// A QPointer turns null by itself when the window is destroyed, so mainWindow() cannot return a
// dangling pointer.
QPointer<QWidget> g_mainWindow;
TerminalTimeline g_timeline;

// The fields named here and in releaseStrings must stay the same set: a string missing from one of
// them would leak or be released once too often.
void addRefStrings(TDllInterface &r)
{
    for (SuiteUStr *s : {&r.UserNo, &r.UserName, &r.ScenicName, &r.ScenicNO, &r.ScenicSpotsName,
                         &r.ScenicSpotsNO, &r.TerminalNo, &r.TerminalName, &r.TerminalType})
        suite_ustr_addref(*s);
    suite_astr_addref(r.ComputerName);
    suite_astr_addref(r.ComputerID);
}

void releaseStrings(TDllInterface &r)
{
    for (SuiteUStr *s : {&r.UserNo, &r.UserName, &r.ScenicName, &r.ScenicNO, &r.ScenicSpotsName,
                         &r.ScenicSpotsNO, &r.TerminalNo, &r.TerminalName, &r.TerminalType}) {
        // The handle is cleared along with its reference, so the record never keeps a string it no
        // longer owns.
        suite_ustr_release(*s);
        *s = nullptr;
    }
    suite_astr_release(r.ComputerName);
    r.ComputerName = nullptr;
    suite_astr_release(r.ComputerID);
    r.ComputerID = nullptr;
}

} // namespace

namespace ModuleState {

const TDllInterface &held()
{
    return g_held;
}

void setHeld(const TDllInterface &record)
{
    // New references first: the record may share strings with the one held now.
    TDllInterface copy;
    // A bitwise copy takes over the handles without changing any count; addRefStrings then makes
    // the references our own.
    std::memcpy(static_cast<void *>(&copy), &record, sizeof copy);
    addRefStrings(copy);
    releaseStrings(g_held);
    // The references taken for the copy now belong to g_held, until the next setHeld or clearHeld.
    g_held = copy;
}

void clearHeld()
{
    releaseStrings(g_held);
    g_held = TDllInterface{};
}

TADOConnection *connection()
{
    return g_connection;
}

void setConnection(TADOConnection *connection)
{
    g_connection = connection;
}

TApplication *application()
{
    return g_application;
}

TScreen *screen()
{
    return g_screen;
}

void setApplication(TApplication *application)
{
    g_application = application;
}

void setScreen(TScreen *screen)
{
    g_screen = screen;
}

QWidget *mainWindow()
{
    return g_mainWindow.data();
}

void setMainWindow(QWidget *window)
{
    g_mainWindow = window;
}

TerminalTimeline &timeline()
{
    return g_timeline;
}

QString resourcePrefix()
{
    return QStringLiteral("SysMonitor");
}

namespace {
// The application that shows the module's boxes; without one (no module window and no host
// record yet) a stand-in serves the one call.
template <typename Call>
auto withApplication(Call call)
{
    // The return type is deduced, so all three branches must give the same one: int for a message
    // box, void for ShowException.
    if (TApplication *app = application())
        return call(*app);
    if (TApplication *app = held().MainApp)
        return call(*app);
    // Lives only until the call returns, so the call must not keep its address.
    TApplication standIn;
    return call(standIn);
}
} // namespace

int messageBox(const QString &text, const QString &caption, int flags, const QString &details)
{
    return withApplication([&](TApplication &app) { return app.MessageBox(text, caption, flags, details); });
}

int messageBox(const MessageBoxRequest &request)
{
    return withApplication([&](TApplication &app) { return app.MessageBox(request); });
}

void guarded(const std::function<void()> &handler)
{
    // EDatabaseError is a std::exception, so its handler has to come first or the driver's text
    // would be shown as the message.
    try {
        handler();
    } catch (const EDatabaseError &error) {
        // The operator reads what happened; the driver's text is under details and in the log.
        const DbFailure failure = describeDbFailure(error);
        // Passed as an argument to "%s", because a percent sign in the driver's text must not be
        // read as a format.
        qWarning("%s", qUtf8Printable(failure.details));
        withApplication([&](TApplication &app) { app.ShowException(failure.summary, failure.details); });
    } catch (const std::exception &error) {
        withApplication([&](TApplication &app) { app.ShowException(error); });
    } catch (...) {
        withApplication([](TApplication &app) { app.ShowException(QStringLiteral("未知错误")); });
    }
}

} // namespace ModuleState

// A missing or closed rights query and an exception both refuse without a message; only a code
// that is not found shows the box.
bool CheckPopedom(const QString &code)
{
    try {
        TADOQuery *rights = ModuleState::held().QryPopedom;
        if (!rights || !rights->Active())
            return false;
        // Locate moves the host's own query to the matching row, so its cursor position changes
        // with each successful check.
        if (rights->Locate(QStringLiteral("BasicPopedom_NO"), QVariant(code), TLocateOptions{}))
            return true;
        if (TApplication *app = ModuleState::application())
            app->MessageBox(QStringLiteral("对不起,你没有该功能的操作权限."),
                            QStringLiteral("操作权限"), MB::ICONINFORMATION);
        return false;
    } catch (...) {
        return false;
    }
}
