/*
 * Shows the records of a data set in a table and lets the user sort and filter them from the
 * column headers. The view passes the data set and its visible columns to the model, which fetches
 * cell text when asked; the delegate paints each cell after giving a custom draw handler its turn.
 * Header clicks return to the view, which turns them into a sort string or opens a popup whose
 * choices become a field filter on the data set. Sorting and filtering are thus done by the data
 * set, and its layoutChanged signal makes the view rebuild the model. A plain container for views
 * and a small column-holding grid follow at the end.
 */
#include "runtime/vcl/DBGrid.h"

#include "runtime/data/DB.h"

#include <QAbstractTableModel>
#include <QLocale>
#include <QPointer>
#include <QCheckBox>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>

// ---------------------------------------------------------------- model

// Rows of the data set on demand; columns are the view's visible columns.
class DataSetTableModel final : public QAbstractTableModel
{
public:
    explicit DataSetTableModel(TcxGridDBTableView *view) : QAbstractTableModel(view), m_view(view) {}

    // Takes a fresh snapshot of the visible columns, their field indexes and the row count.
    // Nothing here follows later changes by itself, so the view calls this again through rebuild()
    // whenever columns or the data set's layout change.
    void reset(TDataSet *dataSet)
    {
        // The cached columns and rows may be replaced only between beginResetModel() and
        // endResetModel(), so that attached views drop their old indexes before they ask for the
        // new sizes.
        beginResetModel();
        m_dataSet = dataSet;
        m_columns.clear();
        m_fieldIndex.clear();
        m_rows = 0;
        for (int i = 0; i < m_view->ColumnCount(); ++i)
            if (m_view->Columns(i)->Visible())
                m_columns.push_back(m_view->Columns(i));
        if (m_dataSet && m_dataSet->Active()) {
            m_rows = m_dataSet->RecordCount();
            for (TcxGridDBColumn *column : m_columns) {
                TField *field = m_dataSet->FindField(column->FieldName());
                // A column whose field is not in the data set keeps its place with -1 and shows
                // blank cells, so m_fieldIndex stays parallel to m_columns.
                m_fieldIndex.push_back(field ? field->Index() : -1);
            }
        } else {
            // Without an active data set the columns and their headers remain, with no rows below
            // them.
            m_fieldIndex.assign(m_columns.size(), -1);
        }
        endResetModel();
    }

    // The table is flat: a valid parent is a cell, and cells have no children.
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : m_rows; }
    int columnCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
    }

    // Gives the header section of a column, or -1 when it was hidden at the last reset. With
    // columns A, B (hidden) and C, C is section 1.
    int columnOf(const TcxGridDBColumn *column) const
    {
        const auto it = std::find(m_columns.begin(), m_columns.end(), column);
        return it == m_columns.end() ? -1 : static_cast<int>(it - m_columns.begin());
    }

    TcxGridDBColumn *column(int c) const
    {
        return c >= 0 && c < static_cast<int>(m_columns.size()) ? m_columns[static_cast<size_t>(c)] : nullptr;
    }

    // Any position outside the snapshot gives an empty string rather than reaching the data set.
    // The column is translated to a field index first, as the order of the visible columns need
    // not be that of the fields.
    QString text(int row, int col) const
    {
        if (!m_dataSet || row < 0 || row >= m_rows || col < 0 || col >= static_cast<int>(m_columns.size()))
            return {};
        const int fieldIndex = m_fieldIndex[static_cast<size_t>(col)];
        if (fieldIndex < 0)
            return {};
        return m_dataSet->DisplayText(row, fieldIndex);
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid())
            return {};
        switch (role) {
        case Qt::DisplayRole: return text(index.row(), index.column());
        // An index of this model lies within columnCount(), so column() finds a column here. The
        // flags are passed as an int because that is what views expect in this role.
        case Qt::TextAlignmentRole: return int(column(index.column())->Alignment());
        default: return {};
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal)
            return {};
        TcxGridDBColumn *c = column(section);
        if (!c)
            return {};
        switch (role) {
        case Qt::DisplayRole: return c->Caption();
        case Qt::TextAlignmentRole: return int(c->Alignment());
        default: return {};
        }
    }

    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }

    // Repaints the cells after a record changed without reading the row count or columns again.
    // With 5 rows and 3 columns the range runs from (0, 0) to (4, 2). Added or removed rows need
    // reset() instead.
    void refreshRows()
    {
        if (m_rows > 0)
            emit dataChanged(index(0, 0), index(m_rows - 1, columnCount() - 1));
    }

