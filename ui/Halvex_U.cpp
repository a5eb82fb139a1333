/*
 * Builds and runs the module's main window: a title band with two navigation buttons, and below it
 * a panel holding one function frame at a time. Showing the window starts an opening animation and
 * navigates to the records frame; hiding it posts a message to the host's main form and, over a
 * visible parent, plays a closing animation. Closing frees the frame and leaves the window to
 * deleteLater. The destructor frees the frame, settles the connection and only then posts the
 * destroyed message.
 */
#include "ui/Halvex_U.h"

#include "common/ModuleState.h"
#include "common/Public_U.h"
#include "runtime/data/ADODB.h"
#include "runtime/vcl/FontAliases.h"
#include "runtime/vcl/Forms.h"
#include "runtime/vcl/Image.h"
#include "runtime/vcl/ModuleEvent.h"
#include "runtime/vcl/Resources.h"
#include "runtime/vcl/RzPanel.h"
#include "ui/FormStyle.h"
#include "ui/FrameFactory.h"
#include "ui/SystemRecord_U.h"
#include "ui/TxtImage.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QPainter>
#include <QRegion>
#include <QScopeGuard>
#include <QVariantAnimation>

#include <utility>

// Each name serves as factory key, as the frame's object name and as the value of FrameType, which
// is how CurrentFrame finds the frame again.
const QString THalvex_F::SystemRecordFrame = QStringLiteral("SystemRecord_Frm");
const QString THalvex_F::SysMonitFrame = QStringLiteral("SysMonit_F");

namespace {

// 239 × 65536 + 239 × 256 + 239; with three equal bytes the order of red and blue does not matter.
constexpr quint32 kPanelColor = 15724527;   // RGB(239, 239, 239)
constexpr int kAnimationMs = 250;
// Longest wait, when the window goes, for the statements its frames left on the connection.
constexpr int kSettleMs = 1000;

QFont uiFont(int pixelSize)
{
    QFont f = SuiteFonts::formFont({u"微软雅黑", u"Microsoft YaHei", u"Noto Sans CJK SC"});
    f.setPixelSize(pixelSize);
    return f;
}

QPixmap formPicture(const QString &name)
{
    return Resources::loadPicture(ModuleState::resourcePrefix(), QStringLiteral("Form"), name,
                                  "PNG");
}

QPixmap statePicture(const QString &name)
{
    return Resources::loadPicture(ModuleState::resourcePrefix(), QStringLiteral("PNGTYPE"), name,
                                  "PNG");
}

// A rectangle of `factor` of the size of `r`, centred on it.
QRect centred(const QRect &r, double factor)
{
    // For 1280 × 770 and a factor of 0.5 this gives 640 × 385 at (320, 192). At factor 0 one pixel
    // remains, so the result is never empty.
    const int w = qMax(1, int(r.width() * factor));
    const int h = qMax(1, int(r.height() * factor));
    return QRect(r.x() + (r.width() - w) / 2, r.y() + (r.height() - h) / 2, w, h);
}

void setupNavButton(TTxtImage *button, const QString &name, const QString &caption)
{
    button->SetName(name);
    button->SetAutoSize(true);
    button->setFocusPolicy(Qt::TabFocus);   // reached with Tab, Space or Enter opens
    button->setAccessibleName(caption);
    button->setCursor(Qt::PointingHandCursor);
    TOwnBoundLabel *label = button->ImageLabel();
    // With automatic sizing off the label keeps the 64 × 21 box set below, and the caption is
    // centred in it.
    label->SetAutoSize(false);
    label->setFont(uiFont(16));
    label->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    label->setAlignment(Qt::AlignCenter);
    label->setCursor(Qt::PointingHandCursor);
    label->resize(64, 21);
    label->SetCaption(caption);
    button->SetLabelPosition(lpAbove);
    button->SetLabelSpacing(3);
    button->SetLTop(0);
}

} // namespace

