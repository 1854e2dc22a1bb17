// The live view end to end: a real ScreenSession runs the real /usr/bin/ssh,
// the launch script and the armhf capture agent on the simulated instrument
// (the VM of the "sim_vm" fixture), paired the way a user pairs: host key
// scanned, compared with the instrument's fingerprint and pinned.
//
// What the simulated application draws and logs is in sim/guest/mpc: a
// magenta mark in the picture's top-left corner, pads that light while
// touched, the TIME SIG button, the SHIFT field; /run/acvs/events.log.
#include "EventLoop.h"
#include "SimInstrument.h"

#include "devices/MPCDevice.h"
#include "devices/MPCDeviceStore.h"
#include "devices/MPCHostKey.h"
#include "devices/SSHConfiguration.h"
#include "devices/MPCApplicationRestart.h"
#include "core/AppResources.h"
#include "core/SL.h"
#include "stream/ScreenSession.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

#include <memory>

namespace {

// What the simulated application draws (sim/guest/mpc/Screen.cpp).
constexpr QRgb cornerMark = qRgb(255, 0, 255);
constexpr QRgb background = qRgb(18, 20, 24);
constexpr QRgb headerBackground = qRgb(36, 40, 48);
constexpr QRgb padIdle = qRgb(54, 58, 66);
constexpr QRgb padLit = qRgb(255, 140, 20);
constexpr QRgb shiftLit = qRgb(250, 210, 40);
const QPoint padA06(259, 449);
const QPoint timeSignature(810, 315);
const QPoint shiftField(1025, 25);
const QPoint emptyArea(1100, 650); // plain background for 46 pixels around

// Lamp values of the control bridge.
constexpr quint8 lampOff = 1, lampLit = 3;

std::string rgb(QRgb p)
{
    return QStringLiteral("%1,%2,%3").arg(qRed(p)).arg(qGreen(p)).arg(qBlue(p)).toStdString();
}

// Everything one session reported.
struct Observed
{
    int pictures = 0;
    int heartbeats = 0;
    QImage latest;
    QList<std::optional<MPCLamps>> lamps;
    QList<std::optional<bool>> shifts;
    QList<std::optional<MPCSequencePacket>> sequences;
    QList<std::optional<MPCTransportReadout>> transports;
    bool ended = false;
    std::optional<QString> endMessage;
};

class LiveSession : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        sim = SimInstrument::fromEnvironment();
        // The device store and known-hosts files live in a private data folder.
        data = std::make_unique<QTemporaryDir>();
        qputenv("XDG_DATA_HOME", data->path().toLocal8Bit());
    }

    static void TearDownTestSuite() { data.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(sim) << "VANTLER_SIM_ENV names no running instrument";
        ASSERT_TRUE(data->isValid());
        ASSERT_TRUE(sim->applicationReady()) << "the instrument's application did not come up";
        // Known state: no finger down, sequencer stopped at its start.
        ASSERT_EQ(sim->run("sim-probe touch up 0 0; sim-probe bridge 6 && sim-probe bridge 6").exitCode, 0);
        pair();
    }

    void TearDown() override
    {
        if (session) {
            session->stop();
            runUntil([&] { return seen.ended; });
            session.reset();
        }
        // Whatever a case did, the next one starts with no agent left.
        EXPECT_TRUE(instrumentClean());
    }

    // What the device panel does: scan the host key, check its fingerprint
    // against the one the instrument shows, pin it and save the record.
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

    SSHConfiguration configuration(bool showTouches = false) const
    {
        return SSHConfiguration(device.host, device.port, 10, showTouches, device);
    }

    void open(bool showTouches = false)
    {
        seen = Observed();
        session = std::make_unique<ScreenSession>(configuration(showTouches));
        session->onFrame = [this](const FramePacket &, const std::optional<QImage> &image,
                                  const std::optional<QByteArray> &, double) {
            if (image) {
                seen.pictures++;
                seen.latest = *image;
            } else {
                seen.heartbeats++;
            }
        };
        session->onEnd = [this](const std::optional<QString> &message) {
            seen.ended = true;
            seen.endMessage = message;
        };
        session->onLamps = [this](std::optional<MPCLamps> v) { seen.lamps << v; };
        session->onShift = [this](std::optional<bool> v) { seen.shifts << v; };
        session->onSequence = [this](std::optional<MPCSequencePacket> v) { seen.sequences << v; };
        session->onTransport = [this](std::optional<MPCTransportReadout> v) { seen.transports << v; };
        session->start();
    }

    // Opens a session and waits for its first picture.
    void openLive(bool showTouches = false)
    {
        open(showTouches);
        ASSERT_TRUE(runUntil([&] { return seen.pictures > 0 || seen.ended; }, 60000)) << "no picture";
        ASSERT_GT(seen.pictures, 0) << seen.endMessage.value_or(QString()).toStdString();
    }

    // The end message, once the session has ended by itself.
    std::optional<QString> endOfSession()
    {
        EXPECT_TRUE(runUntil([&] { return seen.ended; }, 60000));
        return seen.endMessage;
    }

    bool pictureShows(const QPoint &at, QRgb colour, int milliseconds = 15000)
    {
        return runUntil([&] { return !seen.latest.isNull() && seen.latest.pixel(at) == colour; }, milliseconds);
    }

    void touch(const QPoint &at)
    {
        session->sendTouch(TouchPhase::down, at.x(), at.y());
        session->sendTouch(TouchPhase::up, at.x(), at.y());
    }

    bool lastLamps(const std::function<bool(const MPCLamps &)> &check)
    {
        return runUntil([&] { return !seen.lamps.isEmpty() && seen.lamps.last() && check(*seen.lamps.last()); });
    }

    // The newest sequencer packet once it satisfies `check`.
    std::optional<MPCSequencePacket> packetWhere(const std::function<bool(const MPCSequencePacket &)> &check,
                                                 int milliseconds = 15000)
    {
        std::optional<MPCSequencePacket> found;
        runUntil(
            [&] {
                if (!seen.sequences.isEmpty() && seen.sequences.last() && check(*seen.sequences.last()))
                    found = seen.sequences.last();
                return found.has_value();
            },
            milliseconds);
        return found;
    }

    static QString events() { return QString::fromUtf8(sim->run("cat /run/acvs/events.log").out); }
    static void clearEvents() { sim->run(": > /run/acvs/events.log"); }

    // No session folder and no capture agent left on the instrument, allowing
    // the remote side a moment to notice the end.
    static bool instrumentClean()
    {
        for (int i = 0; i < 20; ++i) {
            const CommandResult r = sim->run("ls -d /run/vantler-* 2>/dev/null; pidof capture; true");
            if (r.exitCode == 0 && r.out.trimmed().isEmpty())
                return true;
            QThread::msleep(250);
        }
        return false;
    }

    static inline std::optional<SimInstrument> sim;
    static inline std::unique_ptr<QTemporaryDir> data;
    MPCDevice device;
    std::unique_ptr<ScreenSession> session;
    Observed seen;
};

