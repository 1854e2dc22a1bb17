// Audio devices, channel selection, capture and live monitoring. The
// PulseAudio* suites run against the private server of with-pulseaudio.sh
// (its devices are described there); the others need no server.
#include "recording/AudioCapture.h"
#include "recording/AudioDeviceWatch.h"
#include "recording/AudioDevices.h"
#include "recording/AudioMonitor.h"
#include "recording/StereoPCM.h"

#include "core/PlatformTexts.h"
#include "core/SL.h"
#include "core/SystemUptime.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <limits>
#include <optional>
#include <mutex>
#include <ostream>
#include <vector>

inline void PrintTo(const QString &value, std::ostream *out)
{
    *out << '"' << value.toStdString() << '"';
}

inline void PrintTo(const AudioDevices::Device &device, std::ostream *out)
{
    *out << '{' << device.uid.toStdString() << ", " << device.name.toStdString() << ", in "
         << device.inputChannels << ", out " << device.outputChannels << '}';
}

namespace {

QByteArray floats(const std::vector<float> &values)
{
    QByteArray bytes(qsizetype(values.size() * 4), Qt::Uninitialized);
    std::memcpy(bytes.data(), values.data(), size_t(bytes.size()));
    return bytes;
}

std::vector<float> samples(const QByteArray &bytes)
{
    std::vector<float> values(size_t(bytes.size() / 4));
    std::memcpy(values.data(), bytes.constData(), values.size() * 4);
    return values;
}

QString thrownMessage(const std::function<void()> &call)
{
    try {
        call();
    } catch (const ScreenError &error) {
        return error.message();
    }
    return {};
}

// Runs the main event loop until `done` holds or `milliseconds` have passed.
bool runUntil(const std::function<bool()> &done, int milliseconds)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done() && elapsed.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QEventLoop loop;
        QTimer::singleShot(2, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return done();
}

void spin(int milliseconds)
{
    runUntil([] { return false; }, milliseconds);
}

// --- StereoPCM --------------------------------------------------------------

struct SelectCase
{
    const char *name;
    int channels;
    qint64 frames;
    int left;
    int right;
    qint64 bytes; // input size; -1 = frames × channels × 4
    bool accepted;
};

void PrintTo(const SelectCase &selection, std::ostream *out)
{
    *out << selection.name;
}

class StereoPCMSelect : public ::testing::TestWithParam<SelectCase>
{
};

TEST_P(StereoPCMSelect, TakesTheChosenChannelsOrRefuses)
{
    const SelectCase &selection = GetParam();
    const qint64 needed = selection.frames * selection.channels;
    // Every word says where it came from (exactly, within a float's 24 bits).
    const auto word = [](qint64 frame, qint64 channel) { return float((frame % 4096) * 256 + channel); };
    std::vector<float> input(size_t(std::max<qint64>(needed, 1)) + 8);
    for (size_t n = 0; n < input.size(); ++n)
        input[n] = selection.channels > 0 ? word(qint64(n) / selection.channels, qint64(n) % selection.channels) : 0;
    const qint64 bytes = selection.bytes >= 0 ? selection.bytes : needed * 4;

    if (!selection.accepted) {
        EXPECT_EQ(thrownMessage([&] {
                      StereoPCM::select(input.data(), bytes, selection.frames, selection.channels, selection.left,
                                        selection.right);
                  }),
                  SL::tr("Выбранные каналы недоступны в аудиопотоке"));
        return;
    }
    const QByteArray stereo =
        StereoPCM::select(input.data(), bytes, selection.frames, selection.channels, selection.left, selection.right);
    ASSERT_EQ(stereo.size(), selection.frames * 8);
    const std::vector<float> out = samples(stereo);
    for (qint64 f = 0; f < selection.frames; f += std::max<qint64>(1, selection.frames / 97)) {
        ASSERT_EQ(out[size_t(2 * f)], word(f, selection.left)) << "frame " << f;
        ASSERT_EQ(out[size_t(2 * f + 1)], word(f, selection.right)) << "frame " << f;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StereoPCMSelect,
    ::testing::Values(SelectCase{"first_two_of_eight", 8, 512, 0, 1, -1, true},
                      SelectCase{"three_and_six_of_eight", 8, 512, 2, 5, -1, true},
                      SelectCase{"sides_swapped", 8, 16, 7, 0, -1, true},
                      SelectCase{"same_channel_on_both_sides", 2, 16, 0, 0, -1, true},
                      SelectCase{"mono_device_on_both_sides", 1, 16, 0, 0, -1, true},
                      SelectCase{"mono_device_second_channel", 1, 16, 0, 1, -1, false},
                      SelectCase{"channels_three_and_four_of_two", 2, 16, 2, 3, -1, false},
                      SelectCase{"negative_channel", 2, 16, -1, 0, -1, false},
                      SelectCase{"last_of_256_channels", 256, 4, 255, 254, -1, true},
                      SelectCase{"257_channels", 257, 4, 0, 1, -1, false},
                      SelectCase{"no_channels", 0, 4, 0, 0, -1, false},
                      SelectCase{"65536_frames", 2, 65536, 1, 0, -1, true},
                      SelectCase{"65537_frames", 2, 65537, 0, 1, -1, false},
                      SelectCase{"no_frames", 2, 0, 0, 1, 0, false},
                      SelectCase{"one_word_short", 4, 8, 0, 1, 8 * 4 * 4 - 4, false},
                      SelectCase{"more_data_than_frames", 4, 8, 3, 2, 8 * 4 * 4 + 64, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(StereoPCM, CopiesSamplesBitForBit)
{
    // A NaN with a payload, a denormal, minus zero, minus infinity.
    std::vector<uint32_t> words = {0x7fc01234u, 0x00000001u, 0x80000000u, 0xff800000u};
    const QByteArray stereo = StereoPCM::select(words.data(), 16, 2, 2, 0, 1);
    ASSERT_EQ(stereo.size(), 16);
    EXPECT_EQ(std::memcmp(stereo.constData(), words.data(), 16), 0);
}

TEST(StereoPCM, PeakIsTheLargestFiniteMagnitude)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(StereoPCM::peak(floats({0.25f, -0.5f, 0.1f, 0.0f})), 0.5f);
    EXPECT_EQ(StereoPCM::peak(floats({nan, -inf, 0.3f, inf})), 0.3f);
    EXPECT_EQ(StereoPCM::peak(floats({nan, inf})), 0.0f);
    EXPECT_EQ(StereoPCM::peak(QByteArray()), 0.0f);
    EXPECT_EQ(StereoPCM::peak(floats({-1.5f, 1.0f})), 1.5f);
}

// --- Device order ------------------------------------------------------------

TEST(AudioDeviceOrder, ListsUsableDevicesByNameThenUID)
{
    using Device = AudioDevices::Device;
    const QList<Device> arranged = AudioDevices::arranged({
        {"b-studio", "studio", 2, 0},
        {"zeta", "Banana", 0, 2},
        {"a-studio", "Studio", 0, 2},
        {"", "No UID", 2, 2},
        {"no-name", "", 2, 2},
        {"silent", "Silent", 0, 0},
        {"apple", "apple", 1, 0},
        {"apollo", "Universal Audio Apollo x8", 18, 20},
    });
    const QList<Device> expected = {
        {"apple", "apple", 1, 0},
        {"zeta", "Banana", 0, 2},
        {"a-studio", "Studio", 0, 2},
        {"b-studio", "studio", 2, 0},
        {"apollo", "Universal Audio Apollo x8", 18, 20},
    };
    EXPECT_EQ(arranged, expected);

    const QList<AudioInputDevice> inputs = AudioInputDevice::from(arranged);
    const QList<AudioInputDevice> expectedInputs = {
        {"apple", "apple", 1}, {"b-studio", "studio", 2}, {"apollo", "Universal Audio Apollo x8", 18}};
    EXPECT_EQ(inputs, expectedInputs);
    const QList<AudioOutputDevice> outputs = AudioOutputDevice::from(arranged);
    const QList<AudioOutputDevice> expectedOutputs = {
        {"zeta", "Banana", 2}, {"a-studio", "Studio", 2}, {"apollo", "Universal Audio Apollo x8", 20}};
    EXPECT_EQ(outputs, expectedOutputs);
}

// --- Presentation clock --------------------------------------------------------

TEST(PresentationClock, ContinuesBuffersThroughJitter)
{
    PresentationClock clock;
    const double rate = 48000, step = 480 / rate;
    double previous = clock.stamp(100.0, 480, rate);
    EXPECT_EQ(previous, 100.0);
    // Estimates wobble by up to ±4 ms around the true times.
    const double wobble[] = {0.004, -0.003, 0.0, -0.004, 0.002, 0.004, -0.001, -0.004};
    for (int i = 1; i < 200; ++i) {
        const double time = clock.stamp(100.0 + i * step + wobble[i % 8], 480, rate);
        EXPECT_NEAR(time - previous, step, 0.0005) << "buffer " << i;
        EXPECT_NEAR(time, 100.0 + i * step, 0.004) << "buffer " << i;
        previous = time;
    }
}

TEST(PresentationClock, FollowsASteadyOffsetSlowly)
{
    PresentationClock clock;
    const double rate = 48000, step = 480 / rate;
    clock.stamp(10.0, 480, rate);
    // The clock says every buffer came 20 ms later than the samples say.
    double time = 0;
    for (int i = 1; i <= 400; ++i)
        time = clock.stamp(10.0 + i * step + 0.02, 480, rate);
    EXPECT_NEAR(time, 10.0 + 400 * step + 0.02, 0.001);
}

TEST(PresentationClock, JumpsAheadOverLostSoundAndNeverGoesBack)
{
    PresentationClock clock;
    const double rate = 44100;
    clock.stamp(5.0, 441, rate);
    // 200 ms of sound were lost between the buffers.
    const double afterGap = clock.stamp(5.01 + 0.2, 441, rate);
    EXPECT_DOUBLE_EQ(afterGap, 5.21);
    // An estimate from the past moves the stamp at most a little.
    const double late = clock.stamp(4.0, 441, rate);
    EXPECT_GT(late, afterGap);
    EXPECT_NEAR(late, afterGap + 0.01, 0.0006);
    // A tiny buffer may be corrected by at most half its length.
    const double tiny = clock.stamp(4.0, 1, rate);
    const double next = clock.stamp(4.0, 1, rate);
    EXPECT_GT(tiny, late);
    EXPECT_GT(next, tiny);
    // A new rate continues from the end of the last buffer.
    const double other = clock.stamp(4.0, 480, 48000);
    EXPECT_NEAR(other, next + 1 / rate, 1e-9);
}

// --- Against the private server ----------------------------------------------------

// A command-line client of the test server.
QByteArray pactl(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    process.waitForFinished(10000);
    return process.readAllStandardOutput();
}

QJsonArray pactlJson(const QStringList &what)
{
    return QJsonDocument::fromJson(pactl(QStringList{"-f", "json", "list"} + what)).array();
}

// Loads a module for the scope of a test.
class Module
{
public:
    explicit Module(const QStringList &arguments)
    {
        m_index = pactl(QStringList{"load-module"} + arguments).trimmed();
    }
    ~Module() { unload(); }
    void unload()
    {
        if (!m_index.isEmpty())
            pactl({"unload-module", QString::fromLatin1(m_index)});
        m_index.clear();
    }
    bool loaded() const { return !m_index.isEmpty(); }

private:
    QByteArray m_index;
};

// Plays frames of 8 channels with channel c held at (c + 1) / 10 into the
// interface's outputs, which its inputs (apollo_in) deliver back.
class KnownSignal
{
public:
    static constexpr int channels = 8;
    static float level(int channel) { return float(channel + 1) / 10; }

    KnownSignal()
    {
        std::vector<float> second(size_t(48000 * channels));
        for (size_t i = 0; i < second.size(); ++i)
            second[i] = level(int(i % channels));
        m_second = floats(second);
        QObject::connect(&m_player, &QProcess::bytesWritten, [this] { topUp(); });
        m_player.start(QStringLiteral("pacat"),
                       {"--playback", "--raw", "--format=float32le", "--rate=48000", "--channels=8",
                        "--channel-map=aux0,aux1,aux2,aux3,aux4,aux5,aux6,aux7", "--latency-msec=50",
                        "--device=apollo_out"});
        m_player.waitForStarted();
        topUp();
    }
    ~KnownSignal()
    {
        m_player.kill();
        m_player.waitForFinished();
    }

private:
    void topUp()
    {
        while (m_player.state() == QProcess::Running && m_player.bytesToWrite() < m_second.size())
            m_player.write(m_second);
    }

    QProcess m_player;
    QByteArray m_second;
};

// Records what a sink plays, from its monitor, as stereo float at 48 kHz.
class SinkRecording
{
public:
    explicit SinkRecording(const QString &sink)
    {
        QObject::connect(&m_recorder, &QProcess::readyReadStandardOutput,
                         [this] { m_data += m_recorder.readAllStandardOutput(); });
        m_recorder.start(QStringLiteral("parec"), {"--raw", "--format=float32le", "--rate=48000", "--channels=2",
                                                    "--latency-msec=10", "--device=" + sink + ".monitor"});
        m_recorder.waitForStarted();
    }
    ~SinkRecording()
    {
        m_recorder.kill();
        m_recorder.waitForFinished();
    }
    // Waits until the recorder delivers sound, so that nothing played after this is missed.
    bool running() { return runUntil([this] { return m_data.size() > 0; }, 5000); }
    std::vector<float> samples() const { return ::samples(m_data.left(m_data.size() / 8 * 8)); }

private:
    QProcess m_recorder;
    QByteArray m_data;
};

// The distinct stereo frames a recording holds, in order, with how many
// times each came in a row; silence left out.
std::vector<std::pair<std::pair<float, float>, int>> runs(const std::vector<float> &stereo)
{
    std::vector<std::pair<std::pair<float, float>, int>> result;
    for (size_t i = 0; i + 1 < stereo.size(); i += 2) {
        const std::pair<float, float> frame{stereo[i], stereo[i + 1]};
        if (frame.first == 0 && frame.second == 0)
            continue;
        if (!result.empty() && result.back().first == frame)
            ++result.back().second;
        else
            result.push_back({frame, 1});
    }
    return result;
}

class PulseAudioTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!qEnvironmentVariable("PULSE_SERVER").startsWith(QLatin1String("unix:"))
            || !pactl({"list", "short", "sources"}).contains("apollo_in"))
            GTEST_SKIP() << "needs the private sound server: run through tests/app/recording/with-pulseaudio.sh";
    }
};

using PulseAudioDevices = PulseAudioTest;

TEST_F(PulseAudioDevices, ListsSinksAndSourcesWithTheirOwnChannelCounts)
{
    Module wide({"module-null-sink", "sink_name=wide_out", "channels=20", "sink_properties=device.description=Wide"});
    Module many({"module-null-source", "source_name=wide_in", "channels=18", "description=Wide"});
    ASSERT_TRUE(wide.loaded() && many.loaded());

    const QList<AudioDevices::Device> devices = AudioDevices::list();
    const QList<AudioDevices::Device> expected = {
        {"mic", "Microphone", 1, 0},
        {"studio_out", "Studio Monitors", 0, 2},
        {"apollo_in", "Universal Audio Apollo x8", 8, 0},
        {"apollo_out", "Universal Audio Apollo x8", 0, 8},
        {"wide_in", "Wide", 18, 0},
        {"wide_out", "Wide", 0, 20},
    };
    EXPECT_EQ(devices, expected);
    // The UIDs are the server's own names, the same on every listing.
    EXPECT_EQ(AudioDevices::list(), devices);

    const QList<AudioInputDevice> inputs = AudioInputDevice::list();
    ASSERT_EQ(inputs.size(), 3);
    EXPECT_EQ(inputs[1], (AudioInputDevice{"apollo_in", "Universal Audio Apollo x8", 8}));
    const QList<AudioOutputDevice> outputs = AudioOutputDevice::list();
    ASSERT_EQ(outputs.size(), 3);
    EXPECT_EQ(outputs[2], (AudioOutputDevice{"wide_out", "Wide", 20}));

    wide.unload();
    EXPECT_EQ(AudioOutputDevice::list().size(), 2);
}

// The window's device list: one connection that follows the server.
bool knows(const AudioDeviceWatch &watch, const QString &uid)
{
    const auto &devices = watch.devices();
    return std::any_of(devices.begin(), devices.end(), [&](const AudioDevices::Device &d) { return d.uid == uid; });
}

TEST_F(PulseAudioDevices, TheWatchKeepsTheServersListAsDevicesComeAndGo)
{
    AudioDeviceWatch watch;
    int changes = 0;
    QObject::connect(&watch, &AudioDeviceWatch::changed, [&] { ++changes; });
    ASSERT_TRUE(runUntil([&] { return watch.listed(); }, 5000));
    EXPECT_EQ(watch.state(), AudioDeviceWatch::State::ready);
    EXPECT_EQ(watch.devices(), AudioDevices::list());
    EXPECT_EQ(watch.inputName(QStringLiteral("apollo_in")), QStringLiteral("Universal Audio Apollo x8"));
    EXPECT_EQ(watch.outputName(QStringLiteral("apollo_in")), std::nullopt) << "an input is not an output";

    const int before = changes;
    Module usb({"module-null-source", "source_name=usb_in", "channels=4", "description=USB"});
    ASSERT_TRUE(usb.loaded());
    ASSERT_TRUE(runUntil([&] { return knows(watch, QStringLiteral("usb_in")); }, 5000));
    EXPECT_GT(changes, before);
    usb.unload();
    ASSERT_TRUE(runUntil([&] { return !knows(watch, QStringLiteral("usb_in")); }, 5000));
    EXPECT_EQ(watch.devices(), AudioDevices::list());
}

// A server that stops answering (SIGSTOP): the window's watch keeps what it
// knows, a new connection says so after its answer time, and both follow
// the server again once it answers.
TEST_F(PulseAudioDevices, AServerThatDoesNotAnswerLeavesTheWatchWithWhatItKnows)
{
    const pid_t server = qEnvironmentVariableIntValue("VANTLER_PULSE_PID");
    ASSERT_GT(server, 0) << "with-pulseaudio.sh names its server";
    AudioDeviceWatch known;
    ASSERT_TRUE(runUntil([&] { return known.listed(); }, 5000));
    const QList<AudioDevices::Device> devices = known.devices();

    ::kill(server, SIGSTOP);
    struct Resume
    {
        pid_t server;
        ~Resume() { ::kill(server, SIGCONT); }
    } resume{server};
    AudioDeviceWatch fresh;
    EXPECT_EQ(fresh.state(), AudioDeviceWatch::State::connecting);
    ASSERT_TRUE(runUntil([&] { return fresh.state() == AudioDeviceWatch::State::unavailable; },
                         AudioDeviceWatch::answerMilliseconds + 2000));
    EXPECT_FALSE(fresh.listed());
    EXPECT_TRUE(fresh.devices().isEmpty());
    EXPECT_EQ(known.devices(), devices);

    ::kill(server, SIGCONT);
    ASSERT_TRUE(runUntil([&] { return fresh.state() == AudioDeviceWatch::State::ready; }, 5000));
    EXPECT_EQ(fresh.devices(), devices);
    EXPECT_EQ(known.state(), AudioDeviceWatch::State::ready);
}

// What a capture delivered, gathered from its thread.
struct Captured
{
    struct Buffer
    {
        QByteArray stereo;
        double rate;
        double time;
        float peak;
        double arrival;
    };

