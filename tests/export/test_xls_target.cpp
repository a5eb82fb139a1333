// Where the sheet goes: the target is replaced the way an atomic save does it (QSaveFile's
// rules: what the name points at, links, the right to write, permissions), the new sheet is on
// disk before it takes the target's place, any name the file system takes exports, and a run
// killed during an export leaves nothing behind for good.
#include "XlsTestUtil.h"
#include "runtime/os/ReplaceFile.h"
#include "support/ChildTest.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

using namespace xls;

namespace {

struct Node
{
    mode_t type = 0;   // S_IFREG, S_IFIFO, ... or 0 when nothing is there
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    nlink_t links = 0;
};

Node nodeAt(const QString &path)
{
    struct stat info{};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    return {static_cast<mode_t>(info.st_mode & S_IFMT), static_cast<mode_t>(info.st_mode & 07777), info.st_uid,
            info.st_gid, info.st_nlink};
}

// Sets the modification time `secondsAgo` into the past.
void age(const QString &path, int secondsAgo)
{
    const timeval then{static_cast<time_t>(::time(nullptr) - secondsAgo), 0};
    const timeval times[2] = {then, then};
    ASSERT_EQ(::lutimes(QFile::encodeName(path).constData(), times), 0) << path.toStdString();
}

class XlsTarget : public ExportFixture
{
protected:
    void SetUp() override
    {
        ExportFixture::SetUp();
        createDb("create table t(id INT, name VARCHAR(10)); insert into t values (1, 'a'), (2, '乙');");
        bind(QStringLiteral("select id, name from t order by id"),
             {{QStringLiteral("编号"), QStringLiteral("id")}, {QStringLiteral("名称"), QStringLiteral("name")}});
        m_answer = [](const MessageBoxRequest &) { return IDYES; };
    }

    // The export with a fresh exporter; its outcome and error are kept.
    bool exportTo(const QString &file, bool progress = false)
    {
        auto e = exporter(file, progress);
        const bool written = e->ExportToExcel();
        m_outcome = e->LastOutcome();
        m_error = e->LastError();
        m_detail = e->LastErrorDetail();
        return written;
    }

    static bool isSheet(const QString &file)
    {
        const QByteArray bytes = readAll(file);
        return bytes.startsWith(bof()) && bytes.endsWith(eof());
    }

    // Everything in the test's folder but the database, hidden entries included.
    QStringList entries(const QString &folder = QString()) const
    {
        QStringList names = QDir(folder.isEmpty() ? m_dir.path() : folder)
                                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        names.removeAll(QStringLiteral("export.db"));
        names.sort();
        return names;
    }

    QStringList overwriteQuestions() const
    {
        QStringList texts;
        for (const MessageBoxRequest &box : m_boxes)
            if (box.text.startsWith(QStringLiteral("已存在文件")))
                texts << box.text;
        return texts;
    }

