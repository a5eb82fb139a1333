/*
 * Paints recorded terminal states as strips: a widget with the counts of all terminals, and a
 * floating tip with the states of one. Both ask a TerminalTimeline for one value per pixel column
 * over the hours up to a given moment, then colour that column or hatch it as a gap. The counts
 * strip uses plotRect() for painting and for its tooltip, so the text describes the column under
 * the mouse. The tip takes its terminal, span and moment from showFor(), and its paintEvent()
 * works from those stored values.
 */
#include "ui/TimelineStrip.h"

#include "ui/FormStyle.h"

#include <QDateTime>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace MonitorColors {
const QColor kOnline(0x3A, 0x8A, 0x4F);
const QColor kOffline(0xB5, 0x4A, 0x44);
const QColor kIdle(0x9A, 0x9A, 0x9A);
// Also serves as a marker: the tip's legend compares against it to choose hatching, so it has to
// differ from the other legend colours.
const QColor kGap(0xFF, 0xFF, 0xFF);

QColor ofState(TerminalTimeline::State state)
{
    // There is no default, so a compiler can warn when a state is added without a colour. Unknown
    // leaves the switch and takes the gap colour.
    switch (state) {
    case TerminalTimeline::State::Online: return kOnline;
    case TerminalTimeline::State::Offline: return kOffline;
    case TerminalTimeline::State::Idle: return kIdle;
    case TerminalTimeline::State::Absent: return QColor(0xDD, 0xDD, 0xDD);
    case TerminalTimeline::State::Unknown: break;
    }
    return kGap;
}

QColor ofStatusText(const QString &status)
{
    if (status == QStringLiteral("在线"))
        return kOnline;
    if (status == QStringLiteral("离线"))
        return kOffline;
    // Any other text, an empty one included, counts as idle, the same rule the list model applies
    // to its rows.
    return kIdle;
}
} // namespace MonitorColors

namespace {

const QColor kFrame(0x7F, 0x9D, 0xB9);
const QColor kText(0x33, 0x33, 0x33);
// The 64-bit type carries over to the products with hours, which would overflow 32 bits from 597
// hours on.
constexpr qint64 kHourMs = 3600 * 1000;

// A gap: white with fine grey hatching.
void paintGap(QPainter &painter, const QRectF &r)
{
    // The white goes first because a pattern brush paints only its lines and leaves the rest as it
    // was.
    painter.fillRect(r, MonitorColors::kGap);
    painter.fillRect(r, QBrush(QColor(0xC8, 0xC8, 0xC8), Qt::BDiagPattern));
}

QString clock(qint64 msecs)
{
    // fromMSecsSinceEpoch() gives local time, so the labels follow the machine's time zone.
    return QDateTime::fromMSecsSinceEpoch(msecs).toString(QStringLiteral("HH:mm"));
}

QString clockSeconds(qint64 msecs)
{
    return QDateTime::fromMSecsSinceEpoch(msecs).toString(QStringLiteral("HH:mm:ss"));
}

} // namespace

void paintStateStrip(QPainter &painter, const QRect &rect, const TerminalTimeline &timeline, QByteArrayView terminal,
                     qint64 from, qint64 to)
{
    // One column per pixel inside the frame, each the worst of its stretch.
    const QRect inner = rect.adjusted(1, 1, -1, -1);
    const std::vector<TerminalTimeline::Span> columns = timeline.worstStates(terminal, from, to, inner.width());
    for (int i = 0; i < int(columns.size()); ++i) {
        const QRect column(inner.left() + i, inner.top(), 1, inner.height());
        // Hatching is aligned to the painter's brush origin and not to each rectangle, so
        // neighbouring one-pixel columns join into one pattern.
        if (columns[size_t(i)].state == TerminalTimeline::State::Unknown)
            paintGap(painter, column);
        else
            painter.fillRect(column, MonitorColors::ofState(columns[size_t(i)].state));
    }
    painter.setPen(kFrame);
    // With a one-pixel pen drawRect() covers one pixel more than the rectangle's width and height,
    // so both are reduced to keep the frame inside rect.
    painter.drawRect(rect.adjusted(0, 0, -1, -1));
}

// ---------------------------------------------------------------- counts strip

