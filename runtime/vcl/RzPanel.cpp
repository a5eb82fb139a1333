/*
 * Fills the widget with one colour and draws a line over the fill along each side whose bit is
 * set. Setters store a value and request a repaint.
 */
#include "runtime/vcl/RzPanel.h"

#include <QPainter>

TRzPanel::TRzPanel(QWidget *parent) : QFrame(parent)
{
    setFrameShape(QFrame::NoFrame);
}

TRzPanel::~TRzPanel() = default;

QColor TRzPanel::fromWindowsColor(quint32 windowsColor)
{
    // Red is the lowest byte, the reverse of the usual RGB order: 0x000000FF gives (255, 0, 0) and
    // 0x00FF0000 gives (0, 0, 255). The top byte is ignored.
    return QColor(int(windowsColor & 0xFF), int((windowsColor >> 8) & 0xFF),
                  int((windowsColor >> 16) & 0xFF));
}

void TRzPanel::SetColor(const QColor &color)
{
    m_color = color;
    update();
}

void TRzPanel::SetColor(quint32 windowsColor)
{
    SetColor(fromWindowsColor(windowsColor));
}

void TRzPanel::SetBorderSides(int sides)
{
    // Bits outside the four sides are dropped, so 0x1F is stored as 15.
    m_borderSides = sides & sdAll;
    update();
}

void TRzPanel::SetBorderColor(const QColor &color)
{
    m_borderColor = color;
    update();
}

void TRzPanel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), m_color);
    if (!m_borderSides)
        return;
    p.setPen(m_borderColor);
    const QRect r = rect().adjusted(0, 0, -1, -1);
    if (m_borderSides & sdLeft)
        p.drawLine(r.topLeft(), r.bottomLeft());
    if (m_borderSides & sdTop)
        p.drawLine(r.topLeft(), r.topRight());
    if (m_borderSides & sdRight)
        p.drawLine(r.topRight(), r.bottomRight());
    if (m_borderSides & sdBottom)
        p.drawLine(r.bottomLeft(), r.bottomRight());
}
