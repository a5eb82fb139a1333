// Terminal status monitor: what the grid shows, how it follows the database tick by tick,
// and how it survives a failing load.
#include "common/ModuleState.h"
#include "db/SuiteDb.h"
#include "host/HostSession.h"
#include "runtime/data/ADODB.h"
#include "runtime/vcl/Forms.h"
#include "ui/FrameFactory.h"
#include "ui/FrozenColumnGrid.h"
#include "ui/SysMonit_U.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sqlite3.h>

#include <memory>
#include <optional>

namespace {

// A second, independent connection to the same file (as another station would have).
class SideConnection
{
public:
    explicit SideConnection(const QString &file)
    {
        if (sqlite3_open(file.toUtf8().constData(), &m_db) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(m_db));
    }
    ~SideConnection() { sqlite3_close(m_db); }

    void exec(const QString &sql)
    {
        char *error = nullptr;
        if (sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string text = error ? error : "unknown";
            sqlite3_free(error);
            throw std::runtime_error(text + " in: " + sql.toStdString());
        }
    }

    // First column of the first row, as text.
    QString text(const QString &sql)
    {
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.toUtf8().constData(), -1, &stmt, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(m_db));
        QString value;
        if (sqlite3_step(stmt) == SQLITE_ROW)
            value = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
        sqlite3_finalize(stmt);
        return value;
    }

private:
    sqlite3 *m_db = nullptr;
};

struct Operator
{
    int id;
    const char *number;
    const char *name;
    std::optional<int> logged;
};

struct Terminal
{
    int id;
    const char *number;
    const char *name;
    std::optional<int> flag;
    std::optional<int> user;
};

// Whether the file's header names the write-ahead log (read and write versions 2).
bool writeAheadLogged(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray header = f.read(20);
    return header.size() == 20 && header[18] == 2 && header[19] == 2;
}

QString sqlValue(const std::optional<int> &v)
{
    return v ? QString::number(*v) : QStringLiteral("NULL");
}

struct Box
{
    QString text;
    QString caption;
    int flags;
};

class MonitorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_file = m_dir.filePath(QStringLiteral("suite.db"));
        SuiteDb::createSchema(m_file);
        m_side = std::make_unique<SideConnection>(m_file);
        m_connection.SetConnectionString(SuiteDb::connectionString(m_file));
        m_connection.Open();

        m_previousConnection = ModuleState::connection();
        m_previousApplication = ModuleState::application();
        ModuleState::setConnection(&m_connection);
        ModuleState::setApplication(&m_application);
        setMessageBoxResponder([this](const MessageBoxRequest &request) {
            m_boxes.push_back({request.text, request.caption, request.flags});
            if (m_whileBoxOpen)
                m_whileBoxOpen();
            return IDOK;
        });
    }

    void TearDown() override
    {
        m_frame.reset();
        setMessageBoxResponder({});
        ModuleState::setConnection(m_previousConnection);
        ModuleState::setApplication(m_previousApplication);
    }

    void addOperators(std::initializer_list<Operator> operators)
    {
        for (const Operator &o : operators)
            m_side->exec(QStringLiteral("INSERT INTO Tbl_SYSUser (SYSUser_ID, SYSUser_NO, "
                                        "SYSUser_Name, sysuser_logged) VALUES (%1, '%2', '%3', %4)")
                             .arg(o.id)
                             .arg(QString::fromUtf8(o.number), QString::fromUtf8(o.name),
                                  sqlValue(o.logged)));
    }

    void addTerminals(std::initializer_list<Terminal> terminals)
    {
        for (const Terminal &t : terminals)
            m_side->exec(QStringLiteral("INSERT INTO Tbl_Terminal (Terminal_ID, Terminal_NO, "
                                        "Terminal_Name, terminal_flag, SYSUser_ID) VALUES "
                                        "(%1, '%2', '%3', %4, %5)")
                             .arg(t.id)
                             .arg(QString::fromUtf8(t.number), QString::fromUtf8(t.name),
                                  sqlValue(t.flag), sqlValue(t.user)));
    }

    // n plain terminals T001.. named "终端NNN", operator 1.
    void addPlainTerminals(int first, int count)
    {
        m_side->exec(QStringLiteral("BEGIN"));
        for (int i = first; i < first + count; ++i)
            m_side->exec(QStringLiteral("INSERT INTO Tbl_Terminal (Terminal_ID, Terminal_NO, "
                                        "Terminal_Name, terminal_flag, SYSUser_ID) VALUES "
                                        "(%1, 'T%2', '终端%2', 0, 1)")
                             .arg(i)
                             .arg(i, 3, 10, QLatin1Char('0')));
        m_side->exec(QStringLiteral("COMMIT"));
    }

    TSysMonit_F &open()
    {
        m_frame = std::make_unique<TSysMonit_F>(nullptr);
        return *m_frame;
    }

    void tick() { m_frame->tmr_sysmonitorTimer(m_frame->tmr_sysmonitor); }

    // The grid's data rows as (columns) texts.
    QList<QStringList> rows() const
    {
        QList<QStringList> result;
        for (int r = 1; r < m_frame->RowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < m_frame->ColCount(); ++c)
                cells << m_frame->Cells(c, r);
            result << cells;
        }
        return result;
    }

    QTemporaryDir m_dir;
    QString m_file;
    std::unique_ptr<SideConnection> m_side;
    TADOConnection m_connection;
    TApplication m_application;
    std::unique_ptr<TSysMonit_F> m_frame;
    std::vector<Box> m_boxes;
    std::function<void()> m_whileBoxOpen;
    TADOConnection *m_previousConnection = nullptr;
    TApplication *m_previousApplication = nullptr;
};