    TDBGridEhToExcel::Outcome m_outcome = TDBGridEhToExcel::Outcome::None;
    QString m_error;
    QString m_detail;
};

// ---------------------------------------------------------------- what the name points at

// A target that exists and is no regular file is refused with a message naming it, before any
// question, and stays exactly what it was; nothing is left beside it.
TEST_F(XlsTarget, NonRegularTargetsAreRefusedAndLeftAlone)
{
    const QString fifo = path(QStringLiteral("pipe.xls"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    const QString folder = path(QStringLiteral("folder.xls"));
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString socketPath = path(QStringLiteral("socket.xls"));
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, QFile::encodeName(socketPath).constData(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    const QString linkToFifo = path(QStringLiteral("link-to-pipe.xls"));
    ASSERT_TRUE(QFile::link(fifo, linkToFifo));

    const struct
    {
        QString target;
        QString named;   // the node the message names
        mode_t type;
    } cases[] = {
        {fifo, fifo, S_IFIFO},
        {folder, folder, S_IFDIR},
        {socketPath, socketPath, S_IFSOCK},
        {linkToFifo, fifo, S_IFIFO},
    };
    const QStringList before = entries();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.target.toStdString());
        m_boxes.clear();
        EXPECT_FALSE(exportTo(c.target));
        EXPECT_EQ(m_outcome, TDBGridEhToExcel::Outcome::Failed);
        EXPECT_TRUE(m_error.contains(c.named)) << m_error.toStdString();
        EXPECT_TRUE(m_error.contains(QStringLiteral("不是普通文件"))) << m_error.toStdString();
        EXPECT_TRUE(m_boxes.empty()) << "asked: " << m_boxes.front().text.toStdString();
        EXPECT_EQ(nodeAt(c.named).type, c.type);
        EXPECT_EQ(entries(), before);
    }
    EXPECT_TRUE(QFileInfo(linkToFifo).isSymLink());
    EXPECT_TRUE(entries(folder).isEmpty());
    ::close(sock);
}

// A symbolic link is written through: the link stays, the file it names gets the sheet (and
// keeps its permissions); a dangling link gets the file it names created.
TEST_F(XlsTarget, SymbolicLinksAreWrittenThrough)
{
    ASSERT_TRUE(QDir().mkdir(path(QStringLiteral("real"))));
    const QString real = path(QStringLiteral("real/sheet.xls"));
    writeAll(real, "old sheet");
    ASSERT_EQ(::chmod(QFile::encodeName(real).constData(), 0640), 0);
    const QString absolute = path(QStringLiteral("absolute.xls"));
    ASSERT_TRUE(QFile::link(real, absolute));
    const QString relative = path(QStringLiteral("relative.xls"));
    ASSERT_EQ(::symlink("real/sheet.xls", QFile::encodeName(relative).constData()), 0);
    const QString chain = path(QStringLiteral("chain.xls"));
    ASSERT_EQ(::symlink("relative.xls", QFile::encodeName(chain).constData()), 0);
    const QString dangling = path(QStringLiteral("dangling.xls"));
    const QString named = path(QStringLiteral("real/new.xls"));
    ASSERT_EQ(::symlink("real/new.xls", QFile::encodeName(dangling).constData()), 0);

    const struct
    {
        QString link;
        QString file;
        bool existed;
    } cases[] = {{absolute, real, true}, {relative, real, true}, {chain, real, true}, {dangling, named, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.link.toStdString());
        writeAll(real, "old sheet");
        m_boxes.clear();
        ASSERT_TRUE(exportTo(c.link)) << m_error.toStdString();
        EXPECT_EQ(nodeAt(c.link).type, S_IFLNK);
        EXPECT_EQ(nodeAt(c.file).type, S_IFREG);
        EXPECT_TRUE(isSheet(c.file));
        EXPECT_EQ(overwriteQuestions().size(), c.existed ? 1 : 0);
        EXPECT_EQ(entries(path(QStringLiteral("real"))).size(), c.existed ? 1 : 2);   // nothing else beside it
    }
    EXPECT_EQ(nodeAt(real).mode, 0640u);
}

// A file with further names (hard links) is not split by a replacement: refused, unchanged.
TEST_F(XlsTarget, HardLinkedFileIsRefusedAndStaysOneFile)
{
    const QString file = path(QStringLiteral("sheet.xls"));
    const QString other = path(QStringLiteral("other-name.xls"));
    writeAll(file, "shared sheet");
    ASSERT_EQ(::link(QFile::encodeName(file).constData(), QFile::encodeName(other).constData()), 0);
    EXPECT_FALSE(exportTo(file));
    EXPECT_EQ(m_outcome, TDBGridEhToExcel::Outcome::Failed);
    EXPECT_TRUE(m_error.contains(file)) << m_error.toStdString();
    EXPECT_EQ(nodeAt(file).links, 2u);
    EXPECT_EQ(readAll(file), QByteArray("shared sheet"));
    EXPECT_EQ(entries(), (QStringList{QStringLiteral("other-name.xls"), QStringLiteral("sheet.xls")}));
}

// ---------------------------------------------------------------- the right to write

// Runs the export to $SUITE_CHILD_TARGET as the user the parent chose; passes when the export
// is refused with a message naming the target and no question was asked.
TEST_F(XlsTarget, DISABLED_RefusedAsAnotherUser)
{
    const QString target = qEnvironmentVariable("SUITE_CHILD_TARGET");
    ASSERT_FALSE(target.isEmpty());
    EXPECT_FALSE(exportTo(target));
    EXPECT_EQ(m_outcome, TDBGridEhToExcel::Outcome::Failed);
    EXPECT_TRUE(m_error.contains(target)) << m_error.toStdString();
    EXPECT_TRUE(m_boxes.empty());
}

// An existing file the operator may not write is refused and stays as it was, although the
// folder would let a new file take its place: a read-only file of the operator's own, and a
// private file of another user. Run as user "nobody" when the tests run as root (root may
// write any file).
TEST_F(XlsTarget, ExistingFileTheOperatorCannotWriteIsRefused)
{
    const bool root = ::geteuid() == 0;
    int uid = -1, gid = -1;
    const QStringList asNobody = root ? asUserWrapper(QStringLiteral("nobody"), &uid, &gid) : QStringList();
    if (root && asNobody.isEmpty())
        GTEST_SKIP() << "running as root and there is no user \"nobody\" to export as";
    if (root) {
        // The build tree must be reachable for that user (a clone in a private folder is not).
        const ChildTestResult probe = runChildTest(QStringLiteral("NoSuchTest.Probe"), asNobody, {});
        if (!probe.finished || probe.exitCode != 0)
            GTEST_SKIP() << "user \"nobody\" cannot run this program from its folder: " << probe.output.toStdString();
    }

    const QString folder = path(QStringLiteral("shared"));
    ASSERT_TRUE(QDir().mkdir(folder));
    ASSERT_EQ(::chmod(QFile::encodeName(m_dir.path()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);   // anyone may add and remove

    struct Case
    {
        const char *name;
        int mode;
        bool othersFile;   // owned by someone other than the exporting user
    };
    const Case cases[] = {{"read-only.xls", 0444, false}, {"others-private.xls", 0600, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = folder + QLatin1Char('/') + QLatin1String(c.name);
        writeAll(file, "the existing sheet");
        ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), static_cast<mode_t>(c.mode)), 0);
        if (root && !c.othersFile) {
            ASSERT_EQ(::chown(QFile::encodeName(file).constData(), static_cast<uid_t>(uid), static_cast<gid_t>(gid)), 0);
        }
        const Node before = nodeAt(file);
        if (root) {
            const ChildTestResult child = runChildTest(QStringLiteral("XlsTarget.DISABLED_RefusedAsAnotherUser"), asNobody,
                                                       {QStringLiteral("SUITE_CHILD_TARGET=") + file});
            EXPECT_TRUE(child.finished && child.exitCode == 0) << child.output.toStdString();
        } else if (c.othersFile) {
            // No second user to be: a file of another user cannot be made here.
            std::printf("[ SKIPPED  ] %s: needs root to create a file owned by another user\n", c.name);
            continue;
        } else {
            m_boxes.clear();
            EXPECT_FALSE(exportTo(file));
            EXPECT_TRUE(m_error.contains(file)) << m_error.toStdString();
            EXPECT_TRUE(m_boxes.empty());
        }
        EXPECT_EQ(readAll(file), QByteArray("the existing sheet"));
        const Node after = nodeAt(file);
        EXPECT_EQ(after.mode, before.mode);
        EXPECT_EQ(after.uid, before.uid);
    }
    // Nothing else in the folder: no temporary left beside the files.
    EXPECT_EQ(entries(folder), (QStringList{QStringLiteral("others-private.xls"), QStringLiteral("read-only.xls")}));
}

// The sheet that replaces a file keeps that file's permissions (and, where the exporting user
// may set them, its owner and group).
TEST_F(XlsTarget, ReplacedFileKeepsItsPermissionsAndOwner)
{
    const QString file = path(QStringLiteral("kept.xls"));
    writeAll(file, "old");
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0604), 0);
    int uid = static_cast<int>(::geteuid()), gid = static_cast<int>(::getegid());
    if (::geteuid() == 0 && !asUserWrapper(QStringLiteral("nobody"), &uid, &gid).isEmpty()) {
        ASSERT_EQ(::chown(QFile::encodeName(file).constData(), static_cast<uid_t>(uid), static_cast<gid_t>(gid)), 0);
    }
    ASSERT_TRUE(exportTo(file)) << m_error.toStdString();
    EXPECT_TRUE(isSheet(file));
    const Node after = nodeAt(file);
    EXPECT_EQ(after.mode, 0604u);
    EXPECT_EQ(static_cast<int>(after.uid), uid);
    EXPECT_EQ(static_cast<int>(after.gid), gid);
}

