// The module library end to end, loaded with dlopen by a small in-test host: real
// application, screen, panel and main form, a real SQLite suite database and rights query.
// The tests share one loaded library, opened again by a test that finds it unloaded; the
// suite's tear-down unloads it.
#include "db/SuiteDb.h"
#include "runtime/data/ADODB.h"
#include "runtime/strings/SuiteString.h"
#include "runtime/vcl/Forms.h"
#include "runtime/vcl/Image.h"
#include "runtime/vcl/ModuleEvent.h"
#include "runtime/vcl/Resources.h"
#include "runtime/vcl/RzPanel.h"

#include <suite/SuiteModule.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEnterEvent>
#include <QLabel>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <dlfcn.h>
#include <malloc.h>

#include <memory>
#include <tuple>
#include <vector>

namespace {

// Goes into record.DllHandle and must come back as the wParam of the module's notifications. Its
// top bit is set, so the value does not fit a signed 32-bit int.
constexpr quint32 kDllHandle = 0xA5C3'0017u;

using Notification = std::tuple<int, quint32, qint64>;

// The host's main form: records the module's notifications in arrival order.
class HostForm final : public QWidget
{
public:
    // Entries are event type, wParam, lParam. Tests compare whole sequences, so SetUp clears the
    // list, and so do tests before a second phase.
    std::vector<Notification> notifications;

protected:
    // Returns true for the two module events, which ends their handling here; other events keep
    // QWidget's normal treatment.
    bool event(QEvent *e) override
    {
        if (e->type() == SUITE_MSG_MODULE_HIDDEN || e->type() == SUITE_MSG_MODULE_DESTROYED) {
            // The cast relies on events of these two types being ModuleMessageEvent objects, since
            // nothing checks it at run time.
            const auto *m = static_cast<ModuleMessageEvent *>(e);
            notifications.emplace_back(int(e->type()), m->wParam(), m->lParam());
            return true;
        }
        return QWidget::event(e);
    }
};

// Entry points found by dlsym. They are valid only while handle is open, so unload() resets the
// whole struct and a null handle means that no library is loaded.
struct Library
{
    void *handle = nullptr;
    SuiteCloseModuleFn CloseModule = nullptr;
    SuiteHideModuleFn HideModule = nullptr;
    SuiteGetPopedomFn GetPopedom = nullptr;
    SuiteGetModuleNameFn GetModuleName = nullptr;
    SuiteDllLoadFn DllLoad = nullptr;
};

// Member order matters because destruction runs backwards: the rights query goes before its
// connection, and the temporary directory with the database file goes last. The record points into
// this object, so a Host must stay where it was built and outlive the loaded module.
struct Host
{
    QTemporaryDir dir;
    TApplication app;
    TScreen screen;
    HostForm form;
    // Owned by form through Qt's parent link, so nothing deletes it here.
    TRzPanel *panel = nullptr;
    TADOConnection connection;
    TADOQuery rights;
    UnicodeString userName{QStringLiteral("管理员")};
    AnsiString computer{QStringLiteral("STATION-01")};
    TDllInterface record{};
    std::vector<MessageBoxRequest> boxes;
    Library lib;

    Host()
    {
        const QString file = dir.filePath(QStringLiteral("suite.db"));
        SuiteDb::createSchema(file);
        connection.SetConnectionString(SuiteDb::connectionString(file));
        connection.Open();
        // One plain table stands behind the rights query, so a test can set the granted codes
        // directly.
        connection.Execute(QStringLiteral("create table TestRights (BasicPopedom_NO varchar(20))"));
        rights.SetConnection(&connection);
        rights.SQL() << QStringLiteral("select BasicPopedom_NO from TestRights");
        grant(SuiteDb::moduleRightCodes());

        form.resize(1300, 900);
        panel = new TRzPanel(&form);
        panel->setObjectName(QStringLiteral("MainPanel"));
        // The panel ends at y = 100 + 728 = 828, inside the 900 high form. The tests expect the
        // module's window to fill exactly this 1280 by 728 area.
        panel->setGeometry(0, 100, 1280, 728);
        app.SetMainForm(&form);
        app.SetHandle(&form);
        // A child widget counts as visible only when its ancestors are shown, so isVisible() on
        // the module's window needs this.
        form.show();

        record.UserID = 1;
        // handle() adds no reference: the first test still counts 1 before the module is loaded.
        // The strings must therefore live as long as the record.
        record.UserName = userName.handle();
        record.ComputerName = computer.handle();
        record.MainApp = &app;
        record.MainScreen = &screen;
        record.DllHandle = kDllHandle;
        record.MainADOC = &connection;
        record.QryPopedom = &rights;
        record.MainPanel = panel;

        // Answers a message box at once with IDOK and keeps the request, so a test never waits for
        // a user and can check what would have been shown.
        setMessageBoxResponder([this](const MessageBoxRequest &r) {
            boxes.push_back(r);
            return IDOK;
        });
    }