    std::mutex mutex;
    std::vector<Buffer> buffers;
    std::vector<QString> errors;
    std::optional<std::optional<ScreenError>> started;

    void attach(AudioCapture &capture)
    {
        capture.onSamples = [this](const QByteArray &stereo, double rate, double time, float peak) {
            const double arrival = systemUptime();
            std::lock_guard lock(mutex);
            buffers.push_back({stereo, rate, time, peak, arrival});
        };
        capture.onError = [this](const ScreenError &error) {
            std::lock_guard lock(mutex);
            errors.push_back(error.message());
        };
    }
    void start(AudioCapture &capture)
    {
        attach(capture);
        capture.start([this](const std::optional<ScreenError> &error) { started = error; });
    }
    std::size_t count()
    {
        std::lock_guard lock(mutex);
        return buffers.size();
    }
    std::size_t errorCount()
    {
        std::lock_guard lock(mutex);
        return errors.size();
    }
    std::vector<Buffer> take()
    {
        std::lock_guard lock(mutex);
        return buffers;
    }
};

using PulseAudioCapture = PulseAudioTest;

TEST_F(PulseAudioCapture, DeliversTheChosenChannelsOfTheInterface)
{
    KnownSignal signal;
    AudioCapture capture("apollo_in", 2, 5);
    Captured captured;
    captured.start(capture);
    ASSERT_TRUE(runUntil([&] { return captured.started.has_value(); }, 5000));
    ASSERT_FALSE(captured.started->has_value()) << captured.started->value().message().toStdString();

    // Wait for the signal to come round, then for half a second of it.
    std::size_t signalStart = 0;
    ASSERT_TRUE(runUntil(
        [&] {
            const auto buffers = captured.take();
            for (std::size_t i = 0; i < buffers.size(); ++i) {
                if (buffers[i].peak > 0 && signalStart == 0)
                    signalStart = i + 1;
            }
            return signalStart > 0;
        },
        5000));
    spin(500);
    capture.stop();
    const std::size_t stoppedAt = captured.count();

    const auto buffers = captured.take();
    qint64 frames = 0;
    for (std::size_t i = signalStart; i < buffers.size(); ++i) {
        const auto &buffer = buffers[i];
        EXPECT_EQ(buffer.rate, 48000);
        const std::vector<float> stereo = samples(buffer.stereo);
        ASSERT_EQ(stereo.size() % 2, 0u);
        for (std::size_t s = 0; s < stereo.size(); s += 2) {
            ASSERT_FLOAT_EQ(stereo[s], KnownSignal::level(2)) << "buffer " << i << " frame " << s / 2;
            ASSERT_FLOAT_EQ(stereo[s + 1], KnownSignal::level(5)) << "buffer " << i << " frame " << s / 2;
        }
        EXPECT_FLOAT_EQ(buffer.peak, KnownSignal::level(5));
        frames += qint64(stereo.size() / 2);
    }
    EXPECT_GT(frames, 48000 / 4);

    // Times: strictly increasing, each buffer continuing the previous one,
    // and a buffer captured shortly before it arrived (its end may seem up
    // to one 10 ms read late: the server does not count what it is sending).
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        const auto &buffer = buffers[i];
        const double duration = double(buffer.stereo.size() / 8) / buffer.rate;
        EXPECT_LE(buffer.time + duration - buffer.arrival, 0.01) << "buffer " << i;
        EXPECT_LT(buffer.arrival - buffer.time, 0.25) << "buffer " << i;
        if (i > 0) {
            const auto &previous = buffers[i - 1];
            const double step = double(previous.stereo.size() / 8) / previous.rate;
            EXPECT_GT(buffer.time, previous.time) << "buffer " << i;
            EXPECT_NEAR(buffer.time - previous.time, step, 0.001) << "buffer " << i;
        }
    }
    EXPECT_EQ(captured.errorCount(), 0u);
    spin(100);
    EXPECT_EQ(captured.count(), stoppedAt) << "samples after stop";
}

