// Connection settings (the procedures themselves live in connection/), the splitting of a
// stored connection string, the hidden Jet header, process termination and the suite's base folder.

#include "common/Public_U.h"
#include "common/Public_U_Internal.h"
#include "connection/ConnectionSettings.h"

#include "runtime/data/ConnectionString.h"
#include "runtime/data/DB.h"
#include "runtime/os/Processes.h"

#include <QFile>
#include <QFileInfo>

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <unistd.h>

namespace {

constexpr std::array<unsigned char, 16> kJetHeader = {
    0x00, 0x01, 0x00, 0x00, 'S', 't', 'a', 'n', 'd', 'a', 'r', 'd', ' ', 'J', 'e', 't'};
// Header of a Jet file hidden by EncrypMDB.
constexpr std::array<unsigned char, 16> kHiddenMdbMarker = {
    'S', 'u', 'i', 't', 'e', 'H', 'i', 'd', 'd', 'e', 'n', 'J', 'e', 't', 'D', 'B'};

// 1-based position of the first occurrence, 0 when absent.
qsizetype pos(const QString &needle, const QString &haystack)
{
    return haystack.indexOf(needle) + 1;
}

// Text between the first start marker and the first end marker. The markers are looked for in
// `masked` (the text with the insides of quoted values blotted out), so that a quoted value
// never holds one; a piece that is exactly one quoted value comes back unquoted.
QString between(const QString &text, const QString &masked, const QList<ConnectionString::Part> &quotedParts,
                const QString &startMarker, const QString &endMarker)
{
    const qsizetype startPos = pos(startMarker, masked);
    if (startPos == 0)
        return QString();   // no start marker: nothing to take
    const qsizetype start = startPos + startMarker.size();
    const qsizetype length = pos(endMarker, masked) - start;
    if (length <= 0)
        return QString();
    for (const ConnectionString::Part &part : quotedParts)
        if (part.rawStart == start - 1 && text.mid(start - 1, length).trimmed().size() == part.rawLength)
            return part.value;
    return text.mid(start - 1, length);
}

// A file of the file system: a regular file (through links). A folder, a pipe or a device is
// none, and is left alone.
bool isFile(const QString &filename)
{
    return QFileInfo(filename).isFile();
}

void writeHeader(const QString &filename, const std::array<unsigned char, 16> &bytes)
{
    const QByteArray native = QFile::encodeName(filename);
    if (!isFile(filename))
        return;
    const int fd = ::open(native.constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error(QStringLiteral("Cannot open file \"%1\". %2")
                                     .arg(filename, QString::fromLocal8Bit(std::strerror(errno)))
                                     .toStdString());
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const QString why = QString::fromLocal8Bit(std::strerror(errno));
            ::close(fd);
            throw std::runtime_error(QStringLiteral("Stream write error: \"%1\". %2").arg(filename, why).toStdString());
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0)
        throw std::runtime_error(QStringLiteral("Stream write error: \"%1\"").arg(filename).toStdString());
}

// Folder part of a path: everything before the last "/", keeping the root's "/".
QString folderPart(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QString();
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

} // namespace

namespace PublicInternal {

QString executablePath()
{
    return QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
}

QString basePathOf(const QString &executable)
{
    QString path = folderPart(executable + QStringLiteral(".."));
    path = folderPart(path + QStringLiteral(".."));
    return path + QLatin1Char('/');
}

} // namespace PublicInternal

QString TPublicClass::ADOEncrypt(const QString &APassWord)
{
    return ConnectionSettings::scramble(APassWord);
}

QString TPublicClass::ADOUnEncrypt(const QString &Str_Hex)
{
    return ConnectionSettings::unscramble(Str_Hex);
}

void TPublicClass::AnalyzeDBPath(const QString &ConString, QString &FSourceName, QString &FDataBaseName,
                                 QString &FUserName, QString &FPassword)
{
    if (ConString.isEmpty())
        return;
    // Quoted values (see ConnectionSettings::connectionString) are opaque to the markers.
    QList<ConnectionString::Part> quotedParts;
    QString masked = ConString;
    try {
        for (const ConnectionString::Part &part : ConnectionString::parse(ConString)) {
            if (!part.quoted)
                continue;
            quotedParts << part;
            masked.replace(part.rawStart + 1, part.rawLength - 2, QString(part.rawLength - 2, QChar(0xFFFF)));
        }
    } catch (const EDatabaseError &) {
        // Not a well-formed string: the markers apply to the text as it is.
    }
    const auto part = [&](const char16_t *startMarker, const char16_t *endMarker) {
        return between(ConString, masked, quotedParts, QString::fromUtf16(startMarker), QString::fromUtf16(endMarker));
    };
    FDataBaseName = part(u"Initial Catalog=", u";Data Source=");
    FSourceName = part(u"Data Source=", u";Use Procedure for Prepare=");
    FUserName = part(u"User ID=", u";Initial Catalog=");
    FPassword = part(u"Password=", u";Persist Security Info=");
}

bool TPublicClass::GetDataBase(TStrings *AList, const QString &ServerName, const QString &DataBaseUser,
                               const QString &DataBasePassword, TADOConnection *&TempADOCon,
                               TADOStoredProc *&TempADOsp)
{
    return ConnectionSettings::listDatabases(AList, ServerName, DataBaseUser, DataBasePassword, TempADOCon,
                                             TempADOsp);
}

bool TPublicClass::TestDataBase(const QString &DBName, const QString &ServerName, const QString &DataBaseUser,
                                const QString &DataBasePassword, TADOConnection *&TempADOCon)
{
    return ConnectionSettings::test(DBName, ServerName, DataBaseUser, DataBasePassword, TempADOCon);
}

bool TPublicClass::SaveDataBase(const QString &DBName, const QString &ServerName, const QString &DataBaseUser,
                                const QString &DataBasePassword, const QString &key,
                                TADOConnection *&TempADOCon)
{
    return ConnectionSettings::save(DBName, ServerName, DataBaseUser, DataBasePassword, key, TempADOCon);
}

QString TPublicClass::GetDBPath(const QString &Key)
{
    return ConnectionSettings::stored(Key);
}

bool TPublicClass::SQLServerList(TStrings *AList, uint32_t SQLOrWinType, const char16_t *pwcServerName,
                                 const char16_t *pwcDomain)
{
    return ConnectionSettings::listServers(AList, SQLOrWinType, pwcServerName, pwcDomain);
}

void TPublicClass::EncrypMDB(const QString &filename)
{
    writeHeader(filename, kHiddenMdbMarker);
}

void TPublicClass::UncrypMDB(const QString &filename)
{
    writeHeader(filename, kJetHeader);
}

bool TPublicClass::IsSystemMDB(const QString &filename)
{
    if (!isFile(filename))
        return false;
    QFile file(filename);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("Cannot open file \"%1\". %2")
                                     .arg(filename, file.errorString())
                                     .toStdString());
    const QByteArray head = file.read(16);
    if (head.size() < 16)
        return false;
    return std::memcmp(head.constData(), kHiddenMdbMarker.data(), kHiddenMdbMarker.size()) == 0;
}

int32_t TPublicClass::KillTask(const QString &ExeFileName)
{
    int32_t result = 0;
    const std::vector<Processes::ProcessEntry> entries = Processes::snapshot();
    for (const Processes::ProcessEntry &entry : entries) {
        if (Processes::matchesExecutable(entry, ExeFileName))
            result = Processes::terminate(entry.pid) ? 1 : 0;
    }
    return result;
}

QString TPublicClass::GetFilePath()
{
    return PublicInternal::basePathOf(PublicInternal::executablePath());
}
