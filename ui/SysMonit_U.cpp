#include "ui/SysMonit_U.h"

#include "common/ModuleState.h"
#include "ui/FrameFactory.h"
#include "ui/FrozenColumnGrid.h"
#include "runtime/data/ADODB.h"
#include "runtime/vcl/Forms.h"

#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QThread>
#include <QTimer>

#include <exception>

namespace {

// Colours of the string grid (Windows system colours of the suite's era).
const QColor kCellColor(Qt::white);                    // clWhite
const QColor kFixedColor(0xD8, 0xE4, 0xF8);            // clInactiveCaptionText
const QColor kGridLineColor(0xBF, 0xCD, 0xDB);         // clInactiveCaption
const QColor kFixedLineColor(0x7F, 0x9D, 0xB9);        // 12164479: fixed lines and frame
const QColor kTextColor(Qt::black);
constexpr int kTextIndent = 2;

constexpr int kHeaderRowHeight = 28;
constexpr int kDataRowHeight = 20;
constexpr int kColumnCount = 6;
constexpr int kFirstColumnWidth = 110;
constexpr int kColumnWidth = 220;
constexpr int kTimerInterval = 1000;
constexpr unsigned long kTickWaitMs = 10;
constexpr int kTickLockWaitMs = 250;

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

// Cells of the grid: white ordinary cells and the fixed first column, each with its own
// line colour on the right and bottom edge.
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
        painter->fillRect(rect, selected ? option.palette.highlight().color()
                                         : (fixed ? kFixedColor : kCellColor));
        painter->setPen(selected ? option.palette.highlightedText().color() : kTextColor);
        painter->setFont(option.font);
        painter->drawText(rect.adjusted(kTextIndent, 0, -1, -1),
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          index.data(Qt::DisplayRole).toString());
        drawCellLines(painter, rect, fixed ? kFixedLineColor : kGridLineColor);
        painter->restore();
    }
};

// The fixed header row: fixed colour, fixed lines, the texts as they stand (blanks kept),
// and a fixed height.
class FixedRowHeader final : public QHeaderView
{
public:
    explicit FixedRowHeader(QWidget *parent) : QHeaderView(Qt::Horizontal, parent)
    {
        setSectionsClickable(false);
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
        drawCellLines(painter, rect, kFixedLineColor);
        painter->restore();
    }
};

// Updates of the grid off for the rewrite, on again on every path.
class UpdatesOff final
{
public:
    explicit UpdatesOff(QWidget *widget) : m_widget(widget), m_was(widget->updatesEnabled())
    {
        m_widget->setUpdatesEnabled(false);
    }
    ~UpdatesOff() { m_widget->setUpdatesEnabled(m_was); }
    Q_DISABLE_COPY_MOVE(UpdatesOff)

private:
    QWidget *m_widget;
    bool m_was;
};

bool isIntegerType(TFieldType type)
{
    switch (type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
        return true;
    default:
        return false;
    }
}

// A value as grid text: NULL empty, integers in plain decimal digits.
QString cellText(const TField *field)
{
    if (field->IsNull())
        return QString();
    if (isIntegerType(field->DataType()))
        return QString::number(field->AsLargeInt());
    return field->AsString();
}

const FrameRegistration registration(QStringLiteral("SysMonit_F"),
    [](QWidget *owner) -> QWidget * { return new TSysMonit_F(owner); });

} // namespace

QString TSysMonit_F::monitorStatement()
{
    return QStringLiteral(
        " SELECT Row_number() over (order by t.terminal_name) as rownumber,t.terminal_name,"
        "t.terminal_no,s.sysuser_name,  s.sysuser_no,case s.sysuser_logged when 0 then '离线' "
        "when 1 then '在线' end  FROM dbo.Tbl_Terminal t LEFT JOIN dbo.Tbl_SYSUser s ON "
        "t.SYSUser_ID=s.SYSUser_ID  where t.terminal_flag<>2");
}

