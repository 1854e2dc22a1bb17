// The simulated instrument, checked from outside through SSH as the
// application will use it: login, user land, display, touchscreen, control
// bridge, sequencer memory and service manager. Runs against the VM of the
// "sim_vm" ctest fixture.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include "SimInstrument.h"

namespace {

class InstrumentVm : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sim = SimInstrument::fromEnvironment();
        if (sim) ASSERT_EQ(run("sim-probe touch up 0 0").exitCode, 0);  // no finger left down
    }

    void SetUp() override { ASSERT_TRUE(sim) << "VANTLER_SIM_ENV names no running instrument"; }

    static CommandResult run(const QString &command, const QByteArray &input = {}) {
        return sim->run(command, input);
    }

    static QString out(const QString &command) {
        CommandResult r = run(command);
        EXPECT_EQ(r.exitCode, 0) << command.toStdString() << ": " << r.err.toStdString();
        return QString::fromUtf8(r.out).trimmed();
    }

    // One control-bridge request; the reply bytes.
    static QList<int> bridge(int code) {
        QList<int> bytes;
        const QStringList words = out(QString("sim-probe bridge %1").arg(code)).split(' ', Qt::SkipEmptyParts);
        for (qsizetype i = 1; i < words.size(); ++i) bytes << words[i].toInt();
        return bytes;
    }

    static void stopAtStart() {
        EXPECT_EQ(bridge(6), QList<int>{1});
        EXPECT_EQ(bridge(6), QList<int>{1});
    }

    static void touch(int x, int y) {
        out(QString("sim-probe touch down %1 %2 && sim-probe touch up %1 %2").arg(x).arg(y));
    }

    static QString lastEvents(int lines) { return out(QString("tail -n %1 /run/acvs/events.log").arg(lines)); }

    // The sequencer as the layout in /usr/bin/MPC's memory says: name -> value.
    static QMap<QString, QString> sequencer() {
        QMap<QString, QString> values;
        for (const QString &line : out("sim-probe sequencer").split('\n')) {
            const QStringList words = line.split(' ');
            for (qsizetype i = 0; i + 1 < words.size(); i += 2) values[words[i]] = words[i + 1];
        }
        return values;
    }

    // The instrument's screen as the capture agent sees it.
    static QImage capture() {
        QFile agent(VANTLER_AGENT_ARMHF);
        if (!agent.open(QIODevice::ReadOnly)) return {};
        CommandResult upload = run("cat > /tmp/capture && chmod 700 /tmp/capture", agent.readAll());
        if (upload.exitCode != 0) return {};
        CommandResult r = run("/tmp/capture --fps 5 --duration 2");
        CaptureStream stream = parseCaptureStream(r.out);
        EXPECT_TRUE(stream.headerOk) << r.err.toStdString();
        return stream.pictures.isEmpty() ? QImage() : stream.pictures.last();
    }

    static inline std::optional<SimInstrument> sim;
};

QString rgb(const QImage &image, int x, int y) {
    QRgb p = image.pixel(x, y);
    return QString("%1,%2,%3").arg(qRed(p)).arg(qGreen(p)).arg(qBlue(p));
}