// Covers the opening window with what lay behind it, except a centred rectangle that grows
// to the whole window. The window itself is never masked: Qt does not repaint the opaque
// children of a child widget whose mask grows, so a frame shown under the mask would stay
// unpainted on a real screen.
class THalvex_F::OpeningCurtain final : public QWidget
{
public:
    OpeningCurtain(THalvex_F *window, QPixmap behind) : QWidget(window), m_behind(std::move(behind))
    {
        setObjectName(QStringLiteral("Halvex_FOpenAnimation"));
        // Clicks pass through to the window below, which can be used while it is still opening.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(window->rect());
    }

    void setOpened(double factor)
    {
        m_factor = factor;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // The curtain paints everything but the hole; what shows in the hole is the window itself,
        // painted as usual beneath.
        painter.setClipRegion(QRegion(rect()) - QRegion(centred(rect(), m_factor)));
        if (m_behind.isNull())
            painter.fillRect(rect(), palette().window());
        else
            painter.drawPixmap(0, 0, m_behind);
    }

private:
    // Null when no visible parent lay behind the window; the curtain then paints its plain window
    // colour.
    QPixmap m_behind;
    double m_factor = 0.0;
};

void LoadTitlePicture(TImage *image, const QString &name)
{
    image->SetPicture(Resources::loadPicture(ModuleState::resourcePrefix(),
                                             QStringLiteral("PngType"), name, "PNG"));
}

// With an owner the window is a child widget inside it; without one it becomes a frameless
// top-level window.
THalvex_F::THalvex_F(QWidget *owner)
    : QWidget(owner, owner ? Qt::WindowFlags() : Qt::Window | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("Halvex_F"));
    setWindowTitle(QStringLiteral("操作记录查询"));
    setFont(FormStyle::font(u"Tahoma", 11));
    FormStyle::setColors(this, {{QPalette::Window, QColor(240, 240, 240)}});   // button face
    setAutoFillBackground(true);
    // Qt holds back the resize event of a hidden widget until it is shown, so resizeEvent does not
    // run before the panels below exist.
    resize(1280, 770);

    RzPanel13 = new TRzPanel(this);
    RzPanel13->setObjectName(QStringLiteral("RzPanel13"));
    RzPanel13->SetColor(kPanelColor);
    RzPanel13->setGeometry(0, 0, 1280, 120);

    img_TitleBG = new TImage(RzPanel13);
    img_TitleBG->setObjectName(QStringLiteral("img_TitleBG"));
    img_TitleBG->setGeometry(0, 0, 1280, 120);
    img_TitleBG->SetPicture(formPicture(QStringLiteral("TITLEBG")));

    lbl_UserTitle = new QLabel(QStringLiteral("系统监控"), RzPanel13);
    lbl_UserTitle->setObjectName(QStringLiteral("lbl_UserTitle"));
    lbl_UserTitle->setGeometry(60, 13, 76, 25);
    lbl_UserTitle->setFont(uiFont(19));
    lbl_UserTitle->setStyleSheet(QStringLiteral("color: white; background: transparent;"));

    img_OperatRecord = new TTxtImage(RzPanel13);
    img_OperatRecord->SetBounds(535, 0, 100, 57);
    setupNavButton(img_OperatRecord, QStringLiteral("img_OperatRecord"), QStringLiteral("操作记录"));
    img_OperatRecord->SetPicture(statePicture(QStringLiteral("TOPACTIVE")));
    // The click runs inside ModuleState::guarded, as do the other handlers set here; the factory
    // below it can throw.
    img_OperatRecord->OnClick = [this](QObject *s) { ModuleState::guarded([&] { img_OperatRecordClick(s); }); };

    img_SystemMonitor = new TTxtImage(RzPanel13);
    img_SystemMonitor->SetBounds(645, 0, 100, 50);
    setupNavButton(img_SystemMonitor, QStringLiteral("img_SystemMonitor"),
                   QStringLiteral("系统监控"));
    img_SystemMonitor->OnClick = [this](QObject *s) {
        ModuleState::guarded([&] { img_SystemMonitorClick(s); });
    };

    // Makes both the minimise and the close picture. The handlers capture only `this`, so they
    // stay valid after this local lambda is gone.
    const auto frameButton = [this](const QString &name, int left, const QString &picture) {
        auto *image = new TImage(RzPanel13);
        image->setObjectName(name);
        image->SetBounds(left, 16, 20, 20);
        image->SetAutoSize(true);
        image->SetTransparent(true);
        image->SetPicture(statePicture(picture));
        image->setFocusPolicy(Qt::TabFocus);
        image->OnMouseEnter = [this](QObject *s) { ModuleState::guarded([&] { img_SysMinMouseEnter(s); }); };
        image->OnMouseLeave = [this](QObject *s) { ModuleState::guarded([&] { img_SysMinMouseLeave(s); }); };
        return image;
    };
    img_SysMin = frameButton(QStringLiteral("img_SysMin"), 1210, QStringLiteral("SYSMINUNACTIVE"));
    img_SysMin->setAccessibleName(QStringLiteral("最小化"));
    img_SysMin->OnClick = [this](QObject *s) { ModuleState::guarded([&] { img_SysMinClick(s); }); };
    img_SysClose =
        frameButton(QStringLiteral("img_SysClose"), 1236, QStringLiteral("SYSCLOSEUNACTIVE"));
    img_SysClose->setAccessibleName(QStringLiteral("关闭"));
    img_SysClose->OnClick = [this](QObject *s) { ModuleState::guarded([&] { img_SysCloseClick(s); }); };

    rzpnl_Main = new TRzPanel(this);
    rzpnl_Main->setObjectName(QStringLiteral("rzpnl_Main"));
    rzpnl_Main->SetColor(kPanelColor);
    rzpnl_Main->setGeometry(0, 120, 1280, height() - 120);
}

