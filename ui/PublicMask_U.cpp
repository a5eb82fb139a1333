/*
 * Supplies the black, see-through window for ScreenMask through a factory registered during static
 * initialisation; the window is made on first request and handed out again afterwards.
 * PublicMask_F points to the live window, and closing or destroying it clears the pointer, so the
 * next request makes a new one.
 */
#include "ui/PublicMask_U.h"

#include "common/ScreenMask.h"
#include "runtime/vcl/RzPanel.h"

#include <QCloseEvent>
#include <QVBoxLayout>

TPublicMask_F *PublicMask_F = nullptr;

namespace {
constexpr double kMaskOpacity = 180.0 / 255.0;

// The toolbox's masked display shows this window, made on first use.
const ScreenMask::Registration registration([]() -> QWidget * {
    if (!PublicMask_F)
        PublicMask_F = new TPublicMask_F(nullptr);
    return PublicMask_F;
});
} // namespace

TPublicMask_F::TPublicMask_F(QWidget *owner)
    : QWidget(owner, Qt::Window | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("PublicMask_F"));
    setWindowTitle(QStringLiteral("PublicMask_F"));
    resize(768, 524);

    rzpnl_1 = new TRzPanel(this);
    rzpnl_1->setObjectName(QStringLiteral("rzpnl_1"));
    rzpnl_1->SetColor(QColor(Qt::black));
    rzpnl_1->SetBorderSides(0);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(rzpnl_1);

    setEnabled(false);
    FormCreate();
}

TPublicMask_F::~TPublicMask_F()
{
    // Deletion after a close is deferred, so a newer mask may already be in PublicMask_F; the
    // check keeps it there.
    if (PublicMask_F == this)
        PublicMask_F = nullptr;
}

void TPublicMask_F::FormCreate()
{
    // Layered window, 180/255 opaque over its whole area; no border; maximised.
    setWindowOpacity(kMaskOpacity);
    setWindowFlag(Qt::FramelessWindowHint, true);
    setAttribute(Qt::WA_NoSystemBackground, true);
    setWindowState(windowState() | Qt::WindowMaximized);
}

void TPublicMask_F::FormClose(TCloseAction &Action)
{
    Action = caFree;
    PublicMask_F = nullptr;
}

void TPublicMask_F::closeEvent(QCloseEvent *event)
{
    TCloseAction action = caHide;
    FormClose(action);
    event->accept();
    // Deleting at once would destroy the window while its own event handler is running.
    if (action == caFree)
        deleteLater();
}