TEST_F(LiveSession, FirstPictureIsTheLandscapeScreenTheRightWayRound)
{
    openLive();
    const QImage &picture = seen.latest;
    ASSERT_EQ(picture.size(), QSize(1280, 800));
    // The panel is portrait; only the agent's rotation puts the mark top left.
    EXPECT_EQ(rgb(picture.pixel(5, 5)), rgb(cornerMark));
    for (QPoint corner : {QPoint(1274, 5), QPoint(5, 794), QPoint(1274, 794)})
        EXPECT_NE(rgb(picture.pixel(corner)), rgb(cornerMark)) << corner.x() << ',' << corner.y();
    EXPECT_EQ(rgb(picture.pixel(1260, 100)), rgb(headerBackground));
    EXPECT_EQ(rgb(picture.pixel(padA06)), rgb(padIdle));
    EXPECT_EQ(rgb(picture.pixel(10, 700)), rgb(background));
    EXPECT_EQ(rgb(picture.pixel(emptyArea)), rgb(background));
}

TEST_F(LiveSession, TouchReachesTheApplicationAtThePointedPixel)
{
    openLive();
    clearEvents();
    session->sendTouch(TouchPhase::down, padA06.x(), padA06.y());
    // Lit while held, and without a touch indicator over it (not asked for).
    EXPECT_TRUE(pictureShows(padA06, padLit)) << rgb(seen.latest.pixel(padA06));
    session->sendTouch(TouchPhase::up, padA06.x(), padA06.y());
    EXPECT_TRUE(pictureShows(padA06, padIdle)) << rgb(seen.latest.pixel(padA06));
    const QString log = events();
    EXPECT_TRUE(log.contains(QStringLiteral("TOUCH DOWN 259 449\n"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("PAD A06\n"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("TOUCH UP 259 449\n"))) << log.toStdString();

    // A wheel swipe is a short drag the agent plays out: down 64 pixels, then
    // up 56, from a point whose x needs the record's high bits.
    clearEvents();
    session->scroll(emptyArea.x(), emptyArea.y(), 64);
    session->scroll(emptyArea.x(), emptyArea.y(), -56);
    const QStringList expected{QStringLiteral("TOUCH DOWN 1100 650"), QStringLiteral("TOUCH MOVE 1100 682"),
                               QStringLiteral("TOUCH UP 1100 714"),   QStringLiteral("TOUCH DOWN 1100 650"),
                               QStringLiteral("TOUCH MOVE 1100 622"), QStringLiteral("TOUCH UP 1100 594")};
    QStringList swipes;
    runUntil([&] {
        swipes.clear();
        for (const QString &line : events().split(u'\n', Qt::SkipEmptyParts)) {
            const QString event = line.section(u' ', 1);
            if (event.startsWith(QLatin1String("TOUCH DOWN")) || event.startsWith(QLatin1String("TOUCH UP"))
                || event == expected[1] || event == expected[4])
                swipes << event;
        }
        return swipes.size() >= expected.size();
    });
    EXPECT_EQ(swipes, expected);
}

TEST_F(LiveSession, InputRecordsRightBehindTheAgentReachIt)
{
    // The session's pipe at its fullest: the agent's bytes and, in the same
    // write, a touch on pad A06 (down, then up). The launch script must take
    // the agent and not one byte more, or the touch is lost or the agent
    // damaged; either way there would be no picture or no pad.
    QFile agentFile(AppResources::path(QStringLiteral("vantler-capture")));
    ASSERT_TRUE(agentFile.open(QIODevice::ReadOnly)) << agentFile.fileName().toStdString();
    const QByteArray agent = agentFile.readAll();
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(agent, QCryptographicHash::Sha256).toHex());
    const SSHConfiguration launch = configuration();
    const auto script = launch.remoteScript(digest, QUuid::createUuid().toString(QUuid::Id128), agent.size());
    ASSERT_TRUE(script);
    auto record = [](char type, const QPoint &at) {
        const char bytes[5] = {type, char(at.x() & 0xFF), char(at.x() >> 8), char(at.y() & 0xFF), char(at.y() >> 8)};
        return QByteArray(bytes, 5);
    };

    clearEvents();
    QProcess ssh;
    ssh.start(QStringLiteral("/usr/bin/ssh"), launch.trustedArguments() << *script);
    ASSERT_TRUE(ssh.waitForStarted());
    ssh.write(agent + record(1, padA06) + record(3, padA06));

    QByteArray stream;
    CaptureStream received;
    EXPECT_TRUE(runUntil(
        [&] {
            stream += ssh.readAllStandardOutput();
            received = parseCaptureStream(stream);
            return !received.pictures.isEmpty() || ssh.state() == QProcess::NotRunning;
        },
        60000));
    ASSERT_FALSE(received.pictures.isEmpty()) << ssh.readAllStandardError().toStdString();
    EXPECT_EQ(rgb(received.pictures.first().pixel(5, 5)), rgb(cornerMark));
    QString log;
    EXPECT_TRUE(runUntil([&] {
        log = events();
        return log.contains(QStringLiteral("TOUCH UP 259 449\n"));
    })) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("TOUCH DOWN 259 449\n"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("PAD A06\n"))) << log.toStdString();

    // The end of the input ends the agent, and with it the script.
    ssh.closeWriteChannel();
    EXPECT_TRUE(runUntil([&] { return ssh.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(ssh.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(ssh.exitCode(), 0) << ssh.readAllStandardError().toStdString();
}

TEST_F(LiveSession, ControlPressesReachTheBridgeAndTheLampsFollow)
{
    openLive();
    EXPECT_TRUE(lastLamps([](const MPCLamps &l) { return l.play == lampOff && l.stop == lampLit; }));
    clearEvents();
    session->sendControl(MPCControl::play);
    EXPECT_TRUE(lastLamps([](const MPCLamps &l) { return l.play == lampLit && l.stop == lampOff; }));
    session->sendControl(MPCControl::stop);
    EXPECT_TRUE(lastLamps([](const MPCLamps &l) { return l.play == lampOff && l.stop == lampLit; }));
    const QString log = events();
    EXPECT_TRUE(log.contains(QStringLiteral(" PLAY\n")) && log.contains(QStringLiteral(" STOP\n"))) << log.toStdString();
}

TEST_F(LiveSession, ShiftIsHeldUntilReleased)
{
    openLive();
    clearEvents();
    session->sendControl(MPCControl::shiftDown);
    ASSERT_TRUE(runUntil([&] { return !seen.shifts.isEmpty(); }));
    EXPECT_EQ(seen.shifts.last(), std::optional<bool>(true));
    EXPECT_TRUE(pictureShows(shiftField, shiftLit));
    session->sendControl(MPCControl::shiftUp);
    ASSERT_TRUE(runUntil([&] { return seen.shifts.size() >= 2; }));
    EXPECT_EQ(seen.shifts.last(), std::optional<bool>(false));
    EXPECT_TRUE(pictureShows(shiftField, headerBackground));
    const QString log = events();
    EXPECT_TRUE(log.contains(QStringLiteral("SHIFT HELD\n")) && log.contains(QStringLiteral("SHIFT RELEASED\n")))
        << log.toStdString();
}

TEST_F(LiveSession, SequencerPacketsAdvanceWhilePlayingAndFollowAMeterChange)
{
    openLive();
    auto position = [](const MPCSequencePacket &p) { return p.readout.bar * 100 + p.readout.beat; };
    const auto stopped = packetWhere([](const MPCSequencePacket &p) {
        return p.playing == false && p.readout.bar == 1 && p.readout.beat == 1;
    });
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->readout.meter, QStringLiteral("4/4"));
    EXPECT_EQ(stopped->readout.bars, 8);

    session->sendControl(MPCControl::play);
    const auto playing = packetWhere([](const MPCSequencePacket &p) { return p.playing == true; });
    ASSERT_TRUE(playing);
    // Into the second bar, one beat on at least (2.5 s at 120 beats per minute).
    const auto later = packetWhere([&](const MPCSequencePacket &p) {
        return p.playing == true && p.readout.bar == playing->readout.bar + 1 && p.readout.beat >= 2;
    });
    ASSERT_TRUE(later) << position(seen.sequences.last().value_or(*playing));
    EXPECT_GT(later->stamp, playing->stamp);
    session->sendControl(MPCControl::stop);
    session->sendControl(MPCControl::stop);
    ASSERT_TRUE(packetWhere([](const MPCSequencePacket &p) { return p.playing == false && p.readout.bar == 1; }));

    // TIME SIG steps the meter of the current bar: 4/4, 3/4, 7/8, 5/4, 6/8.
    const quint64 generation = seen.sequences.last()->generation;
    touch(timeSignature);
    const auto changed = packetWhere([](const MPCSequencePacket &p) { return p.readout.meter == u"3/4"; });
    EXPECT_TRUE(changed);
    if (changed) {
        EXPECT_NE(changed->generation, generation);
    }
    // Round to 4/4 again for the cases that follow.
    for (int i = 0; i < 4; ++i)
        touch(timeSignature);
    EXPECT_TRUE(packetWhere([&](const MPCSequencePacket &p) {
        return p.readout.meter == u"4/4" && p.stamp > changed.value_or(*stopped).stamp;
    }));
}

TEST_F(LiveSession, TimelineLinesArrive)
{
    openLive();
    ASSERT_TRUE(runUntil([&] { return !seen.transports.isEmpty() && seen.transports.last(); }));
    const MPCTransportReadout &readout = *seen.transports.last();
    EXPECT_EQ(readout.bar, 1);
    EXPECT_EQ(readout.beat, 1);
    EXPECT_EQ(readout.meter, QStringLiteral("4/4"));
    ASSERT_TRUE(readout.tempo);
    EXPECT_GE(*readout.tempo, 30.0);
    EXPECT_LE(*readout.tempo, 300.0);
    EXPECT_EQ(readout.loop, true);
    EXPECT_EQ(readout.loopRange, (MPCTransportReadout::BarRange{1, 8}));
    // The bridge keeps the state fresh: more lines follow while nothing moves.
    const qsizetype count = seen.transports.size();
    EXPECT_TRUE(runUntil([&] { return seen.transports.size() > count + 1; }, 5000));
}

TEST_F(LiveSession, TouchIndicatorIsDrawnWhenAsked)
{
    openLive(true);
    ASSERT_EQ(rgb(seen.latest.pixel(emptyArea)), rgb(background));
    session->sendTouch(TouchPhase::down, emptyArea.x(), emptyArea.y());
    // The indicator's dot: bright and warm at the touch point and around it.
    auto dotAround = [&](const QImage &p) {
        for (QPoint d : {QPoint(0, 0), QPoint(-2, 0), QPoint(2, 0), QPoint(0, -2), QPoint(0, 2)}) {
            const QRgb c = p.pixel(emptyArea + d);
            if (qRed(c) < 200 || qGreen(c) < 140 || qRed(c) <= qBlue(c))
                return false;
        }
        return true;
    };
    EXPECT_TRUE(runUntil([&] { return dotAround(seen.latest); }, 15000)) << rgb(seen.latest.pixel(emptyArea));
    // The glow reaches further out, tinting the background.
    const QPoint glow = emptyArea + QPoint(12, 0);
    EXPECT_GT(qRed(seen.latest.pixel(glow)), qRed(background) + 8) << rgb(seen.latest.pixel(glow));
    session->sendTouch(TouchPhase::up, emptyArea.x(), emptyArea.y());
    // Faded out within 650 ms of the lift: the picture is as captured again.
    EXPECT_TRUE(runUntil([&] {
        return seen.latest.pixel(emptyArea) == background && seen.latest.pixel(glow) == background;
    })) << rgb(seen.latest.pixel(emptyArea));
}

TEST_F(LiveSession, RestartRunsTheApplicationUnderANewInvocationAndTheViewReturns)
{
    openLive();
    // As the window does: drop the live view, then restart.
    session->stop();
    ASSERT_TRUE(runUntil([&] { return seen.ended; }));
    EXPECT_EQ(seen.endMessage, std::nullopt);
    session.reset();

    const MPCApplicationRestart restart(configuration());
    const QString before = restart.schedule();
    EXPECT_EQ(before.size(), 32);
    bool restarted = false;
    QElapsedTimer elapsed;
    elapsed.start();
    while (!restarted && elapsed.elapsed() < 60000) {
        restarted = restart.hasRestarted(before);
        if (!restarted)
            QThread::msleep(1000);
    }
    ASSERT_TRUE(restarted);

    // Reconnect, retrying while the application comes up (nine tries, 3 s apart).
    for (int attempt = 0; attempt < 9; ++attempt) {
        open();
        runUntil([&] { return seen.pictures > 0 || seen.ended; }, 60000);
        if (seen.pictures > 0)
            break;
        session.reset();
        spin(3000);
    }
    ASSERT_GT(seen.pictures, 0) << seen.endMessage.value_or(QString()).toStdString();
    EXPECT_EQ(rgb(seen.latest.pixel(5, 5)), rgb(cornerMark));
}

TEST_F(LiveSession, NothingIsLeftOnTheInstrumentAfterTheSessionEnds)
{
    openLive();
    const CommandResult live = sim->run("ls -d /run/vantler-*; pidof capture");
    EXPECT_EQ(live.exitCode, 0) << live.err.toStdString();
    EXPECT_EQ(live.out.trimmed().split('\n').size(), 2) << live.out.toStdString();
    session->stop();
    ASSERT_TRUE(runUntil([&] { return seen.ended; }));
    EXPECT_EQ(seen.endMessage, std::nullopt);
    session.reset();
    EXPECT_TRUE(instrumentClean());
}

TEST_F(LiveSession, UnsupportedApplicationBuildEndsTheSession)
{
    // A build of /usr/bin/MPC one byte longer than the supported one, in place
    // only while this case runs.
    const QString swap = QStringLiteral(
        "cp /usr/bin/MPC /run/MPC.changed && printf x >> /run/MPC.changed && mount -o bind /run/MPC.changed /usr/bin/MPC");
    const QString restore = QStringLiteral("umount /usr/bin/MPC; rm -f /run/MPC.changed; sha256sum /usr/bin/MPC");
    const QByteArray original = sim->run("sha256sum /usr/bin/MPC").out;
    ASSERT_EQ(sim->run(swap).exitCode, 0);
    open();
    const std::optional<QString> message = endOfSession();
    const CommandResult restored = sim->run(restore);
    EXPECT_EQ(restored.out, original);
    EXPECT_EQ(message, SL::tr("Эта модель или версия системы MPC пока не поддерживается захватом экрана."));
    EXPECT_EQ(seen.pictures, 0);
}

TEST_F(LiveSession, ChangedHostKeyEndsTheSession)
{
    QTemporaryDir keys;
    ASSERT_TRUE(keys.isValid());
    const QString other = keys.filePath(QStringLiteral("other"));
    ASSERT_EQ(runProgram(QStringLiteral("/usr/bin/ssh-keygen"),
                         {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"),
                          QString(), QStringLiteral("-f"), other})
                  .exitCode,
              0);
    QFile publicKey(other + QStringLiteral(".pub"));
    ASSERT_TRUE(publicKey.open(QIODevice::ReadOnly));
    const QStringList fields = QString::fromUtf8(publicKey.readAll()).split(u' ');
    MPCDeviceStore store;
    store.pin(fields[0] + u' ' + fields[1], device);

    open();
    EXPECT_EQ(endOfSession(), SL::tr("Ключ MPC изменился. Проверь устройство и его адрес в списке MPC."));
    EXPECT_EQ(seen.pictures, 0);
}

} // namespace
