// Registry store under a temporary root: keys, values, letter case, permissions.
#include "runtime/os/Registry.h"
#include "support/EnvGuard.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

// Tests a registry kept on disk, where keys are folders below HKEY_LOCAL_MACHINE and a key's
// values lie in a ".values" file inside its folder. The fixture passes a fresh temporary root
// through SUITE_REGISTRY_ROOT and unsets it afterwards. A test opens a key, reads or writes
// through that current key, and then looks at the folders directly for permissions and leftovers.
// The RegistryRootSetting tests set the environment themselves to cover the fallback folder and a
// list of several roots.
class RegistryStore : public ::testing::Test
{
protected:
    void SetUp() override { qputenv("SUITE_REGISTRY_ROOT", dir.path().toUtf8()); }
    void TearDown() override { qunsetenv("SUITE_REGISTRY_ROOT"); }
    // Gives the permission bits without the file type, or -1 if stat fails, so a missing path can
    // never pass for one with the expected mode.
    static int mode(const QString &path)
    {
        struct stat info{};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
    }
    // The store makes this folder itself, on the first open that may create. Until then it must
    // not exist.
    QString hive() const { return dir.path() + QStringLiteral("/HKEY_LOCAL_MACHINE"); }
    QTemporaryDir dir;
};

TEST_F(RegistryStore, OpenWithAndWithoutCreate)
{
    TRegistry registry;
    EXPECT_EQ(TRegistry::rootFolder(), hive());
    EXPECT_FALSE(registry.OpenKey(QStringLiteral("Software\\Suite"), false));
    EXPECT_FALSE(registry.HasCurrentKey());
    EXPECT_FALSE(QFileInfo::exists(hive()));   // nothing made by a failed open

    ASSERT_TRUE(registry.OpenKey(QStringLiteral("Software\\Suite\\Db"), true));
    EXPECT_EQ(registry.CurrentPath(), QStringLiteral("Software\\Suite\\Db"));
    // Each folder made on the way to the key is private to its owner, not just the last one.
    for (const QString &folder : {hive(), hive() + "/Software", hive() + "/Software/Suite", hive() + "/Software/Suite/Db"})
        EXPECT_EQ(mode(folder), 0700) << folder.toStdString();
    registry.CloseKey();
    // Letter case and a leading or trailing backslash make no difference, and the next line shows
    // that a slash separates like a backslash.
    EXPECT_TRUE(registry.OpenKey(QStringLiteral("\\SOFTWARE\\suite\\DB\\"), false));
    EXPECT_TRUE(registry.OpenKey(QStringLiteral("Software/Suite"), false));
    // Followed literally, the two ".." parts would lead out of Software and then out of the hive,
    // to x directly below the temporary root. That is the place checked next.
    EXPECT_FALSE(registry.OpenKey(QStringLiteral("Software\\..\\..\\x"), true));
    EXPECT_FALSE(QFileInfo::exists(dir.path() + QStringLiteral("/x")));
}

TEST_F(RegistryStore, StringValuesRoundTripAtomicallyAndPrivately)
{
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey(QStringLiteral("Software\\Suite"), true));
    EXPECT_FALSE(registry.ValueExists(QStringLiteral("ADOConnection")));
    EXPECT_EQ(registry.ReadString(QStringLiteral("ADOConnection")), QString());
    // Covers the unnamed value, names and texts beyond ASCII, characters that a text format has to
    // escape, and a name that resembles the store's own file.
    const struct { const char16_t *name; const char16_t *value; } cases[] = {
        {u"ADOConnection", u"4A4B4C"}, {u"", u"default value"}, {u"名称", u"值;=\\\"\n"}, {u"values", u"x"},
    };
    // All values are written before the first is read back, so a write that dropped the earlier
    // values of the key would show.
    for (const auto &c : cases)
        registry.WriteString(QString::fromUtf16(c.name), QString::fromUtf16(c.value));
    for (const auto &c : cases)
        EXPECT_EQ(registry.ReadString(QString::fromUtf16(c.name)), QString::fromUtf16(c.value));
    // Value names ignore letter case; a rewrite replaces.
    registry.WriteString(QStringLiteral("adoconnection"), QStringLiteral("5A"));
    // A third spelling finds the value written by the second, so all three name one value and the
    // old text is gone.
    EXPECT_EQ(registry.ReadString(QStringLiteral("ADOCONNECTION")), QStringLiteral("5A"));

    const QString values = hive() + QStringLiteral("/Software/Suite/.values");
    // The values file is readable and writable by its owner only.
    EXPECT_EQ(mode(values), 0600);
    // No temporary files left behind.
    EXPECT_EQ(QDir(hive() + QStringLiteral("/Software/Suite")).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral(".values")});

    EXPECT_TRUE(registry.DeleteValue(QStringLiteral("ADOConnection")));
    EXPECT_FALSE(registry.ValueExists(QStringLiteral("ADOConnection")));
    // A second delete finds nothing to remove and reports false instead of raising.
    EXPECT_FALSE(registry.DeleteValue(QStringLiteral("ADOConnection")));
}

TEST_F(RegistryStore, KeyNamesThatAreNoPlainFolderNames)
{
    TRegistry registry;
    // Used directly as a folder name, the last part would clash with the values file of its parent
    // key. Such names must still be found again in another letter case, and "50" must not be taken
    // for "50%".
    ASSERT_TRUE(registry.OpenKey(QStringLiteral("a\\.hidden\\50%\\.values"), true));
    registry.WriteString(QStringLiteral("v"), QStringLiteral("1"));
    EXPECT_TRUE(registry.OpenKey(QStringLiteral("A\\.HIDDEN\\50%\\.VALUES"), false));
    EXPECT_EQ(registry.ReadString(QStringLiteral("v")), QStringLiteral("1"));
    EXPECT_FALSE(registry.OpenKey(QStringLiteral("a\\.hidden\\50"), false));
}

