// What a user meets when the studio happens to a live view: ssh killed, the
// agent killed, the network cable pulled, the instrument rebooted, its bridge
// or application restarted, a second client, a new host key. Each fault is
// injected for real into the simulated instrument (sim/instrument's controls:
// QEMU's link switch, the guest's service manager, its SSH server) while a
// real ScreenSession streams from it through /usr/bin/ssh. Each case checks
// what the session reports and how soon, that nothing of ours is left on the
// instrument, and that connecting again works; the VM is put back after it.
#include "EventLoop.h"
#include "SimInstrument.h"

#include "core/SL.h"
#include "devices/MPCDevice.h"
#include "devices/MPCDeviceStore.h"
#include "devices/MPCHostKey.h"
#include "devices/SSHConfiguration.h"
#include "stream/ScreenSession.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <pwd.h>
#include <unistd.h>

namespace {

// ssh's keep-alive in the trusted arguments: a probe after 5 s of silence,
// the connection given up when 2 probes in a row go unanswered.
constexpr int keepAliveMs = 5000 * (2 + 1);
// Time for the remote side to notice a connection that is gone and clean up.
constexpr int cleanUpMs = 30000;

// What the simulated application draws (sim/guest/mpc/Screen.cpp).
constexpr QRgb cornerMark = qRgb(255, 0, 255);
constexpr QRgb padLit = qRgb(255, 140, 20);
const QPoint padA06(259, 449);

// One session and everything it reported.
class Live
{
public:
    explicit Live(const SSHConfiguration &configuration)
        : session(std::make_unique<ScreenSession>(configuration))
    {
        session->onFrame = [this](const FramePacket &, const std::optional<QImage> &image,
                                  const std::optional<QByteArray> &, double) {
            ++records;
            if (image) {
                ++pictures;
                latest = *image;
            }
        };
        session->onEnd = [this](const std::optional<QString> &message) {
            ++ends;
            endMessage = message;
        };
        session->onLamps = [this](std::optional<MPCLamps> v) { lamps << v; };
        session->onShift = [this](std::optional<bool> v) { shifts << v; };
        session->onSequence = [this](std::optional<MPCSequencePacket> v) { sequences << v; };
        session->onTransport = [this](std::optional<MPCTransportReadout> v) { transports << v; };
        session->start();
    }

    ~Live()
    {
        session->stop();
        runUntil([this] { return ends > 0; }, 10000);
    }

    bool live(int milliseconds = 60000)
    {
        return runUntil([this] { return pictures > 0 || ends > 0; }, milliseconds) && pictures > 0;
    }
    bool ended(int milliseconds) { return runUntil([this] { return ends > 0; }, milliseconds); }
    // More records arrive: the stream goes on.
    bool flowing(int milliseconds = 5000)
    {
        const int before = records;
        return runUntil([&] { return records > before + 2; }, milliseconds) && ends == 0;
    }
    std::string why() const { return endMessage.value_or(QStringLiteral("(no text)")).toStdString(); }

    std::unique_ptr<ScreenSession> session;
    int records = 0;
    int pictures = 0;
    QImage latest;
    QList<std::optional<MPCLamps>> lamps;
    QList<std::optional<bool>> shifts;
    QList<std::optional<MPCSequencePacket>> sequences;
    QList<std::optional<MPCTransportReadout>> transports;
    int ends = 0;
    std::optional<QString> endMessage;
};

// The last value of a list once it satisfies `check`.
template <typename T>
bool lastIs(Live &live, QList<std::optional<T>> Live::*list, const std::function<bool(const std::optional<T> &)> &check,
            int milliseconds)
{
    return runUntil([&] { return !(live.*list).isEmpty() && check((live.*list).last()); }, milliseconds);
}

// Files below a folder with their content, to see that nothing was written.
QMap<QString, QByteArray> contents(const QString &folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        files.insert(file.fileName(), file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("?"));
    }
    return files;
}

