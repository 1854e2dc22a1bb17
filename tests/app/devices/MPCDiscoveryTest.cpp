// Local-network discovery. The naming and matching rules on their own; the
// rest against a real Avahi daemon that only this test sees (run through
// fixtures/with-avahi.sh: its own network namespace, where the daemon is
// mpc-sim.local on 127.0.0.1), with services published by avahi-publish and
// SSH ports played by real listeners on 127.0.0.1.
#include "devices/MPCDiscovery.h"
#include "core/PlatformTexts.h"
#include "core/SL.h"

#include "EventLoop.h"
#include "QtPrinters.h"
#include "SilentPort.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

using namespace std::chrono_literals;

namespace {

// ---------------------------------------------------------------------------
// Helpers

// A service or host address published through the daemon for as long as it
// lives. Publishing takes the daemon about a second (it first makes sure
// nobody else uses the name), so several are started before waiting for any.
class Published
{
public:
    explicit Published(const QStringList &arguments) : m_arguments(arguments)
    {
        m_process.setProgram(QStringLiteral("avahi-publish"));
        m_process.setArguments(arguments);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start();
    }
    ~Published() { withdraw(); }

    void waitUntilEstablished()
    {
        QElapsedTimer elapsed;
        elapsed.start();
        while (!m_output.contains("Established under name") && elapsed.elapsed() < 10000
               && m_process.state() != QProcess::NotRunning) {
            m_process.waitForReadyRead(100);
            m_output += m_process.readAll();
        }
        if (!m_output.contains("Established under name"))
            ADD_FAILURE() << "avahi-publish " << m_arguments.join(u' ').toStdString() << ": "
                          << m_output.toStdString();
    }

    // The daemon says goodbye for it on the link at once.
    void withdraw()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        m_process.waitForFinished(5000);
    }

private:
    QStringList m_arguments;
    QProcess m_process;
    QByteArray m_output;
};

template <typename... Publications> void establish(const Publications &...publications)
{
    (publications->waitUntilEstablished(), ...);
}

std::unique_ptr<Published> publishService(const QString &name, const QString &type, const QString &host = {},
                                          const QStringList &txt = {})
{
    QStringList arguments{QStringLiteral("--service")};
    if (!host.isEmpty())
        arguments << QStringLiteral("--host=") + host;
    arguments << name << type << QStringLiteral("22") << txt;
    return std::make_unique<Published>(arguments);
}

// No reverse record: the daemon's own name already claims 127.0.0.1.
std::unique_ptr<Published> publishAddress(const QString &host, const QString &address)
{
    return std::make_unique<Published>(QStringList{QStringLiteral("--address"), QStringLiteral("--no-reverse"), host,
                                                   address});
}

// A TCP port on 127.0.0.1 that accepts connections.
class OpenPort
{
public:
    explicit OpenPort(quint16 port)
    {
        if (!m_server.listen(QHostAddress::LocalHost, port))
            ADD_FAILURE() << "listen on " << port << ": " << m_server.errorString().toStdString();
    }

private:
    QTcpServer m_server;
};

// Ports free for listeners (22 and 2222 are the probed SSH ports).
constexpr quint16 freePort = 40022;
constexpr quint16 otherFreePort = 40023;

MPCDevice savedDevice(const QString &host, int port)
{
    MPCDevice device;
    device.id = QUuid::createUuid();
    device.name = QStringLiteral("MPC");
    device.host = host;
    device.port = port;
    device.username = QStringLiteral("root");
    return device;
}

std::optional<MPCDiscovered> entryNamed(const MPCDiscovery &discovery, const QString &name)
{
    for (const MPCDiscovered &entry : discovery.found()) {
        if (entry.name == name)
            return entry;
    }
    return std::nullopt;
}

// Counts the reports of a discovery.
struct Changes
{
    explicit Changes(MPCDiscovery &discovery)
    {
        discovery.onChange = [this] { ++count; };
    }
    int count = 0;
};

void wait(std::chrono::milliseconds time)
{
    runUntil([] { return false; }, int(time.count()));
}

