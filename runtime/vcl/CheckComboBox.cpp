/*
 * Shows a combo box whose items carry check marks and whose closed box displays the ticked texts
 * joined by a separator. The check states live in the item model, and both user input and
 * SetChecked change them there. The model's itemChanged signal then leads to updateText, which
 * rebuilds the text and emits checkedChanged. An event filter on the list turns clicks and keys
 * into ticks and keeps the list open in between.
 */
#include "runtime/vcl/CheckComboBox.h"

#include <QAbstractItemView>
#include <QContextMenuEvent>
#include <QMenu>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStandardItemModel>
#include <QStylePainter>

#include <optional>
#include <utility>

namespace {

// Ctrl+A: tick every item (true); Ctrl+Shift+A: none (false).
std::optional<bool> tickAllKey(const QKeyEvent *key)
{
    // The keypad flag is dropped so that it cannot spoil the exact comparisons below. Ctrl+Alt+A
    // still matches neither.
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    if (key->key() != Qt::Key_A)
        return std::nullopt;
    if (mods == Qt::ControlModifier)
        return true;
    if (mods == (Qt::ControlModifier | Qt::ShiftModifier))
        return false;
    return std::nullopt;
}

} // namespace

TbsSkinCheckComboBox::TbsSkinCheckComboBox(QWidget *parent)
    : QComboBox(parent), m_model(new QStandardItemModel(this))
{
    setModel(m_model);
    setEditable(false);
    setInsertPolicy(QComboBox::NoInsert);
    // Mouse events arrive at the viewport and key events at the view itself, so the filter has to
    // sit on both.
    view()->viewport()->installEventFilter(this);
    view()->installEventFilter(this);
    connect(m_model, &QStandardItemModel::itemChanged, this, [this] { updateText(); });
}

TbsSkinCheckComboBox::~TbsSkinCheckComboBox() = default;

int TbsSkinCheckComboBox::AddItem(const QString &text)
{
    auto *item = new QStandardItem(text);
    // Flags and state are set before the item joins the model, so itemChanged does not fire for
    // them. A new item is unticked and leaves the text as it is.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
    m_model->appendRow(item);
    return m_model->rowCount() - 1;
}

void TbsSkinCheckComboBox::ClearItems()
{
    m_model->clear();
    // Clearing removes the items without itemChanged, so the text has to be refreshed by hand.
    updateText();
}

int TbsSkinCheckComboBox::ItemsCount() const
{
    return m_model->rowCount();
}

QString TbsSkinCheckComboBox::Items(int index) const
{
    const QStandardItem *item = m_model->item(index);
    return item ? item->text() : QString();
}

bool TbsSkinCheckComboBox::Checked(int index) const
{
    const QStandardItem *item = m_model->item(index);
    return item && item->checkState() == Qt::Checked;
}

void TbsSkinCheckComboBox::SetChecked(int index, bool checked)
{
    // An index outside the list finds no item and is ignored, as in Items and Checked.
    QStandardItem *item = m_model->item(index);
    if (!item)
        return;
    const Qt::CheckState state = checked ? Qt::Checked : Qt::Unchecked;
    if (item->checkState() != state)
        item->setCheckState(state);   // itemChanged refreshes the text
}

int TbsSkinCheckComboBox::CheckedCount() const
{
    int n = 0;
    for (int i = 0; i < m_model->rowCount(); ++i)
        n += Checked(i) ? 1 : 0;
    return n;
}

void TbsSkinCheckComboBox::SetSeparator(const QString &separator)
{
    m_separator = separator;
    updateText();
}

// With A and C ticked out of A, B, C and the separator ";", the text is "A;C". Repainting depends
// on a changed text, but checkedChanged is emitted on each call, also when only the separator was
// set.
void TbsSkinCheckComboBox::updateText()
{
    QStringList parts;
    for (int i = 0; i < m_model->rowCount(); ++i)
        if (Checked(i))
            parts << m_model->item(i)->text();
    const QString text = parts.join(m_separator);
    if (text != m_text) {
        m_text = text;
        setToolTip(text);
        update();
    }
    emit checkedChanged();
}

bool TbsSkinCheckComboBox::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == view()->viewport()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        // The second press of a quick pair arrives as a double click. Counting it as a press lets
        // two fast clicks tick and untick an item.
        case QEvent::MouseButtonDblClick: {
            auto *mouse = static_cast<QMouseEvent *>(event);
            m_pressedRow = mouse->button() == Qt::LeftButton
                               ? view()->indexAt(mouse->position().toPoint()).row() : -1;
            break;
        }
        case QEvent::MouseButtonRelease: {
            // The release of the click that opened the list lands on whatever item came to lie
            // under the pointer: only a press and release on the same item ticks it. The
            // release is swallowed either way, which keeps the list open for the next one.
            auto *mouse = static_cast<QMouseEvent *>(event);
            if (mouse->button() != Qt::LeftButton)
                break;
            const QModelIndex index = view()->indexAt(mouse->position().toPoint());
            // Takes the pressed row and clears it, so one press can tick at most once. Pressing on
            // row 2 and releasing on row 3 ticks neither.
            const int pressed = std::exchange(m_pressedRow, -1);
            if (!index.isValid())
                break;
            if (index.row() == pressed)
                SetChecked(index.row(), !Checked(index.row()));
            return true;
        }
        default:
            break;
        }
    } else if (watched == view() && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        const QModelIndex current = view()->currentIndex();
        if (const std::optional<bool> all = tickAllKey(key)) {
            SetAllChecked(*all);
            return true;
        }
        // Space toggles the current item and is swallowed here, before the base class can act on
        // it.
        if (key->key() == Qt::Key_Space && current.isValid()) {
            SetChecked(current.row(), !Checked(current.row()));
            return true;
        }
    }
    return QComboBox::eventFilter(watched, event);
}

void TbsSkinCheckComboBox::SetAllChecked(bool checked)
{
    // Each item whose state really changes goes through updateText, so checkedChanged is emitted
    // once per changed item, not once for the whole call.
    for (int i = 0; i < m_model->rowCount(); ++i)
        SetChecked(i, checked);
}

void TbsSkinCheckComboBox::showPopup()
{
    // Forgets a press left from an earlier opening, which the release of the opening click could
    // otherwise match.
    m_pressedRow = -1;
    QComboBox::showPopup();
}

void TbsSkinCheckComboBox::keyPressEvent(QKeyEvent *event)
{
    // Ctrl+A ticks every item, Ctrl+Shift+A none, also with the list closed.
    if (const std::optional<bool> all = tickAllKey(event)) {
        SetAllChecked(*all);
        return;
    }
    QComboBox::keyPressEvent(event);
}

void TbsSkinCheckComboBox::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    // The base class would show its current item, which has nothing to do with the ticks, so the
    // joined text replaces it.
    option.currentText = m_text;
    option.currentIcon = QIcon();
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
    if (hasFocus()) {
        // The style's own mark hardly shows on the filter bar.
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.setBrush(Qt::NoBrush);
        // The pen is 2 wide and centred on the line, so moving the frame in by 1 keeps the whole
        // stroke inside the widget.
        painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
}

void TbsSkinCheckComboBox::contextMenuEvent(QContextMenuEvent *event)
{
    if (m_popupMenu) {
        // popup returns at once and does not wait for a choice.
        m_popupMenu->popup(event->globalPos());
        event->accept();
        return;
    }
    QComboBox::contextMenuEvent(event);
}