TEST_F(PulseAudioCapture, MonoDeviceAtItsOwnRate)
{
    AudioCapture capture("mic", 0, 0);
    Captured captured;
    captured.start(capture);
    ASSERT_TRUE(runUntil([&] { return captured.count() >= 10; }, 5000));
    capture.stop();
    for (const auto &buffer : captured.take()) {
        EXPECT_EQ(buffer.rate, 44100);
        const std::vector<float> stereo = samples(buffer.stereo);
        float peak = 0;
        for (std::size_t s = 0; s < stereo.size(); s += 2) {
            ASSERT_EQ(stereo[s], stereo[s + 1]);
            peak = std::max(peak, std::fabs(stereo[s]));
        }
        EXPECT_EQ(buffer.peak, peak);
    }
    EXPECT_GT(captured.take().back().peak, 0.0f);
}

TEST_F(PulseAudioCapture, ChannelMissingFromTheDeviceStopsAtTheFirstBuffer)
{
    AudioCapture capture("mic", 0, 1);
    Captured captured;
    captured.start(capture);
    ASSERT_TRUE(runUntil([&] { return captured.errorCount() > 0; }, 5000));
    ASSERT_TRUE(captured.started.has_value());
    EXPECT_FALSE(captured.started->has_value());
    spin(200);
    EXPECT_EQ(captured.errors, std::vector<QString>{SL::tr("Выбранные каналы недоступны в аудиопотоке")});
    EXPECT_EQ(captured.count(), 0u);
}

