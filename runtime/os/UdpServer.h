#pragma once
// UDP component: broadcast-enabled flag, broadcast to a port, send to a host and port.
// Texts go on the wire as 7-bit ASCII, one byte per character, "?" for anything else.
// The broadcast address is a setting (SUITE_BROADCAST_ADDRESS, default 255.255.255.255).

#include "runtime/strings/RuntimeExport.h"

#include <QObject>
#include <QString>

#include <memory>
#include <stdexcept>

class QUdpSocket;

class SUITE_RUNTIME_EXPORT EIdSocketError : public std::runtime_error
{
public:
    explicit EIdSocketError(const QString &message);
};

class SUITE_RUNTIME_EXPORT TIdUDPServer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TIdUDPServer)
public:
    explicit TIdUDPServer(QObject *owner = nullptr);
    ~TIdUDPServer() override;

    bool BroadcastEnabled() const { return m_broadcastEnabled; }
    void SetBroadcastEnabled(bool enabled) { m_broadcastEnabled = enabled; }

    // Both raise EIdSocketError: broadcast while not enabled, unknown host, socket failure.
    void Broadcast(const QString &text, quint16 port);
    void Send(const QString &host, quint16 port, const QString &text);

    static QString broadcastAddress();
    static QByteArray toAscii(const QString &text);

private:
    void sendTo(const class QHostAddress &address, quint16 port, const QByteArray &data);
    QUdpSocket *socket();

    bool m_broadcastEnabled = false;
    QUdpSocket *m_socket = nullptr;
};
