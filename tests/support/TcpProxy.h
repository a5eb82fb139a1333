#pragma once
// A loopback TCP relay between a client and a server on this machine, run on a thread of its
// own, that a test turns silent or cuts: Pass forwards both ways; Mute accepts connections
// and forwards nothing either way (bytes wait, and flow again on Pass), as a half-dead
// network or a stopped server process looks to a client; Drop closes every connection and
// each new one at once.

#include <QtGlobal>

#include <memory>

class TcpProxy final
{
public:
    enum class Mode { Pass, Mute, Drop };

    // Listens on 127.0.0.1 at a free port; relays to 127.0.0.1:`targetPort`.
    explicit TcpProxy(quint16 targetPort);
    ~TcpProxy();
    TcpProxy(const TcpProxy &) = delete;
    TcpProxy &operator=(const TcpProxy &) = delete;

    quint16 port() const;
    // Takes effect before it returns.
    void setMode(Mode mode);

private:
    class Relay;
    std::unique_ptr<class QThread> m_thread;
    Relay *m_relay = nullptr;
};
