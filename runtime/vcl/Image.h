#pragma once
// Picture control: paints its picture, optionally sized to it or stretched over it, and
// raises click / mouse-enter / mouse-leave events (callbacks with the sender, plus signals).

#include "runtime/strings/RuntimeExport.h"

#include <QPixmap>
#include <QWidget>

#include <functional>

class SUITE_RUNTIME_EXPORT TImage : public QWidget
{
    Q_OBJECT
public:
    using TNotifyEvent = std::function<void(QObject *sender)>;

    explicit TImage(QWidget *parent = nullptr);
    ~TImage() override;

    // Component name (objectName).
    QString Name() const { return objectName(); }

    bool AutoSize() const { return m_autoSize; }
    void SetAutoSize(bool autoSize);
    bool Stretch() const { return m_stretch; }
    void SetStretch(bool stretch);
    // Kept with the form's settings; the picture's alpha channel is blended either way.
    bool Transparent() const { return m_transparent; }
    void SetTransparent(bool transparent);

    const QPixmap &Picture() const { return m_picture; }
    // Replaces the picture; an auto-sized image takes its size.
    void SetPicture(const QPixmap &picture);
    // Drops the picture; the size stays.
    void ClearPicture();

    // Left, top, width, height in the parent's coordinates; every size change of the
    // control (auto-size included) comes through here.
    virtual void SetBounds(int left, int top, int width, int height);

    // Raises the click event (OnClick with this as sender, then clicked()). A control that
    // takes the focus (focusPolicy) shows a focus mark and clicks on Space or Enter too.
    virtual void Click();

    TNotifyEvent OnClick;
    TNotifyEvent OnMouseEnter;
    TNotifyEvent OnMouseLeave;

signals:
    void clicked();
    void mouseEntered();
    void mouseLeft();
    void pictureChanged();

protected:
    // Pointer entered / left the control (raise OnMouseEnter / OnMouseLeave).
    virtual void MouseEnter();
    virtual void MouseLeave();

    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void adjustToPicture();

    QPixmap m_picture;
    bool m_autoSize = false;
    bool m_stretch = false;
    bool m_transparent = false;
    bool m_pressed = false;
};