// Skips unless run by with-avahi.sh in the given mode.
#define REQUIRE_AVAHI_FIXTURE(mode)                                                                                   \
    if (qgetenv("VANTLER_AVAHI_FIXTURE") != mode)                                                                     \
    GTEST_SKIP() << "needs the private Avahi daemon: run through tests/app/devices/fixtures/with-avahi.sh"

// ---------------------------------------------------------------------------
// The rules

TEST(DiscoveryRules, DisplayName)
{
    struct Case
    {
        const char *source, *host;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        // A trailing serial number goes, with its optional letter.
        {"MPC Key 61 A123456789", "anything.local", QStringLiteral("MPC Key 61")},
        {"MPC Live II 12345678 rev 2", "x.local", QStringLiteral("MPC Live II")},
        // Seven digits are not a serial number.
        {"MPC One 1234567", "x.local", QStringLiteral("MPC One 1234567")},
        // Not beginning with upper-case MPC: the host name speaks instead.
        {"Studio MPC", "mpc-one.local", QStringLiteral("MPC ONE")},
        {"mpc live", "mpc-live-2.local", QStringLiteral("MPC LIVE 2")},
        {"Box", "studio-mpc.local", QStringLiteral("STUDIO MPC")},
        // "mpc" only across the joint of name and host still counts.
        {"Studio m", "pc.local", QStringLiteral("PC")},
        // Neither name nor host says MPC.
        {"Box", "studio-box.local", std::nullopt},
        {"", "printer.local", std::nullopt},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(MPCDiscovery::displayName(QString::fromUtf8(c.source), QString::fromUtf8(c.host)), c.expected)
            << c.source << " / " << c.host;
    }
}

