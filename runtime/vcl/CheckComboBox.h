#pragma once
// Combo box whose items carry check marks; its text lists the ticked items.

#include "runtime/strings/RuntimeExport.h"

#include <QComboBox>
#include <QPointer>
#include <QString>

#include <QMenu>
class QStandardItemModel;

class SUITE_RUNTIME_EXPORT TbsSkinCheckComboBox final : public QComboBox
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TbsSkinCheckComboBox)
public:
    explicit TbsSkinCheckComboBox(QWidget *parent = nullptr);
    ~TbsSkinCheckComboBox() override;

    QString Name() const { return objectName(); }

    // Items (unticked when added).
    int AddItem(const QString &text);
    void ClearItems();
    int ItemsCount() const;
    QString Items(int index) const;

    bool Checked(int index) const;
    void SetChecked(int index, bool checked);
    int CheckedCount() const;
    // Ticks or unticks every item (Ctrl+A / Ctrl+Shift+A, in the list or on the box).
    void SetAllChecked(bool checked);

    // Joins the ticked items' texts (default ",").
    QString Separator() const { return m_separator; }
    void SetSeparator(const QString &separator);
    QString CheckedText() const { return m_text; }

    // Rows shown in the drop-down list.
    int DropDownCount() const { return maxVisibleItems(); }
    void SetDropDownCount(int rows) { setMaxVisibleItems(rows); }

    // Popup menu shown on a right click (not owned).
    QMenu *PopupMenu() const { return m_popupMenu; }
    void SetPopupMenu(QMenu *menu) { m_popupMenu = menu; }

signals:
    void checkedChanged();

protected:
    void showPopup() override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void updateText();

    QStandardItemModel *m_model;
    QString m_separator = QStringLiteral(",");
    QString m_text;
    QPointer<QMenu> m_popupMenu;
    int m_pressedRow = -1;   // item under the last left press in the open list
};
