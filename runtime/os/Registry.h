#pragma once
// Registry store: keys below HKEY_LOCAL_MACHINE with string values, kept in files.
//
// Layout under the root folder (setting SUITE_REGISTRY_ROOT; default /var/lib/suite/registry,
// or $XDG_CONFIG_HOME/suite/registry when that cannot be used):
//   <root>/HKEY_LOCAL_MACHINE/<key>/<sub key>/.../values     one folder per key
// Key names compare without regard to letter case, like the Windows registry; a folder keeps
// the spelling it was created with. The "values" file holds the key's string values as JSON.
// Folders are created 0700 and value files written 0600, atomically (write and rename).
//
// SUITE_REGISTRY_ROOT may list several roots separated by ":", a user's store before a
// station-wide one: a key opened without creating it is looked for in each root in turn (the
// first that has it wins); keys are created and values written only in the first root.

#include "runtime/strings/RuntimeExport.h"

#include <QString>
#include <QStringList>

#include <stdexcept>

class SUITE_RUNTIME_EXPORT ERegistryException : public std::runtime_error
{
public:
    explicit ERegistryException(const QString &message);
};

class SUITE_RUNTIME_EXPORT TRegistry final
{
public:
    TRegistry();   // root key HKEY_LOCAL_MACHINE, no key open
    ~TRegistry();
    TRegistry(const TRegistry &) = delete;
    TRegistry &operator=(const TRegistry &) = delete;

    // Opens a key path ("Software\\Suite\\Db"; "\\" and "/" separate). With canCreate the
    // missing keys are created. False when the key does not exist (and is not created) or
    // cannot be created, and, before anything is made, for a key holding a NUL character or a
    // "." or ".." part.
    bool OpenKey(const QString &key, bool canCreate);
    void CloseKey();
    bool HasCurrentKey() const { return !m_keyFolder.isEmpty(); }
    QString CurrentPath() const { return m_keyPath; }

    bool ValueExists(const QString &name) const;
    // A missing value reads as empty. Raises when the value file cannot be read.
    QString ReadString(const QString &name) const;
    // Raises when no key is open or the value cannot be written.
    void WriteString(const QString &name, const QString &value);
    bool DeleteValue(const QString &name);

    // Folder of HKEY_LOCAL_MACHINE in the store (the first root's).
    static QString rootFolder();
    // Folders of HKEY_LOCAL_MACHINE in every root, in the order they are searched.
    static QStringList rootFolders();

private:
    QString m_keyFolder;   // absolute folder of the open key, empty when none
    QString m_keyPath;
};