// ---------------------------------------------------------------- on disk before it counts

TEST_F(XlsTarget, DISABLED_ExportOnce)
{
    ASSERT_TRUE(exportTo(qEnvironmentVariable("SUITE_CHILD_TARGET"))) << m_error.toStdString();
}

// The new sheet reaches the disk before it takes the place of the old one: seen by strace in a
// child that replaces an existing file, an fsync of the temporary file comes before its rename.
TEST_F(XlsTarget, NewSheetIsSyncedBeforeItReplacesTheOldOne)
{
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    if (strace.isEmpty())
        GTEST_SKIP() << "strace is not installed (package strace)";
    const QString target = path(QStringLiteral("synced.xls"));
    writeAll(target, "the old sheet");
    const QString log = path(QStringLiteral("strace.log"));
    const ChildTestResult child = runChildTest(
        QStringLiteral("XlsTarget.DISABLED_ExportOnce"),
        {strace, QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-y"), QStringLiteral("-o"), log,
         QStringLiteral("-e"), QStringLiteral("trace=fsync,fdatasync,rename,renameat,renameat2")},
        {QStringLiteral("SUITE_CHILD_TARGET=") + target,
         // a sanitizer build: the leak check cannot run under ptrace
         QStringLiteral("ASAN_OPTIONS=") + qEnvironmentVariable("ASAN_OPTIONS") + QStringLiteral(":detect_leaks=0")});
    const QString trace = QString::fromLocal8Bit(readAll(log));
    if (!child.finished && trace.isEmpty())
        GTEST_SKIP() << "strace cannot trace here: " << child.output.toStdString();
    ASSERT_TRUE(child.finished && child.exitCode == 0) << child.output.toStdString();
    EXPECT_TRUE(isSheet(target));

    // rename("/dir/.temp", "/dir/synced.xls") in any of its forms; the temporary is the source.
    const QStringList lines = trace.split(QLatin1Char('\n'));
    const QRegularExpression renameLine(QStringLiteral("rename(?:at2?)?\\(.*\"([^\"]+)\".*\"([^\"]+)\""));
    qsizetype renameAt = -1;
    QString temporary;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QRegularExpressionMatch m = renameLine.match(lines.at(i));
        if (m.hasMatch() && m.captured(2).endsWith(QStringLiteral("synced.xls"))) {
            renameAt = i;
            temporary = QFileInfo(m.captured(1)).fileName();
            break;
        }
    }
    ASSERT_GE(renameAt, 0) << trace.toStdString();
    bool synced = false;
    for (qsizetype i = 0; i < renameAt; ++i)
        synced = synced
                 || (QRegularExpression(QStringLiteral("\\bf(data)?sync\\(")).match(lines.at(i)).hasMatch()
                     && lines.at(i).contains(temporary + QLatin1Char('>')) && lines.at(i).contains(QStringLiteral("= 0")));
    EXPECT_TRUE(synced) << "no fsync of " << temporary.toStdString() << " before its rename:\n" << trace.toStdString();
}

