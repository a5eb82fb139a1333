/*
 * Relays bytes between loopback clients and one target port. The sockets belong to a Relay living
 * on a worker thread; construction, setMode() and destruction hand their work to that thread and
 * block until it is done, so calling them from it would deadlock. Each accepted client is paired
 * with an outgoing socket of its own, and data, connect and mode events end in forward(), which
 * alone decides whether bytes move.
 */
#include "support/TcpProxy.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <vector>

class TcpProxy::Relay final : public QObject
{
public:
    explicit Relay(quint16 targetPort) : m_server(new QTcpServer(this)), m_target(targetPort)
    {
        connect(m_server, &QTcpServer::newConnection, this, &Relay::accept);
    }

    void listen() { m_server->listen(QHostAddress::LocalHost, 0); }
    quint16 port() const { return m_server->serverPort(); }

    void setMode(Mode mode)
    {
        m_mode = mode;
        // Mute needs no work here: forward() returns before it reads, so bytes stay in their
        // sockets.
        if (mode == Mode::Drop) {
            for (Pair &pair : m_pairs) {
                if (pair.client)
                    pair.client->abort();
                if (pair.server)
                    pair.server->abort();
            }
            m_pairs.clear();
        } else if (mode == Mode::Pass) {
            for (Pair &pair : m_pairs) {   // what waited flows now
                // readyRead does not come again for bytes already received, so both directions are
                // pushed by hand.
                forward(pair.client, pair.server);
                forward(pair.server, pair.client);
            }
        }
    }

private:
    struct Pair
    {
        QPointer<QTcpSocket> client;
        QPointer<QTcpSocket> server;
    };

    void accept()
    {
        while (QTcpSocket *client = m_server->nextPendingConnection()) {
            if (m_mode == Mode::Drop) {
                client->abort();
                client->deleteLater();
                continue;
            }
            auto *server = new QTcpSocket(this);
            client->setParent(this);
            server->connectToHost(QHostAddress::LocalHost, m_target);
            m_pairs.push_back({client, server});
            connect(client, &QTcpSocket::readyRead, this, [this, client, server] { forward(client, server); });
            connect(server, &QTcpSocket::readyRead, this, [this, client, server] { forward(server, client); });
            // A client may speak before the outgoing connection stands; its bytes wait in its
            // socket until this signal.
            connect(server, &QTcpSocket::connected, this, [this, client, server] { forward(client, server); });
            const auto close = [client, server] {
                client->disconnectFromHost();
                server->disconnectFromHost();
            };
            connect(client, &QTcpSocket::disconnected, this, close);
            connect(server, &QTcpSocket::disconnected, this, close);
        }
    }

    void forward(QTcpSocket *from, QTcpSocket *to)
    {
        if (m_mode != Mode::Pass || !from || !to || to->state() != QAbstractSocket::ConnectedState)
            return;
        const QByteArray bytes = from->readAll();
        if (!bytes.isEmpty())
            to->write(bytes);
    }

    QTcpServer *m_server;
    quint16 m_target;
    Mode m_mode = Mode::Pass;
    std::vector<Pair> m_pairs;
};

TcpProxy::TcpProxy(quint16 targetPort) : m_thread(std::make_unique<QThread>())
{
    m_thread->setObjectName(QStringLiteral("tcp proxy"));
    m_thread->start();
    // The relay lives, and listens, on the proxy's thread.
    m_relay = new Relay(targetPort);
    // The server object is a child of the relay and moves along with it; listening starts only
    // afterwards.
    m_relay->moveToThread(m_thread.get());
    QMetaObject::invokeMethod(m_relay, [this] { m_relay->listen(); }, Qt::BlockingQueuedConnection);
}

TcpProxy::~TcpProxy()
{
    // The relay and its sockets are deleted on the thread they live on, while its event loop still
    // runs.
    QMetaObject::invokeMethod(m_relay, [this] { delete m_relay; }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
}

quint16 TcpProxy::port() const
{
    return m_relay->port();
}

void TcpProxy::setMode(Mode mode)
{
    QMetaObject::invokeMethod(m_relay, [this, mode] { m_relay->setMode(mode); }, Qt::BlockingQueuedConnection);
}
