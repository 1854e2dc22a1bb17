#include "NetworkProbe.h"

#include <QTcpSocket>

TcpNetworkProbe::TcpNetworkProbe(QObject *parent) : NetworkProbe(parent) {}

TcpNetworkProbe::~TcpNetworkProbe()
{
    cancel();
}

void TcpNetworkProbe::start(const QString &host, int port)
{
    m_socket = std::make_unique<QTcpSocket>();
    connect(m_socket.get(), &QTcpSocket::connected, this, [this] { report(State::ready); });
    connect(m_socket.get(), &QTcpSocket::errorOccurred, this, [this] { report(State::failed); });
    m_socket->connectToHost(host, quint16(port));
}

void TcpNetworkProbe::cancel()
{
    if (!m_socket)
        return;
    m_socket->disconnect(this);
    m_socket->abort();
    // Deleted from the event loop: cancel() may run inside the socket's own signal.
    m_socket.release()->deleteLater();
}

void TcpNetworkProbe::report(State state)
{
    if (onState)
        onState(state);
}