TEST_F(MonitorTest, LayoutHeadersWidthsHeightsAndTimer)
{
    addOperators({{1, "0001", "张三", 1}});
    addTerminals({{1, "T01", "售票一", 0, 1}, {2, "T02", "售票二", 0, 1}});
    TSysMonit_F &frame = open();

    EXPECT_EQ(frame.size(), QSize(1280, 600));
    QTableWidget *grid = frame.findChild<QTableWidget *>(QStringLiteral("rzstrngrd_sysmonit"));
    ASSERT_EQ(grid, frame.rzstrngrd_sysmonit);
    EXPECT_EQ(grid->geometry(), QRect(30, 30, 1220, 540));
    EXPECT_EQ(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(frame.Qry_sysmonitor->objectName(), QStringLiteral("Qry_sysmonitor"));

    const struct
    {
        const char16_t *text;
        int width;
    } columns[] = {
        {u"           序号", 110},
        {u"                          终端名称", 220},
        {u"                          终端编号", 220},
        {u"                          用户名  ", 220},
        {u"                          用户编号", 220},
        {u"                            状态    ", 220},
    };
    ASSERT_EQ(frame.ColCount(), 6);
    for (int c = 0; c < 6; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(frame.Cells(c, 0), QString::fromUtf16(columns[c].text));
        EXPECT_EQ(frame.ColWidths(c), columns[c].width);
    }

    ASSERT_EQ(frame.RowCount(), 3);
    EXPECT_EQ(frame.RowHeights(0), 28);
    EXPECT_EQ(frame.RowHeights(1), 20);
    EXPECT_EQ(frame.RowHeights(2), 20);

    EXPECT_EQ(frame.tmr_sysmonitor->interval(), 1000);
    EXPECT_TRUE(frame.tmr_sysmonitor->isActive());
    EXPECT_EQ(frame.Qry_sysmonitor->Connection(), &m_connection);
    EXPECT_TRUE(frame.Qry_sysmonitor->Active());   // open until the next load
    ASSERT_EQ(frame.Qry_sysmonitor->SQL().size(), 1);
    EXPECT_EQ(frame.Qry_sysmonitor->SQL().first(), TSysMonit_F::monitorStatement());
}

TEST_F(MonitorTest, ListsTerminalsByNameWithOperatorsAndStatus)
{
    addOperators({
        {1, "0001", "张三", 1},
        {2, "0002", "李四", 0},
        {3, "0003", "王五", 2},        // neither on nor off line
        {4, "0004", "赵六", std::nullopt},
    });
    addTerminals({
        {10, "T10", "D终端", 0, 1},
        {11, "T11", "B终端", 1, 2},
        {12, "T12", "A终端", 2, 1},               // flag 2: not monitored
        {13, "T13", "C终端", std::nullopt, 1},    // flag NULL: not listed either
        {14, "T14", "E终端", 0, 3},
        {15, "T15", "F终端", 0, 4},
        {16, "T16", "G终端", 0, std::nullopt},    // no operator
        {17, "T17", "H终端", 5, 999},             // operator id matching nobody
    });
    open();

    const QList<QStringList> expected = {
        {"1", "B终端", "T11", "李四", "0002", "离线"},
        {"2", "D终端", "T10", "张三", "0001", "在线"},
        {"3", "E终端", "T14", "王五", "0003", ""},
        {"4", "F终端", "T15", "赵六", "0004", ""},
        {"5", "G终端", "T16", "", "", ""},
        {"6", "H终端", "T17", "", "", ""},
    };
    EXPECT_EQ(rows(), expected);
    EXPECT_TRUE(m_boxes.empty());
}

TEST_F(MonitorTest, EmptyListLeavesHeaderRowOnly)
{
    addOperators({{1, "0001", "张三", 1}});
    addTerminals({{1, "T01", "甲", 2, 1}, {2, "T02", "乙", std::nullopt, 1}});
    TSysMonit_F &frame = open();
    EXPECT_EQ(frame.RowCount(), 1);
    EXPECT_EQ(frame.Cells(1, 0), QStringLiteral("                          终端名称"));
}

TEST_F(MonitorTest, ShrinksAndGrowsBetweenTicks)
{
    addOperators({{1, "0001", "张三", 1}});
    addPlainTerminals(1, 8);
    TSysMonit_F &frame = open();
    ASSERT_EQ(frame.RowCount(), 9);

    // Fewer terminals: the surplus rows go at once, the rest is renumbered.
    m_side->exec(QStringLiteral("DELETE FROM Tbl_Terminal WHERE Terminal_ID IN (1, 4, 8)"));
    tick();
    ASSERT_EQ(frame.RowCount(), 6);
    EXPECT_EQ(frame.rzstrngrd_sysmonit->rowCount(), 5);
    QStringList numbers, names;
    for (int r = 1; r < frame.RowCount(); ++r) {
        numbers << frame.Cells(0, r);
        names << frame.Cells(1, r);
    }
    EXPECT_EQ(numbers, QStringList({"1", "2", "3", "4", "5"}));
    EXPECT_EQ(names, QStringList({"终端002", "终端003", "终端005", "终端006", "终端007"}));

    // More terminals: new rows appear, 20 pixels high like the others.
    addPlainTerminals(20, 30);
    m_side->exec(QStringLiteral("UPDATE Tbl_SYSUser SET sysuser_logged = 0"));
    tick();
    ASSERT_EQ(frame.RowCount(), 36);
    for (int r = 1; r < frame.RowCount(); ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(frame.RowHeights(r), 20);
        EXPECT_EQ(frame.Cells(0, r), QString::number(r));
        EXPECT_EQ(frame.Cells(5, r), QStringLiteral("离线"));
    }
    EXPECT_EQ(frame.RowHeights(0), 28);

    // Everything gone: header row alone.
    m_side->exec(QStringLiteral("UPDATE Tbl_Terminal SET terminal_flag = 2"));
    tick();
    EXPECT_EQ(frame.RowCount(), 1);
    EXPECT_TRUE(m_boxes.empty());
}

TEST_F(MonitorTest, ScrollsVerticallyWhenRowsDoNotFit)
{
    addOperators({{1, "0001", "张三", 1}});
    addPlainTerminals(1, 60);
    TSysMonit_F &frame = open();
    frame.show();
    QCoreApplication::processEvents();
    EXPECT_GT(frame.rzstrngrd_sysmonit->verticalScrollBar()->maximum(), 0);
}

// The first column stays at the grid's left edge however far the others scroll, follows the
// vertical scroll and the row heights, and none of its cells can be selected, by mouse or
// keyboard.
TEST_F(MonitorTest, FirstColumnStaysInPlaceAndTakesNoSelection)
{
    addOperators({{1, "0001", "张三", 1}});
    addPlainTerminals(1, 60);
    TSysMonit_F &frame = open();
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    TFrozenColumnGrid *grid = frame.rzstrngrd_sysmonit;
    QTableView *fixed = grid->FrozenView();
    ASSERT_EQ(fixed->model(), grid->model());
    const auto cell = [&](int row, int col) { return grid->model()->index(row, col); };
    const QRect firstColumn(grid->mapTo(&frame, QPoint(1, 1)), QSize(110, 28 + grid->viewport()->height()));
    const QImage before = frame.grab(firstColumn).toImage();

    // The frame's own width (a few pixels to scroll) and a narrow one (the first column would
    // be far out of view).
    for (int width : {1220, 420}) {
        SCOPED_TRACE(width);
        grid->resize(width, 540);
        QCoreApplication::processEvents();
        QScrollBar *sideways = grid->horizontalScrollBar();
        ASSERT_GT(sideways->maximum(), 0);
        sideways->setValue(sideways->maximum());
        QCoreApplication::processEvents();

        EXPECT_TRUE(fixed->isVisible());
        EXPECT_EQ(fixed->mapToGlobal(QPoint(0, 0)), grid->mapToGlobal(QPoint(1, 1)));
        EXPECT_EQ(fixed->width(), 110);
        EXPECT_EQ(fixed->height(), 28 + grid->viewport()->height());
        EXPECT_EQ(grid->visualRect(cell(0, 1)).left(), 110 - sideways->value());
        EXPECT_EQ(frame.grab(firstColumn).toImage(), before) << "the first column moved";
    }
    grid->resize(1220, 540);
    QCoreApplication::processEvents();

    // Vertical scrolling and row heights are shared, from either side.
    grid->verticalScrollBar()->setValue(20);
    EXPECT_EQ(fixed->verticalScrollBar()->value(), 20);
    EXPECT_EQ(fixed->rowAt(5), grid->rowAt(5));
    EXPECT_EQ(fixed->indexAt(QPoint(5, 5)).data().toString(), QStringLiteral("21"));
    fixed->verticalScrollBar()->setValue(7);
    EXPECT_EQ(grid->verticalScrollBar()->value(), 7);
    grid->setRowHeight(9, 35);
    EXPECT_EQ(fixed->rowHeight(9), 35);
    tick();
    EXPECT_EQ(grid->rowHeight(9), 20);
    EXPECT_EQ(fixed->rowHeight(9), 20);

    // A click on the first column selects nothing; one beside it selects that cell alone.
    const int row = 10;
    QTest::mouseClick(fixed->viewport(), Qt::LeftButton, {}, fixed->visualRect(cell(row, 0)).center());
    EXPECT_TRUE(grid->selectionModel()->selectedIndexes().isEmpty());
    EXPECT_TRUE(fixed->selectionModel()->selectedIndexes().isEmpty());
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(cell(row, 2)).center());
    EXPECT_EQ(grid->selectionModel()->selectedIndexes(), QModelIndexList{cell(row, 2)});

    // The keyboard stops at the second column, and brings it out from under the first one.
    grid->resize(420, 540);
    QCoreApplication::processEvents();
    grid->setCurrentIndex(cell(row, 4));
    grid->horizontalScrollBar()->setValue(grid->horizontalScrollBar()->maximum());
    for (Qt::Key key : {Qt::Key_Left, Qt::Key_Left, Qt::Key_Left, Qt::Key_Left, Qt::Key_Home}) {
        QTest::keyClick(grid, key);
        EXPECT_GE(grid->currentIndex().column(), 1);
    }
    EXPECT_EQ(grid->currentIndex(), cell(row, 1));
    EXPECT_EQ(grid->visualRect(cell(row, 1)).left(), 110);
    EXPECT_FALSE(grid->selectionModel()->isSelected(cell(row, 0)));
    EXPECT_TRUE(grid->selectionModel()->isSelected(cell(row, 1)));
}

