#pragma once
// Terminal status monitor: every terminal with its operator and on-line state, reloaded
// from the suite database once a second.

#include <QString>
#include <QWidget>

class TFrozenColumnGrid;
class QTimer;
class TADOQuery;

class TSysMonit_F final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TSysMonit_F)
public:
    // Builds the frame on the module connection and loads the list; raises (and leaves
    // nothing behind) when the first load fails.
    explicit TSysMonit_F(QWidget *Aowner);
    // Releases the grid first, then the query (closed) and the timer.
    ~TSysMonit_F() override;

    // Reruns the monitor statement and rewrites the grid. The grid changes only after the
    // query has opened, so a failed load leaves the last good list.
    void Refresh();
    // Copies the open result set into grid rows 1 onwards.
    void InstallData();

    // The monitor statement, one line.
    static QString monitorStatement();

    // String-grid view of rzstrngrd_sysmonit: row 0 is the fixed header row (the table's
    // horizontal header), data rows are 1 .. RowCount() - 1, column 0 is the fixed column.
    int RowCount() const;
    int ColCount() const;
    QString Cells(int col, int row) const;
    int RowHeights(int row) const;
    int ColWidths(int col) const;

    TFrozenColumnGrid *rzstrngrd_sysmonit = nullptr;
    TADOQuery *Qry_sysmonitor = nullptr;
    QTimer *tmr_sysmonitor = nullptr;

public slots:
    // One reload per tick; a failure goes to the application's error report once, until a
    // load succeeds again.
    void tmr_sysmonitorTimer(QObject *Sender);

private:
    bool m_failureReported = false;
};
