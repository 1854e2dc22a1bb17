#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <optional>

class QObject;
class QTcpSocket;
class QTimer;

// One plain TCP connection attempt that sends nothing: it only tells whether
// a connection to a host and port can be opened. It always asks the network
// itself, never a proxy (a proxy's answer would say nothing about the
// instrument, and the system's local-network question would never come).
// It ends once: connected, failed, or out of its time limit; destroying it
// before then cancels it silently. Runs on the thread that owns it, through
// its event loop.
class TcpProbe
{
public:
    enum class End { connected, failed, timedOut };
    // `hostNotFound`: the attempt failed because the host name did not resolve.
    using Ended = std::function<void(End end, bool hostNotFound)>;

    // Without a limit the attempt lasts as long as the system tries (its
    // owner may cancel it sooner). The socket and timer are children of
    // `owner` until they are deleted after the probe.
    explicit TcpProbe(std::optional<std::chrono::milliseconds> limit, QObject *owner = nullptr);
    // May run inside `ended`.
    ~TcpProbe();

    TcpProbe(const TcpProbe &) = delete;
    TcpProbe &operator=(const TcpProbe &) = delete;

    // Once. The port must lie in 0..65535. May end (and `ended` may destroy
    // this) before it returns.
    void start(const QString &host, int port, Ended ended);

private:
    void finish(End end, bool hostNotFound);

    QTcpSocket *m_socket;
    QTimer *m_limit = nullptr;
    Ended m_ended;
    bool m_socketEnded = false;
};
