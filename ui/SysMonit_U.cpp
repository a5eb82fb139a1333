#include "ui/SysMonit_U.h"

#include "common/DbFailure.h"
#include "common/ModuleState.h"
#include "runtime/data/ADODB.h"
#include "runtime/vcl/Forms.h"
#include "ui/FormStyle.h"
#include "ui/FrozenColumnGrid.h"
#include "ui/TimelineStrip.h"
#include "ui/TerminalListModel.h"

#include <QDateTime>
#include <QHeaderView>
#include <QLoggingCategory>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QShortcut>
#include <QStyledItemDelegate>
#include <QThread>
#include <QTimer>

#include <exception>

namespace {

Q_LOGGING_CATEGORY(lcMonitor, "sysmonitor.monitor")

// Colours of the string grid (Windows system colours of the suite's era).
const QColor kCellColor(Qt::white);                    // clWhite
const QColor kFixedColor(0xD8, 0xE4, 0xF8);            // clInactiveCaptionText
const QColor kGridLineColor(0xBF, 0xCD, 0xDB);         // clInactiveCaption
const QColor kFixedLineColor(0x7F, 0x9D, 0xB9);        // 12164479: fixed lines and frame
const QColor kTextColor(Qt::black);
// The change mark in the first column, and the status line during an outage.
const QColor kMarkColor(0xF0, 0x8C, 0x00);
const QColor kWarningText(0x9C, 0x1C, 0x00);
const QColor kWarningBackground(0xFF, 0xF1, 0xC8);
const QColor kNoMatchBackground(0xFF, 0xDD, 0xDD);
constexpr int kTextIndent = 2;

constexpr int kHeaderRowHeight = 28;
constexpr int kDataRowHeight = 20;
constexpr int kColumnCount = 6;
constexpr int kFirstColumnWidth = 110;
constexpr int kColumnWidth = 220;
constexpr int kTimerInterval = 1000;
// Each tick first waits 10 ms on the window's thread. Deliberate: the suite's monitor does so
// and sites time their screens by it; not a leftover to remove.
constexpr unsigned long kTickWaitMs = 10;
// A load still running after this long says so in the status line.
constexpr qint64 kWaitingLineMs = 2000;
constexpr qint64 kMarkMs = 10000;

// The band below the grid (the grid ends at 570 of the frame's 600).
const QRect kStatusLine(30, 574, 980, 22);
const QRect kFindBox(1030, 573, 220, 24);
const QString kNoTerminalsText =
    QStringLiteral("没有可显示的终端：终端表为空，或所有终端的 terminal_flag 为 2 或未设置");

const char16_t *const kHeaders[kColumnCount] = {
    u"           序号",
    u"                          终端名称",
    u"                          终端编号",
    u"                          用户名  ",
    u"                          用户编号",
    u"                            状态    ",
};

void drawCellLines(QPainter *painter, const QRect &rect, const QColor &color)
{
    painter->setPen(color);
    painter->drawLine(rect.topRight(), rect.bottomRight());
    painter->drawLine(rect.bottomLeft(), rect.bottomRight());
}

// How strongly a row's change is marked now: 1 just changed, fading to 0 after 10 s.
qreal markStrength(const QModelIndex &index)
{
    const QVariant changedAt = index.data(TerminalListModel::ChangedAtRole);
    if (!changedAt.isValid())
        return 0;
    const qint64 age = TerminalListModel::clock() - changedAt.toLongLong();
    return age < 0 ? 1 : age >= kMarkMs ? 0 : 1 - qreal(age) / kMarkMs;
}

QColor blend(const QColor &from, const QColor &to, qreal amount)
{
    return QColor::fromRgbF(from.redF() + (to.redF() - from.redF()) * amount,
                            from.greenF() + (to.greenF() - from.greenF()) * amount,
                            from.blueF() + (to.blueF() - from.blueF()) * amount);
}

// Cells of the grid: white ordinary cells and the fixed first column, each with its own
// line colour on the right and bottom edge. A fixed cell of a row that changed lately is
// tinted with a bar at its left edge, both fading.
class GridCellDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        const bool fixed = index.column() == 0;
        const bool selected = !fixed && (option.state & QStyle::State_Selected);
        const QRect rect = option.rect;
        painter->save();
        QColor background = selected ? option.palette.highlight().color() : (fixed ? kFixedColor : kCellColor);
        const qreal mark = fixed ? markStrength(index) : 0;
        if (mark > 0)
            background = blend(background, kMarkColor, 0.45 * mark);
        painter->fillRect(rect, background);
        if (mark > 0) {
            QColor bar = kMarkColor;
            bar.setAlphaF(mark);
            painter->fillRect(QRect(rect.left(), rect.top(), 4, rect.height() - 1), bar);
        }
        QColor text = kTextColor;
        if (index.column() == TerminalListModel::Status)   // the status in its colour
            text = MonitorColors::ofStatusText(index.data(Qt::DisplayRole).toString());
        painter->setPen(selected ? option.palette.highlightedText().color() : text);
        painter->setFont(option.font);
        painter->drawText(rect.adjusted(kTextIndent + (mark > 0 ? 4 : 0), 0, -1, -1),
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, index.data(Qt::DisplayRole).toString());
        drawCellLines(painter, rect, fixed ? kFixedLineColor : kGridLineColor);
        painter->restore();
    }
};

