// The probe made before ssh runs, against real sockets on this machine.
#include "EventLoop.h"
#include "controllers/NetworkProbe.h"

#include <QHostAddress>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <optional>

namespace {

std::optional<NetworkProbe::State> probe(int port)
{
    TcpNetworkProbe probe;
    std::optional<NetworkProbe::State> reported;
    probe.onState = [&](NetworkProbe::State state) {
        reported = state;
        // What the controller does on an answer: inside the socket's own signal.
        probe.cancel();
    };
    probe.start(QStringLiteral("127.0.0.1"), port);
    runUntil([&] { return reported.has_value(); }, 5000);
    return reported;
}

} // namespace

TEST(TcpNetworkProbe, ReportsReadyWhereSomethingListensAndFailedWhereNothingDoes)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    const int open = server.serverPort();
    EXPECT_EQ(probe(open), NetworkProbe::State::ready);

    server.close();
    EXPECT_EQ(probe(open), NetworkProbe::State::failed);
}
