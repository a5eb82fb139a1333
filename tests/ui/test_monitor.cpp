// Terminal status monitor: what the grid shows, how it follows the database tick by tick (a
// steady view, sorting, change marks, the status line and the find box), how it survives a
// failing load and another connection's lock.
#include "common/ModuleState.h"
#include "db/SuiteDb.h"
#include "runtime/data/ADODB.h"
#include "runtime/vcl/Forms.h"
#include "ui/FrameFactory.h"
#include "ui/FrozenColumnGrid.h"
#include "ui/SysMonit_U.h"
#include "ui/TerminalListModel.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>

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

// Paint events a widget receives.
class PaintCounter final : public QObject
{
public:
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        count += event->type() == QEvent::Paint;
        return false;
    }
};

struct Counts
{
    int terminals, online, offline, idle;
    bool operator==(const Counts &) const = default;
};

void PrintTo(const Counts &c, std::ostream *os)
{
    *os << "{" << c.terminals << ", " << c.online << ", " << c.offline << ", " << c.idle << "}";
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
    QString details;
};

class MonitorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        TerminalListModel::setClock([this] { return m_now; });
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
            m_boxes.push_back({request.text, request.caption, request.flags, request.details});
            if (m_whileBoxOpen)
                m_whileBoxOpen();
            return IDOK;
        });
    }

    void TearDown() override
    {
        m_frame.reset();
        TerminalListModel::setClock({});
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

    // The frame on screen.
    TSysMonit_F &openShown()
    {
        TSysMonit_F &frame = open();
        frame.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&frame));
        return frame;
    }

    // One tick, then the report box it may open from the event loop.
    void tick()
    {
        m_frame->tmr_sysmonitorTimer(m_frame->tmr_sysmonitor);
        // The load runs on the connection's worker; its end comes through the event loop.
        QElapsedTimer watchdog;
        watchdog.start();
        while (m_frame->Qry_sysmonitor->OpeningAsync() && watchdog.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        ASSERT_FALSE(m_frame->Qry_sysmonitor->OpeningAsync());
        QCoreApplication::sendPostedEvents();
    }

    // Lets every paint that is due happen: the window paints its widgets in one pass, so
    // once a widget asked to paint last has painted, those asked before have too.
    void flushPaints()
    {
        QCoreApplication::processEvents();
        QWidget *last = m_frame->lbl_sysmonitStatus;
        PaintCounter painted(last);
        last->update();
        EXPECT_TRUE(QTest::qWaitFor([&] { return painted.count > 0; }, 30000));
    }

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

    // The counts of the status line; the time of the load in `at`. Fails on any other text.
    Counts shownCounts(QTime *at = nullptr) const
    {
        static const QRegularExpression form(QStringLiteral(
            "^终端 (\\d+) 台　在线 (\\d+)　离线 (\\d+)　未登录 (\\d+)　更新于 (\\d\\d:\\d\\d:\\d\\d)$"));
        const QString text = m_frame->lbl_sysmonitStatus->text();
        const QRegularExpressionMatch m = form.match(text);
        EXPECT_TRUE(m.hasMatch()) << text.toStdString();
        if (at)
            *at = QTime::fromString(m.captured(5), QStringLiteral("HH:mm:ss"));
        return {m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt()};
    }

    // Terminal numbers of the grid, in display order.
    QStringList shownNumbers() const
    {
        QStringList numbers;
        for (int r = 1; r < m_frame->RowCount(); ++r)
            numbers << m_frame->Cells(2, r);
        return numbers;
    }

    void clickHeader(int column)
    {
        QTableView *view = column == 0 ? m_frame->rzstrngrd_sysmonit->FrozenView() : m_frame->rzstrngrd_sysmonit;
        QHeaderView *header = view->horizontalHeader();
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(column) + 30, header->height() / 2));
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
    qint64 m_now = 1'000'000;   // the change marks' clock
};