    // The responder captures this Host, so it is removed before the object goes.
    ~Host() { setMessageBoxResponder({}); }

    // Replaces the granted codes entirely. The query is closed first and opened again afterwards,
    // so its result holds the new rows; it is left open, which the closed-query test undoes on
    // purpose.
    void grant(const QStringList &codes)
    {
        rights.Close();
        connection.Execute(QStringLiteral("delete from TestRights"));
        for (const QString &code : codes)
            connection.Execute(QStringLiteral("insert into TestRights values ('%1')").arg(code));
        rights.Open();
    }

    // Lets the host's loop run: posted events, then pending releases.
    void runLoop()
    {
        // Several rounds, because handling one event can post another. Deferred deletes are sent
        // explicitly since processEvents() called outside a running loop does not carry out
        // deleteLater().
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    // Finds the module's windows by class name, as the test has no declaration of the class. Only
    // direct children of the panel count, so widgets inside a window are not taken for windows.
    std::vector<QWidget *> windows() const
    {
        std::vector<QWidget *> result;
        for (QWidget *w : panel->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            if (w->inherits("THalvex_F"))
                result.push_back(w);
        return result;
    }

    // The last child of the panel, which is the newest window when a closed one is still waiting
    // for its release; null when there is none.
    QWidget *window() const
    {
        const auto all = windows();
        return all.empty() ? nullptr : all.back();
    }
};

// One host for the whole suite, created in SetUpTestSuite and null again after the tear-down.
Host *g_host = nullptr;

class ModuleLibrary : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        g_host = new Host;
        openLibrary();
    }

    // A failed ASSERT leaves only this function, so SetUp checks the handle again before a test
    // goes on.
    static void openLibrary()
    {
        Library &lib = g_host->lib;
        // RTLD_NOW resolves the library's function references here, so an unresolved symbol fails
        // with a dlerror text and not later in the middle of a test. RTLD_LOCAL keeps its symbols
        // out of the lookup for other libraries.
        lib.handle = dlopen(SUITE_MODULES_DIR "/libSysMonitor.so", RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib.handle, nullptr) << dlerror();
        lib.CloseModule = reinterpret_cast<SuiteCloseModuleFn>(dlsym(lib.handle, "CloseModule"));
        lib.HideModule = reinterpret_cast<SuiteHideModuleFn>(dlsym(lib.handle, "HideModule"));
        lib.GetPopedom = reinterpret_cast<SuiteGetPopedomFn>(dlsym(lib.handle, "GetPopedom"));
        lib.GetModuleName =
            reinterpret_cast<SuiteGetModuleNameFn>(dlsym(lib.handle, "GetModuleName"));
        lib.DllLoad = reinterpret_cast<SuiteDllLoadFn>(dlsym(lib.handle, "DllLoad"));
    }

    // The module is unloaded before the host is deleted, because the record it was given points
    // into the host.
    static void TearDownTestSuite()
    {
        if (g_host->lib.handle)
            unload();
        delete g_host;
        g_host = nullptr;
    }

    // Closes the module, waits for its window to go and unloads the library.
    static void unload()
    {
        Host &h = *g_host;
        h.lib.CloseModule();
        h.runLoop();
        // The window's code lies in the library, so dlclose has to wait until the window is gone;
        // the animation can outlast runLoop().
        EXPECT_TRUE(QTest::qWaitFor([&] { return h.windows().empty(); }, 5000)) << "the window goes after its closing animation";
        ASSERT_EQ(dlclose(h.lib.handle), 0) << dlerror();
        // Clears the handle and the pointers, which tells TearDown to do nothing and the next
        // SetUp to open the library again.
        h.lib = Library{};
    }

