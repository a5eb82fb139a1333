/*
 * Keeps registry keys as folders and the values of each key as one JSON file inside its folder.
 * OpenKey() turns a key path into a folder by way of rootFolders(), splitKey() and keyFolder(),
 * and remembers it in m_keyFolder, on which the value methods then work. Values are not cached:
 * each call reads the file again, and a change rewrites it whole through ReplaceFile. Without an
 * open key, ReadString() and WriteString() throw, while ValueExists() and DeleteValue() return
 * false.
 */
#include "runtime/os/Registry.h"
#include "runtime/os/ReplaceFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <cerrno>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kHive[] = "HKEY_LOCAL_MACHINE";
// Cannot clash with a sub key's folder, because encodeName() never lets a folder name start with a
// dot.
const char kValuesFile[] = ".values";


bool isWritableDir(const QString &path)
{
    // Adding an entry to a folder takes both write and search permission.
    return ::access(QFile::encodeName(path).constData(), W_OK | X_OK) == 0;
}

// Makes every missing folder of an absolute path, new ones with mode 0700.
bool makeFolders(const QString &path)
{
    const QString clean = QDir::cleanPath(path);
    QString current;
    const QStringList parts = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        current += QLatin1Char('/') + part;
        const QByteArray native = QFile::encodeName(current);
        // EEXIST is the normal case for the upper folders, and also covers one that another
        // process makes at the same moment.
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    // mkdir reports EEXIST for a plain file of that name too, so the result is checked to be a
    // folder.
    return QFileInfo(clean).isDir();
}

// Folder name of one key name: "%", "/" and a leading "." are written as %XX.
QString encodeName(const QString &name)
{
    QString out;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        // ".a/b%" becomes "%2Ea%2Fb%25". Escaping "%" itself is what lets decodeName() tell an
        // escape from a literal percent sign.
        if (c == QLatin1Char('%') || c == QLatin1Char('/') || (i == 0 && c == QLatin1Char('.')))
            out += QStringLiteral("%%1").arg(c.unicode(), 2, 16, QLatin1Char('0')).toUpper();
        else
            out += c;
    }
    return out;
}

QString decodeName(const QString &folder)
{
    QString out;
    for (qsizetype i = 0; i < folder.size(); ++i) {
        // An escape needs two characters after the "%". A shorter tail such as "%2", or one that
        // is not hexadecimal, is copied as it stands.
        if (folder.at(i) == QLatin1Char('%') && i + 2 < folder.size()) {
            bool ok = false;
            const int code = folder.mid(i + 1, 2).toInt(&ok, 16);
            if (ok) {
                out += QChar(code);
                i += 2;
                continue;
            }
        }
        out += folder.at(i);
    }
    return out;
}

QStringList splitKey(const QString &key)
{
    QString normal = key;
    normal.replace(QLatin1Char('/'), QLatin1Char('\\'));
    // Empty parts are dropped, so "\Software\\Suite\" gives "Software" and "Suite". An empty key
    // gives no parts at all and stands for the root folder itself.
    return normal.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
}

// Sub folder of `parent` that stores key `name` (letter case ignored), or empty.
QString findChild(const QString &parent, const QString &name)
{
    // The exact spelling is tried first: it avoids listing the folder, and it wins if two folders
    // differ only in letter case.
    const QString exact = parent + QLatin1Char('/') + encodeName(name);
    if (QFileInfo(exact).isDir())
        return exact;
    const QStringList entries = QDir(parent).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString &entry : entries) {
        if (decodeName(entry).compare(name, Qt::CaseInsensitive) == 0)
            return parent + QLatin1Char('/') + entry;
    }
    return QString();
}

QJsonObject readValues(const QString &folder)
{
    QFile file(folder + QLatin1Char('/') + QLatin1String(kValuesFile));
    // A key that never had a value written has no file, and counts as having no values.
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        throw ERegistryException(QStringLiteral("Cannot read registry key values: %1").arg(file.errorString()));
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    // Damage must not pass for an empty key: WriteString() would then save its one value over
    // everything the file held.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw ERegistryException(QStringLiteral("Registry key values are damaged: %1").arg(file.fileName()));
    return doc.object();
}

// Name under which `name` is stored (letter case ignored).
std::optional<QString> storedName(const QJsonObject &values, const QString &name)
{
    // QJsonObject looks names up by exact case, so the entries are walked one by one.
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (it.key().compare(name, Qt::CaseInsensitive) == 0)
            return it.key();
    }
    return std::nullopt;
}

// Writes the values file through a synced temporary file of mode 0600 and a rename.
void writeValues(const QString &folder, const QJsonObject &values)
{
    const QByteArray data = QJsonDocument(values).toJson(QJsonDocument::Indented);
    ReplaceFile file(folder + QLatin1Char('/') + QLatin1String(kValuesFile));
    // The chain stops at the first step that fails, and errorString() then tells the reason for
    // that step. The old values file stays in place, and the destructor of ReplaceFile removes the
    // temporary.
    if (!file.open(0600) || !file.write(data.constData(), data.size()) || !file.commit(true))
        throw ERegistryException(QStringLiteral("Cannot write registry value: %1").arg(file.errorString()));
}

} // namespace

ERegistryException::ERegistryException(const QString &message)
    : std::runtime_error(message.toStdString())
{
}

TRegistry::TRegistry() = default;
TRegistry::~TRegistry() = default;