// The fixed header row: fixed colour, fixed lines, the texts as they stand (blanks kept),
// a fixed height, and a small arrow on the sorted column. A click sorts.
class FixedRowHeader final : public QHeaderView
{
public:
    explicit FixedRowHeader(QWidget *parent) : QHeaderView(Qt::Horizontal, parent)
    {
        setSectionsClickable(true);
        setHighlightSections(false);
        setSectionResizeMode(QHeaderView::Fixed);
        setMinimumSectionSize(1);
        setFixedHeight(kHeaderRowHeight);
    }

    QSize sizeHint() const override
    {
        QSize size = QHeaderView::sizeHint();
        size.setHeight(kHeaderRowHeight);
        return size;
    }

protected:
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override
    {
        if (!rect.isValid())
            return;
        painter->save();
        painter->fillRect(rect, kFixedColor);
        painter->setPen(kTextColor);
        painter->setFont(font());
        const QString text = model() ? model()->headerData(logicalIndex, Qt::Horizontal).toString()
                                     : QString();
        painter->drawText(rect.adjusted(kTextIndent, 0, -1, -1),
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
        const int sorted = model() ? model()->headerData(logicalIndex, Qt::Horizontal,
                                                         TerminalListModel::SortIndicatorRole).toInt()
                                   : 0;
        if (sorted != 0) {
            // Up for ascending, down for descending.
            const QPointF c(rect.right() - 10.5, rect.center().y() + 0.5);
            const qreal d = sorted == 1 ? -1 : 1;
            QPainterPath arrow;
            arrow.moveTo(c.x() - 4, c.y() - 2 * d);
            arrow.lineTo(c.x() + 4, c.y() - 2 * d);
            arrow.lineTo(c.x(), c.y() + 2 * d);
            arrow.closeSubpath();
            painter->setRenderHint(QPainter::Antialiasing);
            painter->fillPath(arrow, kFixedLineColor.darker(140));
        }
        drawCellLines(painter, rect, kFixedLineColor);
        painter->restore();
    }
};

} // namespace

QString TSysMonit_F::monitorStatement()
{
    return QStringLiteral(
        " SELECT Row_number() over (order by t.terminal_name) as rownumber,t.terminal_name,"
        "t.terminal_no,s.sysuser_name,  s.sysuser_no,case s.sysuser_logged when 0 then '离线' "
        "when 1 then '在线' end  FROM dbo.Tbl_Terminal t LEFT JOIN dbo.Tbl_SYSUser s ON "
        "t.SYSUser_ID=s.SYSUser_ID  where t.terminal_flag<>2");
}

TSysMonit_F::TSysMonit_F(QWidget *Aowner) : TSysMonit_F(Aowner, ModuleState::timeline()) {}

