#include "TcpProbe.h"

#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTimer>

#include <utility>

TcpProbe::TcpProbe(std::optional<std::chrono::milliseconds> limit, QObject *owner)
    : m_socket(new QTcpSocket(owner))
{
    m_socket->setProxy(QNetworkProxy::NoProxy);
    QObject::connect(m_socket, &QTcpSocket::connected, m_socket, [this] { finish(End::connected, false); });
    QObject::connect(m_socket, &QTcpSocket::errorOccurred, m_socket, [this](QAbstractSocket::SocketError error) {
        m_socketEnded = true;
        finish(End::failed, error == QAbstractSocket::HostNotFoundError);
    });
    if (limit) {
        m_limit = new QTimer(owner);
        m_limit->setSingleShot(true);
        m_limit->setInterval(*limit);
        QObject::connect(m_limit, &QTimer::timeout, m_socket, [this] { finish(End::timedOut, false); });
    }
}

TcpProbe::~TcpProbe()
{
    QObject::disconnect(m_socket, nullptr, nullptr, nullptr);
    if (m_limit) {
        m_limit->stop();
        QObject::disconnect(m_limit, nullptr, nullptr, nullptr);
        m_limit->deleteLater();
    }
    // A socket that reported its own failure is already closed, and may
    // still be inside its own connect call.
    if (!m_socketEnded)
        m_socket->abort();
    // Deleted from the event loop: the probe may end inside the socket's own signal.
    m_socket->deleteLater();
}

void TcpProbe::start(const QString &host, int port, Ended ended)
{
    m_ended = std::move(ended);
    if (m_limit)
        m_limit->start();
    m_socket->connectToHost(host, quint16(port));
}

void TcpProbe::finish(End end, bool hostNotFound)
{
    if (!m_ended)
        return;
    Ended ended = std::exchange(m_ended, nullptr);
    ended(end, hostNotFound);
}
