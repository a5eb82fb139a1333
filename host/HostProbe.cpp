/*
 * Answers local socket connections with a JSON picture of the widgets on screen. A client sends
 * nothing: connecting is the request, and the handler set up in the constructor replies with a
 * fresh snapshot() and hangs up. snapshot() walks the visible top-level windows and calls
 * describe() for each window and its visible descendants, while putGeometry() writes rectangles in
 * one shared form. No state is kept between connections. Because widgets are read directly, the
 * probe has to live on the GUI thread with a running event loop.
 */
#include "host/HostProbe.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMenu>

namespace {

QString className(const QWidget *widget)
{
    return widget ? QString::fromLatin1(widget->metaObject()->className()) : QString();
}

// Adds the four keys to an entry that already exists. The caller must have mapped the rectangle to
// screen coordinates beforehand, as nothing is converted here.
void putGeometry(QJsonObject &entry, const QRect &global)
{
    entry[QStringLiteral("x")] = global.x();
    entry[QStringLiteral("y")] = global.y();
    entry[QStringLiteral("w")] = global.width();
    entry[QStringLiteral("h")] = global.height();
}

QJsonObject describe(QWidget *widget)
{
    QJsonObject entry;
    entry[QStringLiteral("class")] = className(widget);
    entry[QStringLiteral("name")] = widget->objectName();
    // A child's own position is relative to its parent, so its origin is mapped to the screen; the
    // size needs no mapping.
    putGeometry(entry, QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()));

    if (auto *button = qobject_cast<QAbstractButton *>(widget))
        entry[QStringLiteral("text")] = button->text();
    else if (auto *label = qobject_cast<QLabel *>(widget))
        entry[QStringLiteral("text")] = label->text();
    else if (auto *edit = qobject_cast<QLineEdit *>(widget))
        entry[QStringLiteral("text")] = edit->text();
    else if (auto *spin = qobject_cast<QAbstractSpinBox *>(widget))
        entry[QStringLiteral("text")] = spin->text();
    else if (auto *view = qobject_cast<QAbstractItemView *>(widget))
        entry[QStringLiteral("rows")] = view->model() ? view->model()->rowCount(view->rootIndex()) : 0;

    if (auto *combo = qobject_cast<QComboBox *>(widget)) {
        entry[QStringLiteral("text")] = combo->currentText();
        QJsonArray items;
        for (int i = 0; i < combo->count(); ++i) {
            QJsonObject item{{QStringLiteral("text"), combo->itemText(i)}};
            // Items without a check state return an invalid variant and get no "checked" key,
            // which keeps them apart from unchecked ones. A partially checked item reports false.
            const QVariant state = combo->itemData(i, Qt::CheckStateRole);
            if (state.isValid())
                item[QStringLiteral("checked")] = state.toInt() == Qt::Checked;
            items.append(item);
        }
        entry[QStringLiteral("items")] = items;
    } else if (auto *menu = qobject_cast<QMenu *>(widget)) {
        QJsonArray items;
        for (QAction *action : menu->actions()) {
            // Skipped actions leave no gap, so an index into "items" is not an index into the
            // menu's actions().
            if (!action->isVisible() || action->isSeparator())
                continue;
            // actionGeometry() is relative to the menu: an action at (0, 24) in a menu whose
            // origin is at (300, 200) is reported at x 300, y 224.
            const QRect local = menu->actionGeometry(action);
            QJsonObject item{{QStringLiteral("text"), action->text()},
                             {QStringLiteral("name"), action->objectName()}};
            putGeometry(item, QRect(menu->mapToGlobal(local.topLeft()), local.size()));
            items.append(item);
        }
        entry[QStringLiteral("items")] = items;
    }
    return entry;
}

} // namespace

HostProbe::HostProbe(QObject *parent) : QObject(parent), m_server(new QLocalServer(this))
{
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        // Drains all waiting connections, since several may have queued up by the time the signal
        // is handled.
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            socket->write(QJsonDocument(snapshot()).toJson(QJsonDocument::Compact));
            // Closing waits until the pending bytes are written, so the document is not cut off.
            socket->disconnectFromServer();
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

HostProbe::~HostProbe() = default;

bool HostProbe::listen(const QString &path, QString *error)
{
    // Must be set before listen(), which creates the socket with these access rights: only the
    // user running the host may connect.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (m_server->listen(path))
        return true;
    *error = QStringLiteral("%1 %2: %3").arg(QLatin1String(kVariable), path, m_server->errorString());
    return false;
}

// Null has two meanings. *error is written only when listening failed, so a caller that passes in
// an empty string can tell that from an unset or empty variable.
std::unique_ptr<HostProbe> HostProbe::fromEnvironment(QString *error)
{
    const QString path = qEnvironmentVariable(kVariable);
    if (path.isEmpty())
        return nullptr;
    auto probe = std::make_unique<HostProbe>();
    if (!probe->listen(path, error))
        return nullptr;
    return probe;
}

QJsonObject HostProbe::snapshot()
{
    QJsonArray windows;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (!window->isVisible())
            continue;
        QJsonObject entry;
        entry[QStringLiteral("class")] = className(window);
        entry[QStringLiteral("name")] = window->objectName();
        entry[QStringLiteral("title")] = window->windowTitle();
        putGeometry(entry, window->geometry());
        // The window describes itself as the first widget, so the list is not empty even for a
        // window without children.
        QJsonArray widgets{describe(window)};
        // The search is recursive and also finds dialogs parented to this window. Those are
        // windows of their own, and the window() test keeps them from being listed twice.
        for (QWidget *child : window->findChildren<QWidget *>())
            if (child->isVisible() && child->window() == window)
                widgets.append(describe(child));
        entry[QStringLiteral("widgets")] = widgets;
        windows.append(entry);
    }
    // "focus" carries an object name, not a class; it is empty both when nothing has the focus and
    // when the focused widget has no name.
    return {{QStringLiteral("modal"), className(QApplication::activeModalWidget())},
            {QStringLiteral("popup"), className(QApplication::activePopupWidget())},
            {QStringLiteral("focus"), QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString()},
            {QStringLiteral("windows"), windows}};
}
