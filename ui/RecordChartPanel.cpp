/*
 * Turns the records of a grid view into a stacked time chart and two rankings, and turns clicks on
 * them into column filters. Changes in the grid reach recordsChanged(), which marks the data stale
 * and, when visible, has refresh() recompute m_data and draw() rebuild the charts. A click runs
 * the other way: a select method finds the bar's texts, filterColumn() applies them and keeps the
 * earlier filter in m_saved, and clearSelection() puts it back. m_filtering mutes recordsChanged()
 * while the panel changes filters itself. The same figures also go out as a PNG picture and a
 * sheet summary.
 */
#include "ui/RecordChartPanel.h"

#include "common/ModuleState.h"
#include "runtime/data/DB.h"
#include "runtime/os/LocaleFormats.h"
#include "runtime/vcl/DBGrid.h"
#include "runtime/vcl/Forms.h"
#include "ui/FormStyle.h"

#include <QBarSet>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QCursor>
#include <QGraphicsLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLegend>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStackedBarSeries>
#include <QToolTip>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

namespace {

const QColor kBackground(0xEF, 0xEF, 0xEF);
const QColor kBorder(0xBF, 0xBF, 0xBF);
const QColor kText(0x39, 0x39, 0x39);
const QColor kOperatorBar(0x67, 0x48, 0x2C);
const QColor kTerminalBar(0x5B, 0x8D, 0xB8);
// Types in the order of their counts; the last one for "其他".
const QColor kTypeColors[RecordChartData::kMaxTypes] = {
    QColor(0x5B, 0x8D, 0xB8), QColor(0xE3, 0x9B, 0x4C), QColor(0x6B, 0xAF, 0x6B), QColor(0xC8, 0x62, 0x5A),
    QColor(0x8C, 0x78, 0xB4), QColor(0xB0, 0x8A, 0x60), QColor(0xD3, 0x8D, 0xB7), QColor(0x9A, 0x9A, 0x9A),
};
// Time labels: at most this many along the axis.
constexpr int kTimeLabels = 16;

// The view's scene owns the chart and the parent owns the view, so neither is deleted by hand.
QChartView *makeView(QWidget *parent, const QString &name)
{
    auto *chart = new QChart;
    chart->setBackgroundRoundness(0);
    chart->setBackgroundPen(QPen(kBorder));
    chart->setMargins(QMargins(2, 0, 6, 2));
    chart->layout()->setContentsMargins(0, 0, 0, 0);   // the frame on the view's edges, as the rankings'
    chart->setTitleFont(FormStyle::font(12, true));
    chart->setTitleBrush(kText);
    chart->legend()->setFont(FormStyle::font(12));
    // With animations on, picture() right after a rebuild could catch bars that are still growing.
    chart->setAnimationOptions(QChart::NoAnimation);
    auto *view = new QChartView(chart, parent);
    view->setObjectName(name);
    view->setRenderHint(QPainter::Antialiasing);
    view->setFrameShape(QFrame::NoFrame);
    return view;
}

void styleAxis(QAbstractAxis *axis)
{
    // Otherwise the axis shortens labels that it finds too long for their place.
    axis->setTruncateLabels(false);
    axis->setLabelsFont(FormStyle::font(11));
    axis->setLabelsBrush(kText);
    axis->setGridLineColor(QColor(0xE4, 0xE4, 0xE4));
}

QString dayText(const QDate &day)
{
    return day.toString(QStringLiteral("yyyy-MM-dd"));
}

// The field name is left out, as both filters come from the same column. A missing text list and
// an empty one count as different.
bool sameFilter(const FieldTextFilter &a, const FieldTextFilter &b)
{
    return a.texts == b.texts && a.contains == b.contains;
}

// A column's filter in words: "操作终端 T01、T02", "操作用户 0001、0002、0003 等 5 项", "操作内容含“退”".
QString filterText(const QString &caption, const FieldTextFilter &filter)
{
    constexpr int kShownValues = 3;
    QStringList parts;
    if (filter.texts) {
        QStringList values(filter.texts->begin(), filter.texts->end());
        // A set has no fixed order; without sorting, the three values shown could differ from one
        // call to the next.
        values.sort();
        for (QString &value : values)
            if (value.isEmpty())
                value = QStringLiteral("（空）");
        QString shown = values.mid(0, kShownValues).join(QStringLiteral("、"));
        if (values.isEmpty())
            shown = QStringLiteral("（无）");
        else if (values.size() > kShownValues)
            shown += QStringLiteral(" 等 %1 项").arg(values.size());
        parts << caption + QLatin1Char(' ') + shown;
    }
    // A column can have a text list and a "contains" part at once; both are then told, joined by a
    // comma.
    if (!filter.contains.isEmpty())
        parts << QStringLiteral("%1含“%2”").arg(caption, filter.contains);
    return parts.join(QStringLiteral("，"));
}

} // namespace