    // Gives each test an open library, all module rights, and empty box and notification lists,
    // whatever the test before it did.
    void SetUp() override
    {
        if (!g_host->lib.handle)
            openLibrary();
        ASSERT_NE(g_host->lib.handle, nullptr);
        ASSERT_NE(g_host->lib.DllLoad, nullptr);
        g_host->grant(SuiteDb::moduleRightCodes());
        g_host->boxes.clear();
        g_host->form.notifications.clear();
    }

    void TearDown() override
    {
        // After a test that unloaded the library the function pointers are null, so CloseModule
        // must not be called.
        if (!g_host->lib.handle)
            return;
        // Leave no window for the next test.
        g_host->lib.CloseModule();
        // The closed window is released only when the loop runs.
        g_host->runLoop();
    }

    Host &host() { return *g_host; }
    Library &lib() { return g_host->lib; }

    // Passes the same record each time, so a change a test makes to the host is seen through the
    // same pointers.
    void load()
    {
        lib().DllLoad(&host().record);
    }

    // Read as a dynamic property, so the test needs no type from the module. A window without the
    // property gives an empty string.
    static QString frameType(QWidget *window) { return window->property("FrameType").toString(); }
    static QWidget *content(QWidget *window)
    {
        return window->findChild<QWidget *>(QStringLiteral("rzpnl_Main"));
    }
    // The content panel's direct children are the open function frames: one when a function is
    // open, none after a refusal.
    static QList<QWidget *> frames(QWidget *window)
    {
        return content(window)->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    }
    static void click(QWidget *window, const char *name)
    {
        QWidget *w = window->findChild<QWidget *>(QLatin1String(name));
        // Leaves only this helper when the name is unknown; the calling test goes on with its next
        // line.
        ASSERT_NE(w, nullptr) << name;
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(3, 3));
    }

    // The list starts with a stale line. As the expected result does not contain it, GetPopedom
    // has to replace the list and not append to it.
    QStringList rightsLines()
    {
        TStrings list;
        list.Add(QStringLiteral("stale line"));
        TStrings *p = &list;
        lib().GetPopedom(&p);
        return list.lines();
    }

    // Checks the ownership rule of GetModuleName: the callee releases the string it finds and
    // stores a new one. The old string's count goes from 1 to 2 with the extra reference, back to
    // 1 in the call, and to 0 at the release below.
    QString moduleName()
    {
        // release() gives up the wrapper's reference, so the raw handle now owns the string.
        SuiteUStr name = UnicodeString(QStringLiteral("old")).release();
        const SuiteUStr old = suite_ustr_addref(name);   // keep one reference to watch it
        lib().GetModuleName(&name);
        EXPECT_EQ(suite_ustr_refcount(old), 1) << "the previous name is released";
        suite_ustr_release(old);
        // adopt() takes over the reference the module returned, so the new name is freed with the
        // temporary.
        return UnicodeString::adopt(name).toQString();
    }
};

// Each line is a right's code, a comma and its title. The lists are compared whole, so the order
// counts too.
const QStringList kRightLines = {
    QStringLiteral("004,系统监控"),       QStringLiteral("004/001,操作记录"),
    QStringLiteral("004/002,系统监控"),   QStringLiteral("004/001/001,查询"),
    QStringLiteral("004/001/002,数据导出"),
};

} // namespace

TEST_F(ModuleLibrary, NameAndRightsAnswerBeforeAndAfterLoad)
{
    EXPECT_TRUE(host().windows().empty());
    EXPECT_EQ(moduleName(), QStringLiteral("系统监控"));
    EXPECT_EQ(rightsLines(), kRightLines);
    // Nothing of the module exists before DllLoad.
    EXPECT_TRUE(host().form.notifications.empty());
    // Only the host holds the string. In gtest's default order this test is the first to use the
    // library, so no earlier DllLoad has left a reference.
    EXPECT_EQ(suite_ustr_refcount(host().userName.handle()), 1);

    load();
    // The count goes from 1 to 2: the module keeps the same string alive and does not copy its
    // text.
    EXPECT_EQ(suite_ustr_refcount(host().userName.handle()), 2) << "held record shares strings";
    EXPECT_EQ(moduleName(), QStringLiteral("系统监控"));
    EXPECT_EQ(rightsLines(), kRightLines);
}

