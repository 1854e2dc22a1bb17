// The window's main thread while sound is chosen and monitored, and while
// the sound server does not answer: the whole application on Qt's offscreen
// platform, its ssh played by replay_ssh.py (the recorded 15 fps stream,
// reconnected whenever it ends), sound from the private PulseAudio server of
// tests/app/recording/with-pulseaudio.sh.
//
//   with-pulseaudio.sh bench_window_sound [STREAM] [SECONDS]
//
// A 5 ms timer on the main thread measures how late the event loop runs it:
// the longest gap between two ticks (the longest stall) and the 99th
// percentile of the delay. In one run:
// - the baseline: live pictures with no sound source chosen (SECONDS / 3);
// - live pictures with a source chosen and monitoring on a named output
//   (SECONDS, default 60);
// - the sound server stopped (SIGSTOP) for 5 s, the settings sheet opened
//   0.5 s in and closed 3 s in: the stall and the pictures painted meanwhile.
#include "ReplayWindow.h"

#include "controllers/ConnectionController.h"
#include "controllers/MPCDevicePanel.h"
#include "controllers/RecordingFlow.h"
#include "controllers/SettingsFlow.h"
#include "controllers/VantlerApplication.h"
#include "core/AppSettings.h"
#include "core/SL.h"
#include "ui/MainWindow.h"
#include "ui/SettingsSheet.h"
#include "ui/ViewportImageView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QLabel>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using namespace ReplayWindow;

constexpr int tickMs = 5;
constexpr double serverStoppedSeconds = 5;
constexpr double sheetOpensAt = 0.5, sheetClosesAt = 3.0;

// The main thread's timer ticks and painted pictures, with their times.
struct Watch
{
    std::vector<double> ticks;
    std::vector<double> paints;

    struct Figures
    {
        double longestStall = 0; // seconds between two ticks, at most
        double p99Delay = 0;     // seconds a tick came late
        double picturesPerSecond = 0;
    };

    Figures over(double from, double to) const
    {
        Figures figures;
        std::vector<double> delays;
        for (size_t i = 1; i < ticks.size(); ++i)
            if (ticks[i - 1] >= from && ticks[i] <= to) {
                const double gap = ticks[i] - ticks[i - 1];
                figures.longestStall = std::max(figures.longestStall, gap);
                delays.push_back(std::max(0.0, gap - tickMs / 1000.0));
            }
        figures.p99Delay = percentile(delays, 0.99);
        const auto painted = std::count_if(paints.begin(), paints.end(),
                                           [&](double at) { return at >= from && at <= to; });
        figures.picturesPerSecond = double(painted) / std::max(1e-9, to - from);
        return figures;
    }
};