TSysMonit_F::TSysMonit_F(QWidget *Aowner, TerminalTimeline &timeline) : QWidget(Aowner), m_timeline(timeline)
{
    setObjectName(QStringLiteral("SysMonit_F"));
    resize(1280, 600);

    QStringList headers;
    for (const char16_t *header : kHeaders)
        headers << QString::fromUtf16(header);
    m_terminals = new TerminalListModel(headers, this);

    rzstrngrd_sysmonit = new FrozenColumnGrid(this);
    rzstrngrd_sysmonit->setObjectName(QStringLiteral("rzstrngrd_sysmonit"));
    rzstrngrd_sysmonit->setGeometry(30, 30, 1220, 540);
    rzstrngrd_sysmonit->setSelectionMode(QAbstractItemView::SingleSelection);
    rzstrngrd_sysmonit->setSelectionBehavior(QAbstractItemView::SelectRows);
    rzstrngrd_sysmonit->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    rzstrngrd_sysmonit->setFrameStyle(QFrame::Box | QFrame::Plain);
    rzstrngrd_sysmonit->setLineWidth(1);
    rzstrngrd_sysmonit->ApplyToBoth([this](QTableView *view) {
        view->setHorizontalHeader(new FixedRowHeader(view));
        connect(view->horizontalHeader(), &QHeaderView::sectionClicked, this, &TSysMonit_F::SortByColumn);
        view->verticalHeader()->hide();
        view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        view->verticalHeader()->setMinimumSectionSize(1);
        view->verticalHeader()->setDefaultSectionSize(kDataRowHeight);
        view->setItemDelegate(new GridCellDelegate(view));
        view->setShowGrid(false);
        view->setWordWrap(false);
        view->setEditTriggers(QAbstractItemView::NoEditTriggers);
        FormStyle::setColors(view, {{QPalette::WindowText, kFixedLineColor},   // the frame
                                    {QPalette::Base, kCellColor},
                                    {QPalette::Text, kTextColor}});
    });
    rzstrngrd_sysmonit->setModel(m_terminals);
    rzstrngrd_sysmonit->setColumnWidth(0, kFirstColumnWidth);
    for (int c = 1; c < kColumnCount; ++c)
        rzstrngrd_sysmonit->setColumnWidth(c, kColumnWidth);

    lbl_sysmonitStatus = new QLabel(this);
    lbl_sysmonitStatus->setObjectName(QStringLiteral("lbl_sysmonitStatus"));
    lbl_sysmonitStatus->setGeometry(kStatusLine);
    lbl_sysmonitStatus->setIndent(6);
    lbl_sysmonitStatus->setTextFormat(Qt::PlainText);

    edt_sysmonitFind = new QLineEdit(this);
    edt_sysmonitFind->setObjectName(QStringLiteral("edt_sysmonitFind"));
    edt_sysmonitFind->setGeometry(kFindBox);
    edt_sysmonitFind->setPlaceholderText(QStringLiteral("查找终端名称或编号 (Ctrl+F)"));
    edt_sysmonitFind->setClearButtonEnabled(true);
    edt_sysmonitFind->setAccessibleName(QStringLiteral("查找终端"));
    connect(edt_sysmonitFind, &QLineEdit::textEdited, this, [this] { FindTerminal(false); });
    connect(edt_sysmonitFind, &QLineEdit::returnPressed, this, [this] { FindTerminal(true); });
    auto *find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, this, [this] {
        edt_sysmonitFind->setFocus(Qt::ShortcutFocusReason);
        edt_sysmonitFind->selectAll();
    });
    auto *leave = new QShortcut(QKeySequence(Qt::Key_Escape), edt_sysmonitFind, nullptr, nullptr,
                                Qt::WidgetShortcut);
    connect(leave, &QShortcut::activated, rzstrngrd_sysmonit, [this] { rzstrngrd_sysmonit->setFocus(); });

    Qry_sysmonitor = new TADOQuery(this);
    Qry_sysmonitor->setObjectName(QStringLiteral("Qry_sysmonitor"));

    tmr_sysmonitor = new QTimer(this);
    tmr_sysmonitor->setObjectName(QStringLiteral("tmr_sysmonitor"));
    tmr_sysmonitor->setInterval(kTimerInterval);
    connect(tmr_sysmonitor, &QTimer::timeout, this,
            [this] { tmr_sysmonitorTimer(tmr_sysmonitor); });

    Qry_sysmonitor->SetConnection(ModuleState::connection());
    buildTimeline();
    // The frame is made with its data (the one wait keeps the window alive meanwhile); the
    // ticks' loads do not wait.
    Refresh();
    tmr_sysmonitor->start();
}

TSysMonit_F::~TSysMonit_F()
{
    tmr_sysmonitor->stop();
    m_timeline.pause(QDateTime::currentMSecsSinceEpoch());
    delete rzstrngrd_sysmonit;
    rzstrngrd_sysmonit = nullptr;
    try {
        Qry_sysmonitor->Close();
    } catch (const std::exception &) {
        // closing a client-side cursor only drops its rows
    }
}