TimelineStrip::TimelineStrip(const TerminalTimeline &timeline, QWidget *parent) : QWidget(parent), m_timeline(timeline)
{
    setObjectName(QStringLiteral("pnl_sysmonitTimeline"));
    setAccessibleName(QStringLiteral("最近几小时的在线、离线、未登录终端数"));
}

qint64 TimelineStrip::now() const
{
    // Zero means live time; any other value pins the strip's right end to that moment.
    return m_now ? m_now : QDateTime::currentMSecsSinceEpoch();
}

QString TimelineStrip::firstLabel() const
{
    return QStringLiteral("%1小时前").arg(m_hours);
}

QRect TimelineStrip::frameRect() const
{
    // Measured in the font paintEvent() draws the label with; if the two differed, the label could
    // run into the frame or leave a wide gap.
    const int labelWidth = QFontMetrics(FormStyle::font(11)).horizontalAdvance(firstLabel()) + 6;
    return QRect(labelWidth, 2, width() - labelWidth, height() - 4);
}

QRect TimelineStrip::plotRect() const
{
    // Leaves out the one-pixel frame, so the first and last columns are not covered by it.
    return frameRect().adjusted(1, 1, -1, -1);
}

void TimelineStrip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setFont(FormStyle::font(11));
    const QRect frame = frameRect();
    const QRect plot = plotRect();
    painter.setPen(kText);
    painter.drawText(QRect(0, 0, frame.left(), height()), Qt::AlignVCenter | Qt::AlignLeft, firstLabel());

    const qint64 to = now();
    const qint64 from = to - m_hours * kHourMs;
    // One column per pixel, each the worst of its stretch: a gap, else the most 离线, as
    // shares of the terminals with 在线 at the bottom.
    const std::vector<TerminalTimeline::Worst> columns = m_timeline.worstCounts(from, to, plot.width());
    for (int i = 0; i < int(columns.size()); ++i) {
        const TerminalTimeline::Counts &c = columns[size_t(i)].counts;
        const int x = plot.left() + i;
        const int total = c.online + c.offline + c.idle;
        // The total is a divisor below, so a column without terminals has to be drawn as a gap.
        if (!columns[size_t(i)].recorded || !c.known || total == 0) {
            paintGap(painter, QRect(x, plot.top(), 1, plot.height()));
            continue;
        }
        // Whole pixels from the bottom up, so that the parts always fill the column.
        int bottom = plot.bottom() + 1;
        int below = 0;
        for (const auto &[n, color] : {std::pair{c.online, MonitorColors::kOnline},
                                       std::pair{c.offline, MonitorColors::kOffline},
                                       std::pair{c.idle, MonitorColors::kIdle}}) {
            // Rounding the running sum instead of each part keeps the column exact. At height 20
            // with one terminal in each state the tops lie at 7, 13 and 20, giving parts of 7, 6
            // and 7; rounded singly they would be 7 each and make 21.
            below += n;
            const int top = plot.bottom() + 1 - int(std::lround(double(plot.height()) * below / total));
            if (top < bottom)
                painter.fillRect(QRect(x, top, 1, bottom - top), color);
            // The next part starts where this one ended, even when this one was too small to get a
            // pixel.
            bottom = top;
        }
    }
    painter.setPen(kFrame);
    painter.drawRect(frame.adjusted(0, 0, -1, -1));
}

QString TimelineStrip::toolTipAt(int x) const
{
    const QRect plot = plotRect();
    const qint64 to = now();
    const qint64 from = to - m_hours * kHourMs;
    // A mouse over the label or the frame counts as the nearest column. The inner max keeps the
    // upper bound from falling below 0 in a very narrow widget, where std::clamp would be
    // undefined.
    const int column = std::clamp(x - plot.left(), 0, std::max(0, plot.width() - 1));
    const std::vector<TerminalTimeline::Worst> columns = m_timeline.worstCounts(from, to, std::max(1, plot.width()));
    const TerminalTimeline::Worst &worst = columns[size_t(std::min<int>(column, int(columns.size()) - 1))];
    const TerminalTimeline::Counts &c = worst.counts;
    if (!worst.recorded) {
        // The time comes from the column's position: over 6 hours and 360 pixels, column 90 is 1.5
        // hours after the start. Multiplying before dividing keeps the milliseconds.
        const qint64 at = from + (to - from) * column / std::max(1, plot.width());
        return QStringLiteral("%1　没有数据（监控未运行）").arg(clock(at));
    }
    const QString when = QStringLiteral("%1–%2").arg(clockSeconds(c.start), clockSeconds(c.end));
    // Here a stretch was recorded but its counts are not known, so its real start and end can be
    // shown.
    if (!c.known)
        return QStringLiteral("%1　没有数据（数据库中断或监控未运行）").arg(when);
    return QStringLiteral("%1　在线 %2　离线 %3　未登录 %4").arg(when).arg(c.online).arg(c.offline).arg(c.idle);
}