TEST_F(PulseAudioCapture, StartFailures)
{
    const QString missing = SL::tr("Аудиоустройство отключено или недоступно");
    struct Case
    {
        const char *uid;
        bool granted;
        QString error;
    };
    for (const Case &failure : {Case{"no_such_input", true, missing},
                                Case{"studio_out", true, missing}, // an output is no input
                                Case{"apollo_in", false, SL::tr(PlatformTexts::microphoneDenied)}}) {
        SCOPED_TRACE(failure.uid);
        AudioCapture capture(failure.uid, 0, 1);
        capture.accessGranted = [&] { return failure.granted; };
        Captured captured;
        captured.start(capture);
        ASSERT_TRUE(runUntil([&] { return captured.started.has_value(); }, 5000));
        ASSERT_TRUE(captured.started->has_value());
        EXPECT_EQ(captured.started->value().message(), failure.error);
        spin(50);
        EXPECT_EQ(captured.count(), 0u);
    }
}

TEST_F(PulseAudioCapture, DeviceUnpluggedWhileCapturingIsReportedOnce)
{
    Module input({"module-sine-source", "source_name=usb_in", "rate=48000"});
    ASSERT_TRUE(input.loaded());
    AudioCapture capture("usb_in", 0, 0);
    Captured captured;
    captured.start(capture);
    ASSERT_TRUE(runUntil([&] { return captured.count() >= 3; }, 5000));
    input.unload();
    ASSERT_TRUE(runUntil([&] { return captured.errorCount() > 0; }, 5000));
    spin(200);
    EXPECT_EQ(captured.errors, std::vector<QString>{SL::tr("Аудиоустройство отключено или недоступно")});
}