QStringList TRegistry::rootFolders()
{
    QStringList roots = qEnvironmentVariable("SUITE_REGISTRY_ROOT").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (roots.isEmpty()) {
        const QString system = QStringLiteral("/var/lib/suite/registry");
        const QFileInfo info(system);
        // Tests the nearest folder that exists, since that is where creating would start. If
        // /var/lib/suite is there but its registry folder is not, /var/lib/suite must be writable;
        // if neither is there, /var/lib must be.
        if (info.isDir() ? isWritableDir(system)
                         : (QFileInfo(QStringLiteral("/var/lib/suite")).isDir()
                                ? isWritableDir(QStringLiteral("/var/lib/suite"))
                                : isWritableDir(QStringLiteral("/var/lib")))) {
            roots << system;
        } else {
            QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
            if (config.isEmpty())
                config = QDir::homePath() + QStringLiteral("/.config");
            roots << config + QStringLiteral("/suite/registry");
        }
    }
    // Makes each root absolute, as makeFolders() builds its path from "/". With the working folder
    // /home/u, the root "reg" becomes "/home/u/reg/HKEY_LOCAL_MACHINE".
    for (QString &root : roots)
        root = QDir::cleanPath(QDir(root).absolutePath()) + QLatin1Char('/') + QLatin1String(kHive);
    return roots;
}

QString TRegistry::rootFolder()
{
    // The list is never empty here, because rootFolders() adds a default root when the setting
    // names none.
    return rootFolders().constFirst();
}

namespace {

// Folder of the key below one root; with canCreate the missing folders are made.
QString keyFolder(const QString &root, const QStringList &parts, bool canCreate)
{
    QString folder = root;
    if (!QFileInfo(folder).isDir()) {
        if (!canCreate || !makeFolders(folder))
            return QString();
    }
    for (const QString &part : parts) {
        // An existing folder is used whatever its letter case, so opening "SOFTWARE" with
        // canCreate does not make a second folder beside "Software".
        const QString child = findChild(folder, part);
        if (!child.isEmpty()) {
            folder = child;
            continue;
        }
        if (!canCreate)
            return QString();
        const QString created = folder + QLatin1Char('/') + encodeName(part);
        // EEXIST means that another process made the folder after findChild() looked, and it is
        // used like an own one.
        if (::mkdir(QFile::encodeName(created).constData(), 0700) != 0 && errno != EEXIST)
            return QString();
        folder = created;
    }
    return folder;
}

} // namespace

bool TRegistry::OpenKey(const QString &key, bool canCreate)
{
    // Closing first means that a failed call leaves no key open, rather than the previous one.
    CloseKey();
    const QStringList parts = splitKey(key);
    // Refused before anything is made: a NUL would cut the folder name short, "." and ".."
    // would leave the key's own folder.
    if (key.contains(QChar(0)))
        return false;
    for (const QString &part : parts)
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    QString folder;
    if (canCreate) {
        // Creating looks at the first root only. A key that just a later root holds is made anew
        // there, without that root's values.
        folder = keyFolder(rootFolder(), parts, true);
    } else {
        // The first root that has the whole path supplies the key; values of the same key in later
        // roots are not merged in.
        for (const QString &root : rootFolders()) {
            folder = keyFolder(root, parts, false);
            if (!folder.isEmpty())
                break;
        }
    }
    if (folder.isEmpty())
        return false;
    m_keyFolder = folder;
    // Keeps the spelling the caller used, which may differ in letter case from the folders on
    // disk.
    m_keyPath = parts.join(QLatin1Char('\\'));
    return true;
}

void TRegistry::CloseKey()
{
    m_keyFolder.clear();
    m_keyPath.clear();
}

bool TRegistry::ValueExists(const QString &name) const
{
    if (m_keyFolder.isEmpty())
        return false;
    return storedName(readValues(m_keyFolder), name).has_value();
}

QString TRegistry::ReadString(const QString &name) const
{
    if (m_keyFolder.isEmpty())
        throw ERegistryException(QStringLiteral("No registry key is open"));
    const QJsonObject values = readValues(m_keyFolder);
    const auto stored = storedName(values, name);
    if (!stored)
        return QString();
    const QJsonValue value = values.value(*stored);
    // The file may hold other JSON types, for example a number, and these are refused instead of
    // being converted.
    if (!value.isString())
        throw ERegistryException(QStringLiteral("Invalid data type for '%1'").arg(name));
    return value.toString();
}

void TRegistry::WriteString(const QString &name, const QString &value)
{
    if (m_keyFolder.isEmpty())
        throw ERegistryException(QStringLiteral("No registry key is open"));
    QJsonObject values = readValues(m_keyFolder);
    // The old entry goes first, because JSON names are case-sensitive: writing "PATH" over "Path"
    // would otherwise leave both. The name takes the new spelling.
    if (const auto stored = storedName(values, name))
        values.remove(*stored);
    values.insert(name, value);
    writeValues(m_keyFolder, values);
}

bool TRegistry::DeleteValue(const QString &name)
{
    if (m_keyFolder.isEmpty())
        return false;
    QJsonObject values = readValues(m_keyFolder);
    const auto stored = storedName(values, name);
    // A missing value returns before the write, so the file is left untouched.
    if (!stored)
        return false;
    values.remove(*stored);
    writeValues(m_keyFolder, values);
    return true;
}
