// Masked modal display of a secondary form.

#include "common/Public_U.h"

#include "common/ModuleState.h"
#include "runtime/vcl/Forms.h"
#include "common/ScreenMask.h"

#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QEventLoop>
#include <QPointer>

namespace {

// Ends the modal loop when the form is closed or hidden by the program, or destroyed. The
// window system's own hiding (minimising the form) does not end it.
class ModalWatcher final : public QObject
{
public:
    explicit ModalWatcher(QEventLoop &loop) : m_loop(loop) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Hide && !event->spontaneous())
            m_loop.quit();
        return QObject::eventFilter(watched, event);
    }

private:
    QEventLoop &m_loop;
};

void showModal(QWidget *form)
{
    if (auto *dialog = qobject_cast<QDialog *>(form)) {
        dialog->exec();
        return;
    }
    QEventLoop loop;
    ModalWatcher watcher(loop);
    QPointer<QWidget> guard(form);
    form->installEventFilter(&watcher);
    QObject::connect(form, &QObject::destroyed, &loop, &QEventLoop::quit);
    const Qt::WindowModality previous = form->windowModality();
    const bool wasVisible = form->isVisible();
    if (wasVisible)
        form->hide();
    form->setWindowModality(Qt::ApplicationModal);
    form->show();
    form->raise();
    form->activateWindow();
    if (guard && guard->isVisible())
        loop.exec(QEventLoop::DialogExec);
    if (guard) {
        guard->removeEventFilter(&watcher);
        guard->setWindowModality(previous);
    }
}

} // namespace

bool TPublicClass::DisPlayThreeLeveForm(QWidget *&Form, const TFormClass &TCForm)
{
    QPointer<QWidget> mask(ScreenMask::window());

    if (!Form) {
        QWidget *owner = nullptr;
        if (TApplication *application = ModuleState::application())
            owner = application->MainForm();
        Form = TCForm(owner);
        if (Form)
            Form->raise();
    }
    if (!Form)
        return false;

    // The mask dims the screen behind the modal form.
    QPointer<QWidget> form(Form);
    if (mask)
        mask->showMaximized();
    showModal(Form);
    if (form)
        QCoreApplication::sendPostedEvents(form, QEvent::DeferredDelete);   // a form freed on close
    if (!form)
        Form = nullptr;   // the form freed itself when it closed

    if (mask)
        mask->close();
    return true;
}