// --- Monitor ----------------------------------------------------------------------

struct MonitorErrors
{
    std::vector<QString> messages;
    std::function<void(const ScreenError &)> handler()
    {
        return [this](const ScreenError &error) { messages.push_back(error.message()); };
    }
};

// A buffer of `frames` stereo frames, left = value, right = -value.
QByteArray marked(qint64 frames, float value)
{
    std::vector<float> stereo(size_t(frames * 2));
    for (qint64 f = 0; f < frames; ++f) {
        stereo[size_t(2 * f)] = value;
        stereo[size_t(2 * f + 1)] = -value;
    }
    return floats(stereo);
}

// Submits 10 ms buffers at the pace they play, for `milliseconds`.
int feed(AudioMonitor &monitor, float value, int milliseconds, double rate = 48000)
{
    const QByteArray buffer = marked(qint64(rate / 100), value);
    int accepted = 0;
    QElapsedTimer elapsed;
    elapsed.start();
    for (int sent = 0; elapsed.elapsed() < milliseconds; ++sent) {
        runUntil([&] { return elapsed.elapsed() >= sent * 10; }, 20);
        accepted += monitor.submit(buffer, rate) ? 1 : 0;
    }
    return accepted;
}

QJsonObject ourSinkInput()
{
    for (const QJsonValue &input : pactlJson({"sink-inputs"})) {
        if (input["properties"]["application.name"].toString() == QLatin1String("Vantler"))
            return input.toObject();
    }
    return {};
}

