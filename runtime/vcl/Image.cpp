/*
 * Shows a pixmap in a plain widget and turns mouse, keyboard and pointer-crossing events into the
 * virtual hooks Click, MouseEnter and MouseLeave. Each hook runs its callback first, if one is
 * set, and then emits its signal. Setters store their value and request a repaint; paintEvent
 * reads the stored state, so nothing is drawn outside it.
 */
#include "runtime/vcl/Image.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace {

const QColor kFocusColor(0xF0, 0x8C, 0x00);

} // namespace

TImage::TImage(QWidget *parent) : QWidget(parent)
{
    resize(105, 105);
}

TImage::~TImage() = default;

void TImage::SetAutoSize(bool autoSize)
{
    m_autoSize = autoSize;
    adjustToPicture();
}

void TImage::SetStretch(bool stretch)
{
    if (m_stretch == stretch)
        return;
    m_stretch = stretch;
    update();
}

void TImage::SetTransparent(bool transparent)
{
    if (m_transparent == transparent)
        return;
    m_transparent = transparent;
    update();
}

void TImage::SetPicture(const QPixmap &picture)
{
    m_picture = picture;
    adjustToPicture();
    update();
    emit pictureChanged();
}

void TImage::ClearPicture()
{
    m_picture = QPixmap();
    update();
    emit pictureChanged();
}

void TImage::SetBounds(int left, int top, int width, int height)
{
    setGeometry(left, top, width, height);
}

void TImage::Click()
{
    if (OnClick)
        OnClick(this);
    emit clicked();
}

void TImage::MouseEnter()
{
    if (OnMouseEnter)
        OnMouseEnter(this);
    emit mouseEntered();
}

void TImage::MouseLeave()
{
    if (OnMouseLeave)
        OnMouseLeave(this);
    emit mouseLeft();
}

void TImage::adjustToPicture()
{
    // A null picture has no size to take, so the control keeps its own. Comparing sizes first
    // spares overrides of SetBounds a call that changes nothing.
    if (m_autoSize && !m_picture.isNull()) {
        // A 210x210 pixmap with device pixel ratio 2 gives 105x105 here, the size it covers on
        // screen.
        const QSize s = m_picture.deviceIndependentSize().toSize();
        if (s != size())
            SetBounds(x(), y(), s.width(), s.height());
    }
}

void TImage::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    if (!m_picture.isNull()) {
        if (m_stretch)
            p.drawPixmap(rect(), m_picture);
        else
            p.drawPixmap(0, 0, m_picture);
    }
    if (hasFocus()) {
        // Seen on the dark title bar and on the light pages alike.
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(kFocusColor, 2, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        // The 2-wide pen reaches 1 to each side of its line, so the inset of 1 keeps the mark
        // inside the widget.
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 3, 3);
    }
}

void TImage::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // A held key clicks once, since its repeats are refused. The keypad's Enter carries
        // KeypadModifier, which is masked out; Ctrl+Enter still goes to the base class.
        if (!event->isAutoRepeat() && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            Click();
            return;
        }
        break;
    default:
        break;
    }
    QWidget::keyPressEvent(event);
}

void TImage::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    update();
}

void TImage::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    update();
}

void TImage::mousePressEvent(QMouseEvent *event)
{
    m_pressed = event->button() == Qt::LeftButton;
    QWidget::mousePressEvent(event);
}

void TImage::mouseReleaseEvent(QMouseEvent *event)
{
    // Dragging off the control before releasing cancels the click.
    const bool click = m_pressed && event->button() == Qt::LeftButton
                       && rect().contains(event->position().toPoint());
    // Cleared before Click(), so a handler that runs a nested event loop finds the press already
    // finished.
    m_pressed = false;
    if (click)
        Click();
    else
        QWidget::mouseReleaseEvent(event);
}

void TImage::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    MouseEnter();
}

void TImage::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    MouseLeave();
}
