/*
 * Sends text as single UDP datagrams over IPv4, either to the configured broadcast address or to a
 * named host. Broadcast and Send each settle on an address first, turn the text into bytes with
 * toAscii, and hand both to sendTo, which uses one socket made on first need. Failures surface as
 * EIdSocketError. Broadcasting has to be enabled on the object beforehand, while Send works
 * without that.
 */
#include "runtime/os/UdpServer.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QUdpSocket>

EIdSocketError::EIdSocketError(const QString &message)
    : std::runtime_error(message.toStdString())
{
}

TIdUDPServer::TIdUDPServer(QObject *owner)
    : QObject(owner)
{
}

TIdUDPServer::~TIdUDPServer() = default;

QString TIdUDPServer::broadcastAddress()
{
    // Read from the environment on every call, so a changed setting applies to the next broadcast.
    const QString address = qEnvironmentVariable("SUITE_BROADCAST_ADDRESS").trimmed();
    return address.isEmpty() ? QStringLiteral("255.255.255.255") : address;
}

QByteArray TIdUDPServer::toAscii(const QString &text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;   // one character, one byte
        out.append(c.unicode() < 0x80 ? static_cast<char>(c.unicode()) : '?');
    }
    return out;
}

QUdpSocket *TIdUDPServer::socket()
{
    if (!m_socket)
        m_socket = new QUdpSocket(this);
    return m_socket;
}

void TIdUDPServer::sendTo(const QHostAddress &address, quint16 port, const QByteArray &data)
{
    QUdpSocket *s = socket();
    const qint64 sent = s->writeDatagram(data, address, port);
    // A failed write returns -1, which differs from every data size, so this one test covers
    // failures and short writes.
    if (sent != data.size())
        throw EIdSocketError(QStringLiteral("Socket Error: %1").arg(s->errorString()));
}

void TIdUDPServer::Broadcast(const QString &text, quint16 port)
{
    if (!m_broadcastEnabled)
        throw EIdSocketError(QStringLiteral("Socket Error: broadcast is not enabled"));
    const QHostAddress address(broadcastAddress());
    if (address.isNull() || address.protocol() != QAbstractSocket::IPv4Protocol)
        throw EIdSocketError(QStringLiteral("Invalid broadcast address: %1").arg(broadcastAddress()));
    sendTo(address, port, toAscii(text));
}

void TIdUDPServer::Send(const QString &host, quint16 port, const QString &text)
{
    QHostAddress address;
    if (!address.setAddress(host) || address.protocol() != QAbstractSocket::IPv4Protocol) {
        address.clear();
        // Reached for names and for literals that are not IPv4. The lookup blocks the calling
        // thread, and the first IPv4 result wins.
        const QHostInfo info = QHostInfo::fromName(host);
        for (const QHostAddress &candidate : info.addresses()) {
            if (candidate.protocol() == QAbstractSocket::IPv4Protocol) {
                address = candidate;
                break;
            }
        }
        if (address.isNull())
            throw EIdSocketError(QStringLiteral("Host not found: %1").arg(host));
    }
    sendTo(address, port, toAscii(text));
}