int sinkIndex(const QString &name)
{
    for (const QJsonValue &sink : pactlJson({"sinks"})) {
        if (sink["name"].toString() == name)
            return sink["index"].toInt();
    }
    return -1;
}

using PulseAudioMonitor = PulseAudioTest;

TEST_F(PulseAudioMonitor, PlaysOnTheChosenOutputOrTheDefault)
{
    Module phones({"module-null-sink", "sink_name=phones_out", "format=float32le", "rate=48000", "channels=2",
                   "sink_properties=device.description=Phones"});
    ASSERT_TRUE(phones.loaded());
    struct Case
    {
        std::optional<QString> output;
        QString sink;
    };
    for (const Case &route : {Case{QString("phones_out"), "phones_out"}, Case{std::nullopt, "studio_out"}}) {
        SCOPED_TRACE(route.sink.toStdString());
        SinkRecording recording(route.sink);
        ASSERT_TRUE(recording.running());
        MonitorErrors errors;
        AudioMonitor monitor(route.output, errors.handler());
        EXPECT_GT(feed(monitor, 0.25f, 400), 30);
        EXPECT_EQ(ourSinkInput()["sink"].toInt(), sinkIndex(route.sink));
        EXPECT_EQ(ourSinkInput()["sample_specification"].toString(), "float32le 2ch 48000Hz");
        spin(300);
        const auto heard = runs(recording.samples());
        ASSERT_FALSE(heard.empty());
        const auto longest = std::max_element(heard.begin(), heard.end(),
                                              [](const auto &a, const auto &b) { return a.second < b.second; });
        EXPECT_EQ(longest->first, std::make_pair(0.25f, -0.25f));
        EXPECT_GT(longest->second, 48000 / 4);
        EXPECT_TRUE(errors.messages.empty());
    }
}

