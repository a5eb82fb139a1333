#pragma once
// One module library: loading as explicit states, the five exports, unloading.

#include <suite/SuiteModule.h>

#include <QLibrary>
#include <QString>
#include <QStringList>

class ModuleLibrary final
{
    Q_DISABLE_COPY_MOVE(ModuleLibrary)
public:
    enum class State {
        Unloaded,   // nothing mapped
        Resolved,   // mapped, all five exports found
        Failed      // the last load failed; errorString() says why
    };

    explicit ModuleLibrary(QString path);
    ~ModuleLibrary();

    // Maps the library and resolves the five exports. A library that does not load or lacks
    // an export is refused with one readable error (path: reason) and unloaded again.
    bool load();
    // Unmaps the library (the host calls this only after the module window is destroyed).
    bool unload();

    State state() const { return m_state; }
    bool isLoaded() const { return m_state == State::Resolved; }
    QString path() const { return m_path; }
    QString fileName() const;
    QString errorString() const { return m_error; }

    // The exports; the module must be loaded. Texts are copied, so they survive unloading.
    QString moduleName() const;
    QStringList popedom() const;
    void dllLoad(const TDllInterface &record) const;
    void closeModule() const;
    void hideModule() const;

private:
    void clearExports();

    QString m_path;
    QLibrary m_library;
    State m_state = State::Unloaded;
    QString m_error;
    SuiteCloseModuleFn m_closeModule = nullptr;
    SuiteHideModuleFn m_hideModule = nullptr;
    SuiteGetPopedomFn m_getPopedom = nullptr;
    SuiteGetModuleNameFn m_getModuleName = nullptr;
    SuiteDllLoadFn m_dllLoad = nullptr;
};
