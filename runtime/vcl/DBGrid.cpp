#include "runtime/vcl/DBGrid.h"

#include "runtime/data/DB.h"
#include "runtime/os/LocaleFormats.h"

#include <QAbstractTableModel>
#include <QFocusEvent>
#include <QHeaderView>
#include <QPainter>
#include <QResizeEvent>
#include <QStyledItemDelegate>

// ---------------------------------------------------------------- model

// Rows of the data set on demand; columns are the view's visible columns.
class DataSetTableModel final : public QAbstractTableModel
{
public:
    explicit DataSetTableModel(TcxGridDBTableView *view) : QAbstractTableModel(view), m_view(view) {}

    void reset(TDataSet *dataSet)
    {
        beginResetModel();
        m_dataSet = dataSet;
        m_columns.clear();
        m_fieldIndex.clear();
        m_fieldType.clear();
        m_rows = 0;
        for (int i = 0; i < m_view->ColumnCount(); ++i)
            if (m_view->Columns(i)->Visible())
                m_columns.push_back(m_view->Columns(i));
        if (m_dataSet && m_dataSet->Active()) {
            m_rows = m_dataSet->RecordCount();
            for (TcxGridDBColumn *column : m_columns) {
                TField *field = m_dataSet->FindField(column->FieldName());
                m_fieldIndex.push_back(field ? field->Index() : -1);
                m_fieldType.push_back(field ? field->DataType() : ftUnknown);
            }
        } else {
            m_fieldIndex.assign(m_columns.size(), -1);
            m_fieldType.assign(m_columns.size(), ftUnknown);
        }
        endResetModel();
    }

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : m_rows; }
    int columnCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
    }

    TcxGridDBColumn *column(int c) const
    {
        return c >= 0 && c < static_cast<int>(m_columns.size()) ? m_columns[static_cast<size_t>(c)] : nullptr;
    }

    QString text(int row, int col) const
    {
        if (!m_dataSet || row < 0 || row >= m_rows || col < 0 || col >= static_cast<int>(m_columns.size()))
            return {};
        const int fieldIndex = m_fieldIndex[static_cast<size_t>(col)];
        if (fieldIndex < 0)
            return {};
        return TField::TextOf(m_dataSet->valueAt(row, fieldIndex), m_fieldType[static_cast<size_t>(col)]);
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid())
            return {};
        switch (role) {
        case Qt::DisplayRole: return text(index.row(), index.column());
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

    void refreshRows()
    {
        if (m_rows > 0)
            emit dataChanged(index(0, 0), index(m_rows - 1, columnCount() - 1));
    }

private:
    TcxGridDBTableView *m_view;
    TDataSet *m_dataSet = nullptr;
    std::vector<TcxGridDBColumn *> m_columns;
    std::vector<int> m_fieldIndex;
    std::vector<TFieldType> m_fieldType;
    int m_rows = 0;
};

// ---------------------------------------------------------------- delegate

namespace {

class CellDelegate final : public QStyledItemDelegate
{
public:
    explicit CellDelegate(TcxGridDBTableView *view) : QStyledItemDelegate(view), m_view(view) {}

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const auto *model = static_cast<const DataSetTableModel *>(index.model());
        TcxGridTableDataCellViewInfo info;
        info.recordIndex = index.row();
        info.column = model->column(index.column());
        info.selected = m_view->selectionShown() && m_view->selectionModel()
                        && m_view->selectionModel()->isRowSelected(index.row(), {});
        info.text = model->text(index.row(), index.column());
        info.bounds = option.rect;

        TcxCanvas canvas;
        canvas.font = option.font;
        if (info.selected) {
            canvas.fontColor = option.palette.color(QPalette::Active, QPalette::HighlightedText);
            canvas.brushColor = option.palette.color(QPalette::Active, QPalette::Highlight);
        } else {
            canvas.fontColor = option.palette.color(QPalette::Text);
            canvas.brushColor = option.palette.color(QPalette::Base);
        }
        bool done = false;
        m_view->drawCellCustom(canvas, info, done);
        if (done)
            return;

        painter->save();
        painter->fillRect(option.rect, canvas.brushColor);
        painter->setPen(canvas.fontColor);
        painter->setFont(canvas.font);
        const Qt::Alignment alignment = info.column ? info.column->Alignment() : Qt::AlignCenter;
        const QRect textRect = option.rect.adjusted(2, 0, -2, 0);
        painter->drawText(textRect, int(alignment),
                          painter->fontMetrics().elidedText(info.text, Qt::ElideRight, textRect.width()));
        painter->restore();
    }

private:
    TcxGridDBTableView *m_view;
};

} // namespace

// ---------------------------------------------------------------- column

TcxGridDBColumn::TcxGridDBColumn(QObject *parent) : QObject(parent) {}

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
    verticalHeader()->setMinimumSectionSize(1);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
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
    if (m_dataSource)
        disconnect(m_dataSource, nullptr, this, nullptr);
    m_dataSource = dataSource;
    if (m_dataSource) {
        connect(m_dataSource, &TDataSource::dataSetChanged, this, [this](TDataSet *) { bindDataSet(); });
        connect(m_dataSource, &QObject::destroyed, this, [this] {
            m_dataSource = nullptr;
            bindDataSet();
        });
    }
    bindDataSet();
}

void TcxGridDBTableView::bindDataSet()
{
    TDataSet *dataSet = DataSet();
    if (m_boundDataSet != dataSet) {
        if (m_boundDataSet) {
            disconnect(m_boundDataSet, nullptr, this, nullptr);
            disconnect(m_boundDataSet, nullptr, m_model, nullptr);
        }
        m_boundDataSet = dataSet;
        if (dataSet) {
            connect(dataSet, &TDataSet::layoutChanged, this, &TcxGridDBTableView::rebuild);
            connect(dataSet, &TDataSet::recordChanged, m_model, &DataSetTableModel::refreshRows);
            connect(dataSet, &QObject::destroyed, this, [this] {
                m_boundDataSet = nullptr;
                m_model->reset(nullptr);
            });
        }
    }
    rebuild();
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

TcxGridDBColumn *TcxGridDBTableView::ColumnByName(const QString &name) const
{
    for (TcxGridDBColumn *c : m_columns)
        if (c->objectName().compare(name, Qt::CaseInsensitive) == 0)
            return c;
    return nullptr;
}

int TcxGridDBTableView::VisibleColumnCount() const
{
    int n = 0;
    for (TcxGridDBColumn *c : m_columns)
        n += c->Visible() ? 1 : 0;
    return n;
}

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

void TcxGridDBTableView::applyHeaderStyle()
{
    if (!m_headerStyled)
        return;
    QHeaderView *header = horizontalHeader();
    header->setFont(m_headerFont);
    const QString weight = m_headerFont.bold() ? QStringLiteral("bold") : QStringLiteral("normal");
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

int TcxGridDBTableView::SelectedRecord() const
{
    if (!selectionModel())
        return -1;
    const QModelIndexList rows = selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void TcxGridDBTableView::drawCellCustom(TcxCanvas &canvas, const TcxGridTableDataCellViewInfo &info, bool &done)
{
    if (OnCustomDrawCell)
        OnCustomDrawCell(this, canvas, info, done);
}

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

void TcxGridDBTableView::rebuild()
{
    m_model->reset(m_boundDataSet);
    applyWidths();
}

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

TColumnEh *TDBGridEh::AddColumn(const QString &fieldName, const QString &caption)
{
    auto column = std::make_unique<TColumnEh>();
    column->FieldName = fieldName;
    column->Title.Caption = caption;
    m_columns.push_back(std::move(column));
    return m_columns.back().get();
}