void run(double seconds)
{
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

void report(const char *what, const Watch::Figures &figures, const Watch::Figures &baseline)
{
    std::printf("  %-44s longest stall %7.1f ms (%6.2fx)   p99 delay %6.2f ms (%6.2fx)   %5.1f pictures/s\n", what,
                figures.longestStall * 1e3, figures.longestStall / baseline.longestStall, figures.p99Delay * 1e3,
                figures.p99Delay / std::max(1e-6, baseline.p99Delay), figures.picturesPerSecond);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("AVAHI_COMPAT_NOWARN", "1");
    const pid_t server = pid_t(qEnvironmentVariableIntValue("VANTLER_PULSE_PID"));
    if (server <= 0 || !qEnvironmentVariable("PULSE_SERVER").startsWith(QLatin1String("unix:"))) {
        std::fprintf(stderr, "run through tests/app/recording/with-pulseaudio.sh\n");
        return 2;
    }
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    useHome(home);
    AppSettings::configure();
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    SL::set(QStringLiteral("ru"));

    const QString streamPath = argc > 1 ? QString::fromLocal8Bit(argv[1]) : defaultStream();
    const double seconds = argc > 2 ? std::max(5.0, QString::fromLocal8Bit(argv[2]).toDouble()) : 60.0;
    const std::vector<StreamRecord> records = readStream(streamPath);
    if (records.size() < 2) {
        std::fprintf(stderr, "no recorded stream at %s (bench/window/record-stream.sh records one)\n",
                     qPrintable(streamPath));
        return 2;
    }
    qputenv("VANTLER_REPLAY_STREAM", QFile::encodeName(QFileInfo(streamPath).absoluteFilePath()));
    qputenv("VANTLER_REPLAY_LOG", QFile::encodeName(QDir(home.path()).filePath(QStringLiteral("replay.log"))));
    const std::unique_ptr<QSettings> settings = prepareInstrument(home);
    if (!settings)
        return 1;
    // No sound source stored: the baseline runs without one.
    settings->setValue(QStringLiteral("audioDeviceUID"), QString());
    settings->setValue(QStringLiteral("outputFolder"), QDir(home.path()).filePath(QStringLiteral("recordings")));

    VantlerApplication vantler(settings.get());
    replaySessions(vantler, home);
    Watch watch;
    auto *view = vantler.window().findChild<ViewportImageView *>(QStringLiteral("picture"));
    view->onPainted = [&watch] { watch.paints.push_back(monotonic()); };
    vantler.launch({});
    run(1.0);
    ConnectionController &connection = vantler.connection();
    connection.cancelProbe();
    // Live all along: the replay goes quiet after its last record (like an
    // agent with time left), so a new connection takes over then.
    const double streamSeconds = double(records.back().micros - records.front().micros) / 1e6;
    double opened = monotonic();
    QTimer live;
    QObject::connect(&live, &QTimer::timeout, [&] {
        if (connection.hasSession() && monotonic() - opened < streamSeconds + 0.5)
            return;
        connection.dropSession();
        connection.openConnection(vantler.panel().connectionDevice());
        opened = monotonic();
    });
    live.start(100);
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&watch] { watch.ticks.push_back(monotonic()); });
    tick.start(tickMs);
    run(2.0);

    const double baselineStart = monotonic();
    run(seconds / 3);
    const Watch::Figures baseline = watch.over(baselineStart, monotonic());

    // Channels 3 and 4 of the interface, monitored on the studio monitors.
    RecordingFlow &recording = vantler.recording();
    recording.audioUID = QStringLiteral("apollo_in");
    recording.audioLeft = 2;
    recording.audioRight = 3;
    recording.audioOutputUID = QStringLiteral("studio_out");
    recording.monitorAudio = true;
    recording.startAudioMonitorIfNeeded();
    recording.updateAudioInfo();
    run(2.0);
    const double soundStart = monotonic();
    run(seconds);
    const Watch::Figures sound = watch.over(soundStart, monotonic());
    const QString audioLine = vantler.window().findChild<QLabel *>(QStringLiteral("audio"))->text();

    // The server stops answering for a while, from a thread of its own so
    // that it resumes on time however long the main thread waits.
    const double stopped = monotonic();
    std::thread stopper([server] {
        ::kill(server, SIGSTOP);
        std::this_thread::sleep_for(std::chrono::duration<double>(serverStoppedSeconds));
        ::kill(server, SIGCONT);
    });
    double sheetShown = 0, sheetClosed = 0;
    QTimer::singleShot(int(sheetOpensAt * 1000), [&] {
        vantler.window().findChild<QAbstractButton *>(QStringLiteral("settings"))->click();
        sheetShown = monotonic() - stopped;
    });
    QTimer::singleShot(int(sheetClosesAt * 1000), [&] {
        if (SettingsSheet *sheet = vantler.settingsFlow().sheet())
            sheet->reject();
        sheetClosed = monotonic() - stopped;
    });
    run(serverStoppedSeconds + 1.0);
    stopper.join();

    const Watch::Figures silent = watch.over(stopped, stopped + serverStoppedSeconds + 1.0);
    run(1.0);

    std::printf("Window's main thread on the %s platform, %d ms timer, stream %s\n",
                qPrintable(QGuiApplication::platformName()), tickMs, qPrintable(streamPath));
    std::printf("  audio line with sound: %s\n", qPrintable(audioLine));
    report("baseline: live, no sound source", baseline, baseline);
    report("live, source chosen, monitored on a named output", sound, baseline);
    report("sound server stopped 5 s, settings sheet open", silent, baseline);
    std::printf("  the sheet was open after %.2f s (asked at %.1f s) and closed after %.2f s (asked at %.1f s)\n",
                sheetShown, sheetOpensAt, sheetClosed, sheetClosesAt);
    std::printf("  goal: no stall over 50 ms from the sound side: %s\n",
                std::max(sound.longestStall, silent.longestStall) <= 0.050 ? "met" : "NOT met");
    connection.dropSession();
    recording.stopAudio();
    return 0;
}