void TSysMonit_F::Refresh()
{
    Qry_sysmonitor->Close();
    Qry_sysmonitor->SQL().clear();
    Qry_sysmonitor->SQL().append(monitorStatement());
    Qry_sysmonitor->Open();
    InstallData();
    recordTimeline();
    showCounts();
}

void TSysMonit_F::InstallData()
{
    const ViewAnchor anchor = viewAnchor();
    if (m_terminals->load(Qry_sysmonitor) != TerminalListModel::Change::Rows)
        return;   // changed cells repaint themselves; the view stays as it is
    // Rows came, went or moved: the same terminal stays selected, the same one on top (the
    // top of the list stays the top), the columns where they were.
    if (!anchor.selected.isEmpty())
        select(m_terminals->rowOfTerminal(anchor.selected), anchor.column);
    rzstrngrd_sysmonit->doItemsLayout();
    const int top = anchor.top.isEmpty() ? -1 : m_terminals->rowOfTerminal(anchor.top);
    rzstrngrd_sysmonit->verticalScrollBar()->setValue(top >= 0 ? top : anchor.vertical);
    rzstrngrd_sysmonit->horizontalScrollBar()->setValue(anchor.horizontal);
}

TSysMonit_F::ViewAnchor TSysMonit_F::viewAnchor() const
{
    ViewAnchor anchor;
    const QModelIndex current = rzstrngrd_sysmonit->currentIndex();
    if (current.isValid() && rzstrngrd_sysmonit->selectionModel()->isSelected(current)) {
        anchor.selected = m_terminals->terminalAt(current.row());
        anchor.column = current.column();
    }
    anchor.vertical = rzstrngrd_sysmonit->verticalScrollBar()->value();
    anchor.horizontal = rzstrngrd_sysmonit->horizontalScrollBar()->value();
    if (anchor.vertical > 0)
        anchor.top = m_terminals->terminalAt(rzstrngrd_sysmonit->rowAt(0));
    return anchor;
}