TEST_F(ModuleLibrary, LoadPlacesWindowInHostPanelAndOpensOperationRecords)
{
    load();
    ASSERT_EQ(host().windows().size(), 1u);
    QWidget *w = host().window();
    // The module's form is a child inside the panel, not a top-level window.
    EXPECT_FALSE(w->isWindow());
    EXPECT_EQ(w->geometry(), QRect(0, 0, 1280, 728));
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(frameType(w), QStringLiteral("SystemRecord_Frm"));
    ASSERT_EQ(frames(w).size(), 1);
    EXPECT_EQ(frames(w).first()->objectName(), QStringLiteral("SystemRecord_Frm"));
    EXPECT_EQ(frames(w).first()->geometry(), QRect(0, 0, 1280, 600));
    EXPECT_TRUE(host().boxes.empty());
    // The opening animation uncovers the window through a mask; an empty mask means that nothing
    // is cut off any more.
    EXPECT_TRUE(QTest::qWaitFor([&] { return w->mask().isEmpty(); }, 5000))
        << "the opening animation ends with the whole window showing";

    // Visible: only brought to the front; nothing reopened, height not reduced again.
    click(w, "img_SystemMonitor");
    EXPECT_EQ(frameType(w), QStringLiteral("SysMonit_F"));
    ASSERT_EQ(frames(w).size(), 1);
    // A QPointer turns null when its widget is deleted, so it shows below whether the second load
    // replaced the frame.
    QPointer<QWidget> monitor = frames(w).first();
    EXPECT_EQ(monitor->objectName(), QStringLiteral("SysMonit_F"));
    load();
    EXPECT_FALSE(monitor.isNull()) << "a visible window reopens nothing";
    EXPECT_EQ(host().window(), w);
    EXPECT_EQ(host().windows().size(), 1u);
    EXPECT_EQ(w->height(), 728);
    EXPECT_EQ(frameType(w), QStringLiteral("SysMonit_F"));
    host().runLoop();
    EXPECT_TRUE(host().form.notifications.empty());
}

// Built is not shown: the platform's own picture of the host window (on xcb the X server's)
// has the records frame painted once the opening has ended.
TEST_F(ModuleLibrary, OpeningPaintsTheRecordsFrameOnScreen)
{
    // The picture is taken from the screen, so the host window has to be exposed first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host().form));
    load();
    QWidget *grid = host().window()->findChild<QWidget *>(QStringLiteral("cxgrd_SelectShowDBTableView1"));
    ASSERT_NE(grid, nullptr);
    const QPoint header = grid->mapTo(&host().form, QPoint(8, 8));   // left of the first caption
    // Grabs a single pixel of the host window. A failed grab gives an invalid colour, which does
    // not match and lets the polling go on.
    const auto headerColour = [&] {
        const QImage image =
            host().form.screen()->grabWindow(host().form.winId(), header.x(), header.y(), 1, 1).toImage();
        return image.isNull() ? QColor() : image.pixelColor(0, 0);
    };
    const QColor painted(0x39, 0x39, 0x39);
    const QDeadlineTimer deadline(5000);
    while (headerColour() != painted && !deadline.hasExpired())
        QTest::qWait(20);   // the polling interval
    // Compared as names, so a failure prints both colours as hex text.
    EXPECT_EQ(headerColour().name().toStdString(), painted.name().toStdString());
}