TEST_F(MonitorTest, LayoutHeadersWidthsHeightsAndTimer)
{
    addOperators({{1, "0001", "张三", 1}});
    addTerminals({{1, "T01", "售票一", 0, 1}, {2, "T02", "售票二", 0, 1}});
    TSysMonit_F &frame = open();

    EXPECT_EQ(frame.size(), QSize(1280, 600));
    QTableView *grid = frame.findChild<QTableView *>(QStringLiteral("rzstrngrd_sysmonit"));
    ASSERT_EQ(grid, frame.rzstrngrd_sysmonit);
    EXPECT_EQ(grid->geometry(), QRect(30, 30, 1220, 540));
    EXPECT_EQ(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(frame.Qry_sysmonitor->objectName(), QStringLiteral("Qry_sysmonitor"));
    EXPECT_EQ(frame.findChild<QLabel *>(QStringLiteral("lbl_sysmonitStatus")), frame.lbl_sysmonitStatus);
    EXPECT_EQ(frame.findChild<QLineEdit *>(QStringLiteral("edt_sysmonitFind")), frame.edt_sysmonitFind);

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
    // The statement word for word, as the suite's other stations send it.
    EXPECT_EQ(frame.Qry_sysmonitor->SQL().first(),
              QStringLiteral(" SELECT Row_number() over (order by t.terminal_name) as rownumber,t.terminal_name,"
                             "t.terminal_no,s.sysuser_name,  s.sysuser_no,case s.sysuser_logged when 0 then '离线' "
                             "when 1 then '在线' end  FROM dbo.Tbl_Terminal t LEFT JOIN dbo.Tbl_SYSUser s ON "
                             "t.SYSUser_ID=s.SYSUser_ID  where t.terminal_flag<>2"));
    EXPECT_EQ(frame.Qry_sysmonitor->SQL().size(), 1);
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

// An empty board shrinks to the header row, and the status line says why, whether the table
// is empty or every terminal is left out by its flag (2 or not set).
TEST_F(MonitorTest, EmptyListLeavesHeaderRowOnlyAndSaysWhy)
{
    const QString why = QStringLiteral("没有可显示的终端：终端表为空，或所有终端的 terminal_flag 为 2 或未设置");
    addOperators({{1, "0001", "张三", 1}});
    TSysMonit_F &frame = open();
    EXPECT_EQ(frame.RowCount(), 1);
    EXPECT_EQ(frame.lbl_sysmonitStatus->text(), why);

    addTerminals({{1, "T01", "甲", 2, 1}, {2, "T02", "乙", std::nullopt, 1}});
    tick();
    EXPECT_EQ(frame.RowCount(), 1);
    EXPECT_EQ(frame.Cells(1, 0), QStringLiteral("                          终端名称"));
    EXPECT_EQ(frame.lbl_sysmonitStatus->text(), why);

    // One terminal shown again: the counts come back.
    m_side->exec(QStringLiteral("UPDATE Tbl_Terminal SET terminal_flag = 0 WHERE Terminal_ID = 2"));
    tick();
    EXPECT_EQ(shownCounts(), (Counts{1, 1, 0, 0}));
    EXPECT_TRUE(m_boxes.empty());
}

// The lowest row of dark pixels within `area` of the picture; -1 without any.
int lowestInk(const QImage &image, const QRect &area)
{
    for (int y = area.bottom(); y >= area.top(); --y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (qGray(image.pixel(x, y)) < 110)
                return y;
    return -1;
}

// In the form's font (Tahoma, 11 px) digits beside Chinese sit on the row's one baseline:
// the "01" of "东门售票01" ends on the same pixel row as the terminal number "T001" and the
// operator number "0001" of that row.
TEST_F(MonitorTest, DigitsAndChineseOfARowShareOneBaseline)
{
    addOperators({{1, "0001", "张三", 1}});
    addTerminals({{1, "T001", "东门售票01", 0, 1}});
    TSysMonit_F &frame = open();
    QFont form(QStringLiteral("Tahoma"));
    form.setPixelSize(11);
    frame.setFont(form);
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    QTableView *grid = frame.rzstrngrd_sysmonit;
    const QImage image = grid->viewport()->grab().toImage();
    const auto cell = [&](int column) { return grid->visualRect(frame.Terminals()->index(0, column)); };
    const QFontMetrics metrics(grid->font());
    const QRect name = cell(1);
    const int digitsLeft = name.left() + metrics.horizontalAdvance(QStringLiteral("东门售票")) + 1;
    const QRect nameDigits(digitsLeft, name.top(), metrics.horizontalAdvance(QStringLiteral("01")) + 2,
                           name.height() - 1);
    const int baseline = lowestInk(image, nameDigits);
    ASSERT_GE(baseline, 0);
    EXPECT_EQ(lowestInk(image, cell(2).adjusted(0, 0, -1, -1)), baseline) << "terminal number";
    EXPECT_EQ(lowestInk(image, cell(4).adjusted(0, 0, -1, -1)), baseline) << "operator number";
    const QString shots = qEnvironmentVariable("SUITE_UI_SHOTS");
    if (!shots.isEmpty())
        image.copy(0, 0, cell(5).right() + 1, cell(0).bottom() + 1)
            .scaled(QSize(cell(5).right() + 1, cell(0).bottom() + 1) * 3)
            .save(QDir(shots).filePath(QStringLiteral("monitor-baseline.png")));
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
    EXPECT_EQ(frame.rzstrngrd_sysmonit->model()->rowCount(), 5);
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
    TSysMonit_F &frame = openShown();
    FrozenColumnGrid *grid = frame.rzstrngrd_sysmonit;
    EXPECT_GT(grid->verticalScrollBar()->maximum(), 0);
    // The vertical bar takes nothing off the columns: the last one scrolls into view instead.
    for (int c = 1; c < 6; ++c)
        EXPECT_EQ(grid->columnWidth(c), 220) << "column " << c;
    EXPECT_GT(grid->horizontalScrollBar()->maximum(), 0);
}

// A status that is neither 在线 nor 离线, and a terminal without an operator, leave the status
// cell empty: nothing is painted on its white.
TEST_F(MonitorTest, EmptyStatusCellIsPaintedBlank)
{
    addOperators({{1, "0001", "张三", 2}, {2, "0002", "李四", 1}});
    addTerminals({{1, "T01", "A甲", 0, 1}, {2, "T02", "B乙", 0, 3}, {3, "T03", "C丙", 0, 2}});
    TSysMonit_F &frame = openShown();
    FrozenColumnGrid *grid = frame.rzstrngrd_sysmonit;
    grid->clearSelection();
    grid->scrollTo(grid->model()->index(0, 5));
    const auto inkIn = [&](int row) {
        const QRect cell = grid->visualRect(grid->model()->index(row, 5)).intersected(grid->viewport()->rect());
        const QImage image = grid->viewport()->grab(cell.adjusted(0, 0, -1, -1)).toImage();   // lines off
        int ink = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                ink += image.pixelColor(x, y) != QColor(Qt::white);
        return ink;
    };
    ASSERT_EQ(frame.Cells(5, 1), QStringLiteral(""));
    ASSERT_EQ(frame.Cells(5, 2), QStringLiteral(""));
    ASSERT_EQ(frame.Cells(5, 3), QStringLiteral("在线"));
    EXPECT_EQ(inkIn(0), 0);   // logged 2
    EXPECT_EQ(inkIn(1), 0);   // no operator
    EXPECT_GT(inkIn(2), 0);   // the same measure sees a text
}

// The first column stays at the grid's left edge however far the others scroll, follows the
// vertical scroll and the row heights, and none of its cells can be selected, by mouse or
// keyboard.
TEST_F(MonitorTest, FirstColumnStaysInPlaceAndTakesNoSelection)
{
    addOperators({{1, "0001", "张三", 1}});
    addPlainTerminals(1, 60);
    TSysMonit_F &frame = openShown();
    FrozenColumnGrid *grid = frame.rzstrngrd_sysmonit;
    QTableView *fixed = grid->FrozenView();
    ASSERT_EQ(fixed->model(), grid->model());
    const auto cell = [&](int row, int col) { return grid->model()->index(row, col); };
    const QRect firstColumn(grid->mapTo(&frame, QPoint(1, 1)), QSize(110, 28 + grid->viewport()->height()));
    const QImage before = frame.grab(firstColumn).toImage();

    // At the frame's own width the vertical scroll bar leaves the columns their widths: the
    // few pixels they lack scroll across.
    QCoreApplication::processEvents();
    EXPECT_TRUE(grid->verticalScrollBar()->isVisible());
    EXPECT_EQ(grid->horizontalHeader()->length(), 110 + 5 * 220);
    EXPECT_EQ(grid->horizontalScrollBar()->maximum(), grid->horizontalHeader()->length() - grid->viewport()->width());

    // A narrow one: the first column would be far out of view.
    for (int width : {420}) {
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
        // The scroll bar across now takes the bottom of the viewport.
        const QRect shown(firstColumn.topLeft(), QSize(110, 28 + grid->viewport()->height()));
        EXPECT_EQ(frame.grab(shown).toImage(), before.copy(QRect(QPoint(0, 0), shown.size())))
            << "the first column moved";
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
    grid->setRowHeight(9, 20);
    EXPECT_EQ(fixed->rowHeight(9), 20);

    // A click on the first column selects nothing; one beside it selects the row, all but
    // its first cell.
    const int row = 10;
    QTest::mouseClick(fixed->viewport(), Qt::LeftButton, {}, fixed->visualRect(cell(row, 0)).center());
    EXPECT_TRUE(grid->selectionModel()->selectedIndexes().isEmpty());
    EXPECT_TRUE(fixed->selectionModel()->selectedIndexes().isEmpty());
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(cell(row, 2)).center());
    QModelIndexList selected = grid->selectionModel()->selectedIndexes();
    std::sort(selected.begin(), selected.end());
    EXPECT_EQ(selected, (QModelIndexList{cell(row, 1), cell(row, 2), cell(row, 3), cell(row, 4), cell(row, 5)}));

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
    // A sentence for the operator; SQLite's own text under the details.
    EXPECT_EQ(m_boxes[0].text, QStringLiteral("数据库中缺少所需的表。请联系系统管理员检查数据库。"));
    EXPECT_TRUE(m_boxes[0].details.contains(QStringLiteral("Tbl_Terminal"), Qt::CaseInsensitive))
        << m_boxes[0].details.toStdString();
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

// Another connection holds a write lock for 800 ms while the monitor ticks. The tick's load
// waits on the worker (the holder, on this same thread, lets go meanwhile, so ticks that end
// prove the window's loop kept turning) and shows no outage: with the write-ahead log the
// tick reads the state before the write, with a rollback journal it waits for the write.
TEST_F(MonitorTest, BriefWriteLockElsewhereDelaysATickAndIsNoOutage)
{
    addOperators({{1, "0001", "张三", 0}});
    addPlainTerminals(1, 5);
    const struct
    {
        const char *journal;
        const char *firstTickSees;
    } cases[] = {{"wal", "离线"}, {"delete", "在线"}};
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
        frame.tmr_sysmonitor->stop();   // ticks are driven by hand below
        ASSERT_EQ(frame.Cells(5, 1), QStringLiteral("离线"));

        m_side->exec(QStringLiteral("BEGIN EXCLUSIVE"));
        m_side->exec(QStringLiteral("UPDATE Tbl_SYSUser SET sysuser_logged = 1"));
        bool committed = false;
        QTimer::singleShot(800, [&] {
            m_side->exec(QStringLiteral("COMMIT"));
            committed = true;
        });
        tick();
        EXPECT_EQ(frame.Cells(5, 1), QString::fromUtf8(c.firstTickSees));
        while (!committed)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        tick();
        EXPECT_EQ(frame.Cells(5, 1), QStringLiteral("在线"));
        EXPECT_TRUE(m_boxes.empty());
        EXPECT_TRUE(frame.lbl_sysmonitStatus->text().startsWith(QStringLiteral("终端 5 台")))
            << frame.lbl_sysmonitStatus->text().toStdString();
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
    EXPECT_TRUE(QTest::qWaitFor([&] { return frame.RowCount() == 4; }, 30000));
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

TEST_F(MonitorTest, BuiltByTheFrameFactory)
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
    EXPECT_THROW(FrameFactory::create(QStringLiteral("SysMonit_Frm"), &owner), std::invalid_argument);
}

TEST_F(MonitorTest, DestroyStopsTheTimerAndReleasesTheQuery)
{
    addOperators({{1, "0001", "张三", 1}});
    addPlainTerminals(1, 2);
    const QPointer<QTimer> timer = open().tmr_sysmonitor;
    ASSERT_EQ(m_connection.DataSetCount(), 1);
    m_frame.reset();
    EXPECT_EQ(m_connection.DataSetCount(), 0);
    EXPECT_TRUE(timer.isNull());   // no tick can arrive after destruction
    EXPECT_TRUE(m_boxes.empty());
}

// The status line below the grid counts the terminals, their operators on and off line and the
// terminals without either, after every change another station makes.
TEST_F(MonitorTest, StatusLineCountsAfterEachChange)
{
    addOperators({{1, "0001", "张三", 1}, {2, "0002", "李四", 0}, {3, "0003", "王五", 2}, {4, "0004", "赵六", 1}});
    addTerminals({
        {1, "T01", "甲", 0, 1},
        {2, "T02", "乙", 0, 2},
        {3, "T03", "丙", 0, 3},              // its operator neither on nor off line
        {4, "T04", "丁", 0, std::nullopt},   // no operator
        {5, "T05", "戊", 2, 4},              // not monitored
    });
    TSysMonit_F &frame = openShown();
    const QRect band = frame.lbl_sysmonitStatus->geometry();
    EXPECT_TRUE(frame.lbl_sysmonitStatus->isVisible());
    EXPECT_GE(band.top(), frame.rzstrngrd_sysmonit->geometry().bottom());
    EXPECT_TRUE(frame.rect().contains(band));
    QTime at;
    EXPECT_EQ(shownCounts(&at), (Counts{4, 1, 1, 2}));
    EXPECT_LE(std::abs(at.secsTo(QTime::currentTime())), 2);

    const struct
    {
        const char *change;
        Counts counts;
    } steps[] = {
        {"UPDATE Tbl_SYSUser SET sysuser_logged = 1 WHERE SYSUser_ID = 2", {4, 2, 0, 2}},
        {"UPDATE Tbl_Terminal SET terminal_flag = 0 WHERE Terminal_ID = 5", {5, 3, 0, 2}},
        {"UPDATE Tbl_Terminal SET SYSUser_ID = 2 WHERE Terminal_ID = 4", {5, 4, 0, 1}},
        {"UPDATE Tbl_SYSUser SET sysuser_logged = 0 WHERE SYSUser_ID IN (1, 3)", {5, 3, 2, 0}},
        {"DELETE FROM Tbl_Terminal WHERE Terminal_ID IN (1, 2)", {3, 2, 1, 0}},
        {"UPDATE Tbl_SYSUser SET sysuser_logged = NULL WHERE SYSUser_ID = 4", {3, 1, 1, 1}},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.change);
        m_side->exec(QString::fromUtf8(step.change));
        tick();
        EXPECT_EQ(shownCounts(), step.counts);
    }
    EXPECT_TRUE(m_boxes.empty());
}

// While loads fail the status line says so in a warning colour, with the reason as its tool
// tip, from the first failed tick (already while the one error box is up) to the first good
// one. The failure is real: another connection renames the terminal table away and back.
TEST_F(MonitorTest, OutageShowsInTheStatusLineUntilTheFirstGoodLoad)
{
    addOperators({{1, "0001", "张三", 1}});
    addPlainTerminals(1, 4);
    TSysMonit_F &frame = openShown();
    QLabel *status = frame.lbl_sysmonitStatus;
    const auto background = [&] { return status->grab().toImage().pixelColor(2, 2); };
    QTime lastGood;
    EXPECT_EQ(shownCounts(&lastGood), (Counts{4, 4, 0, 0}));
    const QColor normal = background();
    const QString outage = QStringLiteral("数据库连接中断，显示的是 %1 的数据，正在重试…")
                               .arg(lastGood.toString(QStringLiteral("HH:mm:ss")));

    m_side->exec(QStringLiteral("ALTER TABLE Tbl_Terminal RENAME TO Tbl_Terminal_away"));
    QString shownWithBox;
    m_whileBoxOpen = [&] { shownWithBox = status->text(); };
    tick();
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(shownWithBox, outage);
    EXPECT_EQ(status->text(), outage);
    EXPECT_EQ(status->toolTip(), QStringLiteral("数据库中缺少所需的表。请联系系统管理员检查数据库。"));
    EXPECT_EQ(background(), QColor(0xFF, 0xF1, 0xC8));
    EXPECT_EQ(status->palette().color(QPalette::WindowText), QColor(0x9C, 0x1C, 0x00));
    EXPECT_EQ(frame.RowCount(), 5);   // the last good list stays

    tick();   // the outage lasts: no second box, the line unchanged
    EXPECT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(status->text(), outage);

    m_side->exec(QStringLiteral("ALTER TABLE Tbl_Terminal_away RENAME TO Tbl_Terminal"));
    m_side->exec(QStringLiteral("UPDATE Tbl_SYSUser SET sysuser_logged = 0"));
    tick();
    EXPECT_EQ(shownCounts(), (Counts{4, 0, 4, 0}));
    EXPECT_TRUE(status->toolTip().isEmpty());
    EXPECT_EQ(background(), normal);
    EXPECT_EQ(m_boxes.size(), 1u);
}

// A header click sorts by that column (digit runs by their value), a second one descending, a
// third goes back to the statement's order; equal values keep the statement's order. The
// first column numbers the rows as shown, and the order holds across a reload that adds a
// terminal.
TEST_F(MonitorTest, HeaderClicksSortAndTheOrderHoldsAcrossReloads)
{
    addOperators({{1, "0001", "张三", 1}, {2, "0002", "李四", 0}});
    addTerminals({
        {1, "T10", "丙", 0, 1},
        {2, "T9", "甲", 0, 2},
        {3, "T100", "乙", 0, 1},
        {4, "T2", "丁", 0, std::nullopt},
    });
    TSysMonit_F &frame = openShown();
    const auto numbering = [&] {
        QStringList column;
        for (int r = 1; r < frame.RowCount(); ++r)
            column << frame.Cells(0, r);
        return column;
    };
    const auto indicator = [&](int column) {
        return frame.Terminals()->headerData(column, Qt::Horizontal, TerminalListModel::SortIndicatorRole).toInt();
    };
    ASSERT_EQ(shownNumbers(), QStringList({"T2", "T10", "T100", "T9"}));   // by name

    clickHeader(2);
    EXPECT_EQ(shownNumbers(), QStringList({"T2", "T9", "T10", "T100"}));
    EXPECT_EQ(numbering(), QStringList({"1", "2", "3", "4"}));
    EXPECT_EQ(indicator(2), 1);
    clickHeader(2);
    EXPECT_EQ(shownNumbers(), QStringList({"T100", "T10", "T9", "T2"}));
    EXPECT_EQ(indicator(2), 2);

    addTerminals({{5, "T50", "戊", 0, 1}});
    tick();
    EXPECT_EQ(shownNumbers(), QStringList({"T100", "T50", "T10", "T9", "T2"}));
    EXPECT_EQ(numbering(), QStringList({"1", "2", "3", "4", "5"}));
    m_side->exec(QStringLiteral("UPDATE Tbl_Terminal SET Terminal_NO = 'T1' WHERE Terminal_ID = 1"));
    tick();   // a changed value moves its row
    EXPECT_EQ(shownNumbers(), QStringList({"T100", "T50", "T9", "T2", "T1"}));

    clickHeader(2);
    EXPECT_EQ(shownNumbers(), QStringList({"T2", "T1", "T100", "T50", "T9"}));   // by name again
    EXPECT_EQ(indicator(2), 0);

    // Operator names: no operator first, the three of 张三 in the statement's order.
    clickHeader(3);
    EXPECT_EQ(shownNumbers(), QStringList({"T2", "T1", "T100", "T50", "T9"}));
    clickHeader(3);
    EXPECT_EQ(shownNumbers(), QStringList({"T9", "T1", "T100", "T50", "T2"}));

    // The fixed column's header sorts by the statement's numbering.
    clickHeader(0);
    EXPECT_EQ(indicator(0), 1);
    EXPECT_EQ(indicator(3), 0);
    EXPECT_EQ(shownNumbers(), QStringList({"T2", "T1", "T100", "T50", "T9"}));
    clickHeader(0);
    EXPECT_EQ(shownNumbers(), QStringList({"T9", "T50", "T100", "T1", "T2"}));
    EXPECT_EQ(numbering(), QStringList({"1", "2", "3", "4", "5"}));
    EXPECT_EQ(frame.ColWidths(0), 110);
    EXPECT_EQ(frame.ColWidths(3), 220);
}

// Reloads keep the view steady: one that changes nothing repaints nothing; when terminals come
// and go the selected terminal stays selected and the first one in view stays on top.
TEST_F(MonitorTest, ReloadsKeepSelectionAndScrollAndRepaintOnlyChanges)
{
    addOperators({{1, "0001", "张三", 1}});
    addPlainTerminals(1, 60);
    TSysMonit_F &frame = openShown();
    FrozenColumnGrid *grid = frame.rzstrngrd_sysmonit;
    const auto cell = [&](int row, int col) { return grid->model()->index(row, col); };
    const auto topNumber = [&] { return frame.Cells(2, grid->rowAt(0) + 1); };

    // At the top of the list a terminal that sorts first comes into view.
    addTerminals({{100, "A00", "A终端0", 0, 1}});
    tick();
    EXPECT_EQ(grid->verticalScrollBar()->value(), 0);
    EXPECT_EQ(topNumber(), QStringLiteral("A00"));

    grid->verticalScrollBar()->setValue(20);
    ASSERT_EQ(topNumber(), QStringLiteral("T020"));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(cell(30, 2)).center());
    ASSERT_EQ(frame.Cells(2, grid->currentIndex().row() + 1), QStringLiteral("T030"));

    // Three terminals that sort first, two others gone (one above the view, one below).
    addTerminals({{101, "A01", "A终端1", 0, 1}, {102, "A02", "A终端2", 0, 1}, {103, "A03", "A终端3", 0, 1}});
    m_side->exec(QStringLiteral("DELETE FROM Tbl_Terminal WHERE Terminal_ID IN (5, 50)"));
    tick();
    ASSERT_EQ(frame.RowCount(), 63);
    const QModelIndex current = grid->currentIndex();
    EXPECT_EQ(frame.Cells(2, current.row() + 1), QStringLiteral("T030"));
    EXPECT_EQ(current.row(), 32);
    EXPECT_TRUE(grid->selectionModel()->isSelected(current));
    EXPECT_EQ(grid->selectionModel()->selectedIndexes().size(), 5);
    EXPECT_EQ(topNumber(), QStringLiteral("T020"));
    EXPECT_EQ(grid->FrozenView()->rowAt(0), grid->rowAt(0));

    // Once the marks of that change have faded, a reload that changes nothing paints nothing.
    const auto tickAndPaint = [&] {
        tick();
        flushPaints();
    };
    m_now += 20'000;
    tickAndPaint();
    PaintCounter cells(grid->viewport()), fixed(grid->FrozenView()->viewport());
    for (int i = 0; i < 3; ++i)
        tickAndPaint();
    EXPECT_EQ(cells.count, 0);
    EXPECT_EQ(fixed.count, 0);
    EXPECT_EQ(topNumber(), QStringLiteral("T020"));

    // A change in view repaints (the counters do count), one out of view does not.
    m_side->exec(QStringLiteral("UPDATE Tbl_Terminal SET SYSUser_ID = NULL WHERE Terminal_ID = 25"));
    tickAndPaint();
    EXPECT_GT(cells.count, 0);
    EXPECT_GT(fixed.count, 0);
    m_now += 20'000;
    tickAndPaint();
    cells.count = fixed.count = 0;
    m_side->exec(QStringLiteral("UPDATE Tbl_Terminal SET SYSUser_ID = NULL WHERE Terminal_ID = 58"));
    tickAndPaint();
    EXPECT_EQ(cells.count, 0);
    EXPECT_EQ(fixed.count, 0);
    EXPECT_EQ(frame.Cells(3, frame.Terminals()->rowOfTerminal(QStringLiteral("T058")) + 1), QString());
}

// A row whose values changed is marked in the fixed column; the mark fades and is gone after
// 10 s. Terminals added after the first load count as changed; the first load marks nothing.
TEST_F(MonitorTest, ChangeMarksAppearAndFade)
{
    addOperators({{1, "0001", "张三", 0}, {2, "0002", "李四", 0}});
    addTerminals({{1, "T01", "甲", 0, 1}, {2, "T02", "乙", 0, 2}, {3, "T03", "丙", 0, 1}});
    TSysMonit_F &frame = openShown();
    QTableView *fixed = frame.rzstrngrd_sysmonit->FrozenView();
    const QColor fixedColor(0xD8, 0xE4, 0xF8), markColor(0xF0, 0x8C, 0x00);
    // The colour at the left edge of a row's first cell, as painted.
    const auto edge = [&](int row) {
        QCoreApplication::processEvents();
        const QRect cell = fixed->visualRect(fixed->model()->index(row, 0));
        return fixed->viewport()->grab().toImage().pixelColor(cell.left() + 1, cell.center().y());
    };
    const auto row = [&](const char *number) {
        return frame.Terminals()->rowOfTerminal(QString::fromLatin1(number));
    };
    const auto marked = [&](const char *number) {
        return frame.Terminals()->index(row(number), 0).data(TerminalListModel::ChangedAtRole).isValid();
    };
    for (const char *number : {"T01", "T02", "T03"}) {
        EXPECT_FALSE(marked(number));
        EXPECT_EQ(edge(row(number)), fixedColor);
    }

    m_now += 1000;
    m_side->exec(QStringLiteral("UPDATE Tbl_SYSUser SET sysuser_logged = 1 WHERE SYSUser_ID = 2"));
    addTerminals({{4, "T04", "丁", 0, 1}});
    tick();
    // T02: its operator came on line; T04: new.
    EXPECT_FALSE(marked("T01"));
    EXPECT_TRUE(marked("T02"));
    EXPECT_FALSE(marked("T03"));
    EXPECT_TRUE(marked("T04"));
    EXPECT_EQ(edge(row("T02")), markColor);
    EXPECT_EQ(edge(row("T04")), markColor);
    EXPECT_EQ(edge(row("T01")), fixedColor);

    m_now += 5000;   // half way: paler, still there, and so repainted on screen
    PaintCounter repaints(fixed->viewport());
    tick();
    flushPaints();
    EXPECT_GT(repaints.count, 0);
    const QColor half = edge(row("T02"));
    EXPECT_NE(half, markColor);
    EXPECT_NE(half, fixedColor);
    EXPECT_EQ(edge(row("T01")), fixedColor);

    m_now += 5000;   // 10 s: gone
    tick();
    EXPECT_EQ(edge(row("T02")), fixedColor);
    EXPECT_EQ(edge(row("T04")), fixedColor);
}

} // namespace