private:
    TcxGridDBTableView *m_view;
    TDataSet *m_dataSet = nullptr;
    std::vector<TcxGridDBColumn *> m_columns;
    // Parallel to m_columns: the field index for each visible column, or -1 if it has no field.
    std::vector<int> m_fieldIndex;
    // Row count as of the last reset; it bounds the rows that text() asks the data set for.
    int m_rows = 0;
};

// ---------------------------------------------------------------- delegate

namespace {

class CellDelegate final : public QStyledItemDelegate
{
public:
    explicit CellDelegate(TcxGridDBTableView *view) : QStyledItemDelegate(view), m_view(view) {}

    // Collects the cell's text, column and default colours, offers them to the view's draw
    // handler, then paints with whatever the handler left in the canvas.
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // The cast is unchecked, so this delegate works only on a view whose model is
        // DataSetTableModel itself, not a proxy put in front of it.
        const auto *model = static_cast<const DataSetTableModel *>(index.model());
        TcxGridTableDataCellViewInfo info;
        info.recordIndex = index.row();
        info.column = model->column(index.column());
        // The selection is asked of the selection model instead of being read from option.state,
        // so that selectionShown() can suppress the highlight while the row stays selected.
        info.selected = m_view->selectionShown() && m_view->selectionModel()
                        && m_view->selectionModel()->isRowSelected(index.row(), {});
        info.text = model->text(index.row(), index.column());
        info.bounds = option.rect;

        TcxCanvas canvas;
        canvas.font = option.font;
        if (info.selected) {
            // The Active colour group is named outright, so a selected row looks the same when the
            // window is inactive.
            canvas.fontColor = option.palette.color(QPalette::Active, QPalette::HighlightedText);
            canvas.brushColor = option.palette.color(QPalette::Active, QPalette::Highlight);
        } else {
            canvas.fontColor = option.palette.color(QPalette::Text);
            canvas.brushColor = option.palette.color(QPalette::Base);
        }
        bool done = false;
        // A handler may change the font and colours and leave done false, in which case the
        // painting below uses them. If it sets done, nothing more is painted for this cell.
        m_view->drawCellCustom(canvas, info, done);
        if (done)
            return;

        painter->save();
        painter->fillRect(option.rect, canvas.brushColor);
        painter->setPen(canvas.fontColor);
        painter->setFont(canvas.font);
        const Qt::Alignment alignment = info.column ? info.column->Alignment() : Qt::AlignCenter;
        // The text keeps 2 pixels clear on both sides, and is elided to that same reduced width: a
        // cell 100 pixels wide leaves 96 for the text.
        const QRect textRect = option.rect.adjusted(2, 0, -2, 0);
        painter->drawText(textRect, int(alignment),
                          painter->fontMetrics().elidedText(info.text, Qt::ElideRight, textRect.width()));
        painter->restore();
    }

private:
    TcxGridDBTableView *m_view;
};

} // namespace


// ---------------------------------------------------------------- header

// The view's column header: clickable sections with the sort's arrows and a filter funnel.
class TcxGridHeader final : public QHeaderView
{
public:
    explicit TcxGridHeader(TcxGridDBTableView *view) : QHeaderView(Qt::Horizontal, view), m_view(view)
    {
        // sectionClicked tells only the section, so where the mouse went down and which keys were
        // held come from the values stored by mousePressEvent().
        connect(this, &QHeaderView::sectionClicked, this, [this](int section) {
            m_view->headerClicked(section, funnelRect(section).contains(m_pressPos), m_pressModifiers);
        });
    }

