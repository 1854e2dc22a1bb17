// The plain TCP probe against real sockets on this machine: what ends it, its
// time limit, and that it never goes through a proxy.
#include "devices/TcpProbe.h"

#include "EventLoop.h"
#include "SilentPort.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace std::chrono_literals;

namespace {

struct ProbeOutcome
{
    std::optional<TcpProbe::End> end;
    int reports = 0;
    qint64 afterMs = -1;
};

// Probes 127.0.0.1:port and waits up to `wait` for the end, and a little
// longer to see that nothing more comes.
ProbeOutcome probe(int port, std::optional<std::chrono::milliseconds> limit, int wait = 5000)
{
    ProbeOutcome outcome;
    QElapsedTimer elapsed;
    elapsed.start();
    TcpProbe probe(limit);
    probe.start(QStringLiteral("127.0.0.1"), port, [&](TcpProbe::End end, bool) {
        outcome.end = end;
        outcome.afterMs = elapsed.elapsed();
        ++outcome.reports;
    });
    runUntil([&] { return outcome.end.has_value(); }, wait);
    spin(100);
    return outcome;
}

} // namespace

TEST(TcpProbe, EndsOnceConnectedOrFailed)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    const int open = server.serverPort();
    ProbeOutcome connected = probe(open, 2000ms);
    EXPECT_EQ(connected.end, TcpProbe::End::connected);
    EXPECT_EQ(connected.reports, 1);

    server.close();
    ProbeOutcome refused = probe(open, 2000ms);
    EXPECT_EQ(refused.end, TcpProbe::End::failed);
    EXPECT_EQ(refused.reports, 1);
}

TEST(TcpProbe, AHostThatNeverAnswersEndsAtTheTimeLimitAndOnlyThere)
{
    const SilentPort silent;
    ProbeOutcome limited = probe(silent.port(), 300ms);
    EXPECT_EQ(limited.end, TcpProbe::End::timedOut);
    EXPECT_EQ(limited.reports, 1);
    // Not a speed check: only that it did not give up early (Qt's coarse
    // timers may fire up to 5 % before their time, and both clocks round to
    // whole milliseconds, so a loaded machine sees 284).
    EXPECT_GE(limited.afterMs, 270);

    // Without a limit it keeps trying (the system gives up only after minutes),
    // and destroying it then ends it without a report.
    ProbeOutcome unlimited = probe(silent.port(), std::nullopt, 800);
    EXPECT_EQ(unlimited.reports, 0);
}

TEST(TcpProbe, NeverGoesThroughTheApplicationsProxy)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    // A proxy that is not there: a socket that used it would fail.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 nowhere = closed.serverPort();
    closed.close();
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), nowhere));
    const ProbeOutcome outcome = probe(server.serverPort(), 2000ms);
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    EXPECT_EQ(outcome.end, TcpProbe::End::connected);
}

TEST(TcpProbe, MayBeDestroyedInsideItsOwnReport)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    auto probe = std::make_unique<TcpProbe>(2000ms);
    int reports = 0;
    probe->start(QStringLiteral("127.0.0.1"), server.serverPort(), [&](TcpProbe::End, bool) {
        ++reports;
        probe.reset();
    });
    ASSERT_TRUE(runUntil([&] { return !probe; }, 5000));
    spin(100);
    EXPECT_EQ(reports, 1);
}
