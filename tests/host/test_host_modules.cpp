// The reference host: finding and refusing module libraries, opening the system-monitoring
// module on a real database, reacting to its notifications and unloading it.
#include "db/SuiteDb.h"
#include "host/HostLanguage.h"
#include "host/HostMainForm.h"
#include "host/HostOptions.h"
#include "host/HostSession.h"
#include "host/ModuleLibrary.h"
#include "runtime/data/ADODB.h"
#include "runtime/vcl/Forms.h"
#include "runtime/vcl/RzPanel.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <dlfcn.h>
#include <sqlite3.h>

#include <memory>
#include <vector>

namespace {

const QString kModuleName = QStringLiteral("系统监控");

// A real shared library that is no module: the system's SQLite. (Not one of ours: a second
// copy of an instrumented library trips AddressSanitizer's global registration.)
QString plainLibraryPath()
{
    // dladdr turns the address of a function into the path of the library that holds it, so no
    // install path is needed here. The empty string returned on failure is caught by the caller's
    // assertion.
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void *>(&sqlite3_libversion), &info) || !info.dli_fname)
        return QString();
    return QString::fromLocal8Bit(info.dli_fname);
}

// The tests share one demo database, but each gets its own session and main form, with operator
// 0001 already logged in. Message boxes are answered by code, so no test waits for a user.
class HostTest : public ::testing::Test
{
protected:
    // Runs once, before the first test of the suite. The file is not rebuilt between tests, so
    // whatever one test writes to it is still there for the next.
    static void SetUpTestSuite()
    {
        s_dir = new QTemporaryDir;
        ASSERT_TRUE(s_dir->isValid());
        SuiteDb::DemoOptions options;
        options.operators = 8;
        options.terminals = 25;
        options.logRows = 200;
        s_file = s_dir->filePath(QStringLiteral("suite.db"));
        SuiteDb::createDemo(s_file, options);
    }
    static void TearDownTestSuite()
    {
        // Deleting the QTemporaryDir also removes the directory with the database in it.
        delete s_dir;
        s_dir = nullptr;
    }

    void SetUp() override
    {
        // Installed before the session opens the database, so that boxes shown during set-up are
        // recorded too. The lambda holds `this`, which is why TearDown has to replace it before
        // the fixture goes.
        setMessageBoxResponder([this](const MessageBoxRequest &request) {
            m_boxes << request.text;
            return IDOK;
        });
        m_session = std::make_unique<HostSession>();
        m_session->openDatabase(SuiteDb::connectionString(s_file));
        OperatorInfo admin;
        // A failure here ends SetUp with m_form still null; the test body is then skipped, and
        // TearDown copes because resetting an empty pointer does nothing.
        ASSERT_TRUE(m_session->findOperator(QStringLiteral("0001"), &admin));
        m_session->logIn(admin);
        m_form = std::make_unique<HostMainForm>(*m_session);
        m_session->application()->SetMainForm(m_form.get());
        m_session->application()->SetHandle(m_form.get());
    }

    void TearDown() override
    {
        // The form was built on a reference to the session, so it goes first. The responder is
        // cleared last, so boxes raised while these two are destroyed are still answered.
        m_form.reset();
        m_session.reset();
        setMessageBoxResponder({});
    }

    // The row count the monitor grid must show, asked of the database directly. In SQL, `<> 2`
    // also leaves out rows whose flag is NULL.
    int monitoredTerminals() const
    {
        TADOQuery query;
        query.SetConnection(m_session->connection());
        query.SQL().append(QStringLiteral(
            "SELECT COUNT(*) AS n FROM Tbl_Terminal WHERE terminal_flag <> 2"));
        query.Open();
        return query.Fields(0)->AsInteger();
    }

    static QTemporaryDir *s_dir;
    static QString s_file;
    // Declared before the form: members are destroyed in reverse order, so the form would go
    // before its session even without TearDown.
    std::unique_ptr<HostSession> m_session;
    std::unique_ptr<HostMainForm> m_form;
    // Texts of the boxes answered by the fixture's responder in this test; a test that expects
    // none checks that the list is empty.
    QStringList m_boxes;
};

QTemporaryDir *HostTest::s_dir = nullptr;
QString HostTest::s_file;