TEST(DiscoveryRules, NameSourcePrefersValidDeviceNameText)
{
    const auto txt = [](std::initializer_list<QByteArray> items) {
        QByteArray record;
        for (const QByteArray &item : items)
            record += char(item.size()) + item;
        return record;
    };
    struct Case
    {
        QByteArray txt;
        QString expected;
    };
    const Case cases[] = {
        {txt({"model=x", "device-name=MPC Key 61 A123456789"}), QStringLiteral("MPC Key 61 A123456789")},
        {txt({"device-name=MPC Студия"}), QStringLiteral("MPC Студия")},
        {txt({"device-name="}), QString()},
        // Missing, without a value, or not UTF-8: the service name.
        {txt({"model=x"}), QStringLiteral("Service")},
        {txt({"device-name"}), QStringLiteral("Service")},
        {txt({QByteArray("device-name=MPC \xff\xfe")}), QStringLiteral("Service")},
        {QByteArray(), QStringLiteral("Service")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MPCDiscovery::nameSource(QStringLiteral("Service"), c.txt), c.expected) << c.txt.toStdString();
}

TEST(DiscoveryRules, AcceptsInstrumentServicesAndSshServicesNamedMpc)
{
    EXPECT_TRUE(MPCDiscovery::accepts(QStringLiteral("_inmusic-device._tcp."), QStringLiteral("Box")));
    EXPECT_TRUE(MPCDiscovery::accepts(QStringLiteral("_ssh._tcp."), QStringLiteral("Studio mPc")));
    EXPECT_FALSE(MPCDiscovery::accepts(QStringLiteral("_ssh._tcp."), QStringLiteral("Printer")));
    EXPECT_FALSE(MPCDiscovery::accepts(QStringLiteral("_ssh._tcp."), QStringLiteral("M P C")));
}

TEST(DiscoveryRules, Identifier)
{
    EXPECT_EQ(MPCDiscovery::identifier(QStringLiteral("local."), QStringLiteral("_ssh._tcp."),
                                       QStringLiteral("Studio MPC")),
              QStringLiteral("c77e2bc28d79721eb85c83921f2a800c71ee2d95909dfd5c2935419342bee857"));
}

TEST(DiscoveryRules, MatchesSavedRecords)
{
    const MPCDiscovered found{.id = QStringLiteral("c77e2bc28d79721eb85c83921f2a800c71ee2d95909dfd5c2935419342bee857"),
                              .name = QStringLiteral("MPC ONE"),
                              .host = QStringLiteral("mpc-one.local"),
                              .addresses = {QStringLiteral("192.168.1.20"), QStringLiteral("fe80::1%eth0")},
                              .port = 22};
    struct Case
    {
        const char *what;
        QString host;
        std::optional<QString> discoveryID;
        bool matches;
    };
    const Case cases[] = {
        {"same discovery id, other host", QStringLiteral("10.0.0.9"), found.id, true},
        {"same host", QStringLiteral("mpc-one.local"), std::nullopt, true},
        {"same host, other case", QStringLiteral("MPC-One.LOCAL"), std::nullopt, true},
        {"host is an IPv4 address of it", QStringLiteral("192.168.1.20"), std::nullopt, true},
        {"host is its link-local address", QStringLiteral("fe80::1%eth0"), std::nullopt, true},
        {"address written otherwise", QStringLiteral("192.168.001.020"), std::nullopt, false},
        {"trailing dot", QStringLiteral("mpc-one.local."), std::nullopt, false},
        {"other discovery id", QStringLiteral("mpc-two.local"), QStringLiteral("0123"), false},
        {"nothing in common", QStringLiteral("mpc-two.local"), std::nullopt, false},
    };
    for (const Case &c : cases) {
        MPCDevice device = savedDevice(c.host, 22);
        device.discoveryID = c.discoveryID;
        EXPECT_EQ(MPCDiscovery::match(found, device), c.matches) << c.what;
    }
}

// ---------------------------------------------------------------------------
// On the link

class DiscoveryOnLink : public testing::Test
{
protected:
    void SetUp() override { REQUIRE_AVAHI_FIXTURE("daemon"); }
};

TEST_F(DiscoveryOnLink, FindsBothTypesNamedByTheRules)
{
    const auto studioAddress = publishAddress(QStringLiteral("mpc-one.local"), QStringLiteral("127.0.0.1"));
    const auto boxAddress = publishAddress(QStringLiteral("studio-box.local"), QStringLiteral("127.0.0.1"));
    // The same instrument under both types, on the daemon's own host name.
    const auto key = publishService(QStringLiteral("Any"), QStringLiteral("_inmusic-device._tcp"), {},
                                    {QStringLiteral("device-name=MPC Key 61 A123456789")});
    const auto keySsh = publishService(QStringLiteral("mpc-sim"), QStringLiteral("_ssh._tcp"));
    const auto studio =
        publishService(QStringLiteral("Studio MPC"), QStringLiteral("_ssh._tcp"), QStringLiteral("mpc-one.local"));
    // Named by its TXT record only.
    const auto live = publishService(QStringLiteral("Box 2"), QStringLiteral("_inmusic-device._tcp"),
                                     QStringLiteral("studio-box.local"), {QStringLiteral("device-name=MPC Live II")});
    // Not listed: an SSH service not named MPC (on a host that is), and an
    // instrument service whose name and host both say nothing of MPC.
    const auto printer = publishService(QStringLiteral("Printer"), QStringLiteral("_ssh._tcp"));
    const auto box = publishService(QStringLiteral("Box"), QStringLiteral("_inmusic-device._tcp"),
                                    QStringLiteral("studio-box.local"));
    establish(studioAddress, boxAddress, key, keySsh, studio, live, printer, box);

    MPCDiscovery discovery;
    Changes changes(discovery);
    EXPECT_EQ(discovery.message(), QStringLiteral("Ищем MPC в локальной сети…"));
    discovery.start({});
    ASSERT_TRUE(runUntil([&] { return discovery.found().size() >= 4; }, 10000));
    wait(1s);

    const QString keyID = MPCDiscovery::identifier(QStringLiteral("local."), QStringLiteral("_inmusic-device._tcp."),
                                                   QStringLiteral("Any"));
    ASSERT_TRUE(discovery.found().contains(keyID));
    EXPECT_EQ(keyID, QStringLiteral("c24ae4eef92829668f5ed5f12e457c822dc09fd993e507a28502a4142b94aeb0"));
    EXPECT_EQ(discovery.found()[keyID].name, QStringLiteral("MPC Key 61"));
    EXPECT_EQ(discovery.found()[keyID].host, QStringLiteral("mpc-sim.local"));

    const auto keyBySsh = entryNamed(discovery, QStringLiteral("MPC SIM"));
    ASSERT_TRUE(keyBySsh);
    EXPECT_EQ(keyBySsh->host, QStringLiteral("mpc-sim.local"));
    EXPECT_NE(keyBySsh->id, keyID);

    const auto one = entryNamed(discovery, QStringLiteral("MPC ONE"));
    ASSERT_TRUE(one);
    EXPECT_EQ(one->id, QStringLiteral("c77e2bc28d79721eb85c83921f2a800c71ee2d95909dfd5c2935419342bee857"));
    EXPECT_EQ(one->host, QStringLiteral("mpc-one.local"));
    EXPECT_EQ(one->addresses, QStringList{QStringLiteral("127.0.0.1")});

    const auto liveEntry = entryNamed(discovery, QStringLiteral("MPC Live II"));
    ASSERT_TRUE(liveEntry);
    EXPECT_EQ(liveEntry->host, QStringLiteral("studio-box.local"));

    EXPECT_EQ(discovery.found().size(), 4);
    EXPECT_EQ(discovery.message(), QStringLiteral("Выбери MPC для подключения"));
    EXPECT_FALSE(discovery.refused());
    EXPECT_GT(changes.count, 0);
}

TEST_F(DiscoveryOnLink, AddressesAreNumericWithTheZoneOfLinkLocalOnes)
{
    const auto v4 = publishAddress(QStringLiteral("mpc-far.local"), QStringLiteral("10.1.2.3"));
    const auto v6 = publishAddress(QStringLiteral("mpc-far.local"), QStringLiteral("fe80::1"));
    const auto far = publishService(QStringLiteral("MPC Far"), QStringLiteral("_ssh._tcp"),
                                    QStringLiteral("mpc-far.local"));
    establish(v4, v6, far);

    MPCDiscovery discovery;
    discovery.start({});
    ASSERT_TRUE(runUntil(
        [&] {
            const auto entry = entryNamed(discovery, QStringLiteral("MPC Far"));
            return entry && entry->addresses.size() == 2;
        },
        10000));
    QStringList addresses = entryNamed(discovery, QStringLiteral("MPC Far"))->addresses;
    addresses.sort();
    EXPECT_EQ(addresses, (QStringList{QStringLiteral("10.1.2.3"), QStringLiteral("fe80::1%lo")}));

    // A saved record written with one of them is that instrument.
    EXPECT_TRUE(MPCDiscovery::match(*entryNamed(discovery, QStringLiteral("MPC Far")),
                                    savedDevice(QStringLiteral("10.1.2.3"), 22)));
}

TEST_F(DiscoveryOnLink, ServiceThatGoesAwayLeavesTheList)
{
    const auto gone = publishService(QStringLiteral("MPC Gone"), QStringLiteral("_ssh._tcp"));
    const auto stays = publishService(QStringLiteral("MPC Stays"), QStringLiteral("_ssh._tcp"));
    establish(gone, stays);
    MPCDiscovery discovery;
    Changes changes(discovery);
    discovery.start({});
    ASSERT_TRUE(runUntil([&] { return discovery.found().size() == 2; }, 10000));

    const int before = changes.count;
    gone->withdraw();
    ASSERT_TRUE(runUntil([&] { return discovery.found().size() == 1; }, 5000));
    EXPECT_TRUE(entryNamed(discovery, QStringLiteral("MPC Stays")));
    EXPECT_GT(changes.count, before);
}

TEST_F(DiscoveryOnLink, ServiceThatDoesNotResolveInTimeIsNotListed)
{
    // Its host has no address (yet): the resolution cannot finish.
    const auto ghost = publishService(QStringLiteral("MPC Ghost"), QStringLiteral("_ssh._tcp"),
                                      QStringLiteral("mpc-ghost.local"));
    const auto here = publishService(QStringLiteral("MPC Here"), QStringLiteral("_ssh._tcp"));
    establish(ghost, here);
    MPCDiscovery discovery;
    QElapsedTimer elapsed;
    elapsed.start();
    discovery.start({});
    ASSERT_TRUE(runUntil([&] { return entryNamed(discovery, QStringLiteral("MPC Here")).has_value(); }, 10000));

    // Past the limit, the host gains an address; the given-up service stays away.
    wait(std::chrono::milliseconds(6000 - elapsed.elapsed()));
    const auto ghostAddress = publishAddress(QStringLiteral("mpc-ghost.local"), QStringLiteral("127.0.0.1"));
    establish(ghostAddress);
    wait(1500ms);
    EXPECT_FALSE(entryNamed(discovery, QStringLiteral("MPC Ghost")));
    EXPECT_EQ(discovery.found().size(), 1);

    // The same service is listed by a discovery that starts now.
    MPCDiscovery later;
    later.start({});
    EXPECT_TRUE(runUntil([&] { return entryNamed(later, QStringLiteral("MPC Ghost")).has_value(); }, 5000));
}

TEST_F(DiscoveryOnLink, ServiceIsListedWhenItResolvesWhetherOrNotItsAddressesCome)
{
    const auto silent = publishService(QStringLiteral("MPC Silent"), QStringLiteral("_ssh._tcp"));
    establish(silent);
    MPCDiscovery discovery;
    // The address answers never come: each query asks for a name nobody has.
    discovery.queryAddress = [](std::uint32_t interface, const QByteArray &, std::uint16_t type,
                                std::function<void(const DNSServiceRequest::Record &)> reply) {
        return DNSServiceRequest::queryRecord(interface, "nobody-answers.local.", type, std::move(reply), nullptr);
    };
    QElapsedTimer elapsed;
    elapsed.start();
    discovery.start({});
    ASSERT_TRUE(runUntil([&] { return entryNamed(discovery, QStringLiteral("MPC Silent")).has_value(); }, 5000));
    EXPECT_EQ(discovery.message(), QStringLiteral("Выбери MPC для подключения"));

    // Past the resolution's limit it stays, with its host and without addresses.
    wait(std::chrono::milliseconds(std::max<qint64>(0, 6000 - elapsed.elapsed())));
    const auto entry = entryNamed(discovery, QStringLiteral("MPC Silent"));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->host, QStringLiteral("mpc-sim.local"));
    EXPECT_TRUE(entry->addresses.isEmpty());
}