TEST_F(PulseAudioMonitor, DropsWhatWouldExceedSixteenBuffersOrTwoTenthsOfASecond)
{
    SinkRecording recording("studio_out");
    ASSERT_TRUE(recording.running());
    MonitorErrors errors;
    AudioMonitor monitor(QString("studio_out"), errors.handler());

    // 512 frames at 48 kHz: about 18 would fit 0.2 s, the count binds first.
    std::vector<bool> accepted;
    for (int k = 0; k < 20; ++k)
        accepted.push_back(monitor.submit(marked(512, float(k + 1) / 64), 48000));
    std::vector<bool> expected(20, false);
    std::fill(expected.begin(), expected.begin() + 16, true);
    EXPECT_EQ(accepted, expected);
    EXPECT_EQ(monitor.pending().buffers, 16);
    EXPECT_EQ(monitor.pending().nanoseconds, 16 * 10'666'667);

    // As they are played the budget frees up again.
    EXPECT_TRUE(runUntil([&] { return monitor.pending().buffers == 0; }, 3000));
    EXPECT_EQ(monitor.pending().nanoseconds, 0);
    spin(100);

    // Exactly the accepted buffers were heard, in order, each whole.
    std::vector<std::pair<float, int>> heard;
    for (const auto &run : runs(recording.samples()))
        heard.emplace_back(run.first.first, run.second);
    std::vector<std::pair<float, int>> sent;
    for (int k = 0; k < 16; ++k)
        sent.emplace_back(float(k + 1) / 64, 512);
    EXPECT_EQ(heard, sent);

    // Time, not only the count: 9 buffers of 1 024 frames are 0.192 s, a
    // tenth would pass 0.2 s.
    int taken = 0;
    for (int k = 0; k < 12; ++k)
        taken += monitor.submit(marked(1024, 0.5f), 48000) ? 1 : 0;
    EXPECT_EQ(taken, 9);
    EXPECT_TRUE(errors.messages.empty());
}