TEST_F(MonitorTest, FailedLoadKeepsLastListAndReportsOncePerFailure)
{
    addOperators({{1, "0001", "张三", 1}});
    addPlainTerminals(1, 4);
    TSysMonit_F &frame = open();
    const QList<QStringList> before = rows();
    ASSERT_EQ(before.size(), 4);

    m_side->exec(QStringLiteral("ALTER TABLE Tbl_Terminal RENAME TO Tbl_Terminal_away"));
    tick();
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_TRUE(m_boxes[0].text.contains(QStringLiteral("Tbl_Terminal"), Qt::CaseInsensitive))
        << m_boxes[0].text.toStdString();
    EXPECT_EQ(m_boxes[0].flags & 0xF0, MB::ICONERROR);
    EXPECT_EQ(rows(), before);
    EXPECT_TRUE(frame.tmr_sysmonitor->isActive());

    tick();   // the fault lasts: tried again quietly, list unchanged
    EXPECT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(rows(), before);

    m_side->exec(QStringLiteral("ALTER TABLE Tbl_Terminal_away RENAME TO Tbl_Terminal"));
    m_side->exec(QStringLiteral("DELETE FROM Tbl_Terminal WHERE Terminal_ID = 2"));
    tick();
    EXPECT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(frame.RowCount(), 4);
    EXPECT_EQ(frame.Cells(1, 2), QStringLiteral("终端003"));

    // A new failure after a good load is reported again.
    m_side->exec(QStringLiteral("ALTER TABLE Tbl_Terminal RENAME TO Tbl_Terminal_away"));
    tick();
    EXPECT_EQ(m_boxes.size(), 2u);
    EXPECT_EQ(frame.RowCount(), 4);
}

