/*
 * Implements a picture whose caption is a sibling widget, not a child, so the text may lie outside
 * the picture's rectangle. Because Qt does not carry a sibling along, the image passes on its own
 * changes of parent, geometry, visibility, enabled state and layout direction. Placement ends in
 * SetLabelPositionInternal, which both classes call: the label after measuring itself, the image
 * after a move, resize or changed setting. In the other direction, the label hands clicks and
 * pointer enter and leave to its owner.
 */
#include "ui/TxtImage.h"

#include <QEvent>
#include <QMouseEvent>

// ---------------------------------------------------------------- TOwnBoundLabel

TOwnBoundLabel::TOwnBoundLabel(TTxtImage *owner) : QLabel(nullptr), m_owner(owner)
{
    setObjectName(QStringLiteral("ImageLabel"));
    setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    if (owner)
        setText(owner->objectName());
    // During construction by SetupInternalLabel the owner's FImageLabel is still null, so this
    // call only sizes the label; followParent places it afterwards.
    AdjustBounds();
}

TOwnBoundLabel::~TOwnBoundLabel() = default;

void TOwnBoundLabel::SetCaption(const QString &caption)
{
    if (caption == text())
        return;
    setText(caption);
    AdjustBounds();
}

void TOwnBoundLabel::SetAutoSize(bool autoSize)
{
    m_autoSize = autoSize;
    AdjustBounds();
}

void TOwnBoundLabel::AdjustBounds()
{
    if (m_autoSize) {
        const QSize s = sizeHint();
        // An empty caption gets no width but keeps one text line of height, so vertical centring
        // still works with it.
        resize(text().isEmpty() ? QSize(0, fontMetrics().height()) : s);
    }
    if (m_owner)
        m_owner->SetLabelPositionInternal(m_owner->FLabelPosition);
}

void TOwnBoundLabel::Click()
{
    if (OnClick)
        OnClick(this);
    emit clicked();
    if (m_owner)
        m_owner->Click();
}

void TOwnBoundLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        AdjustBounds();
}

void TOwnBoundLabel::mousePressEvent(QMouseEvent *event)
{
    // Pressing another button while the left one is held clears the flag, so the left release that
    // follows is no click.
    m_pressed = event->button() == Qt::LeftButton;
    QLabel::mousePressEvent(event);
}

void TOwnBoundLabel::mouseReleaseEvent(QMouseEvent *event)
{
    // A click needs press and release of the left button, with the release still inside the label;
    // dragging off cancels it.
    const bool click = m_pressed && event->button() == Qt::LeftButton
                       && rect().contains(event->position().toPoint());
    m_pressed = false;
    QLabel::mouseReleaseEvent(event);
    if (click)
        Click();
}

void TOwnBoundLabel::enterEvent(QEnterEvent *event)
{
    QLabel::enterEvent(event);
    if (m_owner)
        m_owner->MouseEnter();
}

void TOwnBoundLabel::leaveEvent(QEvent *event)
{
    QLabel::leaveEvent(event);
    if (m_owner)
        m_owner->MouseLeave();
}

// ---------------------------------------------------------------- TTxtImage

TTxtImage::TTxtImage(QWidget *parent) : TImage(parent)
{
    SetupInternalLabel();
}

TTxtImage::~TTxtImage()
{
    // Deleting the label emits destroyed, whose handler nulls FImageLabel; if the shared parent
    // destroyed the label first, the pointer is already null and this does nothing.
    delete FImageLabel;   // the image owns its caption, whatever the caption's parent
}

void TTxtImage::SetupInternalLabel()
{
    if (FImageLabel)
        return;
    FImageLabel = new TOwnBoundLabel(this);
    // Removal of the caption (by anyone) leaves the image without one.
    connect(FImageLabel, &QObject::destroyed, this, [this] { FImageLabel = nullptr; });
    followParent();
}

void TTxtImage::SetLabelPosition(TLabelPosition position)
{
    if (!FImageLabel)
        return;
    FLabelPosition = position;
    SetLabelPositionInternal(position);
}

void TTxtImage::SetLabelSpacing(int spacing)
{
    FLabelSpacing = spacing;
    SetLabelPositionInternal(FLabelPosition);
}

void TTxtImage::SetLTop(int top)
{
    FLTop = top;
    SetLabelPositionInternal(FLabelPosition);
}