RecordRanking::RecordRanking(const QColor &barColor, QWidget *parent)
    : QWidget(parent), m_barColor(barColor), m_title(new QLabel(this))
{
    m_title->setFont(FormStyle::font(12, true));
    m_title->setAlignment(Qt::AlignCenter);
    // The title covers part of the widget, so it lets mouse events through to the ranking beneath.
    m_title->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Without tracking, move events come only while a button is held, and the pointing hand would
    // not appear on hovering.
    setMouseTracking(true);
}

// For display alone: m_ranked keeps the empty text itself, and filters are made from that.
QString RecordRanking::shownName(const QString &text)
{
    return text.isEmpty() ? QStringLiteral("（空）") : text;
}

// Makes the labels for a new ranking and leaves their places to layOut(). m_names and m_counts run
// parallel to m_ranked, and layOut() indexes all three by rank, so they must be refilled before it
// is called.
void RecordRanking::setRanking(const QString &title, const std::vector<RecordChartData::Ranked> &ranked)
{
    m_title->setText(title);
    m_ranked = ranked;
    for (QLabel *label : m_names)
        delete label;
    for (QLabel *label : m_counts)
        delete label;
    m_names.clear();
    m_counts.clear();
    const auto makeLabel = [this](const QString &name, const QFont &font, Qt::Alignment alignment) {
        auto *label = new QLabel(this);
        label->setObjectName(name);
        label->setFont(font);
        FormStyle::setColors(label, {{QPalette::WindowText, kText}});
        label->setAlignment(alignment | Qt::AlignVCenter);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        // A child made after its parent is already on screen stays hidden until it is shown
        // explicitly.
        label->show();
        return label;
    };
    for (size_t rank = 0; rank < m_ranked.size(); ++rank) {
        m_names.push_back(makeLabel(QStringLiteral("lbl_RankName%1").arg(rank + 1), FormStyle::font(12), Qt::AlignRight));
        m_counts.push_back(makeLabel(QStringLiteral("lbl_RankCount%1").arg(rank + 1), FormStyle::font(12, true), Qt::AlignLeft));
        m_counts.back()->setText(QString::number(m_ranked[rank].count));
    }
    // This also sets the names' texts, since how far a name is cut depends on the width.
    layOut();
    update();
}

