#pragma once
// The operation-records chart: over the grid's place, the records the grid shows as operations
// per hour or per day stacked by type, and the ten busiest operators and terminals. A click on
// a stack or a bar filters the grid to its records through the grid's column filters (the
// funnels show them); clearSelection puts the filters back as they were.

#include "common/RecordChartData.h"
#include "export/SheetWriter.h"
#include "runtime/data/DB.h"

#include <QDate>
#include <QFrame>
#include <QImage>

#include <vector>

class QChart;
class QChartView;
class QLabel;
class QPushButton;
class TcxGridDBColumn;
class TcxGridDBTableView;

class TRecordChartPanel final : public QFrame
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TRecordChartPanel)
public:
    TRecordChartPanel(TcxGridDBTableView *view, QWidget *parent);
    ~TRecordChartPanel() override;

    // The days the query asked for: they choose hours or days and the time axis.
    void setRange(const QDate &first, const QDate &last);
    // Computes and draws the chart of the records the grid shows now.
    void refresh();
    const RecordChartData &data() const { return m_data; }

    // What a click on a stack or a bar does: the grid shows only its records.
    void selectBucket(int bucket);
    void selectOperator(int rank);
    void selectTerminal(int rank);
    // The grid's filters as they were before the click.
    void clearSelection();
    bool hasSelection() const { return !m_saved.empty(); }

    // The chart as a picture, and the counts as tables for a workbook's second sheet.
    QImage picture() const;
    bool savePicture(const QString &fileName) const;
    SheetSummary summary() const;

    QChartView *timeChart() const { return m_timeView; }
    QChartView *operatorChart() const { return m_operatorView; }
    QChartView *terminalChart() const { return m_terminalView; }

signals:
    // The grid was filtered by a click (true) or its filters put back (false).
    void selectionChanged(bool active);

private:
    void draw();
    void recordsChanged();
    void savePictureAsked();
    // Filters the grid's column to the given texts (keeping its text search).
    void filterColumn(const QString &fieldName, const QStringList &texts);
    void finishSelection();

    TcxGridDBTableView *m_view;
    QDate m_first;
    QDate m_last;
    RecordChartData m_data;
    bool m_dirty = true;
    bool m_filtering = false;
    QLabel *m_title = nullptr;
    QLabel *m_note = nullptr;
    QPushButton *m_save = nullptr;
    QChartView *m_timeView = nullptr;
    QChartView *m_operatorView = nullptr;
    QChartView *m_terminalView = nullptr;
    // A column's filter before the click.
    struct Saved
    {
        TcxGridDBColumn *column;
        TFieldFilter filter;
    };
    std::vector<Saved> m_saved;
};