// The demo suite database keeps a write-ahead log (nothing left beside the new file), and the
// host switches a file that still has a rollback journal when it opens it.
TEST_F(MonitorTest, SuiteDatabaseKeepsAWriteAheadLog)
{
    SuiteDb::DemoOptions options;
    options.logRows = 10;
    const QString demo = m_dir.filePath(QStringLiteral("demo.db"));
    SuiteDb::createDemo(demo, options);
    EXPECT_TRUE(writeAheadLogged(demo));
    EXPECT_EQ(QDir(m_dir.path()).entryList({QStringLiteral("demo.db*")}, QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("demo.db")});

    ASSERT_FALSE(writeAheadLogged(m_file));

    HostSession host;
    host.openDatabase(SuiteDb::connectionString(m_file));
    EXPECT_TRUE(writeAheadLogged(m_file));
}

// Another connection holds a write lock for 3 s while the monitor ticks on its own timer. The
// window never stalls for longer than one tick's bounded wait, and the first tick after the
// lock has gone shows what was written under it. With the write-ahead log the ticks read on
// undisturbed; with a rollback journal each gives up after 250 ms and counts as a failed load.
TEST_F(MonitorTest, WriteLockElsewhereNeverFreezesTheWindow)
{
    addOperators({{1, "0001", "张三", 0}});
    addPlainTerminals(1, 5);
    const struct
    {
        const char *journal;
        bool ticksFail;
    } cases[] = {{"wal", false}, {"delete", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.journal);
        m_frame.reset();
        m_boxes.clear();
        m_connection.Close();
        ASSERT_EQ(m_side->text(QStringLiteral("PRAGMA journal_mode=%1").arg(QLatin1String(c.journal))),
                  QLatin1String(c.journal));
        m_connection.Open();
        m_side->exec(QStringLiteral("UPDATE Tbl_SYSUser SET sysuser_logged = 0"));
        TSysMonit_F &frame = open();
        frame.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
        ASSERT_EQ(frame.Cells(5, 1), QStringLiteral("离线"));

        // The event loop's longest pause, seen by a timer that wants to run every 5 ms.
        QElapsedTimer clock;
        clock.start();
        qint64 last = 0, longest = 0;
        QTimer probe;
        probe.setTimerType(Qt::PreciseTimer);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            longest = std::max(longest, clock.elapsed() - last);
            last = clock.elapsed();
        });
        probe.start(5);

        m_side->exec(QStringLiteral("BEGIN EXCLUSIVE"));
        m_side->exec(QStringLiteral("UPDATE Tbl_SYSUser SET sysuser_logged = 1"));
        bool released = false;
        int ticksUnderLock = 0;
        QStringList statusUnderLock;
        std::optional<QString> statusAfter;
        QTimer::singleShot(3000, [&] {
            m_side->exec(QStringLiteral("COMMIT"));
            released = true;
        });
        // Connected after the frame's own handler: sees the grid as that tick left it.
        QObject::connect(frame.tmr_sysmonitor, &QTimer::timeout, &probe, [&] {
            if (!released) {
                ++ticksUnderLock;
                statusUnderLock << frame.Cells(5, 1);
            } else if (!statusAfter) {
                statusAfter = frame.Cells(5, 1);
            }
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return statusAfter.has_value(); }, 6000));
        probe.stop();

        EXPECT_LE(longest, 300) << "the window stood still for " << longest << " ms";
        EXPECT_GE(ticksUnderLock, 2);
        EXPECT_EQ(statusUnderLock, QStringList(ticksUnderLock, QStringLiteral("离线")));
        EXPECT_EQ(statusAfter.value_or(QString()), QStringLiteral("在线"));
        if (c.ticksFail) {
            ASSERT_EQ(m_boxes.size(), 1u);
            EXPECT_TRUE(m_boxes[0].text.contains(QStringLiteral("locked"))) << m_boxes[0].text.toStdString();
        } else {
            EXPECT_TRUE(m_boxes.empty());
        }
    }
}