TEST_F(ModuleLibrary, HideAndLoadAgainReturnsToOperationRecords)
{
    load();
    QWidget *w = host().window();
    click(w, "img_SystemMonitor");
    lib().HideModule();
    EXPECT_TRUE(w->isHidden());
    // The window hides at once, but the notification is posted and reaches the form only when the
    // loop runs.
    host().runLoop();
    ASSERT_EQ(host().form.notifications.size(), 1u);
    EXPECT_EQ(host().form.notifications[0],
              Notification(SUITE_MSG_MODULE_HIDDEN, kDllHandle, 1));
    EXPECT_EQ(frameType(w), QStringLiteral("SysMonit_F")) << "hiding keeps the function";

    load();
    EXPECT_EQ(host().window(), w);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->height(), 728);
    // Showing a hidden window again starts with the operation records, unlike loading a visible
    // one, which keeps its function.
    EXPECT_EQ(frameType(w), QStringLiteral("SystemRecord_Frm"));

    // The minimise picture hides the window as well.
    host().form.notifications.clear();
    click(w, "img_SysMin");
    EXPECT_TRUE(w->isHidden());
    host().runLoop();
    EXPECT_EQ(host().form.notifications,
              std::vector<Notification>({{SUITE_MSG_MODULE_HIDDEN, kDllHandle, 1}}));
}

TEST_F(ModuleLibrary, CloseReleasesWindowOnNextLoopTurnWithHideThenDestroy)
{
    load();
    QPointer<QWidget> first = host().window();
    lib().CloseModule();
    ASSERT_FALSE(first.isNull()) << "released only when the loop runs";
    // Close works in two stages: the function frame goes inside the call, the window itself on the
    // next loop turn.
    EXPECT_TRUE(frames(first).isEmpty()) << "the frame is freed at once";

    // DllLoad before the loop ran: a second window, parented and reduced like the first.
    load();
    // The closed window is still a child of the panel, so both are counted and the new one comes
    // last.
    ASSERT_EQ(host().windows().size(), 2u);
    QPointer<QWidget> second = host().windows().back();
    EXPECT_NE(second, first);
    EXPECT_EQ(second->geometry(), QRect(0, 0, 1280, 728));
    EXPECT_TRUE(host().form.notifications.empty());

    host().runLoop();
    EXPECT_TRUE(first.isNull());
    ASSERT_FALSE(second.isNull());
    EXPECT_TRUE(second->isVisible());
    // Equality of the vectors also checks the order: hidden first, then destroyed.
    EXPECT_EQ(host().form.notifications,
              std::vector<Notification>({{SUITE_MSG_MODULE_HIDDEN, kDllHandle, 1},
                                         {SUITE_MSG_MODULE_DESTROYED, kDllHandle, 1}}));

    // A hidden window only reports its destruction.
    lib().HideModule();
    host().runLoop();
    host().form.notifications.clear();
    lib().CloseModule();
    host().runLoop();
    EXPECT_TRUE(second.isNull());
    EXPECT_EQ(host().form.notifications,
              std::vector<Notification>({{SUITE_MSG_MODULE_DESTROYED, kDllHandle, 1}}));

    // Without a window both do nothing.
    lib().CloseModule();
    lib().HideModule();
    host().runLoop();
    // Still the one entry from the close above, so calls without a window post nothing.
    EXPECT_EQ(host().form.notifications.size(), 1u);

    // After destruction a new window is created.
    load();
    EXPECT_EQ(host().windows().size(), 1u);
    EXPECT_EQ(host().window()->geometry(), QRect(0, 0, 1280, 728));
}