// A key with a NUL character or a "." or ".." component is refused before anything is made:
// no folder of it, not even the store's own, is left behind.
TEST_F(RegistryStore, KeysWithNulDotOrDotDotPartsAreRefusedBeforeAnythingIsMade)
{
    // Dot parts stand at the start, in the middle and at the end, with both separators. A NUL
    // would end a C path early, so "a\b", NUL, "c" could otherwise reach the system as the key
    // "a\b".
    const QString keys[] = {
        QStringLiteral("a\\.\\b"), QStringLiteral("a\\..\\b"), QStringLiteral("a/./b"), QStringLiteral("a\\b\\.."),
        QStringLiteral("."), QStringLiteral("..\\x"), QStringLiteral("a\\b") + QChar(0) + QStringLiteral("c"),
        QStringLiteral("ab") + QChar(0), QString(QChar(0)),
    };
    TRegistry registry;
    for (const QString &key : keys) {
        // Works on a copy, because replace changes the string in place, and makes the NUL visible
        // in the failure message.
        SCOPED_TRACE(QString(key).replace(QChar(0), QStringLiteral("<NUL>")).toStdString());
        EXPECT_FALSE(registry.OpenKey(key, true));
        EXPECT_FALSE(registry.HasCurrentKey());
        EXPECT_TRUE(QDir(dir.path()).isEmpty()) << QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).join(u' ').toStdString();
    }
    // The store itself still works.
    ASSERT_TRUE(registry.OpenKey(QStringLiteral("a\\b"), true));
    EXPECT_EQ(QDir(hive()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{QStringLiteral("a")});
}

TEST_F(RegistryStore, DamagedOrMissingStoreRaises)
{
    TRegistry registry;
    // Without an open key both writing and reading raise, so a forgotten OpenKey cannot pass for a
    // missing value.
    EXPECT_THROW(registry.WriteString(QStringLiteral("v"), QStringLiteral("1")), ERegistryException);
    EXPECT_THROW(registry.ReadString(QStringLiteral("v")), ERegistryException);
    ASSERT_TRUE(registry.OpenKey(QStringLiteral("k"), true));
    QFile file(hive() + QStringLiteral("/k/.values"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not json");
    // Closing flushes the bytes, so the read below sees the damaged text. It must raise and not
    // treat the key as empty.
    file.close();
    EXPECT_THROW(registry.ReadString(QStringLiteral("v")), ERegistryException);
}

TEST(RegistryRootSetting, FallsBackToTheUsersConfigFolder)
{
    QTemporaryDir config;
    qunsetenv("SUITE_REGISTRY_ROOT");
    // Sends the fallback into a temporary folder, away from the real configuration of the user
    // running the test.
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    const QString root = TRegistry::rootFolder();
    // The result depends on the machine: where the system-wide folder is chosen, the user's folder
    // is not compared.
    const bool systemUsable = root.startsWith(QStringLiteral("/var/lib/suite/registry"));
    if (!systemUsable) {
        EXPECT_EQ(root, config.path() + QStringLiteral("/suite/registry/HKEY_LOCAL_MACHINE"));
    }
    qunsetenv("XDG_CONFIG_HOME");
}

} // namespace

// A user's store before a station-wide one: reads take the first root that has the key,
// writes go to the first root only.
TEST(RegistryRootSetting, SeveralRootsAreSearchedInTurn)
{
    QTemporaryDir user;
    QTemporaryDir station;
    // The roots are separated by a colon and searched from left to right, so the user's store
    // comes first.
    EnvGuard root("SUITE_REGISTRY_ROOT", (user.path() + QStringLiteral(":") + station.path()).toUtf8());
    EXPECT_EQ(TRegistry::rootFolders(),
              QStringList({user.path() + QStringLiteral("/HKEY_LOCAL_MACHINE"),
                           station.path() + QStringLiteral("/HKEY_LOCAL_MACHINE")}));
    {
        // Only the station's store is visible in this scope, so the value lands there. The rest of
        // the test needs both roots to be back once the scope ends.
        EnvGuard only("SUITE_REGISTRY_ROOT", station.path().toUtf8());
        TRegistry registry;
        ASSERT_TRUE(registry.OpenKey(QStringLiteral("Software\\Suite"), true));
        registry.WriteString(QStringLiteral("v"), QStringLiteral("station"));
    }
    TRegistry registry;
    // The user's store has no such key yet, so opening without creating falls through to the
    // station's.
    ASSERT_TRUE(registry.OpenKey(QStringLiteral("Software\\Suite"), false));
    EXPECT_EQ(registry.ReadString(QStringLiteral("v")), QStringLiteral("station"));
    // With create allowed the key is made in the first root although the station already has it.
    // From then on the user's key hides the station's.
    ASSERT_TRUE(registry.OpenKey(QStringLiteral("Software\\Suite"), true));   // made in the user's store
    registry.WriteString(QStringLiteral("v"), QStringLiteral("user"));
    ASSERT_TRUE(registry.OpenKey(QStringLiteral("software\\suite"), false));
    EXPECT_EQ(registry.ReadString(QStringLiteral("v")), QStringLiteral("user"));
    EXPECT_TRUE(QFileInfo::exists(station.path() + QStringLiteral("/HKEY_LOCAL_MACHINE/Software/Suite/.values")));
    QFile stationFile(station.path() + QStringLiteral("/HKEY_LOCAL_MACHINE/Software/Suite/.values"));
    // Reads the station's file past the registry to show that the user's write did not reach it.
    ASSERT_TRUE(stationFile.open(QIODevice::ReadOnly));
    EXPECT_TRUE(stationFile.readAll().contains("station"));
}