THalvex_F::~THalvex_F()
{
    // Tells setVisible to take no snapshot, so the hide below starts no closing animation. That
    // hide still runs this class's setVisible and posts the hidden message ahead of the destroyed
    // one.
    m_destroying = true;
    stopOpening();
    if (!isHidden())
        hide();   // a visible window's destruction begins with its hiding
    // The frames go first, cancelling their statements; before the host hears that the
    // module is gone, none of the module's work may still run on the connection's worker
    // (one stuck in the driver is left behind, and the host then keeps the library mapped).
    freeFrame();
    if (TADOConnection *connection = ModuleState::connection())
        connection->Settle(kSettleMs);
    FormDestroy(nullptr);
    // The overlay is a child of the parent widget, not of this window, so it would not go with it.
    delete m_closeOverlay.data();
    // Cleared only while it still points here; closeEvent may have done so, or another window may
    // have been set.
    if (ModuleState::mainWindow() == this)
        ModuleState::setMainWindow(nullptr);
}

void THalvex_F::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    RzPanel13->setGeometry(0, 0, width(), 120);
    // A window lower than the title band gets a panel of height 0 rather than a negative one.
    rzpnl_Main->setGeometry(0, 120, width(), qMax(0, height() - 120));
    if (m_curtain)
        m_curtain->setGeometry(rect());
}

// ---------------------------------------------------------------- showing and hiding

void THalvex_F::ShowWindow()
{
    if (!isHidden()) {
        raise();
        return;
    }
    // Keeps setVisible from running FormShow, which is called below instead. There it runs inside
    // guarded; here an error while the first frame is made reaches the caller.
    m_deferShowHandling = true;
    show();
    m_deferShowHandling = false;
    FormShow(nullptr);
}

void THalvex_F::setVisible(bool visible)
{
    // isHidden tells whether the window itself was hidden, whereas isVisible would also be false
    // for a shown child of a hidden parent.
    const bool wasShown = !isHidden();
    QPixmap snapshot;
    const bool parentShown = parentWidget() && parentWidget()->isVisible();
    // Both pictures have to be taken before the visibility changes: the window's own while it is
    // still shown, the parent's before the window covers it.
    if (wasShown && !visible && !m_destroying && parentShown)
        snapshot = grab();
    else if (!wasShown && visible)
        m_behind = parentShown ? parentWidget()->grab(geometry()) : QPixmap();   // for animateIn
    QWidget::setVisible(visible);
    // State before and after are compared, so a call that changes nothing triggers neither
    // handler.
    const bool shown = !isHidden();
    if (!wasShown && shown && !m_deferShowHandling) {
        ModuleState::guarded([this] { FormShow(nullptr); });
    } else if (wasShown && !shown) {
        FormHide(nullptr);
        if (!snapshot.isNull())
            animateOut(snapshot);
    }
}