// The process ids of this program's ssh children.
QList<pid_t> sshChildren()
{
    QList<pid_t> found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // pid (comm) state ppid ...: the name may hold spaces, the rest follows its last ')'.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toInt() == ::getpid()
            && QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget() == u"/usr/bin/ssh")
            found << pid;
    }
    return found;
}

class FaultMatrix : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        sim = SimInstrument::fromEnvironment();
        data = std::make_unique<QTemporaryDir>();
        qputenv("XDG_DATA_HOME", data->path().toLocal8Bit());
    }

    static void TearDownTestSuite() { data.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(sim) << "VANTLER_SIM_ENV names no running instrument";
        ASSERT_TRUE(data->isValid());
        ASSERT_TRUE(sim->applicationReady()) << "the instrument's application did not come up";
        pair();
    }

    void TearDown() override
    {
        sessions.clear();
        // Put the VM back the way the case found it, last change first.
        while (!undo.isEmpty()) {
            const QStringList arguments = undo.takeLast();
            const CommandResult r = sim->control(arguments);
            EXPECT_EQ(r.exitCode, 0) << arguments.join(u' ').toStdString() << ": " << r.err.toStdString();
        }
        sim = SimInstrument::fromEnvironment();
        ASSERT_TRUE(sim);
        EXPECT_TRUE(sim->applicationReady());
        // Whatever a case did, the next one starts with no agent left.
        EXPECT_TRUE(instrumentClean(cleanUpMs));
    }

    // As the device panel pairs: the scanned key's fingerprint checked against
    // the one the instrument shows, then pinned and the record saved.
    void pair()
    {
        const MPCHostKey key = MPCHostKey::scan(sim->host, sim->port);
        ASSERT_EQ(key.fingerprint(), sim->fingerprint);
        device.id = QUuid::createUuid();
        device.name = QStringLiteral("Simulated MPC");
        device.host = sim->host;
        device.port = sim->port;
        device.username = QStringLiteral("root");
        device.fingerprint = key.fingerprint();
        device.keyPath = sim->rootKey;
        MPCDeviceStore store;
        store.pin(key.publicKey(), device);
        store.save(device);
    }

    Live &open()
    {
        sessions.push_back(std::make_unique<Live>(SSHConfiguration(device.host, device.port, 10, false, device)));
        return *sessions.back();
    }

    Live &openLive()
    {
        Live &live = open();
        EXPECT_TRUE(live.live()) << "no picture: " << live.why();
        return live;
    }

    // A fault the VM keeps until `undo` is run; TearDown runs it whatever happens.
    void inject(const QStringList &fault, const QStringList &restore)
    {
        if (!restore.isEmpty())
            undo << restore;
        const CommandResult r = sim->control(fault);
        ASSERT_EQ(r.exitCode, 0) << fault.join(u' ').toStdString() << ": " << r.err.toStdString();
    }

    // No session folder and no capture agent left on the instrument.
    static bool instrumentClean(int milliseconds)
    {
        QElapsedTimer elapsed;
        elapsed.start();
        do {
            const CommandResult r = sim->run(QStringLiteral("ls -d /run/vantler-* 2>/dev/null; pidof capture; true"),
                                             {}, 15000);
            if (r.exitCode == 0 && r.out.trimmed().isEmpty())
                return true;
            QThread::msleep(250);
        } while (elapsed.elapsed() < milliseconds);
        return false;
    }

    // After the fault: connecting again shows the instrument's screen.
    void reconnects()
    {
        Live &again = openLive();
        ASSERT_GT(again.pictures, 0);
        EXPECT_EQ(again.latest.pixel(5, 5), cornerMark);
        sessions.pop_back();
    }

    // The session ended by itself exactly once, within `bound` of the fault.
    void endsOnceWithin(Live &live, const QElapsedTimer &sinceFault, int bound)
    {
        ASSERT_TRUE(live.ended(bound)) << "still running " << sinceFault.elapsed() << " ms after the fault";
        const qint64 took = sinceFault.elapsed();
        std::cout << "[ figures  ] ended " << took << " ms after the fault: " << live.why() << std::endl;
        spin(500);
        EXPECT_EQ(live.ends, 1);
    }

    static inline std::optional<SimInstrument> sim;
    static inline std::unique_ptr<QTemporaryDir> data;
    MPCDevice device;
    std::vector<std::unique_ptr<Live>> sessions;
    QList<QStringList> undo;
};