// ---------------------------------------------------------------- names

// Any name the file system takes exports, up to the longest (255 bytes).
TEST_F(XlsTarget, LongestNamesExport)
{
    const QString cjk81 = QString(81, QChar(0x8BB0)) + QStringLiteral(".xls");   // 247 bytes
    const QString cjk85 = QString(85, QChar(0x8868));                           // 255 bytes
    const QString ascii = QString(251, QLatin1Char('a')) + QStringLiteral(".xls");
    for (const QString &name : {cjk81, cjk85, ascii}) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_LE(QFile::encodeName(name).size(), 255);
        const QString file = path(name);
        ASSERT_TRUE(exportTo(file)) << m_error.toStdString();
        EXPECT_TRUE(isSheet(file));
        ASSERT_TRUE(exportTo(file)) << "replacing it: " << m_error.toStdString();
        EXPECT_EQ(entries(), QStringList{name});
        QFile::remove(file);
    }
}

// ---------------------------------------------------------------- a run killed midway

// Run by the test below: an export that its own process kills as soon as rows are written.
TEST_F(XlsTarget, DISABLED_KilledDuringExport)
{
    QTimer watch;
    watch.setInterval(0);
    QObject::connect(&watch, &QTimer::timeout, [] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == QStringLiteral("FProgressForm") && w->isVisible())
                ::raise(SIGKILL);
    });
    watch.start();
    auto e = exporter(qEnvironmentVariable("SUITE_CHILD_TARGET"), true);
    if (qEnvironmentVariable("SUITE_CHILD_FORMAT") == QStringLiteral("xlsx"))
        e->SetFormat(ExportFormat::Xlsx);
    e->ExportToExcel();
    ADD_FAILURE() << "the export ended before it was killed";
}