TEST_F(DiscoveryOnLink, ProbesPort22Then2222)
{
    const auto service = publishService(QStringLiteral("MPC Probe"), QStringLiteral("_ssh._tcp"));
    establish(service);
    enum Port { Closed, Open, Silent };
    struct Case
    {
        const char *what;
        Port port22, port2222;
        std::optional<int> expected;
        std::chrono::milliseconds atLeast, below;
    };
    const Case cases[] = {
        {"22 answers", Open, Open, 22, 0ms, 1500ms},
        {"22 refuses at once", Closed, Open, 2222, 0ms, 1500ms},
        {"22 never answers", Silent, Open, 2222, 1900ms, 3500ms},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::unique_ptr<OpenPort>> open;
        std::vector<std::unique_ptr<SilentPort>> silent;
        for (const auto &[port, kind] : {std::pair{quint16(22), c.port22}, std::pair{quint16(2222), c.port2222}}) {
            if (kind == Open)
                open.push_back(std::make_unique<OpenPort>(port));
            else if (kind == Silent)
                silent.push_back(std::make_unique<SilentPort>(port));
        }
        // The probe starts as the entry appears: the clock starts in that
        // same call, not when the test next looks.
        QElapsedTimer elapsed;
        MPCDiscovery discovery;
        discovery.onChange = [&] {
            if (!elapsed.isValid() && entryNamed(discovery, QStringLiteral("MPC Probe")))
                elapsed.start();
        };
        discovery.start({});
        ASSERT_TRUE(runUntil([&] { return entryNamed(discovery, QStringLiteral("MPC Probe")).has_value(); }, 10000));
        ASSERT_TRUE(runUntil([&] { return entryNamed(discovery, QStringLiteral("MPC Probe"))->port.has_value(); },
                             5000));
        EXPECT_EQ(entryNamed(discovery, QStringLiteral("MPC Probe"))->port, c.expected);
        EXPECT_GE(elapsed.elapsed(), c.atLeast.count());
        EXPECT_LT(elapsed.elapsed(), c.below.count());
        EXPECT_FALSE(entryNamed(discovery, QStringLiteral("MPC Probe"))->hostUnresolved);
    }

    // Neither answers: listed without a port. A pass later finds 2222 open.
    MPCDiscovery discovery;
    discovery.start({});
    ASSERT_TRUE(runUntil([&] { return entryNamed(discovery, QStringLiteral("MPC Probe")).has_value(); }, 10000));
    wait(500ms);
    EXPECT_EQ(entryNamed(discovery, QStringLiteral("MPC Probe"))->port, std::nullopt);
    const OpenPort port2222(2222);
    discovery.refresh({});
    EXPECT_TRUE(runUntil([&] { return entryNamed(discovery, QStringLiteral("MPC Probe"))->port == 2222; }, 2000));
}