TEST_F(MonitorTest, FailingTickWhileReportOpenDoesNotStackAnotherBox)
{
    addOperators({{1, "0001", "张三", 1}});
    addPlainTerminals(1, 3);
    open();
    m_side->exec(QStringLiteral("DROP TABLE Tbl_Terminal"));

    // While the first report is open its loop keeps running the timer: ticks go on failing.
    int nestedTicks = 0;
    m_whileBoxOpen = [&] {
        for (; nestedTicks < 3; ++nestedTicks)
            tick();
    };
    tick();
    EXPECT_EQ(nestedTicks, 3);
    EXPECT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_application.RepeatedReports(), 0);   // the frame did not even ask again
    EXPECT_EQ(rows().size(), 3);
}

TEST_F(MonitorTest, TimerReloadsWithinOneTick)
{
    addOperators({{1, "0001", "张三", 0}});
    addPlainTerminals(1, 2);
    TSysMonit_F &frame = open();
    ASSERT_EQ(frame.Cells(5, 1), QStringLiteral("离线"));
    m_side->exec(QStringLiteral("UPDATE Tbl_SYSUser SET sysuser_logged = 1"));
    addPlainTerminals(3, 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return frame.RowCount() == 4; }, 2500));
    EXPECT_EQ(frame.Cells(5, 1), QStringLiteral("在线"));
}