TEST_F(ModuleLibrary, RefusedRightsShowOneMessageAndLeaveContentEmpty)
{
    // Holds the parent 004 and the child 004/001/001 but not 004/001 itself. Neither stands in for
    // it, so opening the operation records is refused.
    host().grant({QStringLiteral("004"), QStringLiteral("004/001/001")});
    load();
    QWidget *w = host().window();
    ASSERT_EQ(host().boxes.size(), 1u);
    EXPECT_EQ(host().boxes[0].text, QStringLiteral("对不起,你没有该功能的操作权限."));
    EXPECT_EQ(host().boxes[0].caption, QStringLiteral("操作权限"));
    EXPECT_EQ(host().boxes[0].flags, 0x40);
    EXPECT_EQ(host().boxes[0].owner, &host().form) << "boxes belong to the host's window";
    // The refused function still becomes the current one, which is why the next click on it does
    // nothing.
    EXPECT_EQ(frameType(w), QStringLiteral("SystemRecord_Frm"));
    EXPECT_TRUE(frames(w).isEmpty());

    // Second click on the same function: nothing, not even a message.
    click(w, "img_OperatRecord");
    EXPECT_EQ(host().boxes.size(), 1u);
    // The caption counts as the button.
    QLabel *caption = nullptr;
    // The captions share one object name, so the wanted one is found by its text.
    for (QLabel *l : w->findChildren<QLabel *>(QStringLiteral("ImageLabel")))
        if (l->text() == QStringLiteral("系统监控"))
            caption = l;
    ASSERT_NE(caption, nullptr);
    QTest::mouseClick(caption, Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_EQ(host().boxes.size(), 2u);
    EXPECT_EQ(frameType(w), QStringLiteral("SysMonit_F"));
    EXPECT_TRUE(frames(w).isEmpty());

    // Rights change in the host's query are seen by the next check.
    host().grant({QStringLiteral("004/001")});
    // Here 004/001 is granted without its parent 004, and that is enough: the box count stays at
    // 2.
    click(w, "img_OperatRecord");
    EXPECT_EQ(host().boxes.size(), 2u);
    EXPECT_EQ(frameType(w), QStringLiteral("SystemRecord_Frm"));
}

TEST_F(ModuleLibrary, RightsQueryClosedRefusesSilently)
{
    host().rights.Close();
    load();
    QWidget *w = host().window();
    // With the query closed there is no frame and no message either, unlike a missing right, which
    // shows a box.
    EXPECT_TRUE(host().boxes.empty());
    EXPECT_TRUE(frames(w).isEmpty());
    EXPECT_EQ(frameType(w), QStringLiteral("SystemRecord_Frm"));
}

TEST_F(ModuleLibrary, HoverSwapsFramePicturesWithoutGrowth)
{
    load();
    QWidget *w = host().window();
    // Loads the named picture from the module's resources, to be compared with the widget's image
    // pixel by pixel.
    const auto expected = [](const char *name) {
        return Resources::loadPicture(QStringLiteral("SysMonitor"), QStringLiteral("PNGTYPE"),
                                      QLatin1String(name), "PNG")
            .toImage();
    };
    struct Case { const char *image, *move, *rest; };
    for (const Case &c : {Case{"img_SysMin", "SYSMINMOVE", "SYSMINUNACTIVE"},
                          Case{"img_SysClose", "SYSCLOSEMOVE", "SYSCLOSEUNACTIVE"}}) {
        auto *image = qobject_cast<TImage *>(w->findChild<QWidget *>(QLatin1String(c.image)));
        ASSERT_NE(image, nullptr) << c.image;
        EXPECT_EQ(image->Picture().toImage(), expected(c.rest)) << c.image;
        // The events are sent directly to the widget, so the result does not depend on where the
        // real pointer is.
        QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
        QCoreApplication::sendEvent(image, &enter);
        EXPECT_EQ(image->Picture().toImage(), expected(c.move)) << c.image;
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(image, &leave);
        EXPECT_EQ(image->Picture().toImage(), expected(c.rest)) << c.image;
    }

    auto *min = w->findChild<QWidget *>(QStringLiteral("img_SysMin"));
    const auto hover = [&](int times) {
        for (int i = 0; i < times; ++i) {
            QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
            QCoreApplication::sendEvent(min, &enter);
            QEvent leave(QEvent::Leave);
            QCoreApplication::sendEvent(min, &leave);
        }
    };
    // A first run lets caches and one-time allocations settle before the heap is measured.
    hover(200);
    const size_t before = mallinfo2().uordblks;
    hover(3000);
    // 256 KiB over 3000 rounds is about 87 bytes a round, so even a small block kept on each hover
    // would exceed the limit.
    EXPECT_LT(mallinfo2().uordblks, before + 256 * 1024);
}

TEST_F(ModuleLibrary, UnloadReleasesHeldStrings)
{
    load();
    EXPECT_EQ(suite_ustr_refcount(host().userName.handle()), 2);
    EXPECT_EQ(suite_astr_refcount(host().computer.handle()), 2);
    // Must come between the two counts: the references drop from 2 to 1 when the library goes.
    unload();
    EXPECT_EQ(suite_ustr_refcount(host().userName.handle()), 1);
    EXPECT_EQ(suite_astr_refcount(host().computer.handle()), 1);
    // The host's objects survive the module's shutdown.
    EXPECT_EQ(host().app.MainForm(), &host().form);
    // The screen object has to keep working after the module that used it is unloaded.
    host().screen.SetCursor(crDefault);
}
