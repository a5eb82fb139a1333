#pragma once
// The monitor's last hours in pictures, drawn from the module's TerminalTimeline: a strip of
// the counts (在线, 离线, 未登录 as shares of the terminals, a gap where nothing was known),
// and a pop-up with one terminal's own strip while the pointer rests on its row.

#include "common/TerminalTimeline.h"

#include <QColor>
#include <QFrame>
#include <QWidget>

class QPainter;

namespace MonitorColors {
// The status texts of the grid and their parts of the timeline.
extern const QColor kOnline;    // calm green
extern const QColor kOffline;   // muted red
extern const QColor kIdle;      // grey
extern const QColor kGap;       // nothing known
QColor ofState(TerminalTimeline::State state);
QColor ofStatusText(const QString &status);
} // namespace MonitorColors

// The counts over the last hours; a tool tip tells the counts at the pointer.
class TTimelineStrip final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TTimelineStrip)
public:
    TTimelineStrip(const TerminalTimeline &timeline, QWidget *parent);
    void setHours(int hours) { m_hours = hours; update(); }
    int hours() const { return m_hours; }
    // "Now" of the picture; the current time unless set (tests and benchmarks).
    void setNow(qint64 msecs) { m_now = msecs; }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;

private:
    qint64 now() const;
    const TerminalTimeline &m_timeline;
    int m_hours = 3;
    qint64 m_now = 0;
};

// One terminal's states over the last hours, as a pop-up beside the pointer.
class TTerminalStripTip final : public QFrame
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TTerminalStripTip)
public:
    TTerminalStripTip(const TerminalTimeline &timeline, QWidget *parent);
    void showFor(const QString &terminal, const QString &title, const QPoint &globalPos, int hours);
    QString terminal() const { return m_terminal; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    const TerminalTimeline &m_timeline;
    QString m_terminal;
    QString m_title;
    int m_hours = 3;
    qint64 m_now = 0;
};

// Paints spans of states across `rect` for [from, to).
void paintStateStrip(QPainter &painter, const QRect &rect, const std::vector<TerminalTimeline::Span> &spans,
                     qint64 from, qint64 to);
