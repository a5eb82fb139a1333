// Masked modal display: one instance created and reused, the mask shown behind it and gone
// afterwards.
#include "common/Public_U.h"
#include "runtime/vcl/RzPanel.h"
#include "ui/PublicMask_U.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTimer>

namespace {

// Carries what a timer callback sees during the blocking display call back to the test, which
// checks it once the call has returned. Each default is the opposite of what the tests expect,
// such as maskEnabled starting true, so a callback that never ran or found no mask fails the
// checks.
struct Observation
{
    bool maskSet = false;
    bool maskVisible = false;
    bool maskEnabled = true;
    double maskOpacity = 0;
    bool formModal = false;
    // Only compare this after the call. A form with WA_DeleteOnClose is already destroyed by then,
    // so the pointer must not be followed.
    QWidget *modalWidget = nullptr;
};

// Closes the modal window on the next turn of its loop and notes what it saw.
void closeSoon(Observation &seen, QWidget *expected = nullptr)
{
    // Arm this before the display call, which blocks until the form closes; the timer then fires
    // inside the modal loop. The observation is captured by reference and has to outlive that
    // loop.
    QTimer::singleShot(0, [&seen, expected] {
        seen.maskSet = PublicMask_F != nullptr;
        if (PublicMask_F) {
            seen.maskVisible = PublicMask_F->isVisible();
            seen.maskEnabled = PublicMask_F->isEnabled();
            seen.maskOpacity = PublicMask_F->windowOpacity();
        }
        seen.modalWidget = QApplication::activeModalWidget();
        // Without an expected widget any modal window counts. The reuse test passes the first
        // form, so a second instance would leave formModal false.
        if (seen.modalWidget)
            seen.formModal = expected == nullptr || seen.modalWidget == expected;
        // Closing comes after the readings because it ends the modal state and lets the display
        // call return.
        if (seen.modalWidget)
            seen.modalWidget->close();
    });
}

TEST(DisPlayThreeLeveForm, CreatesOneInstanceAndReusesIt)
{
    TPublicClass tool;
    int created = 0;
    const TFormClass formClass = [&created](QWidget *owner) -> QWidget * {
        ++created;
        auto *form = new QWidget(owner, Qt::Window);
        form->setObjectName(QStringLiteral("ThreeLevel"));
        return form;
    };
    // The variable acts as the cache: null makes the call run the factory and store the result
    // here, non-null makes it show the same form again.
    QWidget *form = nullptr;

    Observation first;
    closeSoon(first);
    EXPECT_TRUE(tool.DisPlayThreeLeveForm(form, formClass));
    EXPECT_EQ(created, 1);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->objectName(), QStringLiteral("ThreeLevel"));
    EXPECT_TRUE(first.formModal);
    EXPECT_EQ(first.modalWidget, form);
    EXPECT_TRUE(first.maskSet);
    EXPECT_TRUE(first.maskVisible);
    EXPECT_FALSE(first.maskEnabled);
    // 180 / 255 is about 0.706; the tolerance leaves room for rounding of the stored opacity.
    EXPECT_NEAR(first.maskOpacity, 180.0 / 255.0, 0.01);
    EXPECT_EQ(PublicMask_F, nullptr);

    QWidget *const same = form;
    Observation second;
    closeSoon(second, same);
    EXPECT_TRUE(tool.DisPlayThreeLeveForm(form, formClass));
    EXPECT_EQ(created, 1);
    EXPECT_EQ(form, same);
    EXPECT_TRUE(second.formModal);
    EXPECT_EQ(PublicMask_F, nullptr);
    // The display call closes the form but leaves it alive, so the test frees it.
    delete form;
}

TEST(DisPlayThreeLeveForm, DialogsAndFormsThatFreeThemselves)
{
    TPublicClass tool;
    const TFormClass dialogClass = [](QWidget *owner) -> QWidget * { return new QDialog(owner); };
    QWidget *form = nullptr;
    Observation seen;
    closeSoon(seen);
    EXPECT_TRUE(tool.DisPlayThreeLeveForm(form, dialogClass));
    EXPECT_TRUE(seen.maskVisible);
    EXPECT_NE(qobject_cast<QDialog *>(form), nullptr);
    delete form;

    // A form that frees itself on close leaves no dangling reference.
    const TFormClass selfFreeing = [](QWidget *owner) -> QWidget * {
        auto *w = new QWidget(owner, Qt::Window);
        w->setAttribute(Qt::WA_DeleteOnClose);
        return w;
    };
    // Deleting the dialog did not clear the variable, and a stale non-null value would be taken
    // for an existing instance.
    form = nullptr;
    Observation freed;
    closeSoon(freed);
    EXPECT_TRUE(tool.DisPlayThreeLeveForm(form, selfFreeing));
    EXPECT_TRUE(freed.formModal);
    EXPECT_EQ(form, nullptr);
}