TEST_F(FaultMatrix, SshKilledOnTheHost)
{
    Live &live = openLive();
    const QList<pid_t> ssh = sshChildren();
    ASSERT_EQ(ssh.size(), 1);
    QElapsedTimer fault;
    fault.start();
    ASSERT_EQ(::kill(ssh.first(), SIGKILL), 0);
    endsOnceWithin(live, fault, 5000);
    EXPECT_EQ(live.endMessage, SL::tr("Соединение с MPC закрыто"));
    EXPECT_TRUE(instrumentClean(cleanUpMs));
    reconnects();
}

TEST_F(FaultMatrix, AgentKilledOnTheInstrument)
{
    Live &live = openLive();
    QElapsedTimer fault;
    fault.start();
    inject({QStringLiteral("kill-agent")}, {});
    endsOnceWithin(live, fault, 5000);
    // The instrument's shell says how its job ended.
    EXPECT_EQ(live.endMessage.value_or(QString()).trimmed(), QStringLiteral("Killed")) << live.why();
    EXPECT_TRUE(instrumentClean(cleanUpMs));
    reconnects();
}

TEST_F(FaultMatrix, LinkCutLongerThanTheKeepAlive)
{
    Live &live = openLive();
    QElapsedTimer fault;
    fault.start();
    inject({QStringLiteral("link"), QStringLiteral("down")}, {QStringLiteral("link"), QStringLiteral("up")});
    endsOnceWithin(live, fault, keepAliveMs + 5000);
    EXPECT_GE(fault.elapsed(), 5000);
    EXPECT_EQ(live.endMessage.value_or(QString()).trimmed(),
              QStringLiteral("Timeout, server %1 not responding.").arg(sim->host));
    ASSERT_EQ(sim->control({QStringLiteral("link"), QStringLiteral("up")}).exitCode, 0);
    undo.clear();
    QElapsedTimer back;
    back.start();
    EXPECT_TRUE(instrumentClean(60000));
    std::cout << "[ figures  ] instrument clean " << back.elapsed() << " ms after the link came back" << std::endl;
    reconnects();
}

TEST_F(FaultMatrix, InstrumentRebooted)
{
    Live &live = openLive();
    QProcess reboot;
    QElapsedTimer fault;
    fault.start();
    reboot.start(SimInstrument::instrumentScript(), sim->controlArguments({QStringLiteral("reboot")}));
    endsOnceWithin(live, fault, 15000);
    EXPECT_EQ(live.endMessage.value_or(QString()).trimmed(),
              QStringLiteral("Connection to %1 closed by remote host.").arg(sim->host));
    ASSERT_TRUE(runUntil([&] { return reboot.state() == QProcess::NotRunning; }, 120000));
    ASSERT_EQ(reboot.exitCode(), 0) << reboot.readAllStandardError().toStdString();
    std::cout << "[ figures  ] instrument back " << fault.elapsed() << " ms after the reboot began" << std::endl;
    sim = SimInstrument::fromEnvironment();
    ASSERT_TRUE(sim);
    ASSERT_TRUE(sim->applicationReady());
    EXPECT_TRUE(instrumentClean(cleanUpMs));
    reconnects();
}