// 退出 asks first, with 否 as the default answer; only 是 ends the host.
TEST_F(HostTest, QuitAsksFirst)
{
    auto *quit = m_form->findChild<QAbstractButton *>(QStringLiteral("HostQuitButton"));
    ASSERT_NE(quit, nullptr);
    QSignalSpy ended(m_session->application(), &TApplication::terminateRequested);
    // The refusal must come first, because IDYES terminates the application. The spy counts over
    // both rounds: 0 after IDNO, 1 after IDYES.
    for (const int answer : {IDNO, IDYES}) {
        std::vector<MessageBoxRequest> asked;
        // Takes the place of the fixture's responder, so each round can give its own answer and
        // m_boxes records nothing here.
        setMessageBoxResponder([&](const MessageBoxRequest &request) {
            asked.push_back(request);
            return answer;
        });
        quit->click();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].text, QStringLiteral("确定退出系统吗？"));
        // On a YESNO box the second button is 否, so DEFBUTTON2 makes a stray Enter keep the host
        // running.
        EXPECT_EQ(asked[0].flags, MB::YESNO | MB::ICONQUESTION | MB::DEFBUTTON2);
        EXPECT_EQ(ended.count(), answer == IDYES ? 1 : 0);
        EXPECT_EQ(m_session->application()->Terminated(), answer == IDYES);
    }
}

TEST_F(HostTest, ListsTheModuleOfTheModulesFolder)
{
    // At least one, not exactly one: the folder may hold further modules, so the index is looked
    // up by name and not assumed to be 0.
    EXPECT_GE(m_form->loadModules(QStringLiteral(SUITE_MODULES_DIR)), 1);
    EXPECT_TRUE(m_form->loadErrors().isEmpty()) << m_form->loadErrors().join('\n').toStdString();
    const int index = m_form->findModule(kModuleName);
    ASSERT_GE(index, 0);
    // findModule accepts the library's file name as well as the module's own name, and both lead
    // to the same index.
    EXPECT_EQ(m_form->findModule(QStringLiteral("libSysMonitor.so")), index);
    EXPECT_EQ(m_form->moduleName(index), kModuleName);
    EXPECT_EQ(m_form->moduleButton(index)->text(), kModuleName);
    // Each entry is a code, a comma and a caption, and the code's path gives the level:
    // 004/001/001 lies under 004/001. The comparison also fixes the order, here the shallower
    // levels first.
    EXPECT_EQ(m_form->moduleRights(index),
              QStringList({"004,系统监控", "004/001,操作记录", "004/002,系统监控",
                           "004/001/001,查询", "004/001/002,数据导出"}));
    // Listing a module loads its library but opens no window, so the home page is still in front.
    EXPECT_TRUE(m_form->moduleLibrary(index).isLoaded());
    EXPECT_TRUE(m_form->showingHomePage());
}

TEST_F(HostTest, RefusesLibrariesThatAreNoModules)
{
    // Two different refusals are set up: a genuine library without the module exports, and a file
    // the dynamic loader cannot read at all.
    QTemporaryDir modules;
    ASSERT_TRUE(modules.isValid());
    const QString plain = plainLibraryPath();
    ASSERT_FALSE(plain.isEmpty());
    ASSERT_TRUE(QFile::copy(plain, modules.filePath(QStringLiteral("libnotamodule.so"))));
    QFile garbage(modules.filePath(QStringLiteral("libgarbage.so")));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("not an ELF file");
    // Closing flushes the text to disk before loadModules looks at the file.
    garbage.close();

    EXPECT_EQ(m_form->loadModules(modules.path()), 0);
    EXPECT_EQ(m_form->moduleCount(), 0);
    const QStringList errors = m_form->loadErrors();
    // Two errors from two bad files show that the first refusal does not stop the scan of the
    // folder.
    ASSERT_EQ(errors.size(), 2);
    // entries are in file-name order
    EXPECT_TRUE(errors[0].startsWith(modules.filePath(QStringLiteral("libgarbage.so")) + ": "))
        << errors[0].toStdString();
    EXPECT_TRUE(errors[1].contains(QStringLiteral("libnotamodule.so")));
    // The message names all five exports at once, not just the first one that was not found.
    EXPECT_TRUE(errors[1].contains(QStringLiteral("missing export(s) DllLoad, CloseModule, "
                                                  "HideModule, GetPopedom, GetModuleName")))
        << errors[1].toStdString();

    // The same file without the form around it: a failed load leaves the object in the state
    // Failed, and asking it for a module name then throws.
    ModuleLibrary library(modules.filePath(QStringLiteral("libnotamodule.so")));
    EXPECT_FALSE(library.load());
    EXPECT_EQ(library.state(), ModuleLibrary::State::Failed);
    EXPECT_THROW(library.moduleName(), std::logic_error);
}

