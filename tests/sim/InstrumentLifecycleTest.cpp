// sim/instrument start|stop|status with a state folder of its own: start
// prints the SSH coordinates once a real login works, a second start reuses
// the running VM, stop leaves no process, and the instrument keeps its host
// key and credentials across restarts.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "SimInstrument.h"

namespace {

class InstrumentLifecycle : public ::testing::Test {
protected:
    void TearDown() override { instrument("stop"); }

    CommandResult instrument(const QString &command) {
        return runProgram(VANTLER_SIM_INSTRUMENT, {"--state", state.path(), "--image", VANTLER_SIM_IMAGE, command}, {},
                          240000);
    }

    // Processes whose command line names the state folder.
    QStringList processes() {
        QStringList found;
        for (const QString &pid : QDir("/proc").entryList(QDir::Dirs)) {
            QFile cmdline("/proc/" + pid + "/cmdline");
            if (pid.toInt() > 0 && cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(state.path().toUtf8()))
                found << pid;
        }
        return found;
    }

    QString qemuPid() {
        QFile f(state.filePath("qemu.pid"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
    }

    QTemporaryDir state{QDir::tempPath() + "/vantler-sim-test-XXXXXX"};
};

TEST_F(InstrumentLifecycle, StartsReusesStopsAndKeepsItsIdentity) {
    ASSERT_TRUE(state.isValid());
    CommandResult first = instrument("start");
    ASSERT_EQ(first.exitCode, 0) << first.err.toStdString();
    std::optional<SimInstrument> sim = SimInstrument::parse(first.out);
    ASSERT_TRUE(sim) << first.out.toStdString();
    EXPECT_EQ(sim->host, "127.0.0.1");
    EXPECT_EQ(first.out.count('\n'), 5);
    EXPECT_EQ(sim->run("echo ready").out, "ready\n");
    QFile boot(state.filePath("boot.seconds"));
    if (boot.open(QIODevice::ReadOnly)) std::printf("boot to SSH-ready: %s s\n", boot.readAll().trimmed().constData());

    // The key file and credentials are private to the state folder.
    EXPECT_EQ(QFile(sim->rootKey).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
    EXPECT_TRUE(sim->rootKey.startsWith(state.path()));

    const QString pid = qemuPid();
    CommandResult again = instrument("start");
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_EQ(again.out, first.out);
    EXPECT_EQ(qemuPid(), pid);
    CommandResult status = instrument("status");
    EXPECT_EQ(status.exitCode, 0);
    EXPECT_EQ(status.out, first.out);

    EXPECT_EQ(instrument("stop").exitCode, 0);
    EXPECT_EQ(processes(), QStringList());
    EXPECT_EQ(instrument("status").exitCode, 3);

    // Booted again: the same host key (so the pinned key still matches) and password.
    CommandResult restarted = instrument("start");
    ASSERT_EQ(restarted.exitCode, 0) << restarted.err.toStdString();
    std::optional<SimInstrument> sim2 = SimInstrument::parse(restarted.out);
    ASSERT_TRUE(sim2);
    EXPECT_EQ(sim2->fingerprint, sim->fingerprint);
    EXPECT_EQ(sim2->password, sim->password);
    EXPECT_EQ(sim2->run("echo again").out, "again\n");

    EXPECT_EQ(instrument("stop").exitCode, 0);
    EXPECT_EQ(processes(), QStringList());
}

}  // namespace
