// UDP notifications: the datagram of every layout, received byte for byte on loopback.
#include "common/Public_U.h"
#include "runtime/os/UdpServer.h"

#include <gtest/gtest.h>

#include <QNetworkDatagram>
#include <QUdpSocket>

namespace {

// Each test sends through `tool` to the port of `receiver` on loopback and reads the datagram back
// from there. GoogleTest builds a new fixture for each test, so the broadcast flag of `component`
// starts off each time.
class UdpNotice : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Type 1 goes to the broadcast address taken from this variable; pointing it at loopback
        // lets `receiver` get those datagrams too.
        qputenv("SUITE_BROADCAST_ADDRESS", "127.0.0.1");
        // Port 0 lets the system pick a free port, which the tests read back with localPort().
        ASSERT_TRUE(receiver.bind(QHostAddress::LocalHost, 0));
        server = &component;
    }
    void TearDown() override { qunsetenv("SUITE_BROADCAST_ADDRESS"); }

    // The next datagram, or a null array when none comes.
    QByteArray receive()
    {
        // The pending check comes first because waitForReadyRead() waits for new data and could
        // time out on a datagram that has already arrived.
        if (!receiver.hasPendingDatagrams() && !receiver.waitForReadyRead(3000))
            return QByteArray();
        QByteArray data = receiver.receiveDatagram().data();
        // A datagram without payload may give a null array; it becomes an empty one, so null is
        // left for the timeout.
        return data.isNull() ? QByteArray("") : data;
    }
    bool nothingPending() { return !receiver.hasPendingDatagrams() && !receiver.waitForReadyRead(200); }

    bool send(int16_t type, int32_t port, int16_t receiveType, const QString &host = QStringLiteral("127.0.0.1"),
              const QString &title = QStringLiteral("T"), const QString &content = QStringLiteral("C"))
    {
        return tool.SendUdpMessage(server, type, port, QStringLiteral("PC1"), QStringLiteral("007"), 5, title,
                                   receiveType, host, 12, QStringLiteral("U9"), 0, content);
    }

    QUdpSocket receiver;
    TIdUDPServer component;
    TIdUDPServer *server = nullptr;
    TPublicClass tool;
};

TEST_F(UdpNotice, EveryLayoutByteForByte)
{
    const int32_t port = receiver.localPort();
    // Type 3 with receive type 1 carries the number 12; with receive type 2 it carries U9 and then
    // an empty field. The 0 passed before the content appears in no layout.
    const struct { int16_t type; int16_t receiveType; const char *datagram; } cases[] = {
        {1, 0, "T;1;PC1;007;5;C"},
        {2, 0, "T;2;U9;12;PC1;007;5;C"},
        {3, 1, "T;3;1;12;PC1;007;5;C"},
        {3, 2, "T;3;2;U9;;PC1;007;5;C"},
        {3, 0, ""},   // any other receive type: an empty datagram, still sent
        {3, 7, ""},
    };
    for (const auto &c : cases) {
        EXPECT_TRUE(send(c.type, port, c.receiveType)) << c.type << "/" << c.receiveType;
        EXPECT_EQ(receive(), QByteArray(c.datagram)) << c.type << "/" << c.receiveType;
    }
}

TEST_F(UdpNotice, BroadcastSwitchesTheFlagOnAndKeepsIt)
{
    EXPECT_FALSE(component.BroadcastEnabled());
    EXPECT_TRUE(send(1, receiver.localPort(), 0));
    EXPECT_EQ(receive(), QByteArray("T;1;PC1;007;5;C"));
    EXPECT_TRUE(component.BroadcastEnabled());
    // Type 2 leaves it as it is.
    EXPECT_TRUE(send(2, receiver.localPort(), 0));
    EXPECT_TRUE(component.BroadcastEnabled());
}

TEST_F(UdpNotice, PortTakesTheLowSixteenBits)
{
    const int32_t port = receiver.localPort();
    // UDP ports have 16 bits: 40000 + 65536 = 105536, whose low 16 bits are 40000 again. Type 2
    // checks the direct path, type 1 the broadcast path.
    EXPECT_TRUE(send(2, port + 65536, 0));
    EXPECT_EQ(receive(), QByteArray("T;2;U9;12;PC1;007;5;C"));
    EXPECT_TRUE(send(1, port + 3 * 65536, 0));
    EXPECT_EQ(receive(), QByteArray("T;1;PC1;007;5;C"));
}

TEST_F(UdpNotice, NonAsciiArrivesAsQuestionMarks)
{
    // The emoji is two UTF-16 units but gives one question mark, so replacement goes by character.
    // The semicolon in the content passes through unescaped.
    EXPECT_TRUE(send(1, receiver.localPort(), 0, QString(), QStringLiteral("通知"), QStringLiteral("é;x😀")));
    EXPECT_EQ(receive(), QByteArray("??;1;PC1;007;5;?;x?"));
}

TEST_F(UdpNotice, FailuresAreFalseAndSendNothing)
{
    const int32_t port = receiver.localPort();
    EXPECT_FALSE(send(4, port, 0));
    EXPECT_FALSE(send(0, port, 0));
    EXPECT_FALSE(send(-1, port, 0));
    // The .invalid domain is reserved and never resolves, so this fails on name lookup.
    EXPECT_FALSE(send(2, port, 0, QStringLiteral("no-such-host.invalid")));
    TIdUDPServer *none = nullptr;
    EXPECT_FALSE(tool.SendUdpMessage(none, 2, port, "a", "b", 1, "t", 0, "127.0.0.1", 1, "u", 0, "c"));
    // One wait at the end covers all the failed sends above.
    EXPECT_TRUE(nothingPending());
}

TEST_F(UdpNotice, HostNamesResolveToIPv4)
{
    // The receiver is bound to IPv4 only, so a datagram sent to ::1 would not arrive.
    EXPECT_TRUE(send(2, receiver.localPort(), 0, QStringLiteral("localhost")));
    EXPECT_EQ(receive(), QByteArray("T;2;U9;12;PC1;007;5;C"));
}

TEST(TIdUDPServer, BroadcastNeedsTheFlag)
{
    qputenv("SUITE_BROADCAST_ADDRESS", "127.0.0.1");
    TIdUDPServer server;
    // The address is valid here, so the cleared flag is what makes this throw; the second throw
    // has the flag set and an unreadable address.
    EXPECT_THROW(server.Broadcast(QStringLiteral("x"), 9), EIdSocketError);
    qputenv("SUITE_BROADCAST_ADDRESS", "not-an-address");
    server.SetBroadcastEnabled(true);
    EXPECT_THROW(server.Broadcast(QStringLiteral("x"), 9), EIdSocketError);
    qunsetenv("SUITE_BROADCAST_ADDRESS");
    EXPECT_EQ(TIdUDPServer::broadcastAddress(), QStringLiteral("255.255.255.255"));
    EXPECT_EQ(TIdUDPServer::toAscii(QStringLiteral("a\u00ff\U0001F600b")), QByteArray("a??b"));
}

} // namespace