TSysMonit_F::TSysMonit_F(QWidget *Aowner) : QWidget(Aowner)
{
    setObjectName(QStringLiteral("SysMonit_F"));
    resize(1280, 600);

    rzstrngrd_sysmonit = new TFrozenColumnGrid(this);
    rzstrngrd_sysmonit->setObjectName(QStringLiteral("rzstrngrd_sysmonit"));
    rzstrngrd_sysmonit->setGeometry(30, 30, 1220, 540);
    rzstrngrd_sysmonit->setSelectionMode(QAbstractItemView::SingleSelection);
    rzstrngrd_sysmonit->setSelectionBehavior(QAbstractItemView::SelectItems);
    rzstrngrd_sysmonit->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    rzstrngrd_sysmonit->setFrameStyle(QFrame::Box | QFrame::Plain);
    rzstrngrd_sysmonit->setLineWidth(1);
    rzstrngrd_sysmonit->ApplyToBoth([](QTableView *view) {
        view->setHorizontalHeader(new FixedRowHeader(view));
        view->verticalHeader()->hide();
        view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        view->verticalHeader()->setMinimumSectionSize(1);
        view->verticalHeader()->setDefaultSectionSize(kDataRowHeight);
        view->setItemDelegate(new GridCellDelegate(view));
        view->setShowGrid(false);
        view->setWordWrap(false);
        view->setEditTriggers(QAbstractItemView::NoEditTriggers);
        QPalette palette = view->palette();
        palette.setColor(QPalette::WindowText, kFixedLineColor);   // the frame
        palette.setColor(QPalette::Base, kCellColor);
        palette.setColor(QPalette::Text, kTextColor);
        view->setPalette(palette);
    });

    // Ten rows at design time; the first load replaces them.
    rzstrngrd_sysmonit->setColumnCount(kColumnCount);
    rzstrngrd_sysmonit->setRowCount(9);

    Qry_sysmonitor = new TADOQuery(this);
    Qry_sysmonitor->setObjectName(QStringLiteral("Qry_sysmonitor"));

    tmr_sysmonitor = new QTimer(this);
    tmr_sysmonitor->setObjectName(QStringLiteral("tmr_sysmonitor"));
    tmr_sysmonitor->setInterval(kTimerInterval);
    connect(tmr_sysmonitor, &QTimer::timeout, this,
            [this] { tmr_sysmonitorTimer(tmr_sysmonitor); });

    for (int c = 0; c < kColumnCount; ++c)
        rzstrngrd_sysmonit->setHorizontalHeaderItem(
            c, new QTableWidgetItem(QString::fromUtf16(kHeaders[c])));
    rzstrngrd_sysmonit->setColumnWidth(0, kFirstColumnWidth);
    for (int c = 1; c < kColumnCount; ++c)
        rzstrngrd_sysmonit->setColumnWidth(c, kColumnWidth);

    Qry_sysmonitor->SetConnection(ModuleState::connection());
    Refresh();
    // The first load may wait for a lock as long as the connection does; a tick on the
    // window's thread gives up sooner and counts as a failed load.
    Qry_sysmonitor->SetLockTimeout(kTickLockWaitMs);
    tmr_sysmonitor->start();
}

TSysMonit_F::~TSysMonit_F()
{
    tmr_sysmonitor->stop();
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

    UpdatesOff off(rzstrngrd_sysmonit);
    rzstrngrd_sysmonit->setRowCount(Qry_sysmonitor->RecordCount());
    rzstrngrd_sysmonit->setColumnCount(Qry_sysmonitor->FieldCount());
    InstallData();
}

void TSysMonit_F::InstallData()
{
    QTableWidget *grid = rzstrngrd_sysmonit;
    const int columns = Qry_sysmonitor->FieldCount();
    std::vector<const TField *> fields;
    fields.reserve(static_cast<size_t>(columns));
    for (int c = 0; c < columns; ++c)
        fields.push_back(Qry_sysmonitor->Fields(c));

    const int rows = grid->rowCount();
    Qry_sysmonitor->First();
    for (int row = 0; row < rows && !Qry_sysmonitor->Eof(); ++row) {
        for (int c = 0; c < columns; ++c) {
            QString text = cellText(fields[static_cast<size_t>(c)]);
            if (QTableWidgetItem *item = grid->item(row, c)) {
                item->setText(text);   // no change signal when the text is the same
            } else {
                auto *created = new QTableWidgetItem(std::move(text));
                if (c == 0)
                    created->setFlags(Qt::ItemIsEnabled);   // the fixed column: never selected
                grid->setItem(row, c, created);
            }
        }
        grid->setRowHeight(row, kDataRowHeight);
        Qry_sysmonitor->Next();
    }
}

void TSysMonit_F::tmr_sysmonitorTimer(QObject *Sender)
{
    Q_UNUSED(Sender);
    QThread::msleep(kTickWaitMs);
    try {
        Refresh();
        m_failureReported = false;
    } catch (const std::exception &error) {
        // One report per failure: while it lasts the grid keeps the last good list and the
        // following ticks try again quietly; the first good load ends the failure.
        if (m_failureReported)
            return;
        m_failureReported = true;
        // Nothing of this frame is touched after the report: its box runs a local loop.
        if (TApplication *application = ModuleState::application())
            application->ShowException(error);
        else
            qCritical("%s", error.what());
    }
}

int TSysMonit_F::RowCount() const
{
    return rzstrngrd_sysmonit->rowCount() + 1;
}

int TSysMonit_F::ColCount() const
{
    return rzstrngrd_sysmonit->columnCount();
}

QString TSysMonit_F::Cells(int col, int row) const
{
    if (row == 0) {
        const QTableWidgetItem *item = rzstrngrd_sysmonit->horizontalHeaderItem(col);
        return item ? item->text() : QString();
    }
    const QTableWidgetItem *item = rzstrngrd_sysmonit->item(row - 1, col);
    return item ? item->text() : QString();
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