TEST_F(HostTest, MissingModulesFolderIsReported)
{
    // A folder that is not there gives 0 modules like an empty one would, so the error entry is
    // what tells the operator about it.
    EXPECT_EQ(m_form->loadModules(QStringLiteral("/nonexistent/modules")), 0);
    ASSERT_EQ(m_form->loadErrors().size(), 1);
    EXPECT_TRUE(m_form->loadErrors()[0].contains(QStringLiteral("does not exist")));
}

TEST_F(HostTest, OpensTheMonitorHidesClosesUnloadsAndReopens)
{
    ASSERT_GE(m_form->loadModules(QStringLiteral(SUITE_MODULES_DIR)), 1);
    const int index = m_form->findModule(kModuleName);
    ASSERT_GE(index, 0);
    m_form->show();
    QSignalSpy hidden(m_form.get(), &HostMainForm::moduleHidden);
    QSignalSpy destroyed(m_form.get(), &HostMainForm::moduleDestroyed);
    QSignalSpy unloaded(m_form.get(), &HostMainForm::moduleUnloaded);

    // The second round proves that the index and the entry stay usable after an unload. The spies
    // are not cleared in between, so the expected counts are 1 in the first round and 2 in the
    // second.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(m_form->openModule(index));
        EXPECT_FALSE(m_form->showingHomePage());
        TRzPanel *panel = m_form->modulePanel(index);
        // findChild searches only below the panel, so a module window opened as a separate
        // top-level window would give null.
        QWidget *window = panel->findChild<QWidget *>(QStringLiteral("img_SystemMonitor"));
        ASSERT_NE(window, nullptr) << "module window not inside the host panel";

        ASSERT_TRUE(m_form->clickModuleControl(index, QStringLiteral("img_SystemMonitor")));
        QTableView *grid = nullptr;
        // The grid may appear some time after the click. qWaitFor keeps the event loop running
        // while it polls, for at most 3 seconds.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            grid = panel->findChild<QTableView *>(QStringLiteral("rzstrngrd_sysmonit"));
            return grid != nullptr;
        }, 3000));
        // Compared with a query and not with the 25 terminals of the demo options, because those
        // with flag 2 are not counted.
        EXPECT_EQ(grid->model()->rowCount(), monitoredTerminals());

        m_form->hideModule(index);
        // Hiding is confirmed by a signal that may arrive after the call has returned, so the home
        // page is checked only once the signal is in.
        ASSERT_TRUE(QTest::qWaitFor([&] { return hidden.count() == round + 1; }, 3000));
        EXPECT_TRUE(m_form->showingHomePage());

        m_form->closeModule(index);
        ASSERT_TRUE(QTest::qWaitFor([&] { return unloaded.count() == round + 1; }, 3000));
        // Checked without another wait: by the time the unload is reported, the window must
        // already have been destroyed. The other order would run widget destructors whose code is
        // no longer mapped.
        EXPECT_EQ(destroyed.count(), round + 1);
        EXPECT_FALSE(m_form->moduleWindowOpen(index));
        EXPECT_FALSE(m_form->moduleLibrary(index).isLoaded());
        // The panel belongs to the host and survives, but no child widget may be left in it, since
        // the code behind a module's widget went with the library.
        EXPECT_TRUE(panel->findChildren<QWidget *>().isEmpty());
    }
    EXPECT_TRUE(m_boxes.isEmpty()) << m_boxes.join('\n').toStdString();
}