void RecordRanking::layOut()
{
    const int w = width();
    m_title->setGeometry(0, 4, w, 20);
    // Ten rows' room whatever the number of rows, so that a bar's thickness means nothing.
    const int top = 28;
    // With ten as kTopCount, a height of 240 gives (240 - 28 - 6) / 10 = 20 px a row and bars 20 *
    // 2 / 3 = 13 px thick. In a very low widget the minimum of 12 lets rows run past the bottom
    // edge instead of shrinking to nothing.
    const int rowHeight = std::clamp((height() - top - 6) / RecordChartData::kTopCount, 12, 30);
    const QFontMetrics names(FormStyle::font(12));
    const QFontMetrics counts(FormStyle::font(12, true));
    int nameWidth = 0;
    int countWidth = 0;
    // Starts at 1 so that the division by `most` below holds even if every count is zero.
    int most = 1;
    for (const RecordChartData::Ranked &r : m_ranked) {
        nameWidth = std::max(nameWidth, names.horizontalAdvance(shownName(r.text)) + 2);
        countWidth = std::max(countWidth, counts.horizontalAdvance(QString::number(r.count)) + 4);
        most = std::max(most, r.count);
    }
    nameWidth = std::min(nameWidth, w * 2 / 5);   // a longer name is cut in its middle
    const int barLeft = 8 + nameWidth + 6;
    // The bars get what names, counts and margins leave. At width 236, with a name width of 60 and
    // a count width of 20, barLeft is 74 and the span 236 - 74 - 20 - 10 = 132.
    const int barSpan = std::max(1, w - barLeft - countWidth - 10);
    m_bars.clear();
    m_rows.clear();
    for (size_t rank = 0; rank < m_ranked.size(); ++rank) {
        const QRect row(0, top + int(rank) * rowHeight, w, rowHeight);
        // Lengths are relative to the largest count: on a span of 132, half of that count gives 66
        // px. The minimum of 2 px keeps a rare name's bar visible.
        const int length = std::max(2, int(std::lround(double(m_ranked[rank].count) * barSpan / most)));
        const int thickness = rowHeight * 2 / 3;
        const QRect bar(barLeft, row.top() + (rowHeight - thickness) / 2, length, thickness);
        const QString name = shownName(m_ranked[rank].text);
        m_names[rank]->setText(names.elidedText(name, Qt::ElideMiddle, nameWidth));
        m_names[rank]->setGeometry(8, row.top(), nameWidth, rowHeight);
        m_counts[rank]->setGeometry(bar.right() + 5, row.top(), countWidth, rowHeight);
        m_rows.push_back(row);
        m_bars.push_back(bar);
    }
}

// The whole row counts as a hit, not just the bar, so short bars are easy to reach. The title and
// the free room below the last row give -1.
int RecordRanking::rankAt(const QPoint &at) const
{
    for (size_t rank = 0; rank < m_rows.size(); ++rank)
        if (m_rows[rank].contains(at))
            return int(rank);
    return -1;
}

bool RecordRanking::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const int rank = rankAt(help->pos());
        if (rank < 0) {
            QToolTip::hideText();
            // An ignored tool tip event goes on to the parent widget, which may have a tip of its
            // own.
            event->ignore();
        } else {
            const RecordChartData::Ranked &r = m_ranked[size_t(rank)];
            // Passing the row's rectangle makes the tip disappear once the pointer leaves that
            // row.
            QToolTip::showText(help->globalPos(), QStringLiteral("%1：%2 次（点击筛选表格）").arg(shownName(r.text)).arg(r.count),
                               this, m_rows[size_t(rank)]);
        }
        return true;
    }
    return QWidget::event(event);
}

// Paints just the background, the frame and the bars; title, names and counts are child labels
// that draw themselves on top.
void RecordRanking::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    painter.setPen(kBorder);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    for (const QRect &bar : m_bars)
        painter.fillRect(bar, m_barColor);
}

void RecordRanking::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layOut();
}

