#pragma once
// Panel with a fill colour and an optional one-pixel border on chosen sides.

#include "runtime/strings/RuntimeExport.h"

#include <QColor>
#include <QFrame>

class SUITE_RUNTIME_EXPORT TRzPanel : public QFrame
{
    Q_OBJECT
public:
    enum BorderSide { sdLeft = 1, sdTop = 2, sdRight = 4, sdBottom = 8, sdAll = 15 };

    explicit TRzPanel(QWidget *parent = nullptr);
    ~TRzPanel() override;

    QString Name() const { return objectName(); }

    QColor Color() const { return m_color; }
    void SetColor(const QColor &color);
    // Windows colour value (0x00BBGGRR), as stored with forms: 15724527 is RGB(239, 239, 239).
    void SetColor(quint32 windowsColor);
    static QColor fromWindowsColor(quint32 windowsColor);

    int BorderSides() const { return m_borderSides; }   // BorderSide flags; 0: no border
    void SetBorderSides(int sides);
    QColor BorderColor() const { return m_borderColor; }
    void SetBorderColor(const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_color{240, 240, 240};
    QColor m_borderColor{160, 160, 160};
    int m_borderSides = 0;
};