TEST_F(DiscoveryOnLink, SavedRecordsAreProbedOnTheirOwnPortAndKeepTheirStateUntilItAnswers)
{
    auto answering = std::make_unique<OpenPort>(freePort);
    const MPCDevice byAddress = savedDevice(QStringLiteral("127.0.0.1"), freePort);
    const MPCDevice byName = savedDevice(QStringLiteral("mpc-sim.local"), freePort);
    // Only its own port counts: 22 answering on the same host does not make it available.
    const OpenPort ssh(22);
    const MPCDevice closed = savedDevice(QStringLiteral("127.0.0.1"), otherFreePort);

    MPCDiscovery discovery;
    Changes changes(discovery);
    discovery.start({byAddress, byName, closed});
    ASSERT_TRUE(runUntil([&] { return discovery.online().size() == 2; }, 3000));
    wait(300ms);
    EXPECT_EQ(discovery.online(), (QSet<QUuid>{byAddress.id, byName.id}));

    // The port goes quiet: both stay available until their probes give up.
    answering.reset();
    const SilentPort quiet(freePort);
    discovery.refresh({byAddress, byName, closed});
    wait(1000ms);
    EXPECT_EQ(discovery.online(), (QSet<QUuid>{byAddress.id, byName.id}));
    EXPECT_TRUE(runUntil([&] { return discovery.online().isEmpty(); }, 2000));

    // A second start is a pass with the new list, on the same browsers.
    const OpenPort other(otherFreePort);
    discovery.start({closed});
    EXPECT_TRUE(runUntil([&] { return discovery.online() == QSet<QUuid>{closed.id}; }, 2000));
}

