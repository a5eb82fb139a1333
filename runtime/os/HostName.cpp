/*
 * Reads the machine's host name, shortens it to a computer name and looks up an IPv4 address,
 * unless a resolver set beforehand answers the lookup instead.
 */
#include "runtime/os/HostName.h"

#include <QByteArray>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <utility>

namespace {

HostName::Resolver &resolver()
{
    static HostName::Resolver r;
    return r;
}

} // namespace

namespace HostName {

QString hostName()
{
    char buffer[HOST_NAME_MAX + 1] = {};
    // One zeroed byte is held back, so the text stays terminated even if gethostname fills the
    // rest.
    if (gethostname(buffer, sizeof buffer - 1) != 0)
        return QString();
    return QString::fromLocal8Bit(buffer);
}

QString computerNameOf(const QString &hostName)
{
    return hostName.section(QLatin1Char('.'), 0, 0).left(kMaxComputerName);
}

std::optional<QString> firstIPv4(const QString &name)
{
    // An installed resolver is asked first, so it also receives empty names.
    if (const Resolver r = resolver())
        return r(name);
    if (name.isEmpty())
        return std::nullopt;

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const QByteArray host = name.toLocal8Bit();
    if (getaddrinfo(host.constData(), nullptr, &hints, &found) != 0 || !found)
        return std::nullopt;

    std::optional<QString> result;
    for (addrinfo *ai = found; ai; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET || !ai->ai_addr)
            continue;
        const auto *in = reinterpret_cast<const sockaddr_in *>(ai->ai_addr);
        // The address is stored in network byte order, so reading it bytewise gives the dotted
        // order on any machine.
        const auto *b = reinterpret_cast<const unsigned char *>(&in->sin_addr.s_addr);
        result = QStringLiteral("%1.%2.%3.%4").arg(b[0]).arg(b[1]).arg(b[2]).arg(b[3]);
        break;
    }
    // The list is freed only after the digits are copied out.
    freeaddrinfo(found);
    return result;
}

void setResolver(Resolver r)
{
    resolver() = std::move(r);
}

} // namespace HostName