// Works in the parent's coordinates and does not store `position`. For an image at (10, 20) sized
// 100x50, a 40x12 label and spacing 3: lpAbove gives (40, 39), centred over the picture, or y = 25
// with FLTop 5; lpBelow gives (10, 73), flush left; lpLeft gives (-33, 39); lpRight gives (113,
// 39).
void TTxtImage::SetLabelPositionInternal(TLabelPosition position)
{
    if (!FImageLabel)
        return;
    const int L = x(), T = y(), W = width(), H = height();
    const int w = FImageLabel->width(), h = FImageLabel->height();
    QPoint at;
    switch (position) {
    case lpAbove:
        at = QPoint(L + (W - w) / 2, FLTop == 0 ? T + (H - h) / 2 : T + FLTop);
        break;
    case lpBelow:
        at = QPoint(L, T + H + FLabelSpacing);
        break;
    case lpLeft:
        at = QPoint(L - w - FLabelSpacing, T + (H - h) / 2);
        break;
    case lpRight:
        at = QPoint(L + W + FLabelSpacing, T + (H - h) / 2);
        break;
    }
    FImageLabel->move(at);
}

void TTxtImage::SetName(const QString &name)
{
    // Must run before setObjectName, since it compares the caption with the old name. A caption
    // that differs by more than case is kept.
    if (FImageLabel && FImageLabel->Caption().compare(objectName(), Qt::CaseInsensitive) == 0)
        FImageLabel->SetCaption(name);
    setObjectName(name);
}

void TTxtImage::SetParent(QWidget *parent)
{
    // Qt hides a widget that changes its parent; the picture keeps its own visibility: it shows
    // with its parent unless it was hidden itself.
    const bool hidden = isHidden() && testAttribute(Qt::WA_WState_ExplicitShowHide);
    setParent(parent);   // the ParentChange event makes the caption follow
    // Calls the base version so that the caption's visibility is not touched here.
    if (parent && !hidden)
        TImage::setVisible(true);
    if (FImageLabel && parent) {
        if (FImageLabel->parentWidget() != parent)
            FImageLabel->setParent(parent);
        FImageLabel->setVisible(true);
        FImageLabel->raise();
    }
}

void TTxtImage::followParent()
{
    if (!FImageLabel)
        return;
    if (FImageLabel->parentWidget() != parentWidget()) {
        FImageLabel->setParent(parentWidget());
        // Qt hides a re-parented widget, so it is shown again; without a parent it stays hidden,
        // as it would otherwise open as a window of its own.
        FImageLabel->setVisible(parentWidget() != nullptr);
    }
    FImageLabel->raise();
    SetLabelPositionInternal(FLabelPosition);
}

void TTxtImage::SetBounds(int left, int top, int width, int height)
{
    TImage::SetBounds(left, top, width, height);
    // Qt holds back move and resize events while a widget is hidden, so the caption is placed here
    // directly as well.
    SetLabelPositionInternal(FLabelPosition);
}

void TTxtImage::setVisible(bool visible)
{
    TImage::setVisible(visible);
    if (FImageLabel && FImageLabel->parentWidget())
        FImageLabel->setVisible(visible);
}

void TTxtImage::MouseEnter()
{
    TImage::MouseEnter();
}

void TTxtImage::MouseLeave()
{
    TImage::MouseLeave();
}

bool TTxtImage::event(QEvent *event)
{
    const bool result = TImage::event(event);
    if (event->type() == QEvent::ParentChange)
        followParent();
    return result;
}

void TTxtImage::changeEvent(QEvent *event)
{
    TImage::changeEvent(event);
    if (!FImageLabel)
        return;
    switch (event->type()) {
    case QEvent::EnabledChange:
        // WA_Disabled also reflects a disabled ancestor, so the caption matches the image's
        // effective state.
        FImageLabel->setEnabled(!testAttribute(Qt::WA_Disabled));
        break;
    case QEvent::LayoutDirectionChange:
        FImageLabel->setLayoutDirection(layoutDirection());
        break;
    default:
        break;
    }
}

void TTxtImage::moveEvent(QMoveEvent *event)
{
    TImage::moveEvent(event);
    SetLabelPositionInternal(FLabelPosition);
}

void TTxtImage::resizeEvent(QResizeEvent *event)
{
    TImage::resizeEvent(event);
    SetLabelPositionInternal(FLabelPosition);
}