TEST_F(DiscoveryOnLink, PassRepeatsWhileRunning)
{
    const MPCDevice device = savedDevice(QStringLiteral("127.0.0.1"), freePort);
    MPCDiscovery::Timing timing;
    timing.passInterval = 300ms;
    MPCDiscovery discovery(timing);
    discovery.start({device});
    wait(200ms);
    EXPECT_TRUE(discovery.online().isEmpty());

    const OpenPort port(freePort);
    EXPECT_TRUE(runUntil([&] { return discovery.online().contains(device.id); }, 2000));
}

TEST_F(DiscoveryOnLink, ResultOfAnEarlierPassIsIgnored)
{
    // The user changes the record's port while its old port is still being
    // probed: the old probe gives up later, and must not count.
    const SilentPort oldPort(freePort);
    const OpenPort newPort(otherFreePort);
    MPCDevice device = savedDevice(QStringLiteral("127.0.0.1"), freePort);
    MPCDiscovery discovery;
    QElapsedTimer elapsed;
    elapsed.start();
    discovery.start({device});
    wait(300ms);
    device.port = otherFreePort;
    discovery.refresh({device});
    ASSERT_TRUE(runUntil([&] { return discovery.online().contains(device.id); }, 1500));
    wait(std::chrono::milliseconds(3000 - elapsed.elapsed()));
    EXPECT_TRUE(discovery.online().contains(device.id));
}