// Qt's font caches outlive the module library: once it is unloaded, a font like any of the
// module's is looked up among the ones the module left there, whose family names must not
// be text of the unmapped library (reading them crashes the host).
TEST_F(HostTest, FontsLeftInQtsCachesOutliveTheModule)
{
    ASSERT_GE(m_form->loadModules(QStringLiteral(SUITE_MODULES_DIR)), 1);
    const int index = m_form->findModule(kModuleName);
    ASSERT_GE(index, 0);
    m_form->show();
    QSignalSpy unloaded(m_form.get(), &HostMainForm::moduleUnloaded);
    ASSERT_TRUE(m_form->openModule(index));
    TRzPanel *panel = m_form->modulePanel(index);
    // Both pages are visited so that the fonts of both sets of controls are collected below.
    // Processing events lets work queued by the click run first.
    for (const QString &page : {QStringLiteral("img_SystemMonitor"), QStringLiteral("img_OperatRecord")}) {
        ASSERT_TRUE(m_form->clickModuleControl(index, page)) << page.toStdString();
        QCoreApplication::processEvents();
    }

    // Each control's font as the module made it, measured (so it is in the caches), and a
    // copy of it whose names are the host's own.
    std::vector<QFont> copies;
    for (const QWidget *control : panel->findChildren<QWidget *>()) {
        const QFont font = control->font();
        (void)QFontMetrics(font).height();
        // Building a QString from pointer and length copies the characters. A plain copy would
        // share the data, and for a string literal of the module that data lies inside the library
        // about to be unmapped.
        QStringList families;
        for (const QString &family : font.families())
            families << QString(family.constData(), family.size());
        // A new font with the copied names, the rest taken from the module's (setFamilies on
        // a copy would keep the old names, being equal).
        QFont copy = QFont(families).resolve(font);
        // The style name is text as well and needs the same deep copy as the families.
        copy.setStyleName(QString(font.styleName().constData(), font.styleName().size()));
        copies.push_back(copy);
    }
    // With no fonts collected, the loop at the end would check nothing and the test would pass
    // without proving anything.
    ASSERT_FALSE(copies.empty());

    m_form->closeModule(index);
    ASSERT_TRUE(QTest::qWaitFor([&] { return unloaded.count() == 1; }, 3000));
    // The check below means something only if the library is really gone; while it is mapped, the
    // old names can still be read.
    ASSERT_FALSE(m_form->moduleLibrary(index).isLoaded());
    // Measuring makes Qt compare each font with those left in its caches. A stale name would show
    // up as a crash here, and the height is only a visible result to assert on.
    for (const QFont &font : copies)
        EXPECT_GT(QFontMetrics(font).height(), 0) << font.toString().toStdString();
}

TEST_F(HostTest, ShutdownClosesOpenModules)
{
    ASSERT_GE(m_form->loadModules(QStringLiteral(SUITE_MODULES_DIR)), 1);
    const int index = m_form->findModule(kModuleName);
    ASSERT_TRUE(m_form->openModule(index));
    ASSERT_TRUE(m_form->moduleWindowOpen(index));
    // Unlike closeModule above, shutdown is checked without running the event loop: windows and
    // libraries must be gone when it returns.
    m_form->shutdown();
    EXPECT_FALSE(m_form->moduleWindowOpen(index));
    EXPECT_FALSE(m_form->moduleLibrary(index).isLoaded());
    EXPECT_FALSE(m_form->openModule(index));   // nothing opens after shutdown
}

