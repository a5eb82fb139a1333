#pragma once
// A table whose first column stays in place while the other columns scroll sideways: a
// second view over the same model lies on the table's left edge and shows that column
// alone. It follows the table's vertical scrolling and row heights, takes no focus and
// selects nothing; the table keeps the current cell out from under it.

#include <QTableView>

#include <functional>

class FrozenColumnGrid : public QTableView
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FrozenColumnGrid)
public:
    explicit FrozenColumnGrid(QWidget *parent = nullptr);

    // Shows the model in both views.
    void setModel(QAbstractItemModel *model) override;
    // Never leaves the cell under the first column.
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    // The view of the first column.
    QTableView *FrozenView() const { return m_frozen; }
    // Runs the same setup (header, delegate, palette, row heights) on the table and on the
    // view of the first column.
    void ApplyToBoth(const std::function<void(QTableView *)> &setup);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void updateGeometries() override;
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;

private:
    void followHeaders();
    void placeFrozenView();
    void hideScrollingColumns();

    QTableView *m_frozen;
    QList<QMetaObject::Connection> m_headerConnections;
    QList<QMetaObject::Connection> m_modelConnections;
};