void TSysMonit_F::select(int row, int column)
{
    if (row < 0)
        return;
    rzstrngrd_sysmonit->selectionModel()->setCurrentIndex(
        m_terminals->index(row, std::max(column, 1)),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void TSysMonit_F::SortByColumn(int col)
{
    const ViewAnchor anchor = viewAnchor();
    m_terminals->cycleSort(col);
    // The selected terminal stays selected and comes into view; without one, the top.
    const int row = anchor.selected.isEmpty() ? -1 : m_terminals->rowOfTerminal(anchor.selected);
    rzstrngrd_sysmonit->doItemsLayout();
    if (row >= 0) {
        select(row, anchor.column);
        rzstrngrd_sysmonit->scrollTo(m_terminals->index(row, std::max(anchor.column, 1)));
    } else {
        rzstrngrd_sysmonit->scrollToTop();
    }
}

void TSysMonit_F::FindTerminal(bool after)
{
    const QString text = edt_sysmonitFind->text().trimmed();
    const QModelIndex current = rzstrngrd_sysmonit->currentIndex();
    int from = 0;
    if (current.isValid() && rzstrngrd_sysmonit->selectionModel()->isSelected(current))
        from = current.row() + (after ? 1 : 0);
    const int row = m_terminals->find(text, from);
    FormStyle::setColors(edt_sysmonitFind, {{QPalette::Base, !text.isEmpty() && row < 0 ? kNoMatchBackground
                                                                                        : QPalette().color(QPalette::Base)}});
    if (row < 0)
        return;
    select(row, current.isValid() ? current.column() : 1);
    rzstrngrd_sysmonit->scrollTo(rzstrngrd_sysmonit->currentIndex());
}

void TSysMonit_F::showCounts()
{
    m_lastGoodLoad = QTime::currentTime();
    const TerminalListModel::Counts &c = m_terminals->counts();
    // An empty board says why: the statement leaves out terminals whose flag is 2 or not set.
    if (c.terminals == 0)
        lbl_sysmonitStatus->setText(kNoTerminalsText);
    else
        lbl_sysmonitStatus->setText(QStringLiteral("终端 %1 台　在线 %2　离线 %3　未登录 %4　更新于 %5")
                                        .arg(c.terminals)
                                        .arg(c.online)
                                        .arg(c.offline)
                                        .arg(c.idle)
                                        .arg(m_lastGoodLoad.toString(QStringLiteral("HH:mm:ss"))));
    if (!m_outage)
        return;
    m_outage = false;
    qCInfo(lcMonitor, "monitor: database connection back, terminals loaded again");
    lbl_sysmonitStatus->setAutoFillBackground(false);
    lbl_sysmonitStatus->setPalette(QPalette());
    lbl_sysmonitStatus->setToolTip(QString());
}

void TSysMonit_F::showOutage(const QString &reason)
{
    lbl_sysmonitStatus->setText(QStringLiteral("数据库连接中断，显示的是 %1 的数据，正在重试…")
                                    .arg(m_lastGoodLoad.toString(QStringLiteral("HH:mm:ss"))));
    lbl_sysmonitStatus->setToolTip(reason);
    if (m_outage)
        return;
    m_outage = true;
    qCWarning(lcMonitor, "monitor: database connection lost: %s", qUtf8Printable(reason));
    FormStyle::setColors(lbl_sysmonitStatus, {{QPalette::WindowText, kWarningText}, {QPalette::Window, kWarningBackground}});
    lbl_sysmonitStatus->setAutoFillBackground(true);
}

void TSysMonit_F::tmr_sysmonitorTimer(QObject *Sender)
{
    Q_UNUSED(Sender);
    QThread::msleep(kTickWaitMs);   // deliberate, see kTickWaitMs
    // Marks of the last 10 s fade a step: only the first column repaints.
    if (m_terminals->lastChangeAt() > TerminalListModel::clock() - kMarkMs - kTimerInterval)
        rzstrngrd_sysmonit->FrozenView()->viewport()->update();
    // A load that takes longer than the interval delays the next one: this tick only says
    // how long it has waited, and the last board stays.
    if (Qry_sysmonitor->OpeningAsync()) {
        if (m_loading.elapsed() >= kWaitingLineMs && !m_outage)
            lbl_sysmonitStatus->setText(QStringLiteral("正在等待数据库……，显示的是 %1 的数据")
                                            .arg(m_lastGoodLoad.toString(QStringLiteral("HH:mm:ss"))));
        return;
    }
    Qry_sysmonitor->SQL().clear();
    Qry_sysmonitor->SQL().append(monitorStatement());
    m_loading.start();
    try {
        Qry_sysmonitor->OpenAsync([this](std::exception_ptr error) { loaded(std::move(error)); });
    } catch (...) {
        loaded(std::current_exception());
    }
}

void TSysMonit_F::loaded(std::exception_ptr error)
{
    try {
        if (error)
            std::rethrow_exception(error);
        InstallData();
        recordTimeline();
        showCounts();
        m_failureReported = false;
    } catch (const std::exception &failed) {
        m_timeline.outage(QDateTime::currentMSecsSinceEpoch());
        // The status line says so at once; the grid keeps the last good list and the
        // following ticks try again. One report per failure: the first good load ends it.
        const DbFailure failure = describeDbFailure(failed);
        showOutage(failure.summary);
        if (m_failureReported)
            return;
        m_failureReported = true;
        qCWarning(lcMonitor, "monitor: terminal list failed: %s", qUtf8Printable(failure.details));
        // The box opens from the event loop, not inside this handler, so that the reloads
        // go on while the box waits.
        QTimer::singleShot(0, this, [failure] {
            if (TApplication *application = ModuleState::application())
                application->ShowException(failure.summary, failure.details);
        });
    }
}

int TSysMonit_F::RowCount() const
{
    return m_terminals->rowCount() + 1;
}

int TSysMonit_F::ColCount() const
{
    return m_terminals->columnCount();
}

QString TSysMonit_F::Cells(int col, int row) const
{
    if (row == 0)
        return m_terminals->headerData(col, Qt::Horizontal).toString();
    return m_terminals->index(row - 1, col).data().toString();
}

int TSysMonit_F::RowHeights(int row) const
{
    if (row == 0)
        return rzstrngrd_sysmonit->horizontalHeader()->height();
    return rzstrngrd_sysmonit->rowHeight(row - 1);
}

int TSysMonit_F::ColWidths(int col) const
{
    return rzstrngrd_sysmonit->columnWidth(col);
}