    // Where a section's funnel is, in the header's coordinates: at its right end, or at the
    // right of what shows of it (the last section may run on below the vertical scroll bar).
    QRect funnelRect(int section) const
    {
        // For example, a section at 300 that is 200 wide, in a viewport 450 wide, ends at 446
        // after the 4 pixel margin; the funnel then starts at 434. Painting and hit testing both
        // use this rectangle, so they agree.
        const int right = qMin(sectionViewportPosition(section) + sectionSize(section), viewport()->width()) - 4;
        return QRect(right - kFunnel, (height() - kFunnel) / 2, kFunnel, kFunnel);
    }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        // Stored before the base class handles the press, so the values are in place by the time a
        // click is reported.
        m_pressPos = event->position().toPoint();
        m_pressModifiers = event->modifiers();
        QHeaderView::mousePressEvent(event);
    }

    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override
    {
        // The save and restore keep painter changes made by the base class out of the drawing that
        // follows.
        painter->save();
        QHeaderView::paintSection(painter, rect, logicalIndex);
        painter->restore();
        // Sections count visible columns only, so the logical index is looked up among those and
        // not among all the columns.
        TcxGridDBColumn *column = m_view->VisibleColumns(logicalIndex);
        if (!column)
            return;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QColor ink = m_view->HeaderTextColor();
        if (m_view->ColumnFiltering()) {
            const QRect f = funnelRect(logicalIndex);
            // A funnel; filled when the column is filtered.
            QPainterPath funnel;
            funnel.moveTo(f.left() + 1, f.top() + 2);
            funnel.lineTo(f.right() - 1, f.top() + 2);
            funnel.lineTo(f.center().x() + 2, f.center().y() + 1);
            funnel.lineTo(f.center().x() + 2, f.bottom() - 1);
            funnel.lineTo(f.center().x() - 2, f.bottom() - 3);
            funnel.lineTo(f.center().x() - 2, f.center().y() + 1);
            funnel.closeSubpath();
            const bool active = m_view->ColumnFilter(column).active();
            painter->setPen(QPen(active ? QColor(0xFF, 0xC0, 0x00) : QColor(0xB0, 0xB0, 0xB0), 1.2));
            painter->setBrush(active ? QColor(0xFF, 0xC0, 0x00) : Qt::NoBrush);
            painter->drawPath(funnel);
        }
        const std::vector<TcxGridDBTableView::SortItem> sort = m_view->SortItems();
        for (size_t i = 0; i < sort.size(); ++i) {
            if (sort[i].column != column)
                continue;
            // At the left end, clear of the centred caption: an arrow up (ascending) or down,
            // and its place in the sort when there are several.
            const int cx = rect.left() + 10;
            // With a section starting at 100, the arrow is centred at 110 and spans 105 to 115,
            // and the sort number gets a 10 pixel box from 116.
            const int cy = rect.center().y();
            QPainterPath arrow;
            if (sort[i].descending) {
                arrow.moveTo(cx - 5, cy - 3);
                arrow.lineTo(cx + 5, cy - 3);
                arrow.lineTo(cx, cy + 3);
            } else {
                arrow.moveTo(cx - 5, cy + 3);
                arrow.lineTo(cx + 5, cy + 3);
                arrow.lineTo(cx, cy - 3);
            }
            arrow.closeSubpath();
            painter->setPen(Qt::NoPen);
            painter->setBrush(ink);
            painter->drawPath(arrow);
            // The number is the position in the sort list counted from 1, so the column marked 1
            // is the first key. A single sort column needs no number.
            if (sort.size() > 1) {
                QFont small = font();
                small.setPixelSize(10);
                small.setBold(false);
                painter->setFont(small);
                painter->setPen(ink);
                painter->drawText(QRect(cx + 6, rect.top(), 10, rect.height()), Qt::AlignCenter, QString::number(i + 1));
            }
        }
        painter->restore();
    }

private:
    static constexpr int kFunnel = 12;

    TcxGridDBTableView *m_view;
    QPoint m_pressPos;
    Qt::KeyboardModifiers m_pressModifiers;
};

// ---------------------------------------------------------------- filter popup