TEST(DisPlayThreeLeveForm, ErrorWhileCreatingKeepsTheHiddenMaskForReuse)
{
    TPublicClass tool;
    QWidget *form = nullptr;
    const TFormClass failing = [](QWidget *) -> QWidget * { throw std::runtime_error("cannot create"); };
    // The mask outlives the exception, which shows that it is set up before the factory runs.
    EXPECT_THROW(tool.DisPlayThreeLeveForm(form, failing), std::runtime_error);
    ASSERT_NE(PublicMask_F, nullptr);
    EXPECT_FALSE(PublicMask_F->isVisible());
    TPublicMask_F *const leftOver = PublicMask_F;

    const TFormClass formClass = [](QWidget *owner) -> QWidget * { return new QWidget(owner, Qt::Window); };
    Observation seen;
    // QPointer becomes null when the mask is destroyed, whereas leftOver keeps the old address and
    // is good only for comparison.
    QPointer<TPublicMask_F> watched(leftOver);
    QTimer::singleShot(0, [&] {
        seen.maskSet = PublicMask_F == leftOver;   // reused, not a second one
        if (QApplication::activeModalWidget())
            QApplication::activeModalWidget()->close();
    });
    EXPECT_TRUE(tool.DisPlayThreeLeveForm(form, formClass));
    EXPECT_TRUE(seen.maskSet);
    EXPECT_EQ(PublicMask_F, nullptr);
    // The global is cleared at once but the object goes through deferred deletion, so those events
    // are delivered here by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watched.isNull());   // released on the next turn of the loop
    delete form;
}

// A form that is not a dialog is minimised while it is shown: the display goes on, the form
// stays modal behind its mask, and the call returns only when the form is closed.
TEST(DisPlayThreeLeveForm, MinimisedFormStaysModalUntilItCloses)
{
    TPublicClass tool;
    const TFormClass formClass = [](QWidget *owner) -> QWidget * { return new QWidget(owner, Qt::Window); };
    QWidget *form = nullptr;
    // Turns true only after the display call. If minimising ended the modal loop, look would see
    // true or not fire in time, and goesOn would stay false.
    bool returned = false;
    bool minimised = false, goesOn = false, modal = false, masked = false;
    QTimer minimise, look;
    minimise.setSingleShot(true);
    look.setSingleShot(true);
    QObject::connect(&minimise, &QTimer::timeout, [&] {
        if (QWidget *shown = QApplication::activeModalWidget()) {
            shown->showMinimized();
            minimised = shown->isMinimized();
        }
        // The 50 ms give the running loop time to react to the minimised state before it is
        // examined.
        look.start(50);
    });
    QObject::connect(&look, &QTimer::timeout, [&] {
        goesOn = !returned;
        modal = form && form->isVisible() && form->windowModality() == Qt::ApplicationModal;
        masked = PublicMask_F && PublicMask_F->isVisible();
        // Closing here is what finally lets the display call return.
        if (form) {
            form->showNormal();
            form->close();
        }
    });
    minimise.start(0);

    EXPECT_TRUE(tool.DisPlayThreeLeveForm(form, formClass));
    returned = true;
    EXPECT_TRUE(minimised);
    EXPECT_TRUE(goesOn) << "the display ended when the form was minimised";
    EXPECT_TRUE(modal);
    EXPECT_TRUE(masked);
    ASSERT_NE(form, nullptr);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(PublicMask_F, nullptr);
    delete form;
}

TEST(PublicMask, FormSettings)
{
    TPublicMask_F mask;
    EXPECT_EQ(mask.windowTitle(), QStringLiteral("PublicMask_F"));
    EXPECT_TRUE(mask.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(mask.windowState() & Qt::WindowMaximized);
    EXPECT_FALSE(mask.isEnabled());
    EXPECT_FALSE(mask.isVisible());
    ASSERT_NE(mask.rzpnl_1, nullptr);
    EXPECT_EQ(mask.rzpnl_1->objectName(), QStringLiteral("rzpnl_1"));
    EXPECT_EQ(mask.rzpnl_1->Color(), QColor(Qt::black));
    EXPECT_EQ(mask.rzpnl_1->BorderSides(), 0);
    // Starts at a value other than caFree so that the change made by FormClose shows.
    TCloseAction action = caHide;
    // The mask lives on the stack, so FormClose may only report caFree and clear the global, not
    // delete the object.
    PublicMask_F = &mask;
    mask.FormClose(action);
    EXPECT_EQ(action, caFree);
    EXPECT_EQ(PublicMask_F, nullptr);
}

} // namespace
