#pragma once
// Data-bound grids: the read-only table view of the operation-log frame (TcxGrid with one
// TcxGridDBTableView) and the minimal TDBGridEh the toolbox looks titles up in.
//
// The table view reads its data source's data set row by row on demand (no copy of the
// result), so a result of hundreds of thousands of rows shows at once.

#include "runtime/data/DB.h"   // QPointer<TDataSource> needs the complete type
#include "runtime/strings/RuntimeExport.h"

#include <QColor>
#include <QFont>
#include <QFrame>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QTableView>

#include <functional>
#include <memory>
#include <vector>

class DataSetTableModel;
class TcxGridHeader;

// One column of a data-bound table view; its objectName is the component name.
class SUITE_RUNTIME_EXPORT TcxGridDBColumn final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TcxGridDBColumn)
public:
    explicit TcxGridDBColumn(QObject *parent = nullptr);

    QString Name() const { return objectName(); }
    QString Caption() const { return m_caption; }
    void SetCaption(const QString &caption);
    QString FieldName() const { return m_fieldName; }
    void SetFieldName(const QString &fieldName);
    bool Visible() const { return m_visible; }
    void SetVisible(bool visible);
    int Width() const { return m_width; }
    void SetWidth(int width);
    // Cell and header alignment (centred both ways by default).
    Qt::Alignment Alignment() const { return m_alignment; }
    void SetAlignment(Qt::Alignment alignment);

signals:
    void changed();

private:
    QString m_caption;
    QString m_fieldName;
    bool m_visible = true;
    int m_width = 64;
    Qt::Alignment m_alignment = Qt::AlignCenter;
};

// What a custom-draw handler may change before the view draws a cell.
struct TcxCanvas
{
    QColor fontColor;
    QColor brushColor;
    QFont font;
};

// The cell about to be drawn.
struct TcxGridTableDataCellViewInfo
{
    int recordIndex = -1;          // 0-based row of the data set
    TcxGridDBColumn *column = nullptr;
    bool selected = false;         // the cell's row is the selected one (and shown as such)
    QString text;
    QRect bounds;
};

class SUITE_RUNTIME_EXPORT TcxGridDBTableView final : public QTableView
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TcxGridDBTableView)
public:
    // Sender, canvas, cell; setting done skips the view's own drawing of the cell.
    using TCustomDrawCellEvent = std::function<void(TcxGridDBTableView *sender, TcxCanvas &canvas,
                                                    const TcxGridTableDataCellViewInfo &viewInfo,
                                                    bool &done)>;

    explicit TcxGridDBTableView(QWidget *parent = nullptr);
    ~TcxGridDBTableView() override;

    QString Name() const { return objectName(); }

    TDataSource *DataSource() const { return m_dataSource; }
    void SetDataSource(TDataSource *dataSource);
    // The data source's data set, or null.
    TDataSet *DataSet() const;

    // Columns in column order; the view owns them.
    TcxGridDBColumn *CreateColumn(const QString &name);
    int ColumnCount() const { return static_cast<int>(m_columns.size()); }
    TcxGridDBColumn *Columns(int index) const { return m_columns.at(static_cast<size_t>(index)); }

    // Row of the data set shown at a visible row / the visible columns in order.
    int VisibleColumnCount() const;
    TcxGridDBColumn *VisibleColumns(int index) const;

    int DataRowHeight() const { return m_rowHeight; }
    void SetDataRowHeight(int height);
    int HeaderHeight() const { return m_headerHeight; }
    void SetHeaderHeight(int height);
    // Header style: background, font and text colour.
    void SetHeaderStyle(const QColor &background, const QFont &font, const QColor &textColor);
    QColor HeaderTextColor() const { return m_headerText; }
    // Selection shown only while the view has focus.
    bool HideSelection() const { return m_hideSelection; }
    void SetHideSelection(bool hide);

    // Text the view shows for a data cell (the field's display text), for tests and drawing.
    QString CellText(int recordIndex, int visibleColumn) const;

    TCustomDrawCellEvent OnCustomDrawCell;

    // Sorting and filtering by the operator through the column headers (both off unless set).
    // A click on a header sorts by its column, again for descending; Shift+click adds the
    // column to the sort (or turns it round), Ctrl+click takes it out. The funnel at the right
    // of a header opens the column's filter: its values to tick and a text to find. Both act
    // on the data set (its Sort and field filters), so whoever reads the data set reads the
    // records shown, in the order shown. A new data set keeps the sort and brings its own
    // filters.
    bool ColumnSorting() const { return m_columnSorting; }
    void SetColumnSorting(bool sorting);
    bool ColumnFiltering() const { return m_columnFiltering; }
    void SetColumnFiltering(bool filtering);

    struct SortItem
    {
        TcxGridDBColumn *column = nullptr;
        bool descending = false;
    };
    // The sort in order of precedence.
    std::vector<SortItem> SortItems() const { return m_sort; }
    // Sorts by `column` (after the columns sorted by already, when `add`).
    void SortBy(TcxGridDBColumn *column, bool descending, bool add = false);

    // A column's filter is the data set's field filter (FieldTextFilter) on the column's field:
    // the texts ticked in the funnel and a text to find.
    FieldTextFilter ColumnFilter(TcxGridDBColumn *column) const;
    void SetColumnFilter(TcxGridDBColumn *column, FieldTextFilter filter);
    void ClearFilters();
    // Opens the filter of a column below its header (what the funnel does).
    void OpenColumnFilter(TcxGridDBColumn *column);

    // Used by the cell delegate and the header.
    void drawCellCustom(TcxCanvas &canvas, const TcxGridTableDataCellViewInfo &info, bool &done);
    bool selectionShown() const;
    void headerClicked(int section, bool onFunnel, Qt::KeyboardModifiers modifiers);