void THalvex_F::FormShow(QObject *)
{
    // The curtain goes up first, and the frame is then built beneath it.
    animateIn();
    // When the records frame is already the current one, navigate returns at once, so a window
    // shown again keeps it; from the other frame it switches back.
    img_OperatRecordClick(nullptr);
}

void THalvex_F::FormHide(QObject *)
{
    stopOpening();
    postNotification(SUITE_MSG_MODULE_HIDDEN);
}

void THalvex_F::FormDestroy(QObject *)
{
    postNotification(SUITE_MSG_MODULE_DESTROYED);
}

void THalvex_F::animateIn()
{
    stopOpening();
    // The picture is handed over and m_behind left null, so a later opening cannot show an old
    // background.
    auto *curtain = new OpeningCurtain(this, std::exchange(m_behind, QPixmap()));
    m_curtain = curtain;
    curtain->show();
    curtain->raise();
    auto *animation = new QVariantAnimation(this);
    animation->setDuration(kAnimationMs);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    connect(animation, &QVariantAnimation::valueChanged, curtain,
            [curtain](const QVariant &v) { curtain->setOpened(v.toDouble()); });
    // At its natural end the animation removes the curtain through the same method that cuts an
    // opening short.
    connect(animation, &QVariantAnimation::finished, this, &THalvex_F::stopOpening);
    m_showAnimation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void THalvex_F::stopOpening()
{
    if (m_showAnimation)
        m_showAnimation->stop();
    // An animation stopped before its end does not emit finished, so the curtain is deleted here
    // in any case; deleting null does nothing.
    delete m_curtain.data();
}

void THalvex_F::animateOut(const QPixmap &snapshot)
{
    // The window is already hidden: its last picture collapses to the centre.
    delete m_closeOverlay.data();
    // The overlay belongs to the parent widget because children of the hidden window would not be
    // shown.
    auto *overlay = new QLabel(parentWidget());
    m_closeOverlay = overlay;
    overlay->setObjectName(QStringLiteral("Halvex_FCloseAnimation"));
    overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
    overlay->setPixmap(snapshot);
    overlay->setGeometry(geometry());
    overlay->show();
    overlay->raise();
    // As a child of the overlay the animation goes with it, also when a new closing or the
    // destructor deletes the overlay early.
    auto *animation = new QVariantAnimation(overlay);
    animation->setDuration(kAnimationMs);
    animation->setStartValue(1.0);
    animation->setEndValue(0.0);
    connect(animation, &QVariantAnimation::valueChanged, overlay, [overlay](const QVariant &v) {
        // The mask shrinks from the whole label to one pixel; the picture itself stays in place
        // and is not scaled.
        overlay->setMask(QRegion(centred(overlay->rect(), v.toDouble())));
    });
    connect(animation, &QVariantAnimation::finished, overlay, &QObject::deleteLater);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void THalvex_F::postNotification(int type) const
{
    const TDllInterface &record = ModuleState::held();
    if (!record.MainApp)
        return;
    // The event is queued, so the host handles it from its event loop and not inside this call.
    // The queue owns the event and deletes it. Without a host application or a main form nothing
    // is posted.
    if (QWidget *form = record.MainApp->MainForm())
        QCoreApplication::postEvent(form, new ModuleMessageEvent(type, record.DllHandle, 1));
}

void THalvex_F::closeEvent(QCloseEvent *event)
{
    // The frame goes at once, while the window waits for deleteLater; its destructor then finds no
    // frame to free.
    freeFrame();
    // Released when the loop next runs; the window stays as it is until then.
    event->ignore();
    deleteLater();
    // The window is about to go, so it is taken out of ModuleState now and not only in the
    // destructor.
    if (ModuleState::mainWindow() == this)
        ModuleState::setMainWindow(nullptr);
}

void THalvex_F::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Minimising becomes hiding, which goes through setVisible and so tells the host. The flag is
    // cleared first so that the next show does not bring up a minimised window; the state change
    // this causes comes back here without the flag and is passed over.
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized)) {
        setWindowState(windowState() & ~Qt::WindowMinimized);
        hide();
    }
}