// A run killed during an export leaves its hidden temporary file beside the target; a later
// export to that folder removes it once it is old, and nothing else: not a young leftover, not
// the temporary of a replacement still under way, not other hidden or old files.
TEST_F(XlsTarget, StaleTemporaryOfAKilledRunIsRemovedByALaterExport)
{
    const QString target = path(QStringLiteral("report.xls"));
    writeAll(target, "the old report");
    QTemporaryDir childTemp;   // the killed child's own files (its database) go there
    ASSERT_TRUE(childTemp.isValid());
    const auto killedRun = [&](const QString &format) {
        const QStringList before = entries();
        const ChildTestResult child = runChildTest(
            QStringLiteral("XlsTarget.DISABLED_KilledDuringExport"), {},
            {QStringLiteral("SUITE_CHILD_TARGET=") + target, QStringLiteral("TMPDIR=") + childTemp.path(),
             QStringLiteral("SUITE_CHILD_FORMAT=") + format});
        EXPECT_FALSE(child.finished) << child.output.toStdString();
        EXPECT_EQ(child.signal, SIGKILL);
        QStringList left = entries();
        for (const QString &name : before)
            left.removeAll(name);
        EXPECT_EQ(left.size(), 1) << left.join(u' ').toStdString();
        return left.value(0);
    };
    // A killed .xlsx export leaves its workbook beside the target too, and nothing of it in the
    // temporary folder.
    const QString stale = killedRun(QStringLiteral("xlsx"));
    ASSERT_FALSE(stale.isEmpty());
    EXPECT_TRUE(stale.startsWith(QLatin1Char('.')));
    EXPECT_EQ(QDir(childTemp.path()).entryList({QStringLiteral("sysmonitor-xlsx-*")}, QDir::AllEntries | QDir::Hidden),
              QStringList());
    age(path(stale), 3 * 3600);
    // The operator's chosen file is never taken for a leftover, even one named and marked as
    // one: the overwrite question comes, and 否 leaves it as it was.
    ASSERT_TRUE(QFileInfo::exists(path(stale)));
    writeAll(path(stale), "chosen by the operator");
    age(path(stale), 3 * 3600);
    m_answer = [](const MessageBoxRequest &) { return IDNO; };
    EXPECT_FALSE(exportTo(path(stale)));
    EXPECT_EQ(m_outcome, TDBGridEhToExcel::Outcome::Declined);
    EXPECT_EQ(overwriteQuestions().size(), 1);
    EXPECT_EQ(readAll(path(stale)), QByteArray("chosen by the operator"));
    m_answer = [](const MessageBoxRequest &) { return IDYES; };

    const QString young = killedRun(QStringLiteral("xls"));
    ASSERT_FALSE(young.isEmpty());
    EXPECT_EQ(readAll(target), QByteArray("the old report"));

    // Others' hidden and old files, one named like a temporary of this program but not written
    // by it, and a replacement still under way whose temporary is old.
    const QStringList others{QStringLiteral(".report.xls.bak"), QStringLiteral(".notes"), QStringLiteral("old.xls"),
                             stale + QStringLiteral("~"), QStringLiteral(".report.xls.0123456789ab.sv-tmp")};
    for (const QString &name : others) {
        writeAll(path(name), "keep me");
        age(path(name), 30 * 24 * 3600);
    }
    ReplaceFile underWay(path(QStringLiteral("under-way.xls")));
    ASSERT_TRUE(underWay.open());
    ASSERT_TRUE(underWay.write("partial", 7));
    QStringList underWayTemp = entries();
    for (const QString &name : others + QStringList{stale, young, QStringLiteral("report.xls")})
        underWayTemp.removeAll(name);
    ASSERT_EQ(underWayTemp.size(), 1) << underWayTemp.join(u' ').toStdString();
    age(path(underWayTemp.front()), 3 * 3600);

    ASSERT_TRUE(exportTo(path(QStringLiteral("later.xls")))) << m_error.toStdString();

    QStringList expected = others + underWayTemp
                           + QStringList{young, QStringLiteral("later.xls"), QStringLiteral("report.xls")};
    expected.sort();
    EXPECT_EQ(entries(), expected);
    EXPECT_EQ(readAll(target), QByteArray("the old report"));
    ASSERT_TRUE(underWay.commit(true)) << underWay.errorString().toStdString();
    EXPECT_EQ(readAll(path(QStringLiteral("under-way.xls"))), QByteArray("partial"));
}

// ---------------------------------------------------------------- what the operator is told

