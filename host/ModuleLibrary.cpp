/*
 * Takes a plug-in library from a path to five callable function pointers and back. load() maps the
 * file and either resolves every export or drops the mapping and ends in Failed with an error
 * text. The call wrappers check their own pointer rather than the state, and throw
 * std::logic_error when it is null. unload() therefore clears the pointers before it unmaps the
 * code they point into.
 */
#include "host/ModuleLibrary.h"

#include "runtime/data/ADODB.h"
#include "runtime/strings/SuiteString.h"
#include "runtime/vcl/Forms.h"

#include <QFileInfo>

#include <stdexcept>

namespace {

QString deepCopy(const QString &text)
{
    // A text made by the module may point into the module's own read-only data.
    return QString(text.constData(), text.size());
}

std::logic_error notLoaded(const QString &path)
{
    return std::logic_error(QStringLiteral("%1: module is not loaded").arg(path).toStdString());
}

} // namespace

// m_library reads the member m_path because the parameter has already been moved from; this relies
// on m_path being declared before m_library.
ModuleLibrary::ModuleLibrary(QString path) : m_path(std::move(path)), m_library(m_path) {}

ModuleLibrary::~ModuleLibrary()
{
    // Mapped libraries stay mapped on destruction: a module window may still exist.
}

QString ModuleLibrary::fileName() const
{
    return QFileInfo(m_path).fileName();
}

void ModuleLibrary::clearExports()
{
    m_closeModule = nullptr;
    m_hideModule = nullptr;
    m_getPopedom = nullptr;
    m_getModuleName = nullptr;
    m_dllLoad = nullptr;
}

bool ModuleLibrary::load()
{
    // Only Resolved returns early, so a load after Failed or Unloaded tries the file again.
    if (m_state == State::Resolved)
        return true;
    m_error.clear();

    // Unloaded -> mapped
    if (!m_library.load()) {
        m_error = m_path + QStringLiteral(": ") + m_library.errorString();
        m_state = State::Failed;
        return false;
    }

    // mapped -> resolved: every export must be there
    QStringList missing;
    // Notes a missing name and carries on, so one error names them all: a library without
    // HideModule and DllLoad reports "DllLoad, HideModule", in lookup order.
    const auto resolve = [&](const char *name) {
        QFunctionPointer f = m_library.resolve(name);
        if (!f)
            missing << QString::fromLatin1(name);
        return f;
    };
    m_dllLoad = reinterpret_cast<SuiteDllLoadFn>(resolve("DllLoad"));
    m_closeModule = reinterpret_cast<SuiteCloseModuleFn>(resolve("CloseModule"));
    m_hideModule = reinterpret_cast<SuiteHideModuleFn>(resolve("HideModule"));
    m_getPopedom = reinterpret_cast<SuiteGetPopedomFn>(resolve("GetPopedom"));
    m_getModuleName = reinterpret_cast<SuiteGetModuleNameFn>(resolve("GetModuleName"));
    if (!missing.isEmpty()) {
        m_error = m_path + QStringLiteral(": not a suite module, missing export(s) ")
                  + missing.join(QStringLiteral(", "));
        clearExports();
        m_library.unload();
        m_state = State::Failed;
        return false;
    }
    m_state = State::Resolved;
    return true;
}

bool ModuleLibrary::unload()
{
    // With nothing resolved there is nothing to unmap, which counts as success.
    if (m_state != State::Resolved)
        return true;
    // A statement worker left behind in a driver call may return into the module's code.
    if (TADOConnection::AbandonedCalls() > 0) {
        // The state stays Resolved and the pointers stay set, so the module remains callable and a
        // later unload can try again.
        m_error = m_path + QStringLiteral(": a database call of the module never returned; the library stays loaded");
        return false;
    }
    clearExports();
    m_state = State::Unloaded;
    if (!m_library.unload()) {
        m_error = m_path + QStringLiteral(": ") + m_library.errorString();
        return false;
    }
    return true;
}

QString ModuleLibrary::moduleName() const
{
    if (!m_getModuleName)
        throw notLoaded(m_path);
    // Must start as null, since the export releases the string it finds here before storing its
    // own.
    SuiteUStr name = nullptr;
    m_getModuleName(&name);
    return UnicodeString::adopt(name).toQString();
}

QStringList ModuleLibrary::popedom() const
{
    if (!m_getPopedom)
        throw notLoaded(m_path);
    TStrings list;
    TStrings *listRef = &list;
    m_getPopedom(&listRef);
    QStringList lines;
    // The lines are copied while the module is still mapped, so the result can outlive it.
    for (const QString &line : list.lines())
        lines << deepCopy(line);
    return lines;
}

void ModuleLibrary::dllLoad(const TDllInterface &record) const
{
    if (!m_dllLoad)
        throw notLoaded(m_path);
    m_dllLoad(&record);
}

void ModuleLibrary::closeModule() const
{
    if (!m_closeModule)
        throw notLoaded(m_path);
    m_closeModule();
}

void ModuleLibrary::hideModule() const
{
    if (!m_hideModule)
        throw notLoaded(m_path);
    m_hideModule();
}
