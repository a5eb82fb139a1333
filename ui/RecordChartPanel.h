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
#include <QWidget>

#include <vector>

class QChart;
class QChartView;
class QLabel;
class QPushButton;
class TcxGridDBColumn;
class TcxGridDBTableView;

// A ranking as horizontal bars, the first at the top: every bar has its name beside it and its
// count just past its end, dark on the light background. A click on a row says `clicked`;
// resting on it tells its count.
class RecordRanking final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RecordRanking)
public:
    RecordRanking(const QColor &barColor, QWidget *parent);

    void setRanking(const QString &title, const std::vector<RecordChartData::Ranked> &ranked);
    int rows() const { return int(m_ranked.size()); }
    QLabel *nameLabel(int rank) const { return m_names.at(size_t(rank)); }
    QLabel *countLabel(int rank) const { return m_counts.at(size_t(rank)); }
    QRect barRect(int rank) const { return m_bars.at(size_t(rank)); }

signals:
    void clicked(int rank);

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void layOut();
    int rankAt(const QPoint &at) const;   // -1 outside every row
    static QString shownName(const QString &text);

    QColor m_barColor;
    QLabel *m_title;
    std::vector<RecordChartData::Ranked> m_ranked;
    std::vector<QLabel *> m_names;
    std::vector<QLabel *> m_counts;
    std::vector<QRect> m_bars;
    std::vector<QRect> m_rows;
};

class RecordChartPanel final : public QFrame
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RecordChartPanel)
public:
    RecordChartPanel(TcxGridDBTableView *view, QWidget *parent);
    ~RecordChartPanel() override;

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

    // What the chart shows, in words: the days, "共 N 条" and the grid's filters if any. The
    // chart's heading and the saved picture's title.
    QString title() const;
    // The chart alone (without the page's button and hint) under its title, as a picture,
    // and the counts as tables for a workbook's second sheet.
    QImage picture() const;
    bool savePicture(const QString &fileName) const;
    SheetSummary summary() const;

    QChartView *timeChart() const { return m_timeView; }
    RecordRanking *operatorChart() const { return m_operatorView; }
    RecordRanking *terminalChart() const { return m_terminalView; }

signals:
    // The grid was filtered by a click (true) or its filters put back (false).
    void selectionChanged(bool active);

protected:
    void hideEvent(QHideEvent *event) override;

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
    RecordRanking *m_operatorView = nullptr;
    RecordRanking *m_terminalView = nullptr;
    // A column's filter before the click, and the one the click set.
    struct Saved
    {
        TcxGridDBColumn *column;
        FieldTextFilter filter;
        FieldTextFilter applied;
    };
    std::vector<Saved> m_saved;
};