namespace {

const QString kAll = QStringLiteral("(全选)");
const QString kEmpty = QStringLiteral("(空白)");
// Upper limit for the values asked of the data set for one popup; the note below the list quotes
// it when there are more.
constexpr int kMaxValues = 10000;

// A column's filter below its header: the column's values to tick and a text to find, which
// also narrows the list to the values containing it.
class FilterPopup final : public QFrame
{
public:
    // Builds the popup from the filter now in force, so reopening it shows the earlier ticks and
    // text. Nothing reaches the data set until accept() or the clear button calls apply().
    FilterPopup(TcxGridDBTableView *view, TcxGridDBColumn *column, const QStringList &values, bool hasEmpty, bool more)
        : QFrame(view, Qt::Popup), m_view(view), m_column(column)
    {
        setObjectName(QStringLiteral("FilterPopup"));
        // Closing deletes the popup, and OpenColumnFilter() builds a new one each time, so its
        // values are read afresh.
        setAttribute(Qt::WA_DeleteOnClose);
        setFrameStyle(QFrame::Box | QFrame::Plain);
        const FieldTextFilter current = view->ColumnFilter(column);
        // No set of texts means no restriction by value, so everything is ticked. Records without
        // text are represented in the set by an empty string, which is why the blank entry is
        // tested with QString().
        const auto ticked = [&current](const QString &text) { return !current.texts || current.texts->contains(text); };

        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(8, 8, 8, 8);
        layout->setSpacing(6);
        auto *title = new QLabel(QStringLiteral("筛选“%1”").arg(column->Caption()), this);
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        layout->addWidget(title);

        m_text = new QLineEdit(current.contains, this);
        m_text->setObjectName(QStringLiteral("FilterText"));
        m_text->setPlaceholderText(QStringLiteral("包含的文字"));
        m_text->setClearButtonEnabled(true);
        layout->addWidget(m_text);

        m_list = new QListWidget(this);
        m_list->setObjectName(QStringLiteral("FilterValues"));
        m_list->setUniformItemSizes(true);
        auto add = [this](const QString &text, bool checked) {
            auto *item = new QListWidgetItem(text, m_list);
            item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
            item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
            return item;
        };
        // Must be the first item added: the loops over the values start at 1 to skip it.
        m_allItem = add(kAll, true);
        for (const QString &value : values)
            add(value, ticked(value));
        if (hasEmpty)
            m_emptyItem = add(kEmpty, ticked(QString()));
        // Applies the filter's existing text to the list and sets the "all" item. The signals are
        // connected only afterwards, so filling the list does not run the handlers.
        narrow();
        connect(m_text, &QLineEdit::textChanged, this, &FilterPopup::narrow);
        connect(m_list, &QListWidget::itemChanged, this, [this](QListWidgetItem *item) {
            if (m_updating)
                return;
            if (item == m_allItem) {
                // Ticking "all" affects only the values currently shown; those hidden by the text
                // keep their ticks. A partial state counts as ticked here.
                const Qt::CheckState state = item->checkState() == Qt::Unchecked ? Qt::Unchecked : Qt::Checked;
                // Each setCheckState() emits itemChanged again. The flag makes those nested calls
                // return at once, and updateAll() then runs a single time for the whole batch.
                m_updating = true;
                for (int i = 1; i < m_list->count(); ++i)
                    if (!m_list->item(i)->isHidden())
                        m_list->item(i)->setCheckState(state);
                m_updating = false;
            }
            updateAll();
        });
        layout->addWidget(m_list, 1);
        if (more) {
            auto *note = new QLabel(QStringLiteral("只列出了前 %1 个值，其余的请用上面的文字筛选。")
                                        .arg(QLocale(QLocale::Chinese).toString(kMaxValues)),
                                    this);
            note->setWordWrap(true);
            layout->addWidget(note);
        }

        auto *buttons = new QHBoxLayout;
        auto *clear = new QPushButton(QStringLiteral("清除筛选"), this);
        clear->setObjectName(QStringLiteral("FilterClear"));
        auto *ok = new QPushButton(QStringLiteral("确定"), this);
        ok->setObjectName(QStringLiteral("FilterOk"));
        ok->setDefault(true);
        auto *cancel = new QPushButton(QStringLiteral("取消"), this);
        cancel->setObjectName(QStringLiteral("FilterCancel"));
        buttons->addWidget(clear);
        buttons->addStretch();
        buttons->addWidget(ok);
        buttons->addWidget(cancel);
        layout->addLayout(buttons);
        connect(ok, &QPushButton::clicked, this, &FilterPopup::accept);
        connect(m_text, &QLineEdit::returnPressed, this, &FilterPopup::accept);
        connect(cancel, &QPushButton::clicked, this, &QWidget::close);
        // A default filter has neither a set of texts nor a text to find, so applying it lifts the
        // column's restriction.
        connect(clear, &QPushButton::clicked, this, [this] { apply({}); });
        resize(260, 340);
        m_text->setFocus();
    }

private:
    // Shows only the values containing the text typed.
    void narrow()
    {
        const QString text = m_text->text().trimmed();
        for (int i = 1; i < m_list->count(); ++i) {
            QListWidgetItem *item = m_list->item(i);
            // The blank entry is hidden as soon as any text is typed. Its label is only a caption
            // and must not be matched as if it were a value.
            item->setHidden(!text.isEmpty() && (item == m_emptyItem || !item->text().contains(text, Qt::CaseInsensitive)));
        }
        updateAll();
    }

