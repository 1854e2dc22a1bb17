// Recording with sound and live monitoring in the window, headless, against
// the private PulseAudio server of with-pulseaudio.sh: an 18-channel audio
// interface (a null sink whose monitor is remapped into a capture source,
// as the interface's inputs would deliver what is played into it) carries
// known tones, and what the flow writes or plays is decoded and measured.
#include "RecordingWindow.h"
#include "WindowButtonsByName.h"

#include "MediaFiles.h"

#include "controllers/ConnectionController.h"
#include "core/SL.h"
#include "ui/HardwareButton.h"
#include "ui/MainWindow.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>

#include <cmath>
#include <cstring>
#include <map>
#include <signal.h>
#include <unistd.h>

namespace {

QByteArray pactl(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    process.waitForFinished(10000);
    return process.readAllStandardOutput();
}

// How many capture streams the server has open on `source`.
int capturesOf(const QString &source)
{
    QByteArray index;
    for (const QByteArray &line : pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources")}).split('\n'))
        if (line.split('\t').value(1) == source.toUtf8())
            index = line.split('\t').value(0);
    int count = 0;
    for (const QByteArray &line :
         pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")}).split('\n'))
        count += !index.isEmpty() && line.split('\t').value(1) == index;
    return count;
}

// A module loaded for the scope of a test.
class Module
{
public:
    explicit Module(const QStringList &arguments)
    {
        m_index = pactl(QStringList{QStringLiteral("load-module")} + arguments).trimmed();
    }
    ~Module() { unload(); }
    Module(const Module &) = delete;
    Module &operator=(const Module &) = delete;
    void unload()
    {
        if (!m_index.isEmpty())
            pactl({QStringLiteral("unload-module"), QString::fromLatin1(m_index)});
        m_index.clear();
    }
    bool loaded() const { return !m_index.isEmpty(); }

private:
    QByteArray m_index;
};

constexpr int interfaceChannels = 18;

QString auxMap(int channels)
{
    QStringList names;
    for (int c = 0; c < channels; ++c)
        names << QStringLiteral("aux%1").arg(c);
    return names.join(u',');
}

// Sines on chosen channels (0-based) of the interface's outputs, looped from
// one second that holds whole periods of each, for as long as it lives. A
// shell loop feeds the player, so a busy test never starves it.
class Tones
{
public:
    Tones(const std::map<int, double> &frequencies, const QString &scratch)
    {
        std::vector<float> second(size_t(48000 * interfaceChannels), 0.0f);
        for (const auto &[channel, frequency] : frequencies)
            for (size_t i = 0; i < 48000; ++i)
                second[i * interfaceChannels + size_t(channel)] =
                    0.5f * float(std::sin(2 * M_PI * frequency * double(i) / 48000));
        QFile file(scratch);
        file.open(QIODevice::WriteOnly);
        file.write(reinterpret_cast<const char *>(second.data()), qint64(second.size() * 4));
        file.close();
        // A process group of its own, ended as a whole.
        m_player.setChildProcessModifier([] { ::setpgid(0, 0); });
        m_player.start(QStringLiteral("sh"),
                       {QStringLiteral("-c"),
                        QStringLiteral("while cat \"$1\"; do :; done | exec pacat --playback --raw --format=float32le "
                                       "--rate=48000 --channels=%1 --channel-map=%2 --latency-msec=200 "
                                       "--device=apollo18_out")
                            .arg(interfaceChannels)
                            .arg(auxMap(interfaceChannels)),
                        QStringLiteral("tones"), scratch});
        m_player.waitForStarted();
    }
    ~Tones()
    {
        // The shell's process group: the loop and the player.
        if (m_player.processId() > 0)
            ::kill(-pid_t(m_player.processId()), SIGKILL);
        m_player.kill();
        m_player.waitForFinished();
    }

private:
    QProcess m_player;
};

// What a sink plays, from its monitor, as stereo float at 48 kHz, into a file
// (the recorder never waits for the test to read).
class SinkRecording
{
public:
    SinkRecording(const QString &sink, const QString &file) : m_file(file)
    {
        m_recorder.setStandardOutputFile(file);
        m_recorder.start(QStringLiteral("parec"),
                         {QStringLiteral("--raw"), QStringLiteral("--format=float32le"), QStringLiteral("--rate=48000"),
                          QStringLiteral("--channels=2"), QStringLiteral("--latency-msec=10"),
                          QStringLiteral("--device=") + sink + QStringLiteral(".monitor")});
        m_recorder.waitForStarted();
    }
    ~SinkRecording()
    {
        m_recorder.kill();
        m_recorder.waitForFinished();
    }
    // Everything heard from now on.
    void clear() { m_from = QFileInfo(m_file).size() / 8 * 8; }
    std::vector<float> samples() const
    {
        QFile file(m_file);
        if (!file.open(QIODevice::ReadOnly) || !file.seek(m_from))
            return {};
        const QByteArray data = file.readAll();
        std::vector<float> values(size_t(data.size() / 8 * 2));
        std::memcpy(values.data(), data.constData(), values.size() * 4);
        return values;
    }
    double seconds() const { return double(QFileInfo(m_file).size() - m_from) / 8 / 48000; }

private:
    QString m_file;
    qint64 m_from = 0;
    QProcess m_recorder;
};

// Tones on the interface: channel 1 at 3 kHz, channel 3 at 400 Hz, channel 4
// at 1 kHz; the flow is to take channels 3 and 4.
const std::map<int, double> interfaceTones{{0, 3000.0}, {2, 400.0}, {3, 1000.0}};

// Left carries 400 Hz, right 1 kHz, and nothing of the other channels
// (a machine under load may leave gaps, so the levels are compared, and
// measured where most of the sound is).
void expectChannelsThreeAndFour(const std::vector<float> &stereo)
{
    ASSERT_GT(stereo.size(), 2u * 48000 / 2) << "less than half a second of sound";
    const auto amplitude = [&](int side, double frequency) {
        return MediaFiles::typicalToneAmplitude(stereo, side, frequency);
    };
    const double left = amplitude(0, 400), right = amplitude(1, 1000);
    EXPECT_GT(left, 0.15);
    EXPECT_GT(right, 0.15);
    EXPECT_LT(amplitude(0, 1000), left / 20);
    EXPECT_LT(amplitude(1, 400), right / 20);
    EXPECT_LT(amplitude(0, 3000), left / 20);
    EXPECT_LT(amplitude(1, 3000), right / 20);
}

class SoundFlow : public RecordingWindow
{
protected:
    void SetUp() override
    {
        if (!qEnvironmentVariable("PULSE_SERVER").startsWith(QLatin1String("unix:"))
            || !pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")}).contains("studio_out"))
            GTEST_SKIP() << "needs the private sound server: run through tests/app/recording/with-pulseaudio.sh";
        RecordingWindow::SetUp();
        const QString map = auxMap(interfaceChannels);
        sink = std::make_unique<Module>(QStringList{
            QStringLiteral("module-null-sink"), QStringLiteral("sink_name=apollo18_out"),
            QStringLiteral("format=float32le"), QStringLiteral("rate=48000"),
            QStringLiteral("channels=%1").arg(interfaceChannels), QStringLiteral("channel_map=") + map,
            QStringLiteral("sink_properties='device.description=\"Universal Audio Apollo x18\"'")});
        source = std::make_unique<Module>(QStringList{
            QStringLiteral("module-remap-source"), QStringLiteral("source_name=apollo18_in"),
            QStringLiteral("master=apollo18_out.monitor"), QStringLiteral("format=float32le"),
            QStringLiteral("rate=48000"), QStringLiteral("channels=%1").arg(interfaceChannels),
            QStringLiteral("master_channel_map=") + map, QStringLiteral("channel_map=") + map,
            QStringLiteral("remix=no"),
            QStringLiteral("source_properties='device.description=\"Universal Audio Apollo x18\"'")});
        ASSERT_TRUE(sink->loaded() && source->loaded());
        tones = std::make_unique<Tones>(interfaceTones, dir.filePath(QStringLiteral("tones.raw")));
    }

    void TearDown() override
    {
        RecordingWindow::TearDown();
        tones.reset();
        source.reset();
        sink.reset();
    }

    // Channels 3 and 4 of the interface, 0-based.
    void chooseInterface(int left = 2, int right = 3, const QString &uid = QStringLiteral("apollo18_in"))
    {
        settings->setValue(QStringLiteral("audioDeviceUID"), uid);
        settings->setValue(QStringLiteral("audioLeft"), left);
        settings->setValue(QStringLiteral("audioRight"), right);
    }

    QString audioLine() const { return windowPart<QLabel>(app->window(), "audio")->text(); }

    std::unique_ptr<Module> sink;
    std::unique_ptr<Module> source;
    std::unique_ptr<Tones> tones;
};

} // namespace

TEST_F(SoundFlow, ARecordingHoldsChannelsThreeAndFourOnLeftAndRight)
{
    chooseInterface();
    play(heldStream(pngOf(picture(64, 40)), heartbeats(3.0, 0.1, true)));
    launch();
    ASSERT_TRUE(waitLive());
    EXPECT_EQ(audioLine(), QStringLiteral("Universal Audio Apollo x18  ·  3 + 4"));

    pressRecord();
    // The writer waits for the sound.
    EXPECT_TRUE(flow().starting());
    EXPECT_FALSE(flow().recording());
    EXPECT_EQ(message(), SL::tr("Подключение звука…"));
    EXPECT_FALSE(windowButton(app->window(), "record")->isEnabled());
    EXPECT_FALSE(windowButton(app->window(), "settings")->isEnabled());
    ASSERT_TRUE(waitRecording());
    const QString name = flow().recordFileName();
    go();
    ASSERT_TRUE(runUntil([this] { return app->connection().lastTick() == 3'000'000; }, 15000));
    // The level of the chosen pair: sines of amplitude 0.5.
    EXPECT_TRUE(audioLine().startsWith(QStringLiteral("Universal Audio Apollo x18  ·  3 + 4  ·  -6.")))
        << audioLine().toStdString();

    pressRecord();
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(alerts().isEmpty()) << alerts().join(u' ').toStdString();
    EXPECT_EQ(message(), SL::tr("Видео сохранено: {0}", name));
    EXPECT_TRUE(idleButtons());
    ASSERT_EQ(files(), QStringList{name});
    // Nothing needs the input any more: the server has no capture stream left.
    EXPECT_FALSE(flow().capturing());
    EXPECT_TRUE(runUntil([] { return capturesOf(QStringLiteral("apollo18_in")) == 0; }, 5000));

    const QString file = QDir(folder()).filePath(name);
    const QJsonObject audio = MediaFiles::stream(file, "audio");
    EXPECT_EQ(audio[QStringLiteral("codec_name")].toString(), QStringLiteral("aac"));
    EXPECT_EQ(audio[QStringLiteral("sample_rate")].toString(), QStringLiteral("48000"));
    EXPECT_EQ(audio[QStringLiteral("channels")].toInt(), 2);
    const double video = MediaFiles::duration(file, "video"), sound = MediaFiles::duration(file, "audio");
    EXPECT_GT(sound, 2.5);
    EXPECT_LT(sound, 4.5);
    EXPECT_NEAR(video, sound, 0.25) << "one timeline: the last picture lasts until the sound ends";
    expectChannelsThreeAndFour(MediaFiles::sound(file));
}

TEST_F(SoundFlow, TheInputVanishingWhileRecordingEndsItWithItsMessageAndAPlayableFile)
{
    chooseInterface();
    play(heldStream(pngOf(picture(64, 40)), heartbeats(20.0, 0.1, true)));
    launch();
    ASSERT_TRUE(waitLive());
    pressRecord();
    ASSERT_TRUE(waitRecording());
    const QString name = flow().recordFileName();
    go();
    spin(1500);

    source->unload();
    ASSERT_TRUE(runUntil([this] { return !alerts().isEmpty(); }, 10000));
    EXPECT_EQ(alerts(), QStringList{SL::tr("Аудиоустройство отключено или недоступно")});
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(message(), SL::tr("Видео сохранено: {0}", name));
    EXPECT_TRUE(idleButtons());
    EXPECT_FALSE(flow().capturing());
    EXPECT_EQ(audioLine(), SL::tr("Устройство отключено") + QStringLiteral("  ·  3 + 4"));

    const QString file = QDir(folder()).filePath(name);
    ASSERT_EQ(files(), QStringList{name});
    EXPECT_EQ(MediaFiles::streams(file).size(), 2u);
    EXPECT_EQ(MediaFiles::decodeErrors(file), QString());
    EXPECT_GT(MediaFiles::duration(file, "audio"), 1.0);
    EXPECT_GT(MediaFiles::duration(file, "video"), 1.0);
}

TEST_F(SoundFlow, TheMonitorPlaysTheChosenPairOnTheChosenOutputBesideARecording)
{
    chooseInterface();
    settings->setValue(QStringLiteral("monitorAudio"), true);
    settings->setValue(QStringLiteral("audioOutputUID"), QStringLiteral("studio_out"));
    SinkRecording heard(QStringLiteral("studio_out"), dir.filePath(QStringLiteral("heard.raw")));
    play(heldStream(pngOf(picture(64, 40)), heartbeats(2.0, 0.1, true)));
    launch();
    ASSERT_TRUE(waitLive());
    EXPECT_TRUE(flow().monitoring()) << "monitoring starts with the connection's first picture";

    // Wait for the sound to arrive, then listen for a second.
    ASSERT_TRUE(runUntil([&] { return MediaFiles::toneAmplitude(heard.samples(), 0, 400) > 0.01; }, 10000));
    heard.clear();
    ASSERT_TRUE(runUntil([&] { return heard.seconds() >= 1.0; }, 5000));
    {
        SCOPED_TRACE("heard before the recording");
        expectChannelsThreeAndFour(heard.samples());
    }
    EXPECT_TRUE(audioLine().startsWith(QStringLiteral("Universal Audio Apollo x18  ·  3 + 4 → Studio Monitors  ·  -6.")))
        << audioLine().toStdString();

    // The input is already running: the recording starts at once, on the same input.
    pressRecord();
    EXPECT_TRUE(flow().recording());
    go();
    ASSERT_TRUE(runUntil([this] { return app->connection().lastTick() == 2'000'000; }, 15000));
    pressRecord();
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(alerts().isEmpty()) << alerts().join(u' ').toStdString();
    ASSERT_EQ(files().size(), 1);
    {
        SCOPED_TRACE("the recording");
        expectChannelsThreeAndFour(MediaFiles::sound(QDir(folder()).filePath(files().first())));
    }
    EXPECT_EQ(capturesOf(QStringLiteral("apollo18_in")), 1) << "one capture serves both";

    // Monitoring goes on after the recording.
    EXPECT_TRUE(flow().monitoring());
    EXPECT_TRUE(flow().capturing());
    heard.clear();
    ASSERT_TRUE(runUntil([&] { return heard.seconds() >= 1.0; }, 5000));
    SCOPED_TRACE("heard after the recording");
    expectChannelsThreeAndFour(heard.samples());
}

TEST_F(SoundFlow, ChannelsTheInputLacksEndTheRecordingWithTheirMessage)
{
    // Channels 3 and 19 of an 18-channel interface.
    chooseInterface(2, 18);
    play(heldStream(pngOf(picture(64, 40)), {}));
    launch();
    ASSERT_TRUE(waitLive());
    pressRecord();
    ASSERT_TRUE(runUntil([this] { return !alerts().isEmpty(); }, 10000));
    EXPECT_EQ(alerts(), QStringList{SL::tr("Выбранные каналы недоступны в аудиопотоке")});
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(idleButtons());
    EXPECT_FALSE(flow().capturing());
    EXPECT_TRUE(runUntil([] { return capturesOf(QStringLiteral("apollo18_in")) == 0; }, 5000));
    // The writer had started with the first picture: what it wrote is a complete file.
    for (const QString &file : files()) {
        EXPECT_FALSE(file.startsWith(u'.')) << file.toStdString();
        EXPECT_EQ(MediaFiles::decodeErrors(QDir(folder()).filePath(file)), QString()) << file.toStdString();
    }
}

TEST_F(SoundFlow, StoppingWhileTheStartWaitsForSoundMakesNoFileAndReleasesTheInput)
{
    chooseInterface();
    play(heldStream(pngOf(picture(64, 40)), {}));
    launch();
    ASSERT_TRUE(waitLive());
    pressRecord();
    ASSERT_TRUE(flow().starting());
    // Disconnecting settles the recording first: here, the pending start.
    windowButton(app->window(), "connect")->click();
    EXPECT_FALSE(flow().starting());
    EXPECT_FALSE(flow().capturing());
    spin(2000);
    EXPECT_FALSE(flow().recording());
    EXPECT_TRUE(files().isEmpty()) << files().join(u' ').toStdString();
    EXPECT_TRUE(alerts().isEmpty()) << alerts().join(u' ').toStdString();
    EXPECT_EQ(capturesOf(QStringLiteral("apollo18_in")), 0);
    EXPECT_TRUE(windowButton(app->window(), "settings")->isEnabled());
    EXPECT_EQ(windowButton(app->window(), "record")->text(), SL::tr("●  Запись MP4"));
}

// A pause cuts the same span from picture and sound. Before it the
// interface plays 400 Hz and the screen shows the first picture; while paused
// the tone changes to 1.5 kHz and the screen (at 6 s of the stream) to
// another picture. In the file, both change at the cut, together and without
// a gap in the sound, and the file is as long as the time recorded.
TEST_F(SoundFlow, AfterAPauseTonesAndPicturesLineUp)
{
    chooseInterface();
    // Monitoring keeps the input running from the connection on, so the
    // sound is there when the recording starts.
    settings->setValue(QStringLiteral("monitorAudio"), true);
    settings->setValue(QStringLiteral("audioOutputUID"), QStringLiteral("studio_out"));
    const QImage first = picture(64, 40), changed = picture(64, 40).mirrored(true, false);
    // The agent's records in real time: heartbeats every 100 ms for 12 s,
    // the changed picture at 6 s.
    QJsonArray steps{upload, stdoutBytes("VANTLER 1\n" + frameRecord(0, 0, pngOf(first)))};
    for (int i = 1; i <= 120; ++i) {
        steps.append(QJsonObject{{"sleep", 0.1}});
        steps.append(i == 60 ? stdoutBytes(frameRecord(quint64(i), quint64(i) * 100'000, pngOf(changed)))
                             : QJsonObject{{"stdout_text",
                                            QString::fromLatin1(heartbeat(quint64(i), quint64(i) * 100'000))}});
    }
    steps.append(QJsonObject{{"until_eof", true}});
    play(steps);
    launch();
    ASSERT_TRUE(waitLive());
    ASSERT_TRUE(runUntil([this] { return audioLine().contains(QStringLiteral("  ·  -6.")); }, 15000))
        << audioLine().toStdString();
    const auto tick = [this] { return app->connection().lastTick(); };
    pressRecord();
    ASSERT_TRUE(flow().recording());
    const quint64 started = tick();
    ASSERT_LT(started, 4'000'000u) << "the sound came too late for the stream";
    const QString name = flow().recordFileName();
    ASSERT_TRUE(runUntil([&] { return tick() >= 5'000'000; }, 15000));
    windowButton(app->window(), "pause")->click();
    ASSERT_TRUE(flow().paused());
    tones = std::make_unique<Tones>(std::map<int, double>{{2, 1500.0}, {3, 1500.0}},
                                    dir.filePath(QStringLiteral("tones-b.raw")));
    ASSERT_TRUE(runUntil([&] { return tick() >= 7'000'000; }, 15000));
    windowButton(app->window(), "pause")->click();
    ASSERT_FALSE(flow().paused());
    ASSERT_TRUE(runUntil([&] { return tick() >= 8'500'000; }, 15000));
    pressRecord();
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(alerts().isEmpty()) << alerts().join(u' ').toStdString();

    const QString file = QDir(folder()).filePath(name);
    const double video = MediaFiles::duration(file, "video"), audio = MediaFiles::duration(file, "audio");
    const double recorded = (8'500'000.0 - double(started)) / 1e6 - 2.0;
    EXPECT_NEAR(video, recorded, 0.4) << "the stream's time less the 2 s pause";
    EXPECT_NEAR(audio, video, 0.25);

    // Where the picture changes: its first frame of the mirrored picture
    // (blue at the top left, where the first is red).
    double pictureChange = -1;
    for (const auto &[at, shown] : MediaFiles::pictures(file, dir.filePath(QStringLiteral("frames")))) {
        const QColor colour = MediaFiles::averageColour(shown, QRect(8, 4, 8, 8));
        if (colour.blue() > 150 && colour.red() < 100) {
            pictureChange = at;
            break;
        }
        EXPECT_GT(colour.red(), 150) << "neither picture at " << at;
    }
    const double cut = (5'000'000.0 - double(started)) / 1e6;
    EXPECT_NEAR(pictureChange, cut, 0.3) << "the changed picture shows from the cut";

    // Where the tone changes: the first 20 ms where 1.5 kHz sounds and outweighs 400 Hz.
    const std::vector<float> sound = MediaFiles::sound(file);
    const auto block = [&](double at) {
        const size_t from = std::min(size_t(at * 48000) * 2, sound.size()),
                     to = std::min(size_t((at + 0.02) * 48000) * 2, sound.size());
        return std::vector<float>(sound.begin() + qsizetype(from), sound.begin() + qsizetype(to));
    };
    double toneChange = -1;
    for (double at = 0.2; at + 0.02 < audio && toneChange < 0; at += 0.005)
        if (MediaFiles::toneAmplitude(block(at), 0, 1500) > std::max(0.2, MediaFiles::toneAmplitude(block(at), 0, 400)))
            toneChange = at + 0.01;
    ASSERT_GT(toneChange, 0.5) << "the second tone never sounds";
    EXPECT_NEAR(toneChange, pictureChange, 0.1) << "picture and sound apart after the cut";
    // No gap around the cut: each 20 ms carries one tone or the other.
    for (double at = toneChange - 0.3; at < toneChange + 0.3; at += 0.02) {
        const std::vector<float> part = block(at);
        EXPECT_GT(std::max(MediaFiles::toneAmplitude(part, 0, 400), MediaFiles::toneAmplitude(part, 0, 1500)), 0.2)
            << "silence at " << at;
    }
}
