/*
 * Draws recorded terminal states as pictures: a strip of stacked shares over the last hours, and a
 * pop-up strip for one terminal. Both widgets hold a reference to a TerminalTimeline, which must
 * outlive them, and query it again on each paint. Times are epoch milliseconds, mapped linearly
 * from a window ending at "now" onto a bar's pixels. A bar starts as a hatched gap and known
 * stretches are painted over it, so time without data stays visible.
 */
#include "ui/MonitorTimeline.h"

#include <QDateTime>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

namespace MonitorColors {
const QColor kOnline(0x3A, 0x8A, 0x4F);
const QColor kOffline(0xB5, 0x4A, 0x44);
const QColor kIdle(0x9A, 0x9A, 0x9A);
const QColor kGap(0xFF, 0xFF, 0xFF);

// The switch has no default, so a compiler that checks enum switches can point out a state added
// later. Unknown leaves the switch and takes the gap colour.
QColor ofState(TerminalTimeline::State state)
{
    switch (state) {
    case TerminalTimeline::State::Online: return kOnline;
    case TerminalTimeline::State::Offline: return kOffline;
    case TerminalTimeline::State::Idle: return kIdle;
    case TerminalTimeline::State::Absent: return QColor(0xDD, 0xDD, 0xDD);
    case TerminalTimeline::State::Unknown: break;
    }
    return kGap;
}

// The comparison is exact: a text other than these two, the empty one included, gets the idle
// grey.
QColor ofStatusText(const QString &status)
{
    if (status == QStringLiteral("在线"))
        return kOnline;
    if (status == QStringLiteral("离线"))
        return kOffline;
    return kIdle;
}
} // namespace MonitorColors

namespace {

const QColor kFrame(0x7F, 0x9D, 0xB9);
const QColor kText(0x33, 0x33, 0x33);
// The 64-bit type matters in products such as m_hours * kHourMs: as int they would overflow from
// 597 hours on.
constexpr qint64 kHourMs = 3600 * 1000;

QFont smallFont(int pixels)
{
    QFont font(QStringLiteral("微软雅黑"));
    font.setPixelSize(pixels);
    return font;
}

// A gap: white with fine grey hatching.
void paintGap(QPainter &painter, const QRectF &r)
{
    painter.fillRect(r, MonitorColors::kGap);
    // A pattern brush draws just its lines, so the white fill has to come first to cover what was
    // there before.
    painter.fillRect(r, QBrush(QColor(0xC8, 0xC8, 0xC8), Qt::BDiagPattern));
}

QString clock(qint64 msecs)
{
    return QDateTime::fromMSecsSinceEpoch(msecs).toString(QStringLiteral("HH:mm"));
}

} // namespace

void paintStateStrip(QPainter &painter, const QRect &rect, const std::vector<TerminalTimeline::Span> &spans,
                     qint64 from, qint64 to)
{
    paintGap(painter, rect);
    // The floor of 1 avoids a division by zero when the range is empty. A 400 px strip over 3
    // hours gives an hour 133.3 px.
    const double scale = double(rect.width()) / double(std::max<qint64>(1, to - from));
    for (const TerminalTimeline::Span &s : spans) {
        // Spans are not clipped to rect: one starting before `from` would be painted left of it,
        // so pass spans that lie within the range.
        const QRectF r(rect.left() + (s.start - from) * scale, rect.top(), (s.end - s.start) * scale, rect.height());
        if (s.state == TerminalTimeline::State::Unknown)
            paintGap(painter, r);
        else
            painter.fillRect(r, MonitorColors::ofState(s.state));
    }
    // The frame comes after the spans, which would otherwise cover it. drawRect() with this pen
    // reaches one pixel beyond the given size, hence the -1.
    painter.setPen(kFrame);
    painter.drawRect(rect.adjusted(0, 0, -1, -1));
}

// ---------------------------------------------------------------- counts strip

TTimelineStrip::TTimelineStrip(const TerminalTimeline &timeline, QWidget *parent) : QWidget(parent), m_timeline(timeline)
{
    setObjectName(QStringLiteral("pnl_sysmonitTimeline"));
    setAccessibleName(QStringLiteral("最近几小时的在线、离线、未登录终端数"));
}

// Zero in m_now means unset, and then each call reads the clock, so the strip moves on with every
// repaint.
qint64 TTimelineStrip::now() const
{
    return m_now ? m_now : QDateTime::currentMSecsSinceEpoch();
}

