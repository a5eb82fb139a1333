#pragma once
// Test hook of the host, off unless the environment variable SUITE_HOST_PROBE names a local
// socket path: the host then listens there and answers every connection with one JSON
// document describing what is on screen, and closes it. Tests that drive the real process
// with X input events read the screen through it:
//
//   {"modal": "QMessageBox", "popup": "",
//    "windows": [{"class", "name", "title", "x", "y", "w", "h",
//                 "widgets": [{"class", "name", "x", "y", "w", "h",
//                              "text"?, "rows"?, "items"?: [{"text", "checked"?, "x"?...}]}]}]}
//
// Only visible top-level windows and their visible widgets are listed; geometry is global
// (screen) coordinates. "text" is a button's, label's, line edit's or spin box's text, a
// combo box's current text; "rows" the row count of an item view; "items" a combo box's
// items with their check state, or a menu's actions with their global geometry.

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;

class HostProbe final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HostProbe)
public:
    static constexpr const char *kVariable = "SUITE_HOST_PROBE";

    // A listening probe when the variable is set, else null. A socket that cannot be
    // opened gives null and the reason in *error.
    static std::unique_ptr<HostProbe> fromEnvironment(QString *error);

    explicit HostProbe(QObject *parent = nullptr);
    ~HostProbe() override;
    bool listen(const QString &path, QString *error);

    // What the probe answers.
    static QJsonObject snapshot();

private:
    QLocalServer *m_server;
};
