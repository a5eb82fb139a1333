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

// The counts over the last hours, one column per pixel showing the worst of its stretch (a
// gap, else the most 离线); the tool tip at a column names that stretch and its counts.
class TimelineStrip final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TimelineStrip)
public:
    TimelineStrip(const TerminalTimeline &timeline, QWidget *parent);
    void setHours(int hours) { m_hours = hours; update(); }
    int hours() const { return m_hours; }
    // "Now" of the picture; the current time unless set (tests and benchmarks).
    void setNow(qint64 msecs) { m_now = msecs; }
    // The frame around the plot and the plot inside it, in the strip's coordinates.
    QRect frameRect() const;
    QRect plotRect() const;
    // What the tool tip says at this x.
    QString toolTipAt(int x) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;

private:
    qint64 now() const;
    QString firstLabel() const;
    const TerminalTimeline &m_timeline;
    int m_hours = 3;
    qint64 m_now = 0;
};

// One terminal's states over the last hours, as a pop-up beside the pointer.
class TerminalStripTip final : public QFrame
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TerminalStripTip)
public:
    TerminalStripTip(const TerminalTimeline &timeline, QWidget *parent);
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

// Paints a terminal's states over [from, to) into the frame `rect`, one column per pixel
// inside it, each the worst of its stretch.
void paintStateStrip(QPainter &painter, const QRect &rect, const TerminalTimeline &timeline, QByteArrayView terminal,
                     qint64 from, qint64 to);