TEST(HostOptionsTest, ParsesAndRejects)
{
    // For a rejected line, messagePart must occur in the message, so that it names the option at
    // fault. A page without --open-module is refused under the name of the option it needs, and a
    // blank --db value counts as no value.
    const struct
    {
        QStringList args;
        bool ok;
        const char *messagePart;
    } cases[] = {
        {{"--user", "0001", "--screenshot", "a.png", "--screenshot-delay", "250"}, true, ""},
        {{"--open-module", "系统监控", "--module-page", "monitor"}, true, ""},
        {{"--screenshot-delay", "soon"}, false, "--screenshot-delay"},
        {{"--screenshot-delay", "-5"}, false, "--screenshot-delay"},
        {{"--module-page", "monitor"}, false, "--open-module"},
        {{"--open-module", "x", "--module-page", "reports"}, false, "monitor or records"},
        {{"--db", " "}, false, "--db"},
        {{"--bogus"}, false, "bogus"},
        {{"extra"}, false, "extra"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        HostOptions options;
        QString message;
        bool exitNow = false;
        // The program name goes in front because the parser takes a full argument list whose first
        // entry is not an option.
        EXPECT_EQ(parseHostOptions(QStringList{"suite-host"} + c.args, options, &message, &exitNow), c.ok)
            << message.toStdString();
        // Rejected arguments do not set exitNow either; the return value alone reports them.
        EXPECT_FALSE(exitNow);
        if (!c.ok) {
            EXPECT_TRUE(message.contains(QString::fromUtf8(c.messagePart))) << message.toStdString();
        }
    }

    // The table above checks only acceptance, so one full command line is parsed here to see that
    // the values land in the right fields.
    HostOptions options;
    QString message;
    bool exitNow = false;
    ASSERT_TRUE(parseHostOptions({"suite-host", "--db", "Provider=SQLite;Data Source=/tmp/x.db",
                                  "--user", "0002", "--modules", "/m", "--demo-activity",
                                  "--open-module", "系统监控", "--module-page", "records"},
                                 options, &message, &exitNow));
    EXPECT_EQ(options.connectionString, QStringLiteral("Provider=SQLite;Data Source=/tmp/x.db"));
    EXPECT_EQ(options.userNo, QStringLiteral("0002"));
    EXPECT_EQ(options.modulesDir, QStringLiteral("/m"));
    EXPECT_TRUE(options.demoActivity);
    EXPECT_EQ(options.openModule, QStringLiteral("系统监控"));
    // The page words of the command line map to the object names of the module's buttons, the same
    // names the tests above click.
    EXPECT_EQ(pageButtonName(options.modulePage), QStringLiteral("img_OperatRecord"));
    EXPECT_EQ(pageButtonName(QStringLiteral("monitor")), QStringLiteral("img_SystemMonitor"));
}

TEST(HostSessionTest, OleDates)
{
    // Day 0 is 30 December 1899, and the fraction is the part of the day gone by. 1 January 1900
    // is two days later and 18:00 is 18/24 = 0.75, which gives 2.75; noon in the last case gives
    // the .5.
    EXPECT_DOUBLE_EQ(HostSession::toOleDate(QDateTime(QDate(1899, 12, 30), QTime(0, 0))), 0.0);
    EXPECT_DOUBLE_EQ(HostSession::toOleDate(QDateTime(QDate(1900, 1, 1), QTime(18, 0))), 2.75);
    EXPECT_DOUBLE_EQ(HostSession::toOleDate(QDateTime(QDate(2026, 12, 14), QTime(12, 0))),
                     46370.5);
}

// The demo suite database keeps a write-ahead log (nothing left beside the new file), and the
// host switches a file that still has a rollback journal when it opens it.
TEST(HostSessionTest, SuiteDatabaseKeepsAWriteAheadLog)
{
    // SQLite stores the journal mode in the file header: bytes 18 and 19 are both 2 for a
    // write-ahead log and 1 for a rollback journal. The size test keeps an empty or short file
    // from being indexed past its end.
    const auto writeAheadLogged = [](const QString &file) {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly))
            return false;
        const QByteArray header = f.read(20);
        return header.size() == 20 && header[18] == 2 && header[19] == 2;   // file format versions
    };
    QTemporaryDir dir;
    SuiteDb::DemoOptions options;
    options.logRows = 10;
    const QString demo = dir.filePath(QStringLiteral("demo.db"));
    SuiteDb::createDemo(demo, options);
    EXPECT_TRUE(writeAheadLogged(demo));
    // The pattern would also match demo.db-wal, demo.db-shm and demo.db-journal, so a list with
    // the one name proves that no side file is left.
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("demo.db*")}, QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("demo.db")});

    const QString plain = dir.filePath(QStringLiteral("suite.db"));
    SuiteDb::createSchema(plain);
    // A precondition: createSchema alone leaves the rollback journal, so the change seen below
    // must come from openDatabase.
    ASSERT_FALSE(writeAheadLogged(plain));
    HostSession host;
    host.openDatabase(SuiteDb::connectionString(plain));
    EXPECT_TRUE(writeAheadLogged(plain));
}

// Qt's own texts in the suite's language, whatever the system's locale. Last in this
// program: the translation and the locale stay for the rest of the process.
TEST(HostLanguageTest, StandardButtonsAndTheSaveDialogSpeakChinese)
{
    QString error;
    // Must come before the widgets are created, since they fetch their translated texts as they
    // are set up.
    ASSERT_TRUE(installSuiteLanguage(&error)) << error.toStdString();
    QMessageBox box;
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    EXPECT_EQ(box.button(QMessageBox::Ok)->text(), QStringLiteral("确定"));
    // Only the beginning is compared, because Qt's translation may add a shortcut such as (&Y)
    // after the character.
    EXPECT_TRUE(box.button(QMessageBox::Yes)->text().startsWith(QStringLiteral("是")));
    EXPECT_TRUE(box.button(QMessageBox::No)->text().startsWith(QStringLiteral("否")));
    EXPECT_EQ(box.button(QMessageBox::Cancel)->text(), QStringLiteral("取消"));
    QFileDialog dialog;
    // A native dialog would take its title from the platform; Qt's own dialog takes it from the
    // installed translation.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("另存为"));
    // A default-constructed QLocale is the program's default locale, so this shows that the
    // language was changed for the process and not only for the button texts.
    EXPECT_EQ(QLocale().language(), QLocale::Chinese);
}

} // namespace
