#pragma once
// Reads what suite-host shows through its probe (SUITE_HOST_PROBE, host/HostProbe.h): the
// visible windows and widgets with their global geometry, texts and row counts.

#include <QJsonArray>
#include <QList>
#include <QRect>
#include <QString>

#include <optional>

namespace probe {

struct Widget
{
    QString cls, name, text;
    QRect rect;
    int rows = -1;       // item views
    QJsonArray items;    // combo boxes and menus

    QPoint centre() const { return rect.center(); }
};

struct Window
{
    QString cls, name, title;
    QRect rect;
    QList<Widget> widgets;   // the window itself first

    // A message box's text, and its button whose text starts with `prefix`.
    QString boxText() const;
    const Widget *button(const QString &prefix) const;
};

struct Screen
{
    QString modal, popup;   // class of the active modal / popup widget
    QString focus;          // name of the widget with the keyboard focus
    QList<Window> windows;

    const Window *window(const QString &cls) const;
    const Widget *widget(const QString &name) const;
    // Widgets of class `cls` lying inside `area`.
    QList<Widget> inside(const QRect &area, const QString &cls) const;
    const Window *messageBox() const { return window(QStringLiteral("QMessageBox")); }
};

// One answer of the probe listening at `socketPath`; nothing when it does not answer.
std::optional<Screen> read(const QString &socketPath);

// The screen in words, for failure messages.
QString describe(const Screen &screen);

} // namespace probe