    // The "all" item shows whether every value listed, some or none is ticked.
    void updateAll()
    {
        // Counts the shown values only, so the "all" item describes the narrowed list and not the
        // hidden rest.
        int shown = 0;
        int checked = 0;
        for (int i = 1; i < m_list->count(); ++i) {
            const QListWidgetItem *item = m_list->item(i);
            shown += item->isHidden() ? 0 : 1;
            checked += !item->isHidden() && item->checkState() == Qt::Checked ? 1 : 0;
        }
        m_updating = true;
        // With 3 values shown, 0 ticked gives unchecked, 3 checked, and 1 or 2 partially checked.
        // With none shown, both counts are 0 and it is checked. The flag keeps this change from
        // being taken for a click on "all".
        m_allItem->setCheckState(checked == 0 && shown > 0 ? Qt::Unchecked : checked == shown ? Qt::Checked : Qt::PartiallyChecked);
        m_updating = false;
    }

    // Builds the filter from the text and from the ticks of all values, including those hidden by
    // narrowing. For A and B ticked and C not, texts becomes {A, B}.
    void accept()
    {
        FieldTextFilter filter;
        filter.contains = m_text->text().trimmed();
        QSet<QString> texts;
        bool all = true;
        for (int i = 1; i < m_list->count(); ++i) {
            QListWidgetItem *item = m_list->item(i);
            // The blank entry is recognised by its pointer and stored as an empty string, matching
            // how the constructor reads it back.
            if (item->checkState() == Qt::Checked)
                texts.insert(item == m_emptyItem ? QString() : item->text());
            else
                all = false;
        }
        // When everything listed is ticked, texts stays unset, which means no restriction by
        // value. An empty set is different: it says that no value is ticked.
        if (!all)
            filter.texts = std::move(texts);
        apply(filter);
    }

    void apply(const FieldTextFilter &filter)
    {
        // Both members are copied because close() schedules this popup for deletion, and the view
        // is guarded in case it goes away during the close. The popup is closed first, so it is
        // gone from the screen before the data set filters its records.
        QPointer<TcxGridDBTableView> view = m_view;
        TcxGridDBColumn *column = m_column;
        close();
        if (view)
            view->SetColumnFilter(column, filter);
    }

    TcxGridDBTableView *m_view;
    TcxGridDBColumn *m_column;
    QLineEdit *m_text = nullptr;
    QListWidget *m_list = nullptr;
    QListWidgetItem *m_allItem = nullptr;
    // Stays null when the column has no empty values; comparing an item with it is then simply
    // false.
    QListWidgetItem *m_emptyItem = nullptr;
    // True while the code itself changes check marks, so that the itemChanged handler ignores
    // them.
    bool m_updating = false;
};

} // namespace

// ---------------------------------------------------------------- column

TcxGridDBColumn::TcxGridDBColumn(QObject *parent) : QObject(parent) {}

// Like the other setters here, emits changed() on every call, even for an equal value. For a
// column made by CreateColumn() each call therefore rebuilds the whole model.
void TcxGridDBColumn::SetCaption(const QString &caption)
{
    m_caption = caption;
    emit changed();
}

void TcxGridDBColumn::SetFieldName(const QString &fieldName)
{
    m_fieldName = fieldName;
    emit changed();
}

void TcxGridDBColumn::SetVisible(bool visible)
{
    m_visible = visible;
    emit changed();
}

void TcxGridDBColumn::SetWidth(int width)
{
    m_width = width;
    emit changed();
}

void TcxGridDBColumn::SetAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    emit changed();
}

// ---------------------------------------------------------------- table view

TcxGridDBTableView::TcxGridDBTableView(QWidget *parent) : QTableView(parent)
{
    m_model = new DataSetTableModel(this);
    setModel(m_model);
    setItemDelegate(new CellDelegate(this));
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setShowGrid(true);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(m_rowHeight);
    // Lowers the style's minimum, which could otherwise keep small row heights from taking effect.
    verticalHeader()->setMinimumSectionSize(1);
    m_header = new TcxGridHeader(this);
    // Replaces the default header, so the settings below have to come after it; made earlier, they
    // would be lost with the old header.
    setHorizontalHeader(m_header);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    // Clicks stay off until SetColumnSorting() or SetColumnFiltering() turns one of the features
    // on.
    horizontalHeader()->setSectionsClickable(false);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    horizontalHeader()->setFixedHeight(m_headerHeight);
    // No focus rectangle around the current cell.
    setFocusPolicy(Qt::StrongFocus);
    setStyleSheet(QStringLiteral("QTableView { outline: 0; }"));
}