TEST_F(MonitorTest, FirstLoadFailureLeavesTheConstructor)
{
    m_side->exec(QStringLiteral("DROP TABLE Tbl_SYSUser"));
    QWidget owner;
    EXPECT_THROW(TSysMonit_F frame(&owner), EDatabaseError);
    EXPECT_TRUE(owner.findChildren<QObject *>().isEmpty());
    EXPECT_EQ(m_connection.DataSetCount(), 0);
}

TEST_F(MonitorTest, RegisteredInTheFrameFactory)
{
    addOperators({{1, "0001", "张三", 1}});
    addPlainTerminals(1, 2);
    QWidget owner;
    QWidget *frame = FrameFactory::create(QStringLiteral("SysMonit_F"), &owner);
    ASSERT_NE(frame, nullptr);
    auto *monitor = qobject_cast<TSysMonit_F *>(frame);
    ASSERT_NE(monitor, nullptr);
    EXPECT_EQ(monitor->parent(), &owner);
    EXPECT_EQ(monitor->RowCount(), 3);
}

TEST_F(MonitorTest, DestroyStopsTheTimerAndReleasesTheQuery)
{
    addOperators({{1, "0001", "张三", 1}});
    addPlainTerminals(1, 2);
    open();
    ASSERT_EQ(m_connection.DataSetCount(), 1);
    m_frame.reset();
    EXPECT_EQ(m_connection.DataSetCount(), 0);
    QTest::qWait(1200);   // no tick may arrive after destruction
    EXPECT_TRUE(m_boxes.empty());
}

} // namespace
