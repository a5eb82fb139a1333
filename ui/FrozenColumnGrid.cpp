/*
 * Keeps column 0 in sight by laying a second QTableView over the table's left edge. Both views
 * show one model; signals carry the vertical position, the first column's width and the row
 * heights across, and the overlay is placed anew whenever the table lays itself out. The header
 * connections belong to particular header objects, so a setup that replaces headers has to go
 * through ApplyToBoth, which connects them again.
 */
#include "ui/FrozenColumnGrid.h"

#include <QEvent>
#include <QHeaderView>
#include <QScrollBar>

FrozenColumnGrid::FrozenColumnGrid(QWidget *parent) : QTableView(parent), m_frozen(new QTableView(this))
{
    m_frozen->setObjectName(QStringLiteral("frozenColumn"));
    m_frozen->setFocusPolicy(Qt::NoFocus);
    m_frozen->setSelectionMode(QAbstractItemView::NoSelection);
    m_frozen->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_frozen->setFrameShape(QFrame::NoFrame);
    m_frozen->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_frozen->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_frozen->verticalHeader()->hide();
    m_frozen->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);

    // One vertical position for both; the overlay re-reads it whenever its own range moves
    // (its layout may settle after the table's).
    connect(verticalScrollBar(), &QAbstractSlider::valueChanged, m_frozen->verticalScrollBar(),
            &QAbstractSlider::setValue);
    // The link in both directions does not loop, since setValue with an unchanged value emits
    // nothing.
    connect(m_frozen->verticalScrollBar(), &QAbstractSlider::valueChanged, verticalScrollBar(),
            &QAbstractSlider::setValue);
    connect(m_frozen->verticalScrollBar(), &QAbstractSlider::rangeChanged, this,
            [this] { m_frozen->verticalScrollBar()->setValue(verticalScrollBar()->value()); });

    followHeaders();
    placeFrozenView();
}

void FrozenColumnGrid::setModel(QAbstractItemModel *model)
{
    // The former model may live on after the change; without this its signals would still reach
    // the grid.
    for (const QMetaObject::Connection &c : m_modelConnections)
        disconnect(c);
    QTableView::setModel(model);
    m_frozen->setModel(model);
    m_modelConnections.clear();
    if (model) {
        m_modelConnections
            << connect(model, &QAbstractItemModel::columnsInserted, this, &FrozenColumnGrid::hideScrollingColumns)
            << connect(model, &QAbstractItemModel::modelReset, this, &FrozenColumnGrid::hideScrollingColumns);
    }
    // The overlay starts with all columns of a new model shown, so the others are hidden each
    // time. With a null model the count is 0 and nothing is hidden.
    hideScrollingColumns();
}

void FrozenColumnGrid::ApplyToBoth(const std::function<void(QTableView *)> &setup)
{
    setup(this);
    setup(m_frozen);
    // The headers may be new ones: above the overlay, every section shown, nothing followed.
    m_frozen->raise();
    followHeaders();
    hideScrollingColumns();
    placeFrozenView();
}

void FrozenColumnGrid::followHeaders()
{
    for (const QMetaObject::Connection &c : m_headerConnections)
        disconnect(c);
    m_headerConnections = {
        connect(horizontalHeader(), &QHeaderView::sectionResized, this,
                [this](int section, int, int size) {
                    // Only the first column's width concerns the overlay, while every row's height
                    // does.
                    if (section == 0) {
                        m_frozen->setColumnWidth(0, size);
                        placeFrozenView();
                    }
                }),
        connect(verticalHeader(), &QHeaderView::sectionResized, this,
                [this](int row, int, int size) { m_frozen->setRowHeight(row, size); }),
    };
}

void FrozenColumnGrid::hideScrollingColumns()
{
    const int columns = model() ? model()->columnCount() : 0;
    for (int c = 1; c < columns; ++c)
        m_frozen->setColumnHidden(c, true);
    // sectionResized reports only later changes, so the present width is copied here.
    m_frozen->setColumnWidth(0, columnWidth(0));
}

void FrozenColumnGrid::placeFrozenView()
{
    // The overlay begins right of the row header and covers the column header as well as the
    // viewport, so its rows line up with the table's.
    m_frozen->setGeometry(frameWidth() + verticalHeader()->width(), frameWidth(), columnWidth(0),
                          horizontalHeader()->height() + viewport()->height());
}

void FrozenColumnGrid::resizeEvent(QResizeEvent *event)
{
    QTableView::resizeEvent(event);
    placeFrozenView();
}

void FrozenColumnGrid::updateGeometries()
{
    QTableView::updateGeometries();
    // The headers' sizes can change without a resize of the widget, and the overlay's place
    // depends on them.
    placeFrozenView();
}

QModelIndex FrozenColumnGrid::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers)
{
    // The first column is covered and takes no selection: the cursor stops at the second.
    const QModelIndex next = QTableView::moveCursor(cursorAction, modifiers);
    // In a model with a single column there is no second one to go to, so the index stays.
    if (next.isValid() && next.column() == 0 && model()->columnCount() > 1)
        return next.siblingAtColumn(1);
    return next;
}

void FrozenColumnGrid::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    QScrollBar *horizontal = horizontalScrollBar();
    // The base class may scroll sideways to reveal column 0, though the overlay shows it already.
    const int keep = horizontal->value();
    QTableView::scrollTo(index, hint);
    if (index.column() == 0) {
        horizontal->setValue(keep);   // always in view: only the row matters
        return;
    }
    // A cell that came to rest under the first column is moved out to its right.
    const int covered = columnWidth(0) - visualRect(index).left();
    if (covered > 0)
        horizontal->setValue(horizontal->value() - covered);
}
