#pragma once

#include <exception>
// Terminal status monitor: every terminal with its operator and on-line state, reloaded
// from the suite database once a second. Below the grid a status line counts the terminals
// and shows an outage plainly; a find box (Ctrl+F) moves the selection to a terminal. A
// header click sorts; a reload changes only what differs and keeps the selected terminal and
// the rows in view; rows that changed in the last 10 s are marked in the first column.

#include <QString>
#include <QElapsedTimer>
#include <QTime>
#include <QWidget>

class QLabel;
class QLineEdit;
class QTimer;
class TADOQuery;
class FrozenColumnGrid;
class TerminalListModel;
class TerminalTimeline;
class TerminalStripTip;
class TimelineStrip;

class TSysMonit_F final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TSysMonit_F)
public:
    // Builds the frame on the module connection and loads the list; raises (and leaves
    // nothing behind) when the first load fails. The loads go into the module's timeline.
    explicit TSysMonit_F(QWidget *Aowner);
    // The same recording into `timeline`, which outlives the frame.
    TSysMonit_F(QWidget *Aowner, TerminalTimeline &timeline);
    // Releases the grid first, then the query (closed) and the timer.
    ~TSysMonit_F() override;

    // Reruns the monitor statement and brings the grid up to date. The grid changes only
    // after the query has opened, so a failed load leaves the last good list.
    void Refresh();
    // Takes the open result set into the grid.
    void InstallData();

    // The monitor statement, one line.
    static QString monitorStatement();

    // String-grid view of rzstrngrd_sysmonit as shown: row 0 is the fixed header row, data
    // rows are 1 .. RowCount() - 1 in display order, column 0 is the fixed column.
    int RowCount() const;
    int ColCount() const;
    QString Cells(int col, int row) const;
    int RowHeights(int row) const;
    int ColWidths(int col) const;

    // A header click: ascending, descending, then the statement's own order again.
    void SortByColumn(int col);
    // Selects the next terminal (after the selected one when `after`, else from it on) whose
    // name or number contains the find box's text.
    void FindTerminal(bool after);

    FrozenColumnGrid *rzstrngrd_sysmonit = nullptr;
    TADOQuery *Qry_sysmonitor = nullptr;
    QTimer *tmr_sysmonitor = nullptr;
    QLabel *lbl_sysmonitStatus = nullptr;    // status line below the grid
    QLineEdit *edt_sysmonitFind = nullptr;   // find box, Ctrl+F
    TerminalListModel *Terminals() const { return m_terminals; }
    // The last hours: the counts as a strip under the grid, the terminals that changed often
    // above it, a terminal's own strip while the pointer rests on its row.
    TimelineStrip *pnl_sysmonitTimeline = nullptr;
    QLabel *lbl_sysmonitFrequent = nullptr;
    TerminalStripTip *StripTip() const { return m_stripTip; }
    // Changes within the hour beyond which a terminal counts as dropping off often.
    static constexpr int kFrequentChanges = 5;

public slots:
    // One reload per tick; a failure shows in the status line at once and goes to the
    // application's error report once, until a load succeeds again.
    void tmr_sysmonitorTimer(QObject *Sender);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildTimeline();
    // The loaded states into the module's timeline; the terminals that change often.
    void recordTimeline();
    void showFrequent();

    // The selected terminal, the first one in view (none at the top of the list) and the
    // scroll positions, to put back after rows moved.
    struct ViewAnchor
    {
        QString selected;
        int column = 1;
        QString top;
        int vertical = 0;
        int horizontal = 0;
    };
    ViewAnchor viewAnchor() const;
    void select(int row, int column);
    void showCounts();
    void showOutage(const QString &reason);
    // The end of a tick's load, on the window's thread.
    void loaded(std::exception_ptr error);

    TerminalTimeline &m_timeline;
    TerminalListModel *m_terminals = nullptr;
    TerminalStripTip *m_stripTip = nullptr;
    QTime m_lastGoodLoad;
    QElapsedTimer m_loading;   // since the running tick's load started
    bool m_outage = false;
    bool m_failureReported = false;
};
