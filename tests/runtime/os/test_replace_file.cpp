// Replacing a file through a temporary file beside it: the target changes only on commit.
#include "runtime/os/ReplaceFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

// Tests a file replacement that writes to a temporary file in the target's folder and puts it in
// the target's place on commit. The order is open, write, commit; discarding the object or
// destroying it without a commit drops the temporary file. The helpers set up and read files
// directly, and the fixture lists hidden files too, so a leftover temporary file shows up.
int mode(const QString &path)
{
    struct stat info{};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

// The marker keeps a file that cannot be opened apart from an empty one.
QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void put(const QString &path, const QByteArray &bytes, int permissions)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    // The mode is set explicitly, because the one given at creation depends on the umask.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(permissions)), 0);
}

class ReplaceFileTest : public ::testing::Test
{
protected:
    QStringList entries() const { return QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden); }
    QString path(const char *name) const { return m_dir.filePath(QString::fromLatin1(name)); }
    QTemporaryDir m_dir;
};

TEST_F(ReplaceFileTest, TargetChangesOnlyOnCommitAndKeepsItsMode)
{
    const QString target = path("sheet.xls");
    put(target, "old", 0640);
    // The second pass starts from the result of the first, so before its commit the target still
    // reads "new plain".
    for (const bool sync : {false, true}) {
        ReplaceFile file(target);
        ASSERT_TRUE(file.open()) << file.errorString().toStdString();
        ASSERT_TRUE(file.write("new ", 4));
        ASSERT_TRUE(file.write(sync ? "synced" : "plain", sync ? 6 : 5));
        EXPECT_EQ(entries().size(), 2);   // the target and the temporary beside it
        EXPECT_EQ(contents(target), sync ? QByteArray("new plain") : QByteArray("old"));
        ASSERT_TRUE(file.commit(sync)) << file.errorString().toStdString();
        EXPECT_EQ(contents(target), sync ? QByteArray("new synced") : QByteArray("new plain"));
        // The replacement is a new file, so it has to take over the old one's mode.
        EXPECT_EQ(mode(target), 0640);
        EXPECT_EQ(entries(), QStringList{QStringLiteral("sheet.xls")});
    }
}

TEST_F(ReplaceFileTest, DiscardedOrUncommittedWritesLeaveNothing)
{
    const QString target = path("keep.xls");
    put(target, "old", 0600);
    {
        ReplaceFile file(target);
        ASSERT_TRUE(file.open());
        ASSERT_TRUE(file.write("partial", 7));
    }   // destroyed without commit
    {
        ReplaceFile file(target);
        ASSERT_TRUE(file.open());
        file.discard();
        // After a discard there is nothing left to commit, so this must fail and leave the old
        // contents.
        EXPECT_FALSE(file.commit(false));
    }
    EXPECT_EQ(contents(target), QByteArray("old"));
    EXPECT_EQ(entries(), QStringList{QStringLiteral("keep.xls")});
}

TEST_F(ReplaceFileTest, NewFilesTakeTheUmaskOrTheModeAsked)
{
    // Pins the process-wide umask so that the default is known: 0666 without 022 gives 0644. It is
    // put back after both commits.
    const mode_t saved = ::umask(022);
    ReplaceFile plain(path("new.xls"));
    ASSERT_TRUE(plain.open() && plain.write("x", 1) && plain.commit(false));
    ReplaceFile secret(path("secret"));
    ASSERT_TRUE(secret.open(0600) && secret.write("y", 1) && secret.commit(true));
    ::umask(saved);
    EXPECT_EQ(mode(path("new.xls")), 0644);
    EXPECT_EQ(mode(path("secret")), 0600);
}

TEST_F(ReplaceFileTest, SymbolicLinkStaysAndItsFileIsReplaced)
{
    const QString real = path("real.xls");
    put(real, "old", 0644);
    const QString link = path("link.xls");
    ASSERT_TRUE(QFile::link(real, link));
    // Renaming over the link's own path would turn the link into a plain file, so the link has to
    // be followed to its target first.
    ReplaceFile file(link);
    ASSERT_TRUE(file.open() && file.write("new", 3) && file.commit(false));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(contents(real), QByteArray("new"));
}

TEST_F(ReplaceFileTest, MissingFolderFailsWithTheSystemsReason)
{
    ReplaceFile file(path("no/such/folder/out.xls"));
    // The temporary file belongs in the target's folder, so a missing folder already shows at
    // open, and a later write fails as well.
    EXPECT_FALSE(file.open());
    EXPECT_FALSE(file.errorString().isEmpty());
    EXPECT_FALSE(file.write("x", 1));
    EXPECT_TRUE(entries().isEmpty());
}

} // namespace