TEST_F(FaultMatrix, BridgeStoppedAndStartedAgain)
{
    Live &live = openLive();
    ASSERT_TRUE(lastIs<MPCLamps>(live, &Live::lamps, [](const auto &v) { return v.has_value(); }, 10000));
    ASSERT_TRUE(lastIs<MPCTransportReadout>(live, &Live::transports, [](const auto &v) { return v.has_value(); }, 10000));
    live.session->sendControl(MPCControl::shiftDown);
    ASSERT_TRUE(lastIs<bool>(live, &Live::shifts, [](const auto &v) { return v == true; }, 5000));

    QElapsedTimer fault;
    fault.start();
    inject({QStringLiteral("service"), QStringLiteral("vantler-bridge.service"), QStringLiteral("stop")},
           {QStringLiteral("service"), QStringLiteral("vantler-bridge.service"), QStringLiteral("start")});
    // Lamps and the timeline go unavailable; the held shift is let go.
    EXPECT_TRUE(lastIs<MPCLamps>(live, &Live::lamps, [](const auto &v) { return !v; }, 5000));
    EXPECT_TRUE(lastIs<MPCTransportReadout>(live, &Live::transports, [](const auto &v) { return !v; }, 5000));
    EXPECT_TRUE(lastIs<bool>(live, &Live::shifts, [](const auto &v) { return v == false; }, 5000));
    std::cout << "[ figures  ] unavailable " << fault.elapsed() << " ms after the bridge stopped" << std::endl;
    live.session->sendControl(MPCControl::shiftDown);
    EXPECT_TRUE(lastIs<bool>(live, &Live::shifts, [](const auto &v) { return !v; }, 5000));
    EXPECT_TRUE(live.flowing()) << live.why();

    QElapsedTimer back;
    back.start();
    ASSERT_EQ(sim->control({QStringLiteral("service"), QStringLiteral("vantler-bridge.service"),
                            QStringLiteral("start")})
                  .exitCode,
              0);
    undo.clear();
    // The same session recovers, with no reconnect.
    EXPECT_TRUE(lastIs<MPCLamps>(live, &Live::lamps, [](const auto &v) { return v.has_value(); }, 5000));
    EXPECT_TRUE(lastIs<MPCTransportReadout>(live, &Live::transports, [](const auto &v) { return v.has_value(); }, 5000));
    std::cout << "[ figures  ] available " << back.elapsed() << " ms after the bridge started" << std::endl;
    live.session->sendControl(MPCControl::shiftDown);
    EXPECT_TRUE(lastIs<bool>(live, &Live::shifts, [](const auto &v) { return v == true; }, 5000));
    live.session->sendControl(MPCControl::shiftUp);
    EXPECT_TRUE(lastIs<bool>(live, &Live::shifts, [](const auto &v) { return v == false; }, 5000));
    EXPECT_EQ(live.ends, 0) << live.why();
}

