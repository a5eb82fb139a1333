#pragma once
// Labelled picture control: an image with a caption label of its own that it keeps in
// place; clicks and pointer movements on the caption count as the image's own.

#include "runtime/vcl/Image.h"

#include <QLabel>

class TTxtImage;

enum TLabelPosition { lpAbove, lpBelow, lpLeft, lpRight };

class TOwnBoundLabel final : public QLabel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TOwnBoundLabel)
public:
    // Named "ImageLabel", transparent, caption = the owner's component name.
    explicit TOwnBoundLabel(TTxtImage *owner);
    ~TOwnBoundLabel() override;

    TTxtImage *Owner() const { return m_owner; }

    QString Caption() const { return text(); }
    // Sets the text; the caption re-measures itself and is placed again.
    void SetCaption(const QString &caption);
    bool AutoSize() const { return m_autoSize; }
    void SetAutoSize(bool autoSize);

    // The label's own click event (raised before the owner's).
    TImage::TNotifyEvent OnClick;

    // Sizes the label to its text (when auto-sized), then lets the owner place it.
    void AdjustBounds();
    // Own click event, then the owner's click.
    void Click();

signals:
    void clicked();

protected:
    void changeEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    TTxtImage *m_owner;
    bool m_autoSize = true;
    bool m_pressed = false;
};

class TTxtImage : public TImage
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TTxtImage)
public:
    explicit TTxtImage(QWidget *parent = nullptr);
    ~TTxtImage() override;

    // The caption; null only after it has been removed.
    TOwnBoundLabel *ImageLabel() const { return FImageLabel; }

    TLabelPosition LabelPosition() const { return FLabelPosition; }
    void SetLabelPosition(TLabelPosition position);   // ignored without a caption
    int LabelSpacing() const { return FLabelSpacing; }
    void SetLabelSpacing(int spacing);
    int LTop() const { return FLTop; }
    void SetLTop(int top);

    // Renames the image; a caption that showed the old name (or nothing, while designing)
    // follows the new one.
    void SetName(const QString &name);
    // Gives image and caption the same parent; the picture keeps its visibility, the caption
    // becomes visible.
    void SetParent(QWidget *parent);

    void SetBounds(int left, int top, int width, int height) override;
    void setVisible(bool visible) override;

    // Places the caption relative to the image for `position`.
    void SetLabelPositionInternal(TLabelPosition position);

protected:
    void MouseEnter() override;
    void MouseLeave() override;
    bool event(QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    friend class TOwnBoundLabel;
    void SetupInternalLabel();
    void followParent();

    TOwnBoundLabel *FImageLabel = nullptr;
    TLabelPosition FLabelPosition = lpAbove;
    int FLabelSpacing = 3;
    int FLTop = 0;
};
