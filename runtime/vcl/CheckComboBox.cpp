#include "runtime/vcl/CheckComboBox.h"

#include <QAbstractItemView>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QStandardItemModel>
#include <QStylePainter>

TbsSkinCheckComboBox::TbsSkinCheckComboBox(QWidget *parent)
    : QComboBox(parent), m_model(new QStandardItemModel(this))
{
    setModel(m_model);
    setEditable(false);
    setInsertPolicy(QComboBox::NoInsert);
    view()->viewport()->installEventFilter(this);
    connect(m_model, &QStandardItemModel::itemChanged, this, [this] { updateText(); });
}

TbsSkinCheckComboBox::~TbsSkinCheckComboBox() = default;

int TbsSkinCheckComboBox::AddItem(const QString &text)
{
    auto *item = new QStandardItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
    m_model->appendRow(item);
    return m_model->rowCount() - 1;
}

void TbsSkinCheckComboBox::ClearItems()
{
    m_model->clear();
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
        if (event->type() == QEvent::MouseButtonRelease) {
            auto *mouse = static_cast<QMouseEvent *>(event);
            const QModelIndex index = view()->indexAt(mouse->position().toPoint());
            if (index.isValid() && mouse->button() == Qt::LeftButton) {
                // Ticks the item; swallowing the release keeps the list open for the next one.
                SetChecked(index.row(), !Checked(index.row()));
                return true;
            }
        }
    }
    return QComboBox::eventFilter(watched, event);
}

void TbsSkinCheckComboBox::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    option.currentText = m_text;
    option.currentIcon = QIcon();
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

void TbsSkinCheckComboBox::contextMenuEvent(QContextMenuEvent *event)
{
    if (m_popupMenu) {
        m_popupMenu->popup(event->globalPos());
        event->accept();
        return;
    }
    QComboBox::contextMenuEvent(event);
}