TEST_F(FaultMatrix, ApplicationRestartedBehindOurBack)
{
    Live &live = openLive();
    ASSERT_TRUE(lastIs<MPCSequencePacket>(live, &Live::sequences, [](const auto &v) { return v.has_value(); }, 10000));
    const QByteArray oldProcess = sim->run(QStringLiteral("pidof MPC")).out.trimmed();
    ASSERT_FALSE(oldProcess.isEmpty());

    QProcess restart;
    QElapsedTimer fault;
    fault.start();
    restart.start(SimInstrument::instrumentScript(),
                  sim->controlArguments({QStringLiteral("service"), QStringLiteral("acvs.service"),
                                         QStringLiteral("restart")}));
    // The old process's sequencer goes away, then the new one's is read. The
    // user keeps touching the picture all the while: the touch panel is the
    // instrument's, not its application's, so touches made while no
    // application listens go nowhere and never cost the session. The display
    // is dark from the old process's exit to the new one's first picture: an
    // agent that tries to capture in that gap ends with its own reason (it
    // never guesses at a display that is not lit), and the next connection
    // shows the new process.
    int touchesAcross = 0;
    QElapsedTimer sinceTouch;
    sinceTouch.start();
    const bool survived = runUntil(
        [&] {
            if (live.ends == 0 && sinceTouch.elapsed() >= 200) {
                live.session->sendTouch(TouchPhase::down, padA06.x(), padA06.y());
                live.session->sendTouch(TouchPhase::up, padA06.x(), padA06.y());
                ++touchesAcross;
                sinceTouch.restart();
            }
            return live.ends > 0
                   || (restart.state() == QProcess::NotRunning && live.sequences.contains(std::nullopt)
                       && live.sequences.last() && live.transports.last());
        },
        20000) && live.ends == 0;
    ASSERT_TRUE(runUntil([&] { return restart.state() == QProcess::NotRunning; }, 60000));
    ASSERT_EQ(restart.exitCode(), 0) << restart.readAllStandardError().toStdString();
    Live *showing = &live;
    if (survived) {
        EXPECT_GT(touchesAcross, 3);
        std::cout << "[ figures  ] same session: sequencer back " << fault.elapsed() << " ms after the restart, "
                  << touchesAcross << " touches sent across it" << std::endl;
    } else {
        ASSERT_EQ(live.ends, 1) << "neither recovered nor ended";
        EXPECT_EQ(live.endMessage, QStringLiteral("capture changed or failed: no lit display found under /dev/dri\n"))
            << live.why();
        std::cout << "[ figures  ] ended " << fault.elapsed() << " ms after the restart: " << live.why() << std::endl;
        EXPECT_TRUE(instrumentClean(cleanUpMs));
        showing = &openLive();
        EXPECT_TRUE(lastIs<MPCSequencePacket>(*showing, &Live::sequences, [](const auto &v) { return v.has_value(); },
                                              20000));
        EXPECT_TRUE(lastIs<MPCTransportReadout>(*showing, &Live::transports,
                                                [](const auto &v) { return v.has_value(); }, 20000));
    }
    const QByteArray newProcess = sim->run(QStringLiteral("pidof MPC")).out.trimmed();
    ASSERT_FALSE(newProcess.isEmpty());
    EXPECT_NE(newProcess, oldProcess);

    // The picture is the new process's: a pad it lights shows, whether the
    // touch comes from the instrument's own panel or through the session.
    const int pictures = showing->pictures;
    ASSERT_EQ(sim->run(QStringLiteral("sim-probe touch down %1 %2").arg(padA06.x()).arg(padA06.y())).exitCode, 0);
    EXPECT_TRUE(runUntil([&] { return showing->pictures > pictures && showing->latest.pixel(padA06) == padLit; },
                        15000));
    ASSERT_EQ(sim->run(QStringLiteral("sim-probe touch up %1 %2").arg(padA06.x()).arg(padA06.y())).exitCode, 0);
    EXPECT_TRUE(runUntil([&] { return showing->latest.pixel(padA06) != padLit; }, 15000));

    ASSERT_EQ(sim->run(QStringLiteral(": > /run/acvs/events.log")).exitCode, 0);
    showing->session->sendTouch(TouchPhase::down, padA06.x(), padA06.y());
    EXPECT_TRUE(runUntil([&] { return showing->latest.pixel(padA06) == padLit; }, 15000)) << showing->why();
    showing->session->sendTouch(TouchPhase::up, padA06.x(), padA06.y());
    EXPECT_TRUE(runUntil([&] { return showing->latest.pixel(padA06) != padLit; }, 15000)) << showing->why();
    const QByteArray log = sim->run(QStringLiteral("cat /run/acvs/events.log")).out;
    EXPECT_EQ(log.count("TOUCH DOWN 259 449\n"), 1) << log.toStdString();
    EXPECT_EQ(log.count("TOUCH UP 259 449\n"), 1) << log.toStdString();
    EXPECT_EQ(sim->run(QStringLiteral("pidof MPC")).out.trimmed(), newProcess);
    EXPECT_EQ(showing->ends, 0) << showing->why();
}

