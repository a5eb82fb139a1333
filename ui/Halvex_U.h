#pragma once
// The module's main window: a frameless title band with two navigation buttons and the
// minimise / close pictures, over a content panel that holds one function frame.

#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>


class QLabel;
class QVariantAnimation;
class TImage;
class TRzPanel;
class TTxtImage;

class THalvex_F final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(THalvex_F)
    Q_PROPERTY(QString FrameType MEMBER FrameType)
public:
    // Component names of the two function frames.
    static const QString SystemRecordFrame;   // "SystemRecord_Frm"
    static const QString SysMonitFrame;       // "SysMonit_F"

    explicit THalvex_F(QWidget *owner = nullptr);
    ~THalvex_F() override;

    // Component name of the function frame now shown; empty before the first.
    QString FrameType;

    TRzPanel *RzPanel13 = nullptr;
    TImage *img_TitleBG = nullptr;
    QLabel *lbl_UserTitle = nullptr;
    TTxtImage *img_OperatRecord = nullptr;
    TTxtImage *img_SystemMonitor = nullptr;
    TImage *img_SysMin = nullptr;
    TImage *img_SysClose = nullptr;
    TRzPanel *rzpnl_Main = nullptr;

    // Shows a hidden window, running its show handling (errors propagate to the caller);
    // a window already shown only comes to the front.
    void ShowWindow();

    // The function frame now shown (component named FrameType), or null.
    QWidget *CurrentFrame() const;

    void FormShow(QObject *Sender);
    void FormHide(QObject *Sender);
    void FormDestroy(QObject *Sender);
    void img_OperatRecordClick(QObject *Sender);
    void img_SystemMonitorClick(QObject *Sender);
    void img_SysMinClick(QObject *Sender);
    void img_SysCloseClick(QObject *Sender);
    void img_SysMinMouseEnter(QObject *Sender);
    void img_SysMinMouseLeave(QObject *Sender);

    void setVisible(bool visible) override;

protected:
    // FormClose: frees the frame, releases the window on the next turn of the loop.
    void closeEvent(QCloseEvent *event) override;
    // The minimise command hides the window.
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void navigate(const QString &target, const QString &right, TTxtImage *thisButton,
                  TTxtImage *otherButton);
    void freeFrame();
    void postNotification(int type) const;
    void animateIn();
    void stopOpening();
    void animateOut(const QPixmap &snapshot);
    // Runs an event handler at the event loop's boundary: errors go to the error report.

    class OpeningCurtain;
    bool m_navigating = false;   // a frame is being made
    QPointer<QVariantAnimation> m_showAnimation;
    QPointer<OpeningCurtain> m_curtain;
    QPixmap m_behind;   // what lay behind the window when it was last shown
    QPointer<QLabel> m_closeOverlay;   // lives no longer than the window
    bool m_deferShowHandling = false;
    bool m_destroying = false;
};

// Decodes the PNG resource `name` (type "PngType") and assigns it to the image's picture.
void LoadTitlePicture(TImage *image, const QString &name);