// ---------------------------------------------------------------- navigation

QWidget *THalvex_F::CurrentFrame() const
{
    // A name in FrameType does not promise a frame: after a refused right it is set while no frame
    // exists, and the search then ends in null.
    if (FrameType.isEmpty())
        return nullptr;
    // The panel is the frame's usual parent. The window is searched too, because a frame is
    // created with the window as owner before it moves to the panel.
    for (const QWidget *parent : {static_cast<const QWidget *>(rzpnl_Main),
                                  static_cast<const QWidget *>(this)}) {
        const QList<QWidget *> children =
            parent->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
        for (QWidget *w : children)
            if (w->objectName().compare(FrameType, Qt::CaseInsensitive) == 0)
                return w;
    }
    return nullptr;
}

void THalvex_F::freeFrame()
{
    QWidget *frame = CurrentFrame();
    if (!frame)
        return;
    if (isVisible() && frame->isEnabled())
        frame->setFocus();
    // A frame whose handler is still on the stack (an export letting events through) cannot
    // be deleted here; it is taken out of the window and releases itself when idle.
    auto *records = qobject_cast<TSystemRecord_Frm *>(frame);
    // Clearing the name keeps CurrentFrame from finding this frame again, and removing the parent
    // keeps the window's destruction from deleting it while its handler runs.
    if (records && records->releaseWhenIdle()) {
        frame->hide();
        frame->setObjectName(QString());
        frame->setParent(nullptr);
        return;
    }
    delete frame;
}

// Switches the panel to another frame: marks the pressed button, frees the old frame, checks the
// right, then creates and places the new one. The old frame is gone before the new one is made, so
// two never share the panel.
void THalvex_F::navigate(const QString &target, const QString &right, TTxtImage *thisButton,
                         TTxtImage *otherButton)
{
    // One navigation at a time: while a frame is made (its first load waits, the window
    // alive) a second press is refused.
    if (FrameType == target || m_navigating)
        return;
    m_navigating = true;
    // The guard clears the flag on every way out, including the early return and an exception from
    // the factory.
    const auto done = qScopeGuard([this] { m_navigating = false; });
    otherButton->ClearPicture();
    LoadTitlePicture(thisButton, QStringLiteral("topactive"));
    thisButton->update();
    freeFrame();
    // Without the right the panel stays empty, yet FrameType takes the target, so another press of
    // the same button returns at once.
    if (!CheckPopedom(right)) {
        FrameType = target;
        return;
    }
    // Should this throw, FrameType has not yet changed, and pressing the same button tries again.
    QWidget *frame = FrameFactory::create(target, this);
    // The frame stays hidden until it sits in the panel with its final geometry.
    frame->hide();
    frame->setObjectName(target);
    FrameType = target;
    frame->setParent(rzpnl_Main);
    frame->setGeometry(0, 0, 1280, 600);
    frame->show();
}

void THalvex_F::img_OperatRecordClick(QObject *)
{
    navigate(SystemRecordFrame, QStringLiteral("004/001"), img_OperatRecord, img_SystemMonitor);
}

void THalvex_F::img_SystemMonitorClick(QObject *)
{
    navigate(SysMonitFrame, QStringLiteral("004/002"), img_SystemMonitor, img_OperatRecord);
}

void THalvex_F::img_SysMinClick(QObject *)
{
    // Hides instead of minimising; the host hears of it through FormHide.
    hide();
}

void THalvex_F::img_SysCloseClick(QObject *)
{
    // Leads to closeEvent, which frees the frame and schedules the window's release.
    close();
}

void THalvex_F::img_SysMinMouseEnter(QObject *Sender)
{
    // Serves the minimise and the close picture alike; Sender tells which one the pointer entered.
    TPublicClass::MouseEnterEventStyle(Sender, QStringLiteral("PNGTYPE"));
}

void THalvex_F::img_SysMinMouseLeave(QObject *Sender)
{
    TPublicClass::MouseLeaveEventStyle(Sender, QStringLiteral("PNGTYPE"));
}
