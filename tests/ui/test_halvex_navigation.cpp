// Main-window navigation with test frames substituted for the function frames, over a real
// SQLite rights query.
#include "common/ModuleState.h"
#include "db/SuiteDb.h"
#include "runtime/data/ADODB.h"
#include "runtime/vcl/Forms.h"
#include "runtime/vcl/Image.h"
#include "runtime/vcl/RzPanel.h"
#include "ui/FrameFactory.h"
#include "ui/Halvex_U.h"
#include "ui/TxtImage.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

namespace {

// Each test drives one THalvex_F, embedded in a host form, by calling its click handlers or
// sending a mouse click. The window gets its content from FrameFactory, where SetUp has put
// substitutes that build a plain widget and count it in g_created. What may be opened comes from
// the rights query, which grant() refills and reopens. Tests then read the result from the panel's
// direct children, FrameType, the button pictures and the recorded message boxes. The factory
// substitutes, ModuleState and the box responder are process-wide, so TearDown has to undo them
// before the next test.
int g_created = 0;
// Read when the substitute runs, not when it is registered, so a test can switch the failure on
// and off between clicks.
bool g_failMonitor = false;

class TestFrame final : public QWidget
{
public:
    explicit TestFrame(QWidget *owner) : QWidget(owner) { ++g_created; }
};

class Navigation : public ::testing::Test
{
protected:
    // Members are destroyed in reverse order: the query goes before its connection, and the
    // connection before the directory that holds the database file.
    QTemporaryDir dir;
    TADOConnection connection;
    TADOQuery rights;
    TApplication app;
    QWidget hostForm;
    std::vector<MessageBoxRequest> boxes;
    // Becomes null by itself when the window is deleted, which lets the close test observe the
    // deletion and TearDown run after it.
    QPointer<THalvex_F> window;

    void SetUp() override
    {
        g_created = 0;
        g_failMonitor = false;
        FrameFactory::substitute(THalvex_F::SystemRecordFrame,
                                    [](QWidget *o) -> QWidget * { return new TestFrame(o); });
        FrameFactory::substitute(THalvex_F::SysMonitFrame, [](QWidget *o) -> QWidget * {
            if (g_failMonitor)
                throw std::runtime_error("monitor load failed");
            return new TestFrame(o);
        });
        const QString file = dir.filePath(QStringLiteral("rights.db"));
        SuiteDb::createSchema(file);
        connection.SetConnectionString(SuiteDb::connectionString(file));
        connection.Open();
        connection.Execute(QStringLiteral("create table R (BasicPopedom_NO varchar(20))"));
        rights.SetConnection(&connection);
        rights.SQL() << QStringLiteral("select BasicPopedom_NO from R");
        grant({QStringLiteral("004/001"), QStringLiteral("004/002")});
        app.SetHandle(&hostForm);
        ModuleState::setApplication(&app);
        TDllInterface record{};
        record.QryPopedom = &rights;
        ModuleState::setHeld(record);
        // Answers at once in place of a modal box, which would otherwise wait for a user. The
        // lambda captures this fixture, so it must not stay installed after the test.
        setMessageBoxResponder([this](const MessageBoxRequest &r) {
            boxes.push_back(r);
            return IDOK;
        });
        hostForm.resize(1280, 800);
        hostForm.show();
        window = new THalvex_F;
        window->setParent(&hostForm, Qt::Widget);   // stays hidden until shown
    }

    void TearDown() override
    {
        // The window goes while the application and rights record are still registered. If a test
        // has already closed it, the pointer is null and delete does nothing.
        delete window.data();
        FrameFactory::substitute(THalvex_F::SystemRecordFrame, {});
        FrameFactory::substitute(THalvex_F::SysMonitFrame, {});
        setMessageBoxResponder({});
        ModuleState::clearHeld();
        ModuleState::setApplication(nullptr);
    }

    // Replaces the whole set of rights. The query is closed first and reopened last so that its
    // rows are the new ones; codes go into the SQL unescaped, so they must not contain a quote.
    void grant(const QStringList &codes)
    {
        rights.Close();
        connection.Execute(QStringLiteral("delete from R"));
        for (const QString &c : codes)
            connection.Execute(QStringLiteral("insert into R values ('%1')").arg(c));
        rights.Open();
    }

    QList<QWidget *> frames() const
    {
        // Direct children only, so widgets nested inside a frame do not add to the count.
        return window->rzpnl_Main->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    }
};

} // namespace

