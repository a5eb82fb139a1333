/*
 * Turns the JSON answer from a local socket into a Screen of windows and widgets that callers can
 * search. read collects the whole answer, parse copies it into plain values, and the lookups scan
 * these in the order the answer listed them. A Screen is a snapshot, so seeing a later state takes
 * another read.
 */
#include "HostProbeClient.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>

namespace probe {

namespace {

QRect rectOf(const QJsonObject &o)
{
    return QRect(o[QStringLiteral("x")].toInt(), o[QStringLiteral("y")].toInt(), o[QStringLiteral("w")].toInt(),
                 o[QStringLiteral("h")].toInt());
}

// A missing key gives an empty string, an empty list or zero, not an error. Only rows falls back
// to -1, which tells a widget without a row count from a view with 0 rows.
Screen parse(const QJsonObject &json)
{
    Screen screen;
    screen.modal = json[QStringLiteral("modal")].toString();
    screen.popup = json[QStringLiteral("popup")].toString();
    screen.focus = json[QStringLiteral("focus")].toString();
    for (const QJsonValue &w : json[QStringLiteral("windows")].toArray()) {
        const QJsonObject o = w.toObject();
        Window window{o[QStringLiteral("class")].toString(), o[QStringLiteral("name")].toString(),
                      o[QStringLiteral("title")].toString(), rectOf(o), {}};
        for (const QJsonValue &c : o[QStringLiteral("widgets")].toArray()) {
            const QJsonObject e = c.toObject();
            window.widgets << Widget{e[QStringLiteral("class")].toString(), e[QStringLiteral("name")].toString(),
                                     e[QStringLiteral("text")].toString(), rectOf(e),
                                     e[QStringLiteral("rows")].toInt(-1), e[QStringLiteral("items")].toArray()};
        }
        screen.windows << window;
    }
    return screen;
}

} // namespace

QString Window::boxText() const
{
    for (const Widget &w : widgets)
        if (w.name == QLatin1String("qt_msgbox_label"))
            return w.text;
    return QString();
}

// The pointer leads into this window's widgets list, so it is valid only while the window lives
// and the list is unchanged. The lookups of Screen return such pointers too.
const Widget *Window::button(const QString &prefix) const
{
    for (const Widget &w : widgets)
        if (w.cls == QLatin1String("QPushButton") && w.text.startsWith(prefix))
            return &w;
    return nullptr;
}

const Window *Screen::window(const QString &cls) const
{
    for (const Window &w : windows)
        if (w.cls == cls)
            return &w;
    return nullptr;
}

const Widget *Screen::widget(const QString &name) const
{
    for (const Window &w : windows)
        for (const Widget &widget : w.widgets)
            if (widget.name == name)
                return &widget;
    return nullptr;
}

// A widget must lie wholly in the area: if the area has x 0 and width 100, a widget at x 90 fits
// with width 10 but not with 11.
QList<Widget> Screen::inside(const QRect &area, const QString &cls) const
{
    QList<Widget> found;
    for (const Window &w : windows)
        for (const Widget &widget : w.widgets)
            if (widget.cls == cls && area.contains(widget.rect))
                found << widget;
    return found;
}

std::optional<Screen> read(const QString &socketPath)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(2000))
        return std::nullopt;
    QByteArray data;
    // Reading ends when the connection closes or 5 s pass without new data; the limit holds for
    // each wait, not for the whole answer.
    while (socket.state() == QLocalSocket::ConnectedState && socket.waitForReadyRead(5000))
        data += socket.readAll();
    data += socket.readAll();
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    // An empty or cut-off answer does not parse and gives nothing, which keeps it apart from a
    // Screen without windows.
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    return parse(doc.object());
}

QString describe(const Screen &screen)
{
    QString text = QStringLiteral("on screen (modal \"%1\", popup \"%2\"):").arg(screen.modal, screen.popup);
    for (const Window &w : screen.windows) {
        text += QStringLiteral("\n  window %1 \"%2\" title \"%3\" at %4,%5 %6x%7")
                    .arg(w.cls, w.name, w.title)
                    .arg(w.rect.x())
                    .arg(w.rect.y())
                    .arg(w.rect.width())
                    .arg(w.rect.height());
        for (const Widget &c : w.widgets) {
            if (c.name.isEmpty() && c.text.isEmpty() && c.rows < 0)
                continue;
            text += QStringLiteral("\n    %1 %2").arg(c.cls, c.name);
            if (!c.text.isEmpty())
                text += QStringLiteral(" \"%1\"").arg(c.text.left(80));
            if (c.rows >= 0)
                text += QStringLiteral(" rows=%1").arg(c.rows);
        }
    }
    return text;
}

} // namespace probe