signals:
    // The records shown changed: another data set, a sort, a filter, a new result.
    void recordsChanged();

protected:
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void bindDataSet();
    void rebuild();
    void applyWidths();
    void applyHeaderStyle();
    void applySort();

    QPointer<TDataSource> m_dataSource;
    TDataSet *m_boundDataSet = nullptr;   // connected to; cleared when it is destroyed
    std::vector<TcxGridDBColumn *> m_columns;
    DataSetTableModel *m_model = nullptr;
    int m_rowHeight = 30;
    int m_headerHeight = 35;
    bool m_hideSelection = true;
    QColor m_headerBackground{0x39, 0x39, 0x39};
    QColor m_headerText{Qt::white};
    QFont m_headerFont;
    bool m_headerStyled = false;
    TcxGridHeader *m_header = nullptr;
    bool m_columnSorting = false;
    bool m_columnFiltering = false;
    std::vector<SortItem> m_sort;
};

// A level of the grid: names the view it shows.
class SUITE_RUNTIME_EXPORT TcxGridLevel final : public QObject
{
    Q_OBJECT
public:
    explicit TcxGridLevel(QObject *parent = nullptr) : QObject(parent) {}
    TcxGridDBTableView *GridView() const { return m_view; }
    void SetGridView(TcxGridDBTableView *view) { m_view = view; }

private:
    QPointer<TcxGridDBTableView> m_view;
};

// The grid control: a frame whose one level's view fills it.
class SUITE_RUNTIME_EXPORT TcxGrid final : public QFrame
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TcxGrid)
public:
    explicit TcxGrid(QWidget *parent = nullptr);
    ~TcxGrid() override;

    QString Name() const { return objectName(); }
    TcxGridLevel *CreateLevel(const QString &name);
    // Creates the view inside the grid (owned by the grid).
    TcxGridDBTableView *CreateView(const QString &name);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    std::vector<TcxGridLevel *> m_levels;
    std::vector<TcxGridDBTableView *> m_views;
};

// ---------------------------------------------------------------- TDBGridEh

class SUITE_RUNTIME_EXPORT TColumnTitleEh final
{
public:
    QString Caption;
};

class SUITE_RUNTIME_EXPORT TColumnEh final
{
public:
    QString FieldName;
    TColumnTitleEh Title;
    bool Visible = true;
};

// A data-bound grid of the EhLib kind; only its columns matter here.
class SUITE_RUNTIME_EXPORT TDBGridEh final : public QTableView
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TDBGridEh)
public:
    explicit TDBGridEh(QWidget *parent = nullptr);
    ~TDBGridEh() override;

    TDataSource *DataSource() const { return m_dataSource; }
    void SetDataSource(TDataSource *dataSource) { m_dataSource = dataSource; }

    TColumnEh *AddColumn(const QString &fieldName, const QString &caption);
    int ColumnCount() const { return static_cast<int>(m_columns.size()); }
    TColumnEh *Columns(int index) const { return m_columns.at(static_cast<size_t>(index)).get(); }

private:
    QPointer<TDataSource> m_dataSource;
    std::vector<std::unique_ptr<TColumnEh>> m_columns;
};