TEST_F(Navigation, ShowOpensOperationRecordsAndSwitchingCreatesFreshFrames)
{
    window->ShowWindow();
    EXPECT_EQ(window->FrameType, QStringLiteral("SystemRecord_Frm"));
    ASSERT_EQ(frames().size(), 1);
    QPointer<QWidget> first = frames().first();
    EXPECT_EQ(first->objectName(), QStringLiteral("SystemRecord_Frm"));
    EXPECT_EQ(first->geometry(), QRect(0, 0, 1280, 600));
    EXPECT_TRUE(first->isVisible());
    EXPECT_FALSE(window->img_OperatRecord->Picture().isNull());
    EXPECT_TRUE(window->img_SystemMonitor->Picture().isNull());
    EXPECT_EQ(window->img_OperatRecord->ImageLabel()->pos(), QPoint(553, 18));

    // Same button: nothing at all.
    window->img_OperatRecordClick(nullptr);
    EXPECT_EQ(g_created, 1);
    EXPECT_EQ(frames().first(), first);

    window->img_SystemMonitorClick(nullptr);
    // Null right after the click, with no event loop run in between: the old frame is deleted
    // directly, not through deleteLater.
    EXPECT_TRUE(first.isNull());
    ASSERT_EQ(frames().size(), 1);
    EXPECT_EQ(frames().first()->objectName(), QStringLiteral("SysMonit_F"));
    EXPECT_TRUE(window->img_OperatRecord->Picture().isNull());
    EXPECT_EQ(window->img_SystemMonitor->Picture().size(), QSize(100, 57));
    EXPECT_EQ(window->img_OperatRecord->ImageLabel()->pos(), QPoint(553, 18))
        << "cleared picture, size unchanged: the caption stays";

    window->img_OperatRecordClick(nullptr);
    // One frame from ShowWindow, one for the monitor and one for the return to the records; the
    // repeated click added none.
    EXPECT_EQ(g_created, 3);
    EXPECT_EQ(frames().size(), 1);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(Navigation, FrameConstructorErrorLeavesContentEmptyAndKeepsFrameType)
{
    window->ShowWindow();
    g_failMonitor = true;
    EXPECT_THROW(window->img_SystemMonitorClick(nullptr), std::runtime_error);
    // The failure comes after the old frame is gone and the pictures have changed, but before
    // FrameType is updated. FrameType therefore still names the records, which is why their button
    // counts as the current one below.
    EXPECT_EQ(window->FrameType, QStringLiteral("SystemRecord_Frm"));
    EXPECT_TRUE(frames().isEmpty());
    EXPECT_FALSE(window->img_SystemMonitor->Picture().isNull());
    EXPECT_TRUE(window->img_OperatRecord->Picture().isNull());
    // The previous function's button does nothing now; the failed one tries again.
    window->img_OperatRecordClick(nullptr);
    EXPECT_TRUE(frames().isEmpty());
    g_failMonitor = false;
    window->img_SystemMonitorClick(nullptr);
    EXPECT_EQ(window->FrameType, QStringLiteral("SysMonit_F"));
    EXPECT_EQ(frames().size(), 1);

    // A click from the pointer hands the error to the error report.
    g_failMonitor = true;
    // Leaves the monitor first; while it is the current function, a click on its button would do
    // nothing and the failure would not be reached.
    window->img_OperatRecordClick(nullptr);
    // Sent as a real mouse event, unlike the direct handler calls above, from which the exception
    // reaches the caller.
    QTest::mouseClick(window->img_SystemMonitor, Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].text.contains(QStringLiteral("monitor load failed")));
}

TEST_F(Navigation, ErrorDuringShowFromLoadPropagates)
{
    // Overrides the substitute from SetUp for this test; TearDown clears the same key.
    FrameFactory::substitute(THalvex_F::SystemRecordFrame, [](QWidget *) -> QWidget * {
        throw std::runtime_error("operator list failed");
    });
    EXPECT_THROW(window->ShowWindow(), std::runtime_error);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->FrameType.isEmpty());
}

TEST_F(Navigation, RefusalAndMinimiseCommand)
{
    // With only this longer code in place of 004/001 and 004/002, opening ends in one box and no
    // frame is ever constructed.
    grant({QStringLiteral("004/001/001")});
    window->ShowWindow();
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(frames().isEmpty());
    EXPECT_EQ(g_created, 0);

    // Minimising turns into hiding, and the minimised flag does not stay set on the window.
    window->setWindowState(Qt::WindowMinimized);
    EXPECT_TRUE(window->isHidden());
    EXPECT_FALSE(window->windowState() & Qt::WindowMinimized);
}

TEST_F(Navigation, CloseFreesFrameAtOnceAndWindowLater)
{
    window->ShowWindow();
    QPointer<QWidget> frame = frames().first();
    ModuleState::setMainWindow(window);
    window->img_SysCloseClick(nullptr);
    EXPECT_TRUE(frame.isNull());
    EXPECT_EQ(ModuleState::mainWindow(), nullptr);
    EXPECT_FALSE(window.isNull());
    EXPECT_EQ(window->FrameType, QStringLiteral("SystemRecord_Frm"));
    // Deferred deletions are delivered here by hand, because no event loop runs in the test to do
    // it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
}