void RecordRanking::mouseMoveEvent(QMouseEvent *event)
{
    setCursor(rankAt(event->position().toPoint()) >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QWidget::mouseMoveEvent(event);
}

// The row under the pointer at release decides, even if the button was pressed on another one.
void RecordRanking::mouseReleaseEvent(QMouseEvent *event)
{
    const int rank = rankAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && rank >= 0) {
        emit clicked(rank);
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

// The view is kept as a plain pointer and used without a null check, so it must be given and must
// outlive the panel's use of it.
RecordChartPanel::RecordChartPanel(TcxGridDBTableView *view, QWidget *parent) : QFrame(parent), m_view(view)
{
    setObjectName(QStringLiteral("pnl_RecordChart"));
    setAutoFillBackground(true);
    FormStyle::setColors(this, {{QPalette::Window, kBackground}, {QPalette::WindowText, kText}});

    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("lbl_RecordChartTitle"));
    m_title->setFont(FormStyle::font(13, true));
    m_note = new QLabel(QStringLiteral("点击柱形，表格只显示其中的记录"), this);
    m_note->setObjectName(QStringLiteral("lbl_RecordChartNote"));
    m_note->setFont(FormStyle::font(12));
    m_save = new QPushButton(QStringLiteral("保存图片(&P)"), this);
    m_save->setObjectName(QStringLiteral("btn_SaveChart"));
    m_save->setFont(FormStyle::font(12));
    connect(m_save, &QPushButton::clicked, this, [this] { ModuleState::guarded([this] { savePictureAsked(); }); });

    m_timeView = makeView(this, QStringLiteral("chart_RecordTime"));
    m_operatorView = new RecordRanking(kOperatorBar, this);
    m_operatorView->setObjectName(QStringLiteral("chart_RecordOperators"));
    connect(m_operatorView, &RecordRanking::clicked, this, &RecordChartPanel::selectOperator);
    m_terminalView = new RecordRanking(kTerminalBar, this);
    m_terminalView->setObjectName(QStringLiteral("chart_RecordTerminals"));
    connect(m_terminalView, &RecordRanking::clicked, this, &RecordChartPanel::selectTerminal);

    connect(m_view, &TcxGridDBTableView::recordsChanged, this, &RecordChartPanel::recordsChanged);
}

RecordChartPanel::~RecordChartPanel() = default;

// Stores the days and marks the data stale without redrawing. The charts follow at the next
// refresh(), called directly or through recordsChanged() while the panel is visible.
void RecordChartPanel::setRange(const QDate &first, const QDate &last)
{
    m_first = first;
    m_last = last;
    m_dirty = true;
}

void RecordChartPanel::recordsChanged()
{
    // During filterColumn() the new entry's `applied` is not stored yet. Going on here would find
    // it different from the grid's filter and drop the selection just being made.
    if (m_filtering)
        return;
    // The click's filter stands while the columns keep it, whatever else the grid does (a
    // sort, a field hidden for an export); filters changed by hand, or a new result, make it
    // the grid's own.
    const bool stands = std::all_of(m_saved.begin(), m_saved.end(), [this](const Saved &s) {
        return sameFilter(m_view->ColumnFilter(s.column), s.applied);
    });
    // Without a selection m_saved is empty, all_of() gives true and nothing is emitted. When the
    // selection no longer stands, the earlier filters are forgotten, not put back.
    if (!stands) {
        m_saved.clear();
        emit selectionChanged(false);
    }
    m_dirty = true;
    // While hidden, the panel just keeps the mark, so sorting or filtering a long result costs no
    // recount.
    if (isVisible())
        refresh();
}

// Clicked bars are reported by index into m_data, so the data and the drawn bars have to be
// replaced together; draw() therefore follows at once.
void RecordChartPanel::refresh()
{
    m_data = RecordChartData::compute(m_view->DataSet(), m_first, m_last);
    m_dirty = false;
    draw();
}

void RecordChartPanel::draw()
{
    // The time chart, then the two rankings side by side at the full height, so that each of
    // their ten rows has room for its name and count.
    const int w = width();
    const int h = height();
    const int header = 32;
    const int ranking = 236;
    m_save->setGeometry(w - 110, 4, 100, 26);
    const int noteWidth = m_note->fontMetrics().horizontalAdvance(m_note->text()) + 4;
    m_note->setGeometry(m_save->x() - 16 - noteWidth, 6, noteWidth, 22);
    // The heading row is laid out from the right: button, note, then the title in what is left, 16
    // px short of the note.
    m_title->setGeometry(10, 6, std::max(0, m_note->x() - 26), 22);
    // Ranking widths are fixed and the time chart takes the rest. At width 1000 it spans 504 px
    // from x = 6, and the rankings start at 516 and 758, with 6 px between neighbours.
    m_timeView->setGeometry(6, header, w - 2 * ranking - 24, h - header - 6);
    m_operatorView->setGeometry(w - 2 * ranking - 12, header, ranking, h - header - 6);
    m_terminalView->setGeometry(w - ranking - 6, header, ranking, h - header - 6);

    const bool hourly = m_data.bucketSize() == RecordChartData::BucketSize::Hour;
    const QString heading = title();
    m_title->setText(m_title->fontMetrics().elidedText(heading, Qt::ElideRight, m_title->width()));
    // The heading may be cut to fit, so the tool tip carries it in full.
    m_title->setToolTip(heading);

    QChart *chart = m_timeView->chart();
    // Deletes the old series with their bar sets, and the connections made on those sets go with
    // them.
    chart->removeAllSeries();
    // removeAxis() hands the axis back to the caller, so without the delete each redraw would
    // leave the old axes behind.
    for (QAbstractAxis *axis : chart->axes())
        chart->removeAxis(axis), delete axis;
    chart->setTitle(hourly ? QStringLiteral("每小时操作次数（按操作类型）") : QStringLiteral("每天操作次数（按操作类型）"));
    chart->legend()->setAlignment(Qt::AlignBottom);
    chart->legend()->setVisible(true);
    auto *series = new QStackedBarSeries;
    series->setBarWidth(0.8);
    const int buckets = m_data.bucketCount();
    // Types are stacked in one bar, so the axis has to reach the largest bucket total, not the
    // largest single count.
    int most = 0;
    for (int b = 0; b < buckets; ++b)
        most = std::max(most, m_data.bucketTotal(b));
    for (int t = 0; t < m_data.types().size(); ++t) {
        const QString name = m_data.types()[t].isEmpty() ? QStringLiteral("（空）") : m_data.types()[t];
        auto *set = new QBarSet(name);
        // A type index past the end of the table would share the last colour.
        const QColor color = kTypeColors[std::min<int>(t, RecordChartData::kMaxTypes - 1)];
        set->setColor(color);
        set->setBorderColor(color);
        QList<qreal> values;
        // One value per bucket, zeros included, so that a bar's index equals its bucket's index.
        // The click and hover handlers below rely on that.
        values.reserve(buckets);
        for (int b = 0; b < buckets; ++b)
            values << m_data.count(b, t);
        set->append(values);
        connect(set, &QBarSet::clicked, this, [this](int bucket) { selectBucket(bucket); });
        connect(set, &QBarSet::hovered, this, [this](bool on, int bucket) {
            // The view replays the pointer's last move after the scene changed, the chart
            // hidden by a click included: then there is nothing to tell.
            if (!on || !isVisible()) {
                QToolTip::hideText();
                return;
            }
            QString text = QStringLiteral("%1　共 %2 次").arg(m_data.bucketLabel(bucket)).arg(m_data.bucketTotal(bucket));
            // Types without a record in this bucket are left out of the tip.
            for (int type = 0; type < m_data.types().size(); ++type)
                if (const int n = m_data.count(bucket, type))
                    text += QStringLiteral("\n%1：%2").arg(m_data.types()[type]).arg(n);
            QToolTip::showText(QCursor::pos(), text + QStringLiteral("\n（点击筛选表格）"));
        });
        series->append(set);
    }
    chart->addSeries(series);
    // Time along a value axis with a label every few bars (a category axis would label each).
    auto *time = new QCategoryAxis;
    time->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    // Bars are centred on whole numbers, so the axis runs half a step beyond them: 24 buckets give
    // -0.5 to 23.5. With no buckets the range is -0.5 to 0.5 and still valid.
    time->setRange(-0.5, std::max(buckets, 1) - 0.5);
    // Rounded up, so the labels stay within the limit: 16 buckets give step 1, 17 give step 2 and
    // 9 labels, 24 give step 2 and 12 labels.
    const int step = std::max(1, (buckets + kTimeLabels - 1) / kTimeLabels);
    for (int b = 0; b < buckets; b += step) {
        // Hours by their number, with the day at midnight.
        const QDateTime start = m_data.bucketStart(b);
        time->append(!hourly ? m_data.bucketLabel(b)
                     : start.time().hour() == 0 ? start.toString(QStringLiteral("MM-dd"))
                                                : start.toString(QStringLiteral("HH时")),
                     b);
    }
    styleAxis(time);
    time->setGridLineVisible(false);
    time->setLabelsAngle(0);
    auto *counts = new QValueAxis;
    // The upper end is at least 1, so an empty result still has a scale. applyNiceNumbers()
    // adjusts the range already set, so it has to come after.
    counts->setRange(0, std::max(1, most));
    counts->applyNiceNumbers();
    counts->setLabelFormat(QStringLiteral("%d"));
    styleAxis(counts);
    chart->addAxis(time, Qt::AlignBottom);
    chart->addAxis(counts, Qt::AlignLeft);
    // A series can be attached to an axis only once both belong to the chart, hence the order.
    series->attachAxis(time);
    series->attachAxis(counts);

    m_operatorView->setRanking(QStringLiteral("操作次数最多的操作用户"), m_data.topOperators());
    m_terminalView->setRanking(QStringLiteral("操作次数最多的操作终端"), m_data.topTerminals());
}

void RecordChartPanel::filterColumn(const QString &fieldName, const QStringList &texts)
{
    // The one call into the grid's filters.
    TcxGridDBColumn *column = nullptr;
    for (int i = 0; i < m_view->ColumnCount(); ++i)
        if (m_view->Columns(i)->FieldName().compare(fieldName, Qt::CaseInsensitive) == 0)
            column = m_view->Columns(i);
    // Without a column for this field the grid's filters stay as they are.
    if (!column)
        return;
    FieldTextFilter filter = m_view->ColumnFilter(column);
    // One entry per column: a second click on the same chart finds the first entry and keeps its
    // filter, so clearSelection() returns to the state before the first click, not to the one
    // between the two.
    auto saved = std::find_if(m_saved.begin(), m_saved.end(), [column](const Saved &s) { return s.column == column; });
    if (saved == m_saved.end())
        saved = m_saved.insert(m_saved.end(), {column, filter, {}});
    // The clicked texts replace both parts of this column's filter. Filters on other columns stay
    // and narrow the result further.
    filter.texts = QSet<QString>(texts.begin(), texts.end());
    filter.contains.clear();
    // Besides muting redraws, this keeps recordsChanged() from clearing m_saved during the call,
    // which would leave `saved` dangling.
    m_filtering = true;
    m_view->SetColumnFilter(column, filter);
    m_filtering = false;
    // Read back from the grid, because recordsChanged() later compares this copy with what the
    // grid reports.
    saved->applied = m_view->ColumnFilter(column);
}

void RecordChartPanel::finishSelection()
{
    QToolTip::hideText();   // the grid takes the chart's place: the bar's tip would cover rows
    emit selectionChanged(true);
}

void RecordChartPanel::hideEvent(QHideEvent *event)
{
    // The pointer leaves no stack or bar when the chart goes from under it.
    QToolTip::hideText();
    QFrame::hideEvent(event);
}

// Column filters work on texts, not on ranges, so the bucket's start and end are turned into the
// list of time texts that the data set holds between them.
void RecordChartPanel::selectBucket(int bucket)
{
    if (bucket < 0 || bucket >= m_data.bucketCount())
        return;
    const QStringList texts
        = RecordChartData::timeTextsIn(m_view->DataSet(), m_data.bucketStart(bucket), m_data.bucketEnd(bucket));
    if (texts.isEmpty())
        return;   // an empty bar: nothing to show
    filterColumn(RecordChartData::kTimeField, texts);
    finishSelection();
}

// Filters by the text from m_data, not by the name shown, so a click on "（空）" finds the records
// with an empty operator.
void RecordChartPanel::selectOperator(int rank)
{
    if (rank < 0 || rank >= int(m_data.topOperators().size()))
        return;
    filterColumn(RecordChartData::kOperatorField, {m_data.topOperators()[size_t(rank)].text});
    finishSelection();
}

// Works as for operators, on the terminal column. Selections on different columns add up, each
// with its own entry in m_saved.
void RecordChartPanel::selectTerminal(int rank)
{
    if (rank < 0 || rank >= int(m_data.topTerminals().size()))
        return;
    filterColumn(RecordChartData::kTerminalField, {m_data.topTerminals()[size_t(rank)].text});
    finishSelection();
}

void RecordChartPanel::clearSelection()
{
    if (m_saved.empty())
        return;
    // The list is moved out first, so m_saved is already empty when the grid and the signal's
    // receivers react. clear() makes that certain, as a moved-from vector has no promised content.
    const std::vector<Saved> saved = std::move(m_saved);
    m_saved.clear();
    // One mute spans all the columns, so the half-restored states in between cause no recount.
    m_filtering = true;
    for (const Saved &s : saved)
        m_view->SetColumnFilter(s.column, s.filter);
    m_filtering = false;
    // recordsChanged() was muted, so the charts are marked stale here; they are not redrawn until
    // refresh() runs.
    m_dirty = true;
    emit selectionChanged(false);
}

// Joins the days, the record count and the active filters into one heading. The count is that of
// the last refresh(), while the filters are read from the data set at the call.
QString RecordChartPanel::title() const
{
    QString text = QStringLiteral("操作记录");
    // The days appear only if both are valid, and a range of a single day is told as one date.
    if (m_first.isValid() && m_last.isValid())
        text += m_first == m_last ? QStringLiteral(" %1").arg(dayText(m_first))
                                  : QStringLiteral(" %1 至 %2").arg(dayText(m_first), dayText(m_last));
    text += QStringLiteral("，共 %1 条").arg(LocaleFormats::formatFloat(m_data.records(), 0, true));
    QStringList filters;
    if (TDataSet *dataSet = m_view->DataSet())
        for (const FieldTextFilter &filter : dataSet->FieldFilters()) {
            if (!filter.active())
                continue;
            // The field name stands in when no column of the grid shows this field.
            QString caption = filter.fieldName;
            for (int i = 0; i < m_view->ColumnCount(); ++i)
                if (m_view->Columns(i)->FieldName().compare(filter.fieldName, Qt::CaseInsensitive) == 0)
                    caption = m_view->Columns(i)->Caption();
            filters << filterText(caption, filter);
        }
    if (!filters.isEmpty())
        text += QStringLiteral("（筛选：%1）").arg(filters.join(QStringLiteral("；")));
    return text;
}

// Takes the charts' places from their present geometry, so draw() must have laid them out before.
QImage RecordChartPanel::picture() const
{
    // The three charts as they lie on the page, under the title in place of the page's own
    // heading, hint and button; drawn at twice the size for print.
    const QRect charts = m_timeView->geometry().united(m_operatorView->geometry()).united(m_terminalView->geometry());
    constexpr int kTitleHeight = 32;
    // The left margin is repeated on the right and below. right() is the last pixel inside, hence
    // the +1: on a panel 1000 wide the charts run from 6 to 993, and 993 + 6 + 1 = 1000.
    const QSize size(charts.right() + charts.left() + 1, kTitleHeight + charts.height() + charts.left());
    QImage image(size * 2, QImage::Format_ARGB32_Premultiplied);
    // With this ratio the painter goes on in the page's units while the image has twice the pixels
    // each way; without it the drawing would fill one quarter.
    image.setDevicePixelRatio(2);
    image.fill(kBackground);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QFont font = FormStyle::font(14, true);
    painter.setFont(font);
    painter.setPen(kText);
    const QRect titleArea(charts.left() + 4, 0, charts.width() - 8, kTitleHeight);
    painter.drawText(titleArea, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(font).elidedText(title(), Qt::ElideRight, titleArea.width()));
    // Each chart is shifted by the title's height less the charts' top. Children have to be drawn
    // too, since the rankings' names and counts are labels.
    for (QWidget *chart : {static_cast<QWidget *>(m_timeView), static_cast<QWidget *>(m_operatorView),
                           static_cast<QWidget *>(m_terminalView)})
        chart->render(&painter, chart->pos() + QPoint(0, kTitleHeight - charts.top()), QRegion(),
                      QWidget::DrawWindowBackground | QWidget::DrawChildren);
    return image;
}

// Writes PNG whatever the file name's ending, and returns false if the image could not be written.
bool RecordChartPanel::savePicture(const QString &fileName) const
{
    return picture().save(fileName, "PNG");
}

void RecordChartPanel::savePictureAsked()
{
    // The picture is an export of the query result: the export right, as the export button asks.
    if (!CheckPopedom(QStringLiteral("004/001/002")))
        return;
    SaveDialogRequest request;
    request.filter = QStringLiteral("PNG 图片 (*.png)");
    request.defaultExtension = QStringLiteral(".png");
    request.fileName = QStringLiteral("操作记录图表.png");
    request.overwritePrompt = true;
    request.owner = this;
    const QString fileName = askSaveFileName(request).fileName;
    // An empty name means that no file was chosen, so nothing is saved and no message appears.
    if (fileName.isEmpty())
        return;
    if (savePicture(fileName))
        ModuleState::messageBox(QStringLiteral("图片已保存。"), QStringLiteral("提示"), MB::OK | MB::ICONINFORMATION);
    else
        ModuleState::messageBox(QStringLiteral("图片（%1）保存失败").arg(fileName), QStringLiteral("提示"),
                                MB::OK | MB::ICONWARNING);
}

// Computes its own data instead of using m_data, which may be stale while the panel is hidden. The
// panel's state is left unchanged.
SheetSummary RecordChartPanel::summary() const
{
    const RecordChartData data = RecordChartData::compute(m_view->DataSet(), m_first, m_last);
    SheetSummary summary;
    summary.sheetName = QStringLiteral("图表");
    // Without records the summary has its sheet name but no tables.
    if (data.records() == 0)
        return summary;
    SummaryTable time;
    const bool hourly = data.bucketSize() == RecordChartData::BucketSize::Hour;
    time.title = hourly ? QStringLiteral("每小时操作次数") : QStringLiteral("每天操作次数");
    time.labelCaption = hourly ? QStringLiteral("小时") : QStringLiteral("日期");
    time.series = data.types();
    time.stacked = true;
    for (int b = 0; b < data.bucketCount(); ++b) {
        // Hour labels carry the full date, so equal hours of different days stay apart.
        time.labels << (hourly ? data.bucketStart(b).toString(QStringLiteral("yyyy-MM-dd HH:00"))
                               : data.bucketStart(b).toString(QStringLiteral("yyyy-MM-dd")));
        // One row per bucket with a value for each type, zeros included, in the order of
        // time.series; values and series match by position.
        std::vector<int> row;
        for (int t = 0; t < data.types().size(); ++t)
            row.push_back(data.count(b, t));
        time.values.push_back(std::move(row));
    }
    summary.tables.push_back(std::move(time));
    // Rankings have a single series, so each row holds one count. Labels and rows are added in
    // pairs to keep both lists the same length.
    const auto ranking = [&summary](const QString &title, const QString &caption,
                                    const std::vector<RecordChartData::Ranked> &ranked) {
        SummaryTable table;
        table.title = title;
        table.labelCaption = caption;
        table.series = {QStringLiteral("操作次数")};
        for (const auto &r : ranked) {
            // The text goes in as it is, so an empty name stays empty here, unlike in the chart.
            table.labels << r.text;
            table.values.push_back({r.count});
        }
        summary.tables.push_back(std::move(table));
    };
    // The tables stand in the order they are added: time, operators, terminals.
    ranking(QStringLiteral("操作次数最多的操作用户"), QStringLiteral("操作用户"), data.topOperators());
    ranking(QStringLiteral("操作次数最多的操作终端"), QStringLiteral("操作终端"), data.topTerminals());
    return summary;
}
