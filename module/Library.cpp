// Library start and shutdown, and the five exports of the host contract.
#include <suite/SuiteModule.h>

#include "common/ModuleState.h"
#include "runtime/vcl/Forms.h"
#include "runtime/vcl/RzPanel.h"
#include "ui/Halvex_U.h"

namespace {

constexpr int DLL_PROCESS_DETACH = 0;

bool g_comInitialized = false;
bool g_remembered = false;
TApplication *g_rememberedApplication = nullptr;
TScreen *g_rememberedScreen = nullptr;
void (*g_detachCallback)(int reason) = nullptr;

// Puts the module's own application and screen objects back, so that shutdown frees
// those and never the host's.
void detachCallback(int reason)
{
    if (reason != DLL_PROCESS_DETACH)
        return;
    if (g_remembered) {
        ModuleState::setApplication(g_rememberedApplication);
        ModuleState::setScreen(g_rememberedScreen);
    }
}

__attribute__((constructor)) void libraryStart()
{
    ModuleState::setApplication(new TApplication);
    ModuleState::setScreen(new TScreen);
    // There is no COM on this platform: initialisation trivially succeeds, and the flag
    // keeps the pairing with shutdown.
    g_comInitialized = true;
    g_detachCallback = &detachCallback;
}

__attribute__((destructor)) void libraryShutdown()
{
    if (g_detachCallback)
        g_detachCallback(DLL_PROCESS_DETACH);
    ModuleState::clearHeld();
    g_comInitialized = false;
    // A main window that still exists is the host panel's child; it is left alone.
    delete ModuleState::application();
    delete ModuleState::screen();
    ModuleState::setApplication(nullptr);
    ModuleState::setScreen(nullptr);
}

} // namespace

extern "C" {

void CloseModule(void)
{
    if (QWidget *window = ModuleState::mainWindow())
        window->close();
}

void HideModule(void)
{
    if (QWidget *window = ModuleState::mainWindow())
        window->hide();
}

void SUITE_STDCALL GetPopedom(TStrings **list)
{
    TStrings *lines = *list;
    lines->Clear();
    lines->Add(QStringLiteral("004,系统监控"));
    lines->Add(QStringLiteral("004/001,操作记录"));
    lines->Add(QStringLiteral("004/002,系统监控"));
    lines->Add(QStringLiteral("004/001/001,查询"));
    lines->Add(QStringLiteral("004/001/002,数据导出"));
}

void SUITE_STDCALL GetModuleName(SuiteUStr *name)
{
    static const char16_t text[] = u"系统监控";
    const SuiteUStr previous = *name;
    *name = suite_ustr_new(text, sizeof text / sizeof text[0] - 1);
    suite_ustr_release(previous);
}

void SUITE_STDCALL DllLoad(const TDllInterface *record)
{
    ModuleState::setHeld(*record);
    auto *window = qobject_cast<THalvex_F *>(ModuleState::mainWindow());
    if (!window) {
        const TDllInterface &held = ModuleState::held();
        if (!g_remembered) {
            g_rememberedApplication = ModuleState::application();
            g_rememberedScreen = ModuleState::screen();
            g_remembered = true;
        }
        ModuleState::setScreen(held.MainScreen);
        TApplication *application = ModuleState::application();
        QWidget *hostWindow = nullptr;
        if (held.MainApp)
            hostWindow = held.MainApp->Handle() ? held.MainApp->Handle() : held.MainApp->MainForm();
        application->SetHandle(hostWindow);
        ModuleState::setConnection(held.MainADOC);
        // The module's own application object has no main form: the window has no owner.
        window = new THalvex_F(application->MainForm());
        ModuleState::setMainWindow(window);
        window->setParent(held.MainPanel, Qt::Widget);
        window->move(0, 0);
        // Deliberate: the designed 770 less 42 gives the 728 the host's panel has room for.
        window->resize(window->width(), window->height() - 42);
    }
    window->ShowWindow();
}

} // extern "C"