TcxGridDBTableView::~TcxGridDBTableView() = default;

void TcxGridDBTableView::SetDataSource(TDataSource *dataSource)
{
    if (m_dataSource == dataSource)
        return;
    // Drops the connections to the old source first; otherwise its later signals would still
    // rebind this view.
    if (m_dataSource)
        disconnect(m_dataSource, nullptr, this, nullptr);
    m_dataSource = dataSource;
    if (m_dataSource) {
        connect(m_dataSource, &TDataSource::dataSetChanged, this, [this](TDataSet *) { bindDataSet(); });
        connect(m_dataSource, &QObject::destroyed, this, [this] {
            // Cleared before bindDataSet(), so that DataSet() returns null and the table empties
            // instead of asking an object being destroyed.
            m_dataSource = nullptr;
            bindDataSet();
        });
    }
    bindDataSet();
}

// Connects the view to the data set its source now has and reloads the table. It may run
// repeatedly with the same data set: the connections are made only when the data set differs, so
// signals are not handled twice.
void TcxGridDBTableView::bindDataSet()
{
    TDataSet *dataSet = DataSet();
    const bool another = m_boundDataSet != dataSet;
    if (another) {
        if (m_boundDataSet) {
            disconnect(m_boundDataSet, nullptr, this, nullptr);
            // recordChanged is connected straight to the model, so disconnecting this view as
            // receiver would leave that connection standing.
            disconnect(m_boundDataSet, nullptr, m_model, nullptr);
        }
        m_boundDataSet = dataSet;
        if (dataSet) {
            connect(dataSet, &TDataSet::layoutChanged, this, &TcxGridDBTableView::rebuild);
            connect(dataSet, &TDataSet::recordChanged, m_model, &DataSetTableModel::refreshRows);
            // The pointer is forgotten and the model emptied at once, because both would otherwise
            // keep using a destroyed data set.
            connect(dataSet, &QObject::destroyed, this, [this] {
                m_boundDataSet = nullptr;
                m_model->reset(nullptr);
                emit recordsChanged();
            });
        }
    }
    rebuild();
    if (another)
        applySort();   // the sort stays for the new records
}

TDataSet *TcxGridDBTableView::DataSet() const
{
    return m_dataSource ? m_dataSource->DataSet() : nullptr;
}

TcxGridDBColumn *TcxGridDBTableView::CreateColumn(const QString &name)
{
    auto *column = new TcxGridDBColumn(this);
    column->setObjectName(name);
    m_columns.push_back(column);
    connect(column, &TcxGridDBColumn::changed, this, &TcxGridDBTableView::rebuild);
    rebuild();
    return column;
}

int TcxGridDBTableView::VisibleColumnCount() const
{
    int n = 0;
    for (TcxGridDBColumn *c : m_columns)
        n += c->Visible() ? 1 : 0;
    return n;
}

// Counts down over the visible columns only. With A, B (hidden) and C, index 1 passes A, leaving
// 0, skips B without counting it, and returns C. An index out of range, also a negative one, gives
// null.
TcxGridDBColumn *TcxGridDBTableView::VisibleColumns(int index) const
{
    for (TcxGridDBColumn *c : m_columns)
        if (c->Visible() && index-- == 0)
            return c;
    return nullptr;
}

void TcxGridDBTableView::SetDataRowHeight(int height)
{
    m_rowHeight = height;
    verticalHeader()->setDefaultSectionSize(height);
}

void TcxGridDBTableView::SetHeaderHeight(int height)
{
    m_headerHeight = height;
    horizontalHeader()->setFixedHeight(height);
}

void TcxGridDBTableView::SetHeaderStyle(const QColor &background, const QFont &font, const QColor &textColor)
{
    m_headerBackground = background;
    m_headerFont = font;
    m_headerText = textColor;
    m_headerStyled = true;
    applyHeaderStyle();
}

