#pragma once
// Page control: a QTabWidget whose pages are widgets named "rztbsht_...".

#include "runtime/strings/RuntimeExport.h"

#include <QTabWidget>

class SUITE_RUNTIME_EXPORT TRzPageControl : public QTabWidget
{
    Q_OBJECT
public:
    explicit TRzPageControl(QWidget *parent = nullptr);
    ~TRzPageControl() override;

    QString Name() const { return objectName(); }

    // The active page, or null when none is active.
    QWidget *ActivePage() const;
    // Makes `page` active when it is one of this control's pages; null leaves no page
    // active; any other widget changes nothing.
    void SetActivePage(QWidget *page);

private:
    bool m_noActivePage = false;
};
