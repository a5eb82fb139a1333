#pragma once
// SQL Server Browser client (UDP port 1434): lists the SQL Server instances that answer.
//
// Settings: SUITE_SQLBROWSER_ADDRESS (default 255.255.255.255), SUITE_SQLBROWSER_PORT
// (default 1434), SUITE_SQLBROWSER_TIMEOUT_MS (default 1000).

#include "runtime/strings/RuntimeExport.h"

#include <QString>
#include <QStringList>

#include <stdexcept>

namespace ServerBrowser {

class SUITE_RUNTIME_EXPORT Error : public std::runtime_error
{
public:
    explicit Error(const QString &message);
};

// Instance names of one SVR_RESP datagram (0x05, 16-bit little-endian length, then
// "ServerName;S;InstanceName;I;...;;" records): "S\I", or "S" for the default instance
// MSSQLSERVER. A malformed datagram gives nothing.
QStringList parseResponse(const QByteArray &datagram);

// Without a server: CLNT_BCAST_EX (0x02) to the browser address, answers collected until the
// timeout. With a server: CLNT_UCAST_EX (0x03) to that host, ends at its first answer or at
// the timeout. The timeout holds whatever arrives. Names in order of arrival, without repeats,
// at most kMaxNames (the rest of a flood is left unread).
// Raises Error on socket failure or an unknown host; no answer is an empty list.
constexpr qsizetype kMaxNames = 1000;
SUITE_RUNTIME_EXPORT QStringList browse(const QString &server = QString());

} // namespace ServerBrowser