// Does nothing until SetHeaderStyle() has supplied values, so an unstyled header keeps its default
// look.
void TcxGridDBTableView::applyHeaderStyle()
{
    if (!m_headerStyled)
        return;
    QHeaderView *header = horizontalHeader();
    header->setFont(m_headerFont);
    const QString weight = m_headerFont.bold() ? QStringLiteral("bold") : QStringLiteral("normal");
    // The font is repeated in the style sheet, with its size in pixels. pixelSize() is -1 for a
    // font set in points, and 13 is used then.
    header->setStyleSheet(QStringLiteral("QHeaderView::section { background-color: %1; color: %2; "
                                         "font-family: \"%3\"; font-size: %4px; font-weight: %5; "
                                         "border: 0px; border-right: 1px solid #555555; padding: 0px; }")
                              .arg(m_headerBackground.name(), m_headerText.name(), m_headerFont.family())
                              .arg(m_headerFont.pixelSize() > 0 ? m_headerFont.pixelSize() : 13)
                              .arg(weight));
}

void TcxGridDBTableView::SetHideSelection(bool hide)
{
    m_hideSelection = hide;
    viewport()->update();
}

QString TcxGridDBTableView::CellText(int recordIndex, int visibleColumn) const
{
    return m_model->text(recordIndex, visibleColumn);
}

void TcxGridDBTableView::drawCellCustom(TcxCanvas &canvas, const TcxGridTableDataCellViewInfo &info, bool &done)
{
    if (OnCustomDrawCell)
        OnCustomDrawCell(this, canvas, info, done);
}

// Row highlighting is hidden only if hiding is on and the view lacks the focus. The selection
// itself is untouched, and both focus handlers repaint so that the highlight follows.
bool TcxGridDBTableView::selectionShown() const
{
    return !m_hideSelection || hasFocus();
}

void TcxGridDBTableView::focusInEvent(QFocusEvent *event)
{
    QTableView::focusInEvent(event);
    viewport()->update();
}

void TcxGridDBTableView::focusOutEvent(QFocusEvent *event)
{
    QTableView::focusOutEvent(event);
    viewport()->update();
}

// Reloads everything after a change of columns, data set or layout, then tells listeners through
// recordsChanged().
void TcxGridDBTableView::rebuild()
{
    horizontalHeader()->viewport()->update();   // the funnels show the filters
    m_model->reset(m_boundDataSet);
    // Follows the reset because a width can be set only for a section that exists, and the reset
    // may have changed their number.
    applyWidths();
    emit recordsChanged();
}

void TcxGridDBTableView::SetColumnSorting(bool sorting)
{
    m_columnSorting = sorting;
    // Sorting and filtering share the clickable header, so turning one off must not disable clicks
    // the other still needs.
    horizontalHeader()->setSectionsClickable(m_columnSorting || m_columnFiltering);
    horizontalHeader()->viewport()->update();
}

void TcxGridDBTableView::SetColumnFiltering(bool filtering)
{
    m_columnFiltering = filtering;
    horizontalHeader()->setSectionsClickable(m_columnSorting || m_columnFiltering);
    horizontalHeader()->viewport()->update();
}

// A click on the funnel opens the filter. Elsewhere a plain click sorts by this column alone,
// Shift adds it to the sort or turns it round in its place, and Ctrl takes it out.
void TcxGridDBTableView::headerClicked(int section, bool onFunnel, Qt::KeyboardModifiers modifiers)
{
    TcxGridDBColumn *column = VisibleColumns(section);
    if (!column || (m_boundDataSet && m_boundDataSet->ControlsDisabled()))
        return;   // the records are being read (an export): their order stays
    if (onFunnel && m_columnFiltering) {
        OpenColumnFilter(column);
        return;
    }
    if (!m_columnSorting)
        return;
    const auto found = std::find_if(m_sort.begin(), m_sort.end(), [column](const SortItem &i) { return i.column == column; });
    if (modifiers & Qt::ControlModifier) {
        if (found != m_sort.end()) {
            m_sort.erase(found);
            applySort();
        }
        return;
    }
    // Worked out before SortBy() can clear the list. A column not yet sorted starts ascending, a
    // second click makes it descending, and a third ascending again.
    const bool descending = found != m_sort.end() && !found->descending;
    SortBy(column, descending, (modifiers & Qt::ShiftModifier) != 0);
}

void TcxGridDBTableView::SortBy(TcxGridDBColumn *column, bool descending, bool add)
{
    if (!add)
        m_sort.clear();
    // A column already in the list keeps its rank and changes direction only: with A and B sorted,
    // adding A again leaves it the first key. No column is listed twice.
    const auto found = std::find_if(m_sort.begin(), m_sort.end(), [column](const SortItem &i) { return i.column == column; });
    if (found != m_sort.end())
        found->descending = descending;
    else
        m_sort.push_back({column, descending});
    applySort();
}

