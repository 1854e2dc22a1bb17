// How long the instrument's sound takes from the audio interface's input to
// the monitor's output, against the monitor's 0.2 s admission budget.
//
// Runs against the private PulseAudio server of
// tests/app/recording/with-pulseaudio.sh: clicks are played into the
// interface's outputs (apollo_out), whose inputs (apollo_in) deliver them to
// an AudioCapture; each buffer goes through the main thread to an
// AudioMonitor on studio_out, as in the window; a second capture records
// studio_out's monitor. Both captures stamp their buffers on the same
// monotonic clock, so a click's latency is when it was heard at the output
// minus when it was captured at the input: the application's whole path
// (main-thread hop, admission, the output stream's buffer) plus the server's
// rendering of the output.
//
//   with-pulseaudio.sh bench_audio_latency [seconds]
#include "core/AppSettings.h"
#include "core/ThreadHandoff.h"
#include "recording/AudioCapture.h"
#include "recording/AudioMonitor.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

constexpr double budget = 0.2; // AudioMonitor::pendingDurationLimit, in seconds
constexpr double clickInterval = 0.25;
constexpr int interfaceChannels = 8;

// Click onsets on the left side of stereo float buffers, in capture time.
class Onsets
{
public:
    void scan(const QByteArray &stereo, double rate, double firstFrame)
    {
        const qint64 frames = stereo.size() / 8;
        std::vector<float> samples(size_t(frames) * 2);
        std::memcpy(samples.data(), stereo.constData(), samples.size() * 4);
        std::lock_guard guard(m_mutex);
        for (qint64 i = 0; i < frames; ++i) {
            const double at = firstFrame + double(i) / rate;
            if (std::fabs(samples[size_t(2 * i)]) > 0.4f && at - m_last > clickInterval / 2) {
                m_times.push_back(at);
                m_last = at;
            }
        }
    }

    std::vector<double> times() const
    {
        std::lock_guard guard(m_mutex);
        return m_times;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<double> m_times;
    double m_last = -1e9;
};

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, size_t(std::ceil(p * double(values.size()))) - (p > 0 ? 1 : 0));
    return values[at];
}

// One second of the interface's 8 channels: a short click on the first two
// every clickInterval, silence elsewhere.
QByteArray clicks()
{
    std::vector<float> second(size_t(48000 * interfaceChannels), 0.0f);
    for (int click = 0; click < int(1 / clickInterval); ++click)
        for (int i = 0; i < 24; ++i)
            for (int channel = 0; channel < 2; ++channel)
                second[size_t((click * 12000 + i) * interfaceChannels + channel)] = 0.9f;
    return QByteArray(reinterpret_cast<const char *>(second.data()), qsizetype(second.size() * 4));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    AppSettings::configure();
    double seconds = 20;
    for (const QString &argument : application.arguments().mid(1))
        if (argument.toDouble() > 0)
            seconds = argument.toDouble();
    if (!qEnvironmentVariable("PULSE_SERVER").startsWith(QLatin1String("unix:"))) {
        std::fprintf(stderr, "run through tests/app/recording/with-pulseaudio.sh\n");
        return 77;
    }

    Onsets captured, heard;
    int failures = 0;
    const auto failed = [&failures](const char *what) {
        return [&failures, what](const ScreenError &error) {
            std::fprintf(stderr, "%s: %s\n", what, error.what());
            ++failures;
            QCoreApplication::exit(1);
        };
    };

    AudioMonitor monitor(QStringLiteral("studio_out"), failed("monitor"));
    AudioCapture input(QStringLiteral("apollo_in"), 0, 1);
    input.onSamples = [&](const QByteArray &stereo, double rate, double presentation, float) {
        captured.scan(stereo, rate, presentation);
        // As in the window: the buffer reaches the monitor from the main thread.
        runOnMainThread([&monitor, stereo, rate] { monitor.submit(stereo, rate); });
    };
    input.onError = failed("input");
    AudioCapture output(QStringLiteral("studio_out.monitor"), 0, 1);
    output.onSamples = [&](const QByteArray &stereo, double rate, double presentation, float) {
        heard.scan(stereo, rate, presentation);
    };
    output.onError = failed("output recording");

    QProcess player;
    const QByteArray loop = clicks();
    const auto topUp = [&] {
        while (player.state() == QProcess::Running && player.bytesToWrite() < loop.size())
            player.write(loop);
    };
    QObject::connect(&player, &QProcess::bytesWritten, topUp);

    int started = 0;
    const auto ready = [&](const char *what) {
        return [&, what](const std::optional<ScreenError> &error) {
            if (error) {
                std::fprintf(stderr, "%s: %s\n", what, error->what());
                QCoreApplication::exit(1);
                return;
            }
            if (++started < 2)
                return;
            player.start(QStringLiteral("pacat"),
                         {QStringLiteral("--playback"), QStringLiteral("--raw"), QStringLiteral("--format=float32le"),
                          QStringLiteral("--rate=48000"), QStringLiteral("--channels=8"),
                          QStringLiteral("--channel-map=aux0,aux1,aux2,aux3,aux4,aux5,aux6,aux7"),
                          QStringLiteral("--latency-msec=20"), QStringLiteral("--device=apollo_out")});
            player.waitForStarted();
            topUp();
            QTimer::singleShot(int(seconds * 1000), [] { QCoreApplication::exit(0); });
        };
    };
    output.start(ready("output recording"));
    input.start(ready("input"));
    const int status = application.exec();
    player.kill();
    player.waitForFinished();
    input.stop();
    output.stop();
    monitor.stop();
    if (status != 0 || failures)
        return 1;

    // Each captured click pairs with the first one heard after it, within a second.
    const std::vector<double> in = captured.times(), out = heard.times();
    std::vector<double> latencies;
    size_t next = 0;
    for (double at : in) {
        while (next < out.size() && out[next] < at)
            ++next;
        if (next < out.size() && out[next] - at < 1.0)
            latencies.push_back(out[next++] - at);
    }
    // The first clicks meet an output that is still opening.
    const size_t settle = std::min<size_t>(4, latencies.size());
    latencies.erase(latencies.begin(), latencies.begin() + qsizetype(settle));
    if (latencies.empty()) {
        std::printf("no click came through (%zu captured, %zu heard)\n", in.size(), out.size());
        return 1;
    }
    const double p50 = percentile(latencies, 0.5), p99 = percentile(latencies, 0.99);
    const double worst = *std::max_element(latencies.begin(), latencies.end());
    std::printf("capture to monitor output over %.0f s: %zu clicks captured, %zu heard, %zu paired (first %zu left out)\n",
                seconds, in.size(), out.size(), latencies.size() + settle, settle);
    std::printf("latency p50 %6.1f ms   p99 %6.1f ms   max %6.1f ms\n", p50 * 1e3, p99 * 1e3, worst * 1e3);
    std::printf("p99 against the %.0f ms admission budget: %.2f of it (%s)\n", budget * 1e3, p99 / budget,
                p99 <= budget ? "within" : "over");
    return 0;
}
