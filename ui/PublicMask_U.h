#pragma once
// Screen mask: a borderless, maximised, disabled, black and partly transparent window shown
// behind a modal form.

#include <QWidget>

class TRzPanel;

enum TCloseAction { caNone, caHide, caFree, caMinimize };

class TPublicMask_F final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TPublicMask_F)
public:
    explicit TPublicMask_F(QWidget *owner = nullptr);
    ~TPublicMask_F() override;

    TRzPanel *rzpnl_1 = nullptr;

    void FormCreate();
    void FormClose(TCloseAction &Action);

protected:
    void closeEvent(QCloseEvent *event) override;
};

// The mask of the display in progress, or null.
extern TPublicMask_F *PublicMask_F;