void TTimelineStrip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setFont(smallFont(11));
    const QString first = QStringLiteral("%1小时前").arg(m_hours);
    // event() repeats this sum, with the same font and the same 6 px, to turn the pointer back
    // into a time. Change both together.
    const int labelWidth = painter.fontMetrics().horizontalAdvance(first) + 6;
    const QRect bar(labelWidth, 2, width() - labelWidth - 1, height() - 4);
    painter.setPen(kText);
    painter.drawText(QRect(0, 0, labelWidth, height()), Qt::AlignVCenter | Qt::AlignLeft, first);
    paintGap(painter, bar);

    const qint64 to = now();
    const qint64 from = to - m_hours * kHourMs;
    const double scale = double(bar.width()) / double(to - from);
    // Each stretch of equal counts as shares of the terminals, 在线 at the bottom.
    for (const TerminalTimeline::Counts &c : m_timeline.counts(from, to)) {
        const double x = bar.left() + (c.start - from) * scale;
        // At least one pixel, so that a brief stretch still shows: on a 600 px bar over 3 hours
        // one pixel stands for 18 seconds.
        const double w = std::max(1.0, (c.end - c.start) * scale);
        const int total = c.online + c.offline + c.idle;
        // Skipping leaves the hatching in view, and keeps a zero total out of the division below.
        if (!c.known || total == 0)
            continue;
        // bottom() is the last row inside the bar, so its lower edge is one further. Shares stack
        // upwards from there: with 6, 3 and 1 terminals on a 20 px bar the heights are 12, 6 and
        // 2.
        double y = bar.bottom() + 1;
        for (const auto &[n, color] : {std::pair{c.online, MonitorColors::kOnline},
                                       std::pair{c.offline, MonitorColors::kOffline},
                                       std::pair{c.idle, MonitorColors::kIdle}}) {
            const double h = double(bar.height()) * n / total;
            painter.fillRect(QRectF(x, y - h, w, h), color);
            y -= h;
        }
    }
    painter.setPen(kFrame);
    painter.drawRect(bar.adjusted(0, 0, -1, -1));
}

bool TTimelineStrip::event(QEvent *event)
{
    if (event->type() != QEvent::ToolTip)
        return QWidget::event(event);
    auto *help = static_cast<QHelpEvent *>(event);
    const qint64 to = now();
    const qint64 from = to - m_hours * kHourMs;
    const int left = QFontMetrics(smallFont(11)).horizontalAdvance(QStringLiteral("%1小时前").arg(m_hours)) + 6;
    const double share = double(help->pos().x() - left) / std::max(1, width() - left - 1);
    // Clamping makes a pointer over the label read as the oldest time, and one past the bar as
    // now.
    const qint64 at = from + qint64(std::clamp(share, 0.0, 1.0) * double(to - from));
    QString text = QStringLiteral("%1　没有数据（数据库中断或监控未运行）").arg(clock(at));
    // A range of one millisecond picks the stretch that holds this instant. If none is known, the
    // "no data" text set above stands.
    for (const TerminalTimeline::Counts &c : m_timeline.counts(at, at + 1))
        if (c.known)
            text = QStringLiteral("%1　在线 %2　离线 %3　未登录 %4").arg(clock(at)).arg(c.online).arg(c.offline).arg(c.idle);
    QToolTip::showText(help->globalPos(), text, this);
    return true;
}

// ---------------------------------------------------------------- one terminal

TTerminalStripTip::TTerminalStripTip(const TerminalTimeline &timeline, QWidget *parent)
    : QFrame(parent, Qt::ToolTip | Qt::FramelessWindowHint), m_timeline(timeline)
{
    setObjectName(QStringLiteral("tip_TerminalTimeline"));
    // The pop-up must not take the focus from the window the user is working in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    // paintEvent() places its texts and legend at fixed coordinates chosen for this size.
    setFixedSize(420, 78);
}

// Fixes "now" at the call, so repaints show the same window of time until the next call. The
// update() is needed when the pop-up is already visible, as show() then paints nothing new.
void TTerminalStripTip::showFor(const QString &terminal, const QString &title, const QPoint &globalPos, int hours)
{
    m_terminal = terminal;
    m_title = title;
    m_hours = hours;
    m_now = QDateTime::currentMSecsSinceEpoch();
    move(globalPos + QPoint(16, 18));
    show();
    raise();
    update();
}

void TTerminalStripTip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0xFF, 0xFF, 0xFF));
    painter.setPen(kFrame);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    const qint64 from = m_now - m_hours * kHourMs;
    const QByteArray number = m_terminal.toUtf8();
    // Changes are counted over the last hour, whatever m_hours is.
    const int changes = m_timeline.changes(number, m_now - kHourMs, m_now);
    painter.setPen(kText);
    painter.setFont(smallFont(12));
    painter.drawText(QRect(10, 4, width() - 20, 20), Qt::AlignVCenter | Qt::AlignLeft,
                     QStringLiteral("%1　近 %2 小时　（1 小时内变化 %3 次）").arg(m_title).arg(m_hours).arg(changes));
    const QRect strip(10, 28, width() - 20, 20);
    paintStateStrip(painter, strip, m_timeline.history(number, from, m_now), from, m_now);
    painter.setFont(smallFont(11));
    painter.setPen(kText);
    painter.drawText(QRect(10, 50, 80, 14), Qt::AlignLeft, clock(from));
    painter.drawText(QRect(width() - 90, 50, 80, 14), Qt::AlignRight, clock(m_now));
    // Legend.
    int x = 100;
    // The legend starts right of the first clock text, which ends at 90, and steps by 58 px: 100,
    // 158, 216, 274.
    for (const auto &[label, color] : {std::pair{QStringLiteral("在线"), MonitorColors::kOnline},
                                       std::pair{QStringLiteral("离线"), MonitorColors::kOffline},
                                       std::pair{QStringLiteral("未登录"), MonitorColors::kIdle},
                                       std::pair{QStringLiteral("无数据"), MonitorColors::kGap}}) {
        // The gap's sample is hatched like the strip, since plain white would vanish on the white
        // pop-up.
        if (color == MonitorColors::kGap)
            paintGap(painter, QRectF(x, 52, 10, 10));
        else
            painter.fillRect(QRect(x, 52, 10, 10), color);
        painter.setPen(kText);
        painter.drawText(QRect(x + 13, 49, 50, 16), Qt::AlignLeft | Qt::AlignVCenter, label);
        x += 58;
    }
}