void TcxGridDBTableView::applySort()
{
    horizontalHeader()->viewport()->update();
    if (!m_boundDataSet || !m_boundDataSet->Active())
        return;
    // Builds a string such as "[A] DESC, [B] ASC", the first key leading. Columns without a field
    // in this data set are left out but stay in m_sort, so they count again once a data set has
    // them. With no keys the string is empty.
    QStringList keys;
    for (const SortItem &item : m_sort)
        if (m_boundDataSet->FindField(item.column->FieldName()))
            keys << QStringLiteral("[%1] %2").arg(item.column->FieldName(), item.descending ? QStringLiteral("DESC")
                                                                                            : QStringLiteral("ASC"));
    m_boundDataSet->SetSort(keys.join(QStringLiteral(", ")));
}

FieldTextFilter TcxGridDBTableView::ColumnFilter(TcxGridDBColumn *column) const
{
    // Without a data set there is nowhere to keep a filter, so an unrestricted one for this field
    // is returned.
    if (!m_boundDataSet)
        return {column->FieldName(), std::nullopt, {}};
    return m_boundDataSet->FieldFilter(column->FieldName());
}

void TcxGridDBTableView::SetColumnFilter(TcxGridDBColumn *column, FieldTextFilter filter)
{
    if (!m_boundDataSet)
        return;
    // The view fills in the field name, so callers such as the popup pass only the texts and the
    // text to find.
    filter.fieldName = column->FieldName();
    m_boundDataSet->SetFieldFilter(filter);
}

void TcxGridDBTableView::ClearFilters()
{
    if (m_boundDataSet)
        m_boundDataSet->ClearFieldFilters();
}

// Does nothing unless the data set is active and has the column's field. Otherwise it lists the
// field's distinct texts and opens the popup at the left edge of the column, just below the
// header.
void TcxGridDBTableView::OpenColumnFilter(TcxGridDBColumn *column)
{
    TField *field = m_boundDataSet && m_boundDataSet->Active() ? m_boundDataSet->FindField(column->FieldName()) : nullptr;
    if (!field)
        return;
    bool hasEmpty = false;
    bool more = false;
    const QStringList values = m_boundDataSet->DistinctDisplayTexts(field->Index(), kMaxValues, &hasEmpty, &more);
    auto *popup = new FilterPopup(this, column, values, hasEmpty, more);
    const int section = m_model->columnOf(column);
    const QPoint at(horizontalHeader()->sectionViewportPosition(section), horizontalHeader()->height());
    popup->move(horizontalHeader()->mapToGlobal(at));
    popup->show();
}

// Sections are numbered by visible columns, so the counter moves on only for those; a hidden
// column must not use up a number.
void TcxGridDBTableView::applyWidths()
{
    int section = 0;
    for (TcxGridDBColumn *c : m_columns)
        if (c->Visible())
            setColumnWidth(section++, c->Width());
}

// ---------------------------------------------------------------- grid

TcxGrid::TcxGrid(QWidget *parent) : QFrame(parent)
{
    setFrameShape(QFrame::NoFrame);
}

TcxGrid::~TcxGrid() = default;

TcxGridLevel *TcxGrid::CreateLevel(const QString &name)
{
    auto *level = new TcxGridLevel(this);
    level->setObjectName(name);
    m_levels.push_back(level);
    return level;
}

// The new view is a child of the grid and fills it entirely. Several views lie on top of one
// another, and resizeEvent() keeps them all at the full size.
TcxGridDBTableView *TcxGrid::CreateView(const QString &name)
{
    auto *view = new TcxGridDBTableView(this);
    view->setObjectName(name);
    view->setGeometry(rect());
    m_views.push_back(view);
    return view;
}

void TcxGrid::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    for (TcxGridDBTableView *view : m_views)
        view->setGeometry(rect());
}

// ---------------------------------------------------------------- TDBGridEh

TDBGridEh::TDBGridEh(QWidget *parent) : QTableView(parent) {}

TDBGridEh::~TDBGridEh() = default;

// The grid keeps ownership and the caller gets a plain pointer. It stays valid as more columns are
// added, since the vector moves only the owning pointers and not the columns themselves.
TColumnEh *TDBGridEh::AddColumn(const QString &fieldName, const QString &caption)
{
    auto column = std::make_unique<TColumnEh>();
    column->FieldName = fieldName;
    column->Title.Caption = caption;
    m_columns.push_back(std::move(column));
    return m_columns.back().get();
}