TEST_F(DiscoveryOnLink, NothingIsReportedAfterStop)
{
    const auto service = publishService(QStringLiteral("MPC Stop"), QStringLiteral("_ssh._tcp"));
    establish(service);
    auto quiet = std::make_unique<SilentPort>(freePort);
    const MPCDevice device = savedDevice(QStringLiteral("127.0.0.1"), freePort);
    MPCDiscovery::Timing timing;
    timing.passInterval = 500ms;
    MPCDiscovery discovery(timing);
    Changes changes(discovery);
    discovery.start({device});
    ASSERT_TRUE(runUntil([&] { return entryNamed(discovery, QStringLiteral("MPC Stop")).has_value(); }, 10000));
    discovery.refresh({device});

    // A probe in flight, a service about to go, a timer about to fire.
    discovery.stop();
    const int stoppedAt = changes.count;
    const QMap<QString, MPCDiscovered> found = discovery.found();
    service->withdraw();
    wait(2500ms);
    EXPECT_EQ(changes.count, stoppedAt);
    EXPECT_EQ(discovery.found(), found);
    EXPECT_EQ(discovery.message(), QStringLiteral("Выбери MPC для подключения"));

    // It can start again.
    quiet.reset();
    const OpenPort answering(freePort);
    discovery.start({device});
    EXPECT_TRUE(runUntil([&] { return discovery.online().contains(device.id); }, 2000));
}

// ---------------------------------------------------------------------------
// Without the daemon, and without mDNS in the system resolver

TEST(DiscoveryWithoutDaemon, BrowsingIsRefusedAndAddressesStillWork)
{
    REQUIRE_AVAHI_FIXTURE("no-daemon");
    const OpenPort port(freePort);
    const MPCDevice device = savedDevice(QStringLiteral("127.0.0.1"), freePort);
    MPCDiscovery discovery;
    Changes changes(discovery);
    discovery.start({device});
    EXPECT_TRUE(discovery.refused());
    EXPECT_EQ(discovery.message(), SL::tr(QString::fromUtf8(PlatformTexts::localNetworkRefused)));
    EXPECT_GT(changes.count, 0);
    EXPECT_TRUE(runUntil([&] { return discovery.online().contains(device.id); }, 2000));
    EXPECT_TRUE(discovery.found().isEmpty());
}

TEST(DiscoveryWithoutMdnsHosts, UnresolvableHostNameIsReportedOnItsRow)
{
    REQUIRE_AVAHI_FIXTURE("no-mdns-hosts");
    const OpenPort ssh(22);
    const auto service = publishService(QStringLiteral("MPC Nameless"), QStringLiteral("_ssh._tcp"));
    establish(service);
    const MPCDevice device = savedDevice(QStringLiteral("127.0.0.1"), 22);
    MPCDiscovery discovery;
    discovery.start({device});
    ASSERT_TRUE(runUntil(
        [&] {
            // Listed when it resolves; its addresses follow.
            const auto entry = entryNamed(discovery, QStringLiteral("MPC Nameless"));
            return entry && entry->hostUnresolved && !entry->addresses.isEmpty();
        },
        10000));
    const MPCDiscovered entry = *entryNamed(discovery, QStringLiteral("MPC Nameless"));
    EXPECT_EQ(entry.host, QStringLiteral("mpc-sim.local"));
    EXPECT_EQ(entry.port, std::nullopt);
    EXPECT_TRUE(entry.addresses.contains(QStringLiteral("127.0.0.1")));
    EXPECT_EQ(MPCDiscovery::unresolvedDetail(entry),
              QStringLiteral("mpc-sim.local · система не находит это имя, подключись по IP-адресу"));
    // The instrument itself answers by its address.
    EXPECT_TRUE(runUntil([&] { return discovery.online().contains(device.id); }, 2000));
}

} // namespace