bool TimelineStrip::event(QEvent *event)
{
    if (event->type() != QEvent::ToolTip)
        return QWidget::event(event);
    auto *help = static_cast<QHelpEvent *>(event);
    // The text is worked out for each request, so it follows the mouse and the current time.
    QToolTip::showText(help->globalPos(), toolTipAt(help->pos().x()), this);
    return true;
}

// ---------------------------------------------------------------- one terminal

TerminalStripTip::TerminalStripTip(const TerminalTimeline &timeline, QWidget *parent)
    : QFrame(parent, Qt::ToolTip | Qt::FramelessWindowHint), m_timeline(timeline)
{
    setObjectName(QStringLiteral("tip_TerminalTimeline"));
    // Keeps the focus in the window the user is working in when the tip appears.
    setAttribute(Qt::WA_ShowWithoutActivating);
    // paintEvent() places its rows at fixed heights within these 78 pixels, so the two must change
    // together.
    setFixedSize(420, 78);
}

void TerminalStripTip::showFor(const QString &terminal, const QString &title, const QPoint &globalPos, int hours)
{
    m_terminal = terminal;
    m_title = title;
    m_hours = hours;
    // Taken once per call, so the strip, the change count and the time labels agree however often
    // the tip is repainted.
    m_now = QDateTime::currentMSecsSinceEpoch();
    // The offset keeps the tip from opening right under the pointer.
    move(globalPos + QPoint(16, 18));
    show();
    raise();
    // If the tip is already visible, show() does nothing, and without this the previous terminal
    // would stay on screen.
    update();
}

void TerminalStripTip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0xFF, 0xFF, 0xFF));
    painter.setPen(kFrame);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    const qint64 from = m_now - m_hours * kHourMs;
    const QByteArray number = m_terminal.toUtf8();
    // Changes are counted over the last hour whatever span the strip covers, as the title says.
    const int changes = m_timeline.changes(number, m_now - kHourMs, m_now);
    painter.setPen(kText);
    painter.setFont(FormStyle::font(12));
    painter.drawText(QRect(10, 4, width() - 20, 20), Qt::AlignVCenter | Qt::AlignLeft,
                     QStringLiteral("%1　近 %2 小时　（1 小时内变化 %3 次）").arg(m_title).arg(m_hours).arg(changes));
    // The strip is 400 pixels wide with 398 inside its frame; over 4 hours one column stands for
    // about 36 seconds.
    const QRect strip(10, 28, width() - 20, 20);
    paintStateStrip(painter, strip, m_timeline, number, from, m_now);
    painter.setFont(FormStyle::font(11));
    painter.setPen(kText);
    painter.drawText(QRect(10, 50, 80, 14), Qt::AlignLeft, clock(from));
    painter.drawText(QRect(width() - 90, 50, 80, 14), Qt::AlignRight, clock(m_now));
    // Legend.
    int x = 100;
    for (const auto &[label, color] : {std::pair{QStringLiteral("在线"), MonitorColors::kOnline},
                                       std::pair{QStringLiteral("离线"), MonitorColors::kOffline},
                                       std::pair{QStringLiteral("未登录"), MonitorColors::kIdle},
                                       std::pair{QStringLiteral("无数据"), MonitorColors::kGap}}) {
        // A plain white swatch would vanish on the white background, so the gap is hatched here as
        // it is in the strip.
        if (color == MonitorColors::kGap)
            paintGap(painter, QRectF(x, 52, 10, 10));
        else
            painter.fillRect(QRect(x, 52, 10, 10), color);
        painter.setPen(kText);
        painter.drawText(QRect(x + 13, 49, 50, 16), Qt::AlignLeft | Qt::AlignVCenter, label);
        x += 58;
    }
}