TEST_F(PulseAudioMonitor, OneBufferLongerThanTheBudgetIsAlwaysDropped)
{
    MonitorErrors errors;
    AudioMonitor monitor(QString("studio_out"), errors.handler());
    EXPECT_FALSE(monitor.submit(marked(9601, 0.5f), 48000));
    EXPECT_EQ(monitor.pending().buffers, 0);
    EXPECT_TRUE(monitor.submit(marked(9600, 0.5f), 48000));
    EXPECT_EQ(monitor.pending().nanoseconds, 200'000'000);
    // Unusable buffers are ignored.
    EXPECT_FALSE(monitor.submit(QByteArray(), 48000));
    EXPECT_FALSE(monitor.submit(QByteArray(12, 0), 48000));
    EXPECT_FALSE(monitor.submit(QByteArray(16, 0), 0));
    EXPECT_FALSE(monitor.submit(QByteArray(16, 0), std::nan("")));
    EXPECT_FALSE(monitor.submit(QByteArray(16, 0), -48000));
}

TEST_F(PulseAudioMonitor, ARateChangeReopensTheOutput)
{
    SinkRecording recording("studio_out");
    ASSERT_TRUE(recording.running());
    MonitorErrors errors;
    AudioMonitor monitor(QString("studio_out"), errors.handler());
    EXPECT_GT(feed(monitor, 0.25f, 300, 48000), 20);
    EXPECT_EQ(ourSinkInput()["sample_specification"].toString(), "float32le 2ch 48000Hz");
    EXPECT_GT(feed(monitor, 0.5f, 300, 44100), 20);
    EXPECT_EQ(ourSinkInput()["sample_specification"].toString(), "float32le 2ch 44100Hz");
    int ours = 0;
    for (const QJsonValue &input : pactlJson({"sink-inputs"}))
        ours += input["properties"]["application.name"].toString() == QLatin1String("Vantler");
    EXPECT_EQ(ours, 1);
    spin(300);
    // Both parts were heard; the server resamples the second to the sink's 48 kHz.
    const std::vector<float> heard = recording.samples();
    int first = 0, second = 0;
    for (std::size_t i = 0; i + 1 < heard.size(); i += 2) {
        first += heard[i] == 0.25f && heard[i + 1] == -0.25f;
        second += std::fabs(heard[i] - 0.5f) < 0.01f && std::fabs(heard[i + 1] + 0.5f) < 0.01f;
    }
    EXPECT_GT(first, 48000 / 10);
    EXPECT_GT(second, 48000 / 10);
    EXPECT_TRUE(errors.messages.empty());
}

TEST_F(PulseAudioMonitor, MissingOutputFailsOnceAtTheFirstBuffer)
{
    MonitorErrors errors;
    AudioMonitor monitor(QString("no_such_output"), errors.handler());
    EXPECT_TRUE(monitor.submit(marked(480, 0.5f), 48000));
    ASSERT_TRUE(runUntil([&] { return !errors.messages.empty(); }, 5000));
    EXPECT_FALSE(monitor.submit(marked(480, 0.5f), 48000));
    spin(200);
    EXPECT_EQ(errors.messages, std::vector<QString>{SL::tr("Выбранное устройство вывода отключено или недоступно.")});
    EXPECT_EQ(monitor.pending().buffers, 0);
    EXPECT_EQ(monitor.pending().nanoseconds, 0);
}

TEST_F(PulseAudioMonitor, OutputUnpluggedWhilePlayingFailsOnce)
{
    Module phones({"module-null-sink", "sink_name=phones_out", "format=float32le", "rate=48000", "channels=2"});
    ASSERT_TRUE(phones.loaded());
    MonitorErrors errors;
    AudioMonitor monitor(QString("phones_out"), errors.handler());
    EXPECT_GT(feed(monitor, 0.25f, 200), 10);
    ASSERT_TRUE(errors.messages.empty());
    phones.unload();
    feed(monitor, 0.25f, 300);
    ASSERT_TRUE(runUntil([&] { return !errors.messages.empty(); }, 5000));
    EXPECT_FALSE(monitor.submit(marked(480, 0.5f), 48000));
    spin(200);
    EXPECT_EQ(errors.messages,
              std::vector<QString>{SL::tr("Устройство вывода изменилось. Выбери выход для прослушивания заново.")});
    // It did not move on to another output either.
    EXPECT_TRUE(ourSinkInput().isEmpty());
}

TEST_F(PulseAudioMonitor, NoErrorAfterStop)
{
    MonitorErrors errors;
    AudioMonitor monitor(QString("no_such_output"), errors.handler());
    EXPECT_TRUE(monitor.submit(marked(480, 0.5f), 48000));
    // The failure is found on the monitor's thread; it must not reach the
    // main thread once stop() has run there.
    QThread::msleep(100);
    monitor.stop();
    monitor.stop();
    spin(300);
    EXPECT_TRUE(errors.messages.empty());
    EXPECT_FALSE(monitor.submit(marked(480, 0.5f), 48000));
    EXPECT_EQ(monitor.pending().buffers, 0);
}

}