// A folder the system does not let anybody write into (immutable, so even root gets
// "Operation not permitted"): the operator reads what happened and what to do, the system's
// text comes as the detail.
TEST_F(XlsTarget, NotPermittedIsToldInWordsWithTheSystemsTextAsDetail)
{
    const QString folder = path(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkpath(folder));
    QProcess chattr;
    chattr.start(QStringLiteral("chattr"), {QStringLiteral("+i"), folder});
    if (!chattr.waitForFinished() || chattr.exitStatus() != QProcess::NormalExit || chattr.exitCode() != 0)
        GTEST_SKIP() << "chattr +i is not possible here: " << chattr.readAllStandardError().toStdString();
    const auto unlock = qScopeGuard([&] { QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), folder}); });

    EXPECT_FALSE(exportTo(folder + QStringLiteral("/out.xls")));
    EXPECT_EQ(m_outcome, TDBGridEhToExcel::Outcome::Failed);
    EXPECT_EQ(m_error, QStringLiteral("没有在这个位置写入文件的权限。请选择自己有权写入的文件夹（例如“文档”）后再导出。"));
    EXPECT_EQ(m_detail, QString::fromLocal8Bit(std::strerror(EPERM)));
    EXPECT_EQ(entries(folder), QStringList());
}

// Run by the test below inside a namespace whose TMPDIR and SUITE_CHILD_FULL are small file
// systems: an .xlsx whose scratch rows fill the temporary folder, then a .csv that fills the
// target's folder.
TEST_F(XlsTarget, DISABLED_ExportToFullDisk)
{
    bind(QStringLiteral("with recursive n(i) as (select 1 union all select i + 1 from n where i < 30000)"
                        " select i as id, printf('%060d', i) as name from n"),
         {{QStringLiteral("编号"), QStringLiteral("id")}, {QStringLiteral("名称"), QStringLiteral("name")}});
    const QString full = qEnvironmentVariable("SUITE_CHILD_FULL");
    const struct
    {
        ExportFormat format;
        QString target;
    } cases[] = {{ExportFormat::Xlsx, qEnvironmentVariable("SUITE_CHILD_TARGET")},
                 {ExportFormat::Csv, full + QStringLiteral("/out.csv")}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.target.toStdString());
        auto e = exporter(c.target);
        e->SetFormat(c.format);
        EXPECT_FALSE(e->ExportToExcel());
        EXPECT_EQ(e->LastOutcome(), TDBGridEhToExcel::Outcome::Failed);
        EXPECT_TRUE(e->LastError().startsWith(QStringLiteral("磁盘已满"))) << e->LastError().toStdString();
        EXPECT_FALSE(e->LastErrorDetail().isEmpty());
        std::printf("%s\n  detail: %s\n", qPrintable(e->LastError()), qPrintable(e->LastErrorDetail()));
        EXPECT_FALSE(QFileInfo::exists(c.target));
    }
    EXPECT_EQ(QDir(full).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

// A full disk, in the temporary folder or in the target's, is told as such, not as the zip
// library's "Zip generic error"; nothing is left behind.
TEST_F(XlsTarget, FullDiskIsToldAsSuch)
{
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (unshare.isEmpty())
        GTEST_SKIP() << "unshare is not installed (package util-linux)";
    const QString small = path(QStringLiteral("small"));
    const QString full = path(QStringLiteral("full"));
    ASSERT_TRUE(QDir().mkpath(small) && QDir().mkpath(full));
    const ChildTestResult child = runChildTest(
        QStringLiteral("XlsTarget.DISABLED_ExportToFullDisk"),
        {unshare, QStringLiteral("-rm"), QStringLiteral("sh"), QStringLiteral("-c"),
         QStringLiteral("mount -t tmpfs -o size=160k none \"$1\" && mount -t tmpfs -o size=160k none \"$2\" && "
                        "shift 2 && exec \"$@\""),
         QStringLiteral("sh"), small, full},
        {QStringLiteral("TMPDIR=") + small, QStringLiteral("SUITE_CHILD_FULL=") + full,
         QStringLiteral("SUITE_CHILD_TARGET=") + path(QStringLiteral("out.xlsx"))});
    if (child.output.contains(QStringLiteral("unshare:")) || child.output.contains(QStringLiteral("mount:")))
        GTEST_SKIP() << "no private mount namespace here: " << child.output.toStdString();
    EXPECT_TRUE(child.finished && child.exitCode == 0) << child.output.toStdString();
    std::printf("%s", qPrintable(child.output));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("out.xlsx"))));
}

} // namespace
