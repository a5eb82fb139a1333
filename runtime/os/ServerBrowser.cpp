/*
 * Finds SQL Server instances by sending a one-byte UDP request and collecting the names in the
 * answers. browse() asks one host when given a server and otherwise a broadcast address, then
 * passes each datagram to parseResponse() until the time limit, the cap on names or, for a single
 * host, a usable answer ends the wait. Failures to resolve, bind or send throw Error, whereas
 * silence gives an empty list.
 */
#include "runtime/os/ServerBrowser.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkDatagram>
#include <QSet>
#include <QUdpSocket>

namespace ServerBrowser {

namespace {

constexpr char kBroadcastRequest = 0x02;   // CLNT_BCAST_EX
constexpr char kUnicastRequest = 0x03;     // CLNT_UCAST_EX
constexpr unsigned char kServerResponse = 0x05;   // SVR_RESP

int intSetting(const char *name, int fallback, int low, int high)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    // A value out of range is not clamped but replaced: port 70000 gives the fallback 1434.
    return ok && value >= low && value <= high ? value : fallback;
}

QHostAddress resolve(const QString &host)
{
    QHostAddress address;
    if (address.setAddress(host) && address.protocol() == QAbstractSocket::IPv4Protocol)
        return address;
    // This lookup blocks, and it runs before browse() starts its deadline, so its time comes on
    // top of the limit.
    const QHostInfo info = QHostInfo::fromName(host);
    // Only IPv4 will do, as browse() binds its socket to the IPv4 wildcard address.
    for (const QHostAddress &candidate : info.addresses()) {
        if (candidate.protocol() == QAbstractSocket::IPv4Protocol)
            return candidate;
    }
    throw Error(QStringLiteral("Host not found: %1").arg(host));
}

} // namespace

Error::Error(const QString &message)
    : std::runtime_error(message.toStdString())
{
}

QStringList parseResponse(const QByteArray &datagram)
{
    QStringList names;
    if (datagram.size() < 3 || static_cast<unsigned char>(datagram.at(0)) != kServerResponse)
        return names;
    // The length is stored low byte first: 0x2C 0x01 is 44 + 256 = 300. The casts keep bytes above
    // 0x7F from turning negative.
    const int length = static_cast<unsigned char>(datagram.at(1))
                       | (static_cast<unsigned char>(datagram.at(2)) << 8);
    // A datagram shorter than it claims is dropped whole; bytes beyond the stated length are
    // ignored.
    if (length > datagram.size() - 3)
        return names;
    const QString text = QString::fromLatin1(datagram.constData() + 3, length);
    const QStringList records = text.split(QStringLiteral(";;"), Qt::SkipEmptyParts);
    for (const QString &record : records) {
        const QStringList parts = record.split(QLatin1Char(';'));
        QString server;
        QString instance;
        // Names and values alternate, so "ServerName;PC1;InstanceName;DEV" gives "PC1\DEV". The
        // bound skips a last name that has no value.
        for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
            if (parts.at(i).compare(QLatin1String("ServerName"), Qt::CaseInsensitive) == 0)
                server = parts.at(i + 1);
            else if (parts.at(i).compare(QLatin1String("InstanceName"), Qt::CaseInsensitive) == 0)
                instance = parts.at(i + 1);
        }
        if (server.isEmpty())
            continue;
        // The default instance is addressed by the server name alone.
        if (instance.isEmpty() || instance.compare(QLatin1String("MSSQLSERVER"), Qt::CaseInsensitive) == 0)
            names.append(server);
        else
            names.append(server + QLatin1Char('\\') + instance);
    }
    return names;
}

QStringList browse(const QString &server)
{
    const int port = intSetting("SUITE_SQLBROWSER_PORT", 1434, 1, 65535);
    const int timeoutMs = intSetting("SUITE_SQLBROWSER_TIMEOUT_MS", 1000, 1, 60000);
    const bool unicast = !server.isEmpty();

    QHostAddress target;
    if (unicast) {
        target = resolve(server);
    } else {
        QString setting = qEnvironmentVariable("SUITE_SQLBROWSER_ADDRESS").trimmed();
        if (setting.isEmpty())
            setting = QStringLiteral("255.255.255.255");
        target = resolve(setting);
    }

    QUdpSocket socket;
    // Port 0 lets the system pick a free port, to which the answers come back.
    if (!socket.bind(QHostAddress(QHostAddress::AnyIPv4), 0))
        throw Error(QStringLiteral("Socket Error: %1").arg(socket.errorString()));
    const QByteArray request(1, unicast ? kUnicastRequest : kBroadcastRequest);
    if (socket.writeDatagram(request, target, static_cast<quint16>(port)) != request.size())
        throw Error(QStringLiteral("Socket Error: %1").arg(socket.errorString()));

    // The time limit is checked before every datagram and the names are capped, so a flood of
    // answers can neither hold the caller nor fill its memory; repeats are told by a hash set.
    QStringList names;
    QSet<QString> seen;
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired() && names.size() < kMaxNames) {
        if (!socket.hasPendingDatagrams()) {
            // The remaining time can reach 0 after the loop's check, so at least 1 ms is passed.
            if (!socket.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime()))))
                break;
        }
        bool answered = false;
        while (socket.hasPendingDatagrams() && !deadline.hasExpired()) {
            const QNetworkDatagram datagram = socket.receiveDatagram();
            const QStringList found = parseResponse(datagram.data());
            for (const QString &name : found) {
                // The cap is tested again here because one datagram can carry many names.
                if (names.size() < kMaxNames && !seen.contains(name)) {
                    seen.insert(name);
                    names.append(name);
                }
            }
            answered = answered || !found.isEmpty();
        }
        // One host has answered once names arrive, but a broadcast may still bring further servers
        // and goes on waiting. A datagram without names does not end the wait.
        if (unicast && answered)
            break;
    }
    return names;
}

} // namespace ServerBrowser
