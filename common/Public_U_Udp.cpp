// UDP notification between stations.

#include "common/Public_U.h"

#include "runtime/os/UdpServer.h"

#include <QStringList>

// Builds one semicolon-separated text whose layout depends on Sendtype, then broadcasts it (1) or
// sends it to ReceiveComputerName (2 and 3). A null server, a Sendtype outside 1 to 3 or an
// exception while sending gives false.
bool TPublicClass::SendUdpMessage(TIdUDPServer *&AUDpServer, int16_t Sendtype, int32_t ReceiveCport,
                                  const QString &SendComputerName, const QString &SendCurrentUserNo,
                                  int32_t SendTerminalNo, const QString &SendMessageTitle,
                                  int16_t ReceiveMessageType, const QString &ReceiveComputerName,
                                  int32_t ReceiveTerminalNo, const QString &ReceiveUserNo,
                                  int16_t SendMessageType, const QString &SendMessageContent)
{
    Q_UNUSED(SendMessageType);
    if (Sendtype < 1 || Sendtype > 3)
        return false;

    // The content stands last in every layout, so semicolons inside it do not shift the fields
    // before it.
    const QString sender = QStringList{SendComputerName, SendCurrentUserNo, QString::number(SendTerminalNo),
                                       SendMessageContent}.join(QLatin1Char(';'));
    QString message;
    switch (Sendtype) {
    case 1:
        message = QStringList{SendMessageTitle, QStringLiteral("1"), sender}.join(QLatin1Char(';'));
        break;
    // Title "T", user "7", terminal 3 and sender block "PC;u;1;hi" give "T;2;7;3;PC;u;1;hi".
    case 2:
        message = QStringList{SendMessageTitle, QStringLiteral("2"), ReceiveUserNo,
                              QString::number(ReceiveTerminalNo), sender}.join(QLatin1Char(';'));
        break;
    default:
        if (ReceiveMessageType == 1)
            message = QStringList{SendMessageTitle, QStringLiteral("3"), QStringLiteral("1"),
                                  QString::number(ReceiveTerminalNo), sender}.join(QLatin1Char(';'));
        else if (ReceiveMessageType == 2)
            message = QStringList{SendMessageTitle, QStringLiteral("3"), QStringLiteral("2"), ReceiveUserNo,
                                  QString(), sender}.join(QLatin1Char(';'));
        break;
    }

    // Only the low 16 bits of the port count: 65537 becomes 1.
    const auto port = static_cast<quint16>(static_cast<uint32_t>(ReceiveCport) & 0xFFFFu);
    try {
        if (!AUDpServer)
            return false;
        if (Sendtype == 1) {
            // Broadcasting is switched on at first need and left on for later calls.
            if (!AUDpServer->BroadcastEnabled())
                AUDpServer->SetBroadcastEnabled(true);
            AUDpServer->Broadcast(message, port);
        } else {
            AUDpServer->Send(ReceiveComputerName, port, message);
        }
        return true;
    } catch (...) {
        // Exceptions end here, so the caller learns of a failed send only through the result.
        return false;
    }
}
