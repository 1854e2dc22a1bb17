#include "NetworkProbe.h"

#include "devices/TcpProbe.h"

TcpNetworkProbe::TcpNetworkProbe(QObject *parent) : NetworkProbe(parent) {}

TcpNetworkProbe::~TcpNetworkProbe()
{
    cancel();
}

void TcpNetworkProbe::start(const QString &host, int port)
{
    m_probe = std::make_unique<TcpProbe>(std::nullopt);
    m_probe->start(host, port, [this](TcpProbe::End end, bool) {
        report(end == TcpProbe::End::connected ? State::ready : State::failed);
    });
}

void TcpNetworkProbe::cancel()
{
    // Safe inside the probe's own report.
    m_probe.reset();
}

void TcpNetworkProbe::report(State state)
{
    if (onState)
        onState(state);
}