TEST_F(InstrumentVm, LogsInWithKeyAndPasswordAndShowsItsPinnedHostKey) {
    EXPECT_EQ(run("true").exitCode, 0);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile askpass(dir.filePath("askpass"));
    ASSERT_TRUE(askpass.open(QIODevice::WriteOnly));
    askpass.write("#!/bin/sh\ncat \"$(dirname \"$0\")/password\"\n");
    askpass.close();
    askpass.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    auto login = [&](const QString &password) {
        QFile file(dir.filePath("password"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(password.toUtf8() + "\n");
        file.close();
        return runProgram("/usr/bin/ssh", sim->sshArguments(true) << "echo in",
                          {}, 30000, {"SSH_ASKPASS=" + askpass.fileName(), "SSH_ASKPASS_REQUIRE=force"});
    };
    CommandResult good = login(sim->password);
    EXPECT_EQ(good.exitCode, 0) << good.err.toStdString();
    EXPECT_EQ(good.out.trimmed(), "in");
    CommandResult bad = login(sim->password + "x");
    EXPECT_NE(bad.exitCode, 0);
    EXPECT_TRUE(bad.err.contains("Permission denied")) << bad.err.toStdString();

    // What a user's pairing sees: ssh-keyscan's ed25519 key has the printed fingerprint.
    CommandResult scan = runProgram("/usr/bin/ssh-keyscan",
                                    {"-T", "4", "-p", QString::number(sim->port), "-t", "ed25519", sim->host});
    ASSERT_EQ(scan.exitCode, 0);
    CommandResult fingerprint = runProgram("/usr/bin/ssh-keygen", {"-l", "-E", "sha256", "-f", "-"}, scan.out);
    EXPECT_EQ(fingerprint.out.split(' ').value(1), sim->fingerprint.toUtf8());
}

TEST_F(InstrumentVm, UserLandRunsTheConnectionTestAndALaunchScript) {
    EXPECT_EQ(out("uname -m"), "armv7l");
    EXPECT_EQ(out("test -x /usr/bin/MPC && test \"$(uname -m)\" = armv7l && printf 'ZQ_MPC_DEVICE_OK\\n'"),
              "ZQ_MPC_DEVICE_OK");

    QFile mpc(VANTLER_SIM_MPC);
    ASSERT_TRUE(mpc.open(QIODevice::ReadOnly));
    const QString mpcDigest = QCryptographicHash::hash(mpc.readAll(), QCryptographicHash::Sha256).toHex();
    EXPECT_EQ(out("sha256sum /usr/bin/MPC").section(' ', 0, 0), mpcDigest);

    // A launch script of the application's shape, with a small payload in
    // place of the agent: upload by dd, digest check, private directory, trap.
    const QByteArray payload = "#!/bin/sh\nprintf 'payload %s\\n' \"$*\"\nread line <&0 && printf 'input %s\\n' \"$line\"\n";
    const QString hash = QCryptographicHash::hash(payload, QCryptographicHash::Sha256).toHex();
    const QString session = "0123456789abcdef0123456789abcdef";
    auto script = [&](const QString &supported) {
        return QStringList{
            "set -eu", "umask 077",
            "[ \"$(uname -m)\" = armv7l ] || { echo 'Unsupported MPC architecture' >&2; exit 1; }",
            "actual=$(sha256sum /usr/bin/MPC)", "case \"${actual%% *}\" in",
            "  " + supported + "|" + QString(64, '0') + ") ;;",
            "  *) echo 'Unsupported MPC firmware build' >&2; exit 1 ;;", "esac",
            "awk '$2==\"/run\" && $3==\"tmpfs\" {found=1} END {exit !found}' /proc/mounts",
            "WORK=/run/vantler-" + session, "mkdir \"$WORK\"", "child=",
            "cleanup() { [ -z \"$child\" ] || kill \"$child\" 2>/dev/null || :; rm -f \"$WORK/capture\"; rmdir \"$WORK\" 2>/dev/null || :; }",
            "trap cleanup EXIT HUP INT TERM",
            QString("dd bs=1 count=%1 2>/dev/null > \"$WORK/capture\"").arg(payload.size()),
            "printf '" + hash + "  %s/capture\\n' \"$WORK\" | sha256sum -c - >&2",
            "chmod 700 \"$WORK/capture\"", "exec 3<&0",
            "\"$WORK/capture\" --fps 5 --duration 43200 --show-touches 0 --control 1 <&3 &", "child=$!",
            "wait \"$child\""}.join('\n');
    };
    CommandResult launched = run(script(mpcDigest), payload + "hello\n");
    EXPECT_EQ(launched.exitCode, 0) << launched.err.toStdString();
    EXPECT_EQ(launched.out, "payload --fps 5 --duration 43200 --show-touches 0 --control 1\ninput hello\n");
    EXPECT_TRUE(launched.err.contains("capture: OK")) << launched.err.toStdString();
    EXPECT_EQ(out("ls -d /run/vantler-* 2>/dev/null || true"), "");

    CommandResult refused = run(script(QString(64, 'f')), payload);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err.contains("Unsupported MPC firmware build"));
}

TEST_F(InstrumentVm, ApplicationPageFlipsAPortraitFramebuffer) {
    stopAtStart();
    ASSERT_EQ(bridge(5), QList<int>{1});
    EXPECT_EQ(bridge(255).value(0), 3);  // PLAY lit: the counter now redraws
    const QString display = out("sim-probe display 120");
    bridge(6);
    EXPECT_TRUE(display.contains("800x1280 format XR24 mode 800x1280")) << display.toStdString();
    QRegularExpressionMatch distinct = QRegularExpression("distinct (\\d+)").match(display);
    EXPECT_GE(distinct.captured(1).toInt(), 2) << display.toStdString();
}

TEST_F(InstrumentVm, CaptureAgentSeesTheLandscapeScreenTheRightWayRound) {
    touch(600, 50);  // focus the preset field
    QImage picture = capture();
    ASSERT_EQ(picture.size(), QSize(1280, 800));
    // The top-left corner mark comes from the panel's bottom-left corner.
    EXPECT_EQ(rgb(picture, 5, 5), "255,0,255");
    for (QPoint corner : {QPoint(1274, 5), QPoint(5, 794), QPoint(1274, 794)})
        EXPECT_NE(rgb(picture, corner.x(), corner.y()), "255,0,255");
    // The red focus marker at the left edge of the field the data wheel edits.
    for (int y : {12, 40, 72}) EXPECT_EQ(rgb(picture, 530, y), "230,20,40");
    EXPECT_EQ(rgb(picture, 259, 449), "54,58,66");  // pad A06, idle

    out("sim-probe touch down 259 449");
    QImage pressed = capture();
    out("sim-probe touch up 259 449");
    ASSERT_FALSE(pressed.isNull());
    EXPECT_EQ(rgb(pressed, 259, 449), "255,140,20");
    EXPECT_EQ(rgb(capture(), 259, 449), "54,58,66");
}

TEST_F(InstrumentVm, TouchscreenAxesMapBackToThePicture) {
    EXPECT_EQ(out("sim-probe touchscreen").split('\n').value(1), "count 1");
    EXPECT_TRUE(out("sim-probe touchscreen").contains(QRegularExpression("^event\\d+ x=0..799 y=0..1279")));
    // Written the way the capture agent writes them, touches arrive at the
    // picture pixels they were aimed at, corners included.
    for (QPoint p : {QPoint(0, 0), QPoint(1279, 799), QPoint(640, 400), QPoint(1279, 0), QPoint(0, 799)}) {
        const int y2 = p.y() == 0 ? 1 : p.y() - 1;
        out(QString("sim-probe touch down %1 %2 && sim-probe touch move %1 %3 && sim-probe touch up %1 %3")
                .arg(p.x()).arg(p.y()).arg(y2));
        const QString log = lastEvents(4);
        for (const QString &line : {QString("TOUCH DOWN %1 %2").arg(p.x()).arg(p.y()),
                                    QString("TOUCH MOVE %1 %2").arg(p.x()).arg(y2),
                                    QString("TOUCH UP %1 %2").arg(p.x()).arg(y2)})
            EXPECT_TRUE(log.contains(line)) << line.toStdString() << " in\n" << log.toStdString();
    }
}

TEST_F(InstrumentVm, BridgeAnswersLampsPressesAndKeepsTheTransportFileFresh) {
    stopAtStart();
    EXPECT_EQ(bridge(255), (QList<int>{1, 3, 1, 1, 1, 1}));
    EXPECT_EQ(bridge(5), QList<int>{1});  // PLAY
    QList<int> playing = bridge(255);
    EXPECT_EQ(playing.mid(0, 5), (QList<int>{3, 1, 1, 1, 3}));

    const QString first = out("stat -c '%u %F' /run/vantler/transport.state; cat /run/vantler/transport.state "
                              "/proc/uptime");
    QThread::msleep(1200);
    const QString second = out("cat /run/vantler/transport.state");
    EXPECT_EQ(bridge(6), QList<int>{1});  // STOP
    EXPECT_EQ(bridge(255).value(0), 1);

    const QStringList lines = first.split('\n');
    ASSERT_EQ(lines.size(), 3) << first.toStdString();
    EXPECT_EQ(lines[0], "0 regular file");
    const QStringList a = lines[1].split(' '), b = second.split(' ');
    ASSERT_EQ(a.size(), 9) << lines[1].toStdString();
    ASSERT_EQ(b.size(), 9) << second.toStdString();
    // stamp bar beat tick meter tempo loop loop-start loop-end
    const double uptimeMs = lines[2].section(' ', 0, 0).toDouble() * 1000;
    EXPECT_LT(std::abs(uptimeMs - a[0].toDouble()), 800);
    EXPECT_EQ(a.mid(4), (QStringList{"404", "12000", "1", "1", "8"}));
    EXPECT_GT(b[0].toULongLong(), a[0].toULongLong());
    EXPECT_GT(b[1].toInt() * 100 + b[2].toInt(), a[1].toInt() * 100 + a[2].toInt());

    for (int refused : {0, 19, 22, 127}) EXPECT_EQ(bridge(refused), QList<int>{0}) << refused;
}

TEST_F(InstrumentVm, DataWheelAndShiftHoldReachTheApplication) {
    touch(600, 50);  // focus the preset field
    EXPECT_EQ(bridge(21), QList<int>{1});
    EXPECT_TRUE(lastEvents(1).endsWith("WHEEL +"));
    EXPECT_EQ(bridge(20 | 0x80), QList<int>{1});
    EXPECT_TRUE(lastEvents(1).endsWith("SHIFT+WHEEL -"));

    const QString held = out("sim-probe bridge 18 1500 > /tmp/hold.out & sleep 0.8; "
                             "tail -n 1 /run/acvs/events.log; sim-probe bridge 21 >/dev/null; "
                             "tail -n 1 /run/acvs/events.log; wait; cat /tmp/hold.out; sleep 0.3; "
                             "tail -n 1 /run/acvs/events.log");
    const QStringList lines = held.split('\n');
    ASSERT_EQ(lines.size(), 4) << held.toStdString();
    EXPECT_TRUE(lines[0].endsWith("SHIFT HELD")) << held.toStdString();
    EXPECT_TRUE(lines[1].endsWith("SHIFT+WHEEL +")) << held.toStdString();
    EXPECT_EQ(lines[2], "reply 1");
    EXPECT_TRUE(lines[3].endsWith("SHIFT RELEASED")) << held.toStdString();
}

TEST_F(InstrumentVm, SequencerObjectsFollowTheTransport) {
    stopAtStart();
    QMap<QString, QString> s = sequencer();
    EXPECT_EQ(s["build-id"], VANTLER_MPC_BUILD_ID);
    EXPECT_EQ(s["anchor-a"], "1");  // each anchor's type word occurs once
    EXPECT_EQ(s["anchor-b"], "1");
    EXPECT_EQ(s["bar"], "1");
    EXPECT_EQ(s["beat"], "1");
    EXPECT_EQ(s["tick"], "0");
    EXPECT_EQ(s["meter"], "404");
    EXPECT_EQ(s["tempo"], "12000");
    EXPECT_EQ(s["playing"], "0");
    EXPECT_EQ(s["range"], "1-8");
    EXPECT_EQ(s["bars"], "8");

    ASSERT_EQ(bridge(9), QList<int>{1});  // PLAY START
    QThread::msleep(1100);
    QMap<QString, QString> moving = sequencer();
    EXPECT_EQ(moving["playing"], "1");
    EXPECT_GE(moving["beat"].toInt() + 4 * (moving["bar"].toInt() - 1), 2);
    stopAtStart();

    for (int i = 0; i < 4; ++i) bridge(16);  // FORWARD to bar 5, where 7/8 starts
    QMap<QString, QString> seven = sequencer();
    EXPECT_EQ(seven["bar"], "5");
    EXPECT_EQ(seven["meter"], "708");
    const QString state = out("cat /run/vantler/transport.state");
    EXPECT_EQ(state.section(' ', 1, 2), "5 1");
    EXPECT_EQ(state.section(' ', 4, 4), "708");

    touch(810, 315);  // TIME SIG: the next meter for this part
    QMap<QString, QString> changed = sequencer();
    EXPECT_NE(changed["meter"], "708");
    EXPECT_NE(changed["generation"], seven["generation"]);
    touch(810, 315), touch(810, 315), touch(810, 315), touch(810, 315);  // round to 7/8 again
    EXPECT_EQ(sequencer()["meter"], "708");
    stopAtStart();
}

TEST_F(InstrumentVm, ServiceManagerRestartsTheApplicationUnderANewInvocation) {
    EXPECT_EQ(run("/usr/bin/systemctl is-active --quiet acvs.service").exitCode, 0);
    const QString restart = QStringList{
        "set -eu", "test -x /usr/bin/MPC", "/usr/bin/systemctl is-active --quiet acvs.service",
        "invocation=$(/usr/bin/systemctl show -p InvocationID --value acvs.service)",
        "case \"$invocation\" in \"\"|*[!0-9a-f]*) exit 1 ;; esac", "test \"${#invocation}\" -eq 32",
        "/usr/bin/systemctl --no-block restart acvs.service",
        "printf 'ZQ_MPC_INVOCATION=%s\\n' \"$invocation\""}.join('\n');
    const QString status = QStringList{
        "set -eu", "test -x /usr/bin/MPC", "/usr/bin/systemctl is-active --quiet acvs.service",
        "invocation=$(/usr/bin/systemctl show -p InvocationID --value acvs.service)",
        "printf 'ZQ_MPC_INVOCATION=%s\\n' \"$invocation\""}.join('\n');
    const QString pidBefore = out("pidof MPC");

    const QString scheduled = out(restart);
    ASSERT_TRUE(scheduled.contains(QRegularExpression("^ZQ_MPC_INVOCATION=[0-9a-f]{32}$"))) << scheduled.toStdString();
    QString current;
    for (int i = 0; i < 40 && (current.isEmpty() || current == scheduled); ++i) {
        QThread::msleep(500);
        CommandResult r = run(status);
        current = r.exitCode == 0 ? QString::fromUtf8(r.out).trimmed() : QString();
    }
    EXPECT_TRUE(current.contains(QRegularExpression("^ZQ_MPC_INVOCATION=[0-9a-f]{32}$"))) << current.toStdString();
    EXPECT_NE(current, scheduled);
    EXPECT_NE(out("pidof MPC"), pidBefore);

    // Stopped, the unit is inactive and the restart script refuses.
    out("/usr/bin/systemctl stop acvs.service");
    EXPECT_EQ(run("/usr/bin/systemctl is-active --quiet acvs.service").exitCode, 3);
    EXPECT_EQ(out("/usr/bin/systemctl show -p InvocationID --value acvs.service"), "");
    EXPECT_NE(run(restart).exitCode, 0);
    EXPECT_EQ(out("pidof MPC || true"), "");
    out("/usr/bin/systemctl start acvs.service");
    EXPECT_EQ(run("/usr/bin/systemctl is-active --quiet acvs.service").exitCode, 0);
    // Back on screen with one touchscreen, as before.
    QString display;
    for (int i = 0; i < 20 && !display.contains("distinct"); ++i) {
        QThread::msleep(250);
        display = QString::fromUtf8(run("sim-probe display 1").out);
    }
    EXPECT_TRUE(display.contains("800x1280")) << display.toStdString();
    EXPECT_TRUE(out("sim-probe touchscreen").endsWith("count 1"));
}

// The touch controller is the instrument's, not its application's: the same
// device before and after the application restarts, and a node opened before
// the restart (as a running capture agent holds it) still delivers touches
// to the new process.
TEST_F(InstrumentVm, TouchscreenOutlivesTheApplication) {
    const QString script = QStringList{
        "set -eu",
        "node=$(sim-probe touchscreen | sed -n 's/^\\(event[0-9]*\\) .*/\\1/p')",
        "printf 'device %s\\n' \"$(readlink -f /sys/class/input/$node/device)\"",
        "printf 'panel %s\\n' \"$(pidof touch-panel)\"",
        "old=$(pidof MPC)",
        "exec 3>\"/dev/input/$node\"",
        "/usr/bin/systemctl restart acvs.service",
        // Up once the bridge reaches the new process, which opens the panel first.
        "i=0",
        "until now=$(pidof MPC) && [ \"$now\" != \"$old\" ] &&",
        "      [ \"$(sim-probe bridge 255 2>/dev/null | wc -w)\" -eq 7 ]; do",
        "    i=$((i + 1)); [ \"$i\" -lt 100 ] || { echo 'application not back' >&2; exit 1; }; sleep 0.2",
        "done",
        ": > /run/acvs/events.log",
        "sim-probe touch down 259 449 3 && sim-probe touch up 259 449 3",
        "sleep 0.5",
        "node=$(sim-probe touchscreen | sed -n 's/^\\(event[0-9]*\\) .*/\\1/p')",
        "printf 'device %s\\n' \"$(readlink -f /sys/class/input/$node/device)\"",
        "printf 'panel %s\\n' \"$(pidof touch-panel)\"",
        "cat /run/acvs/events.log"}.join('\n');
    const CommandResult r = run(script);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QStringList lines = QString::fromUtf8(r.out).trimmed().split('\n');
    ASSERT_GE(lines.size(), 4) << r.out.toStdString();
    EXPECT_TRUE(lines[0].startsWith("device /sys/devices/virtual/input/input")) << lines[0].toStdString();
    EXPECT_EQ(lines[2], lines[0]);
    EXPECT_TRUE(lines[1].contains(QRegularExpression("^panel \\d+$"))) << lines[1].toStdString();
    EXPECT_EQ(lines[3], lines[1]);
    const QString log = lines.mid(4).join('\n') + '\n';
    EXPECT_EQ(log.count(" TOUCH DOWN 259 449\n"), 1) << log.toStdString();
    EXPECT_EQ(log.count(" TOUCH UP 259 449\n"), 1) << log.toStdString();
    EXPECT_TRUE(out("sim-probe touchscreen").endsWith("count 1"));
}

}  // namespace