TEST_F(FaultMatrix, SecondClientAtTheSameTime)
{
    Live &first = openLive();
    Live &second = openLive();
    ASSERT_GT(second.pictures, 0) << second.why();
    // A touch from either reaches the one application, and both see it.
    ASSERT_EQ(sim->run(QStringLiteral(": > /run/acvs/events.log")).exitCode, 0);
    second.session->sendTouch(TouchPhase::down, padA06.x(), padA06.y());
    EXPECT_TRUE(runUntil([&] { return first.latest.pixel(padA06) == padLit && second.latest.pixel(padA06) == padLit; },
                        15000));
    second.session->sendTouch(TouchPhase::up, padA06.x(), padA06.y());
    EXPECT_TRUE(runUntil([&] { return first.latest.pixel(padA06) != padLit && second.latest.pixel(padA06) != padLit; },
                        15000));
    const QByteArray log = sim->run(QStringLiteral("cat /run/acvs/events.log")).out;
    EXPECT_EQ(log.count("TOUCH DOWN 259 449\n"), 1) << log.toStdString();
    EXPECT_EQ(log.count("TOUCH UP 259 449\n"), 1) << log.toStdString();
    // Both take lamps from the one bridge.
    EXPECT_TRUE(lastIs<MPCLamps>(first, &Live::lamps, [](const auto &v) { return v.has_value(); }, 5000));
    EXPECT_TRUE(lastIs<MPCLamps>(second, &Live::lamps, [](const auto &v) { return v.has_value(); }, 5000));

    // One leaving does not disturb the other, and takes only its own files.
    second.session->stop();
    ASSERT_TRUE(second.ended(10000));
    EXPECT_EQ(second.endMessage, std::nullopt);
    QByteArray left;
    EXPECT_TRUE(runUntil(
        [&] {
            left = sim->run(QStringLiteral("ls -d /run/vantler-*; pidof capture")).out.trimmed();
            return left.split('\n').size() == 2 && !left.contains(' ');
        },
        cleanUpMs))
        << left.toStdString();
    EXPECT_TRUE(first.flowing()) << first.why();
    first.session->stop();
    ASSERT_TRUE(first.ended(10000));
    EXPECT_EQ(first.endMessage, std::nullopt);
    EXPECT_EQ(first.ends, 1);
    EXPECT_EQ(second.ends, 1);
}

TEST_F(FaultMatrix, HostKeyChangedBetweenTwoConnections)
{
    {
        Live &first = openLive();
        ASSERT_GT(first.pictures, 0);
        sessions.clear();
    }
    const QString home = QString::fromLocal8Bit(::getpwuid(::getuid())->pw_dir);
    const auto before = contents(data->path());
    const auto sshFolderBefore = contents(home + QStringLiteral("/.ssh"));
    inject({QStringLiteral("host-key"), QStringLiteral("new")}, {QStringLiteral("host-key"), QStringLiteral("restore")});
    const auto changed = SimInstrument::fromEnvironment();
    ASSERT_TRUE(changed);
    ASSERT_NE(changed->fingerprint, sim->fingerprint);

    QElapsedTimer fault;
    fault.start();
    Live &second = open();
    endsOnceWithin(second, fault, 10000);
    EXPECT_EQ(second.endMessage, SL::tr("Ключ MPC изменился. Проверь устройство и его адрес в списке MPC."));
    EXPECT_EQ(second.pictures, 0);
    // Nothing trusted the new key: the pinned file and ssh's own files are as they were.
    EXPECT_EQ(contents(data->path()), before);
    EXPECT_EQ(contents(home + QStringLiteral("/.ssh")), sshFolderBefore);
    EXPECT_TRUE(instrumentClean(cleanUpMs));
}

} // namespace
