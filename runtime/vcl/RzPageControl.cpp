/*
 * Adds a "no active page" state to a tab widget, which by itself keeps a current tab while it has
 * any. m_noActivePage masks that tab in ActivePage(), and a change of current tab clears it.
 */
#include "runtime/vcl/RzPageControl.h"

TRzPageControl::TRzPageControl(QWidget *parent) : QTabWidget(parent)
{
    connect(this, &QTabWidget::currentChanged, this, [this](int) {
        m_noActivePage = false;
        if (QWidget *w = currentWidget())
            w->setVisible(true);
    });
}

TRzPageControl::~TRzPageControl() = default;

QWidget *TRzPageControl::ActivePage() const
{
    return m_noActivePage ? nullptr : currentWidget();
}

void TRzPageControl::SetActivePage(QWidget *page)
{
    if (!page) {
        // A tab bar always keeps a current tab; the page itself is taken out of view.
        m_noActivePage = true;
        if (QWidget *w = currentWidget())
            w->setVisible(false);
        return;
    }
    const int index = indexOf(page);
    if (index < 0)
        return;
    // Selecting the tab that is already current emits no currentChanged, so the flag and the
    // page's visibility are restored here.
    if (index == currentIndex()) {
        m_noActivePage = false;
        page->setVisible(true);
    } else {
        setCurrentIndex(index);
    }
}
