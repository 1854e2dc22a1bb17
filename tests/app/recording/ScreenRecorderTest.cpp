// The MP4 writer against FFmpeg's own tools: every file is written for real
// and read back with ffprobe, pictures and sound decoded with ffmpeg.
#include "MediaFiles.h"
#include "recording/ScreenRecorder.h"
#include "core/SL.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

QString tr(const char *text) { return SL::tr(QString::fromUtf8(text)); }

QByteArray run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << ' ' << arguments.join(u' ').toStdString() << ": "
                      << process.readAllStandardError().toStdString();
        return {};
    }
    return process.readAllStandardOutput();
}

QJsonObject probe(const QString &file, const QStringList &what)
{
    return QJsonDocument::fromJson(
               run(QStringLiteral("ffprobe"), QStringList{QStringLiteral("-v"), QStringLiteral("error")} + what
                                                  + QStringList{QStringLiteral("-of"), QStringLiteral("json"), file}))
        .object();
}

double number(const QJsonValue &value) { return value.toString().toDouble(); }

struct Packet
{
    double pts;
    double duration;
    bool key;
};

std::vector<Packet> videoPackets(const QString &file)
{
    const QJsonObject info = probe(file, {QStringLiteral("-select_streams"), QStringLiteral("v"),
                                          QStringLiteral("-show_entries"),
                                          QStringLiteral("packet=pts_time,duration_time,flags")});
    std::vector<Packet> packets;
    for (const QJsonValue &value : info[QStringLiteral("packets")].toArray())
        packets.push_back({number(value[QStringLiteral("pts_time")]), number(value[QStringLiteral("duration_time")]),
                           value[QStringLiteral("flags")].toString().startsWith(u'K')});
    return packets;
}

std::vector<double> times(const std::vector<Packet> &packets)
{
    std::vector<double> out;
    for (const Packet &packet : packets)
        out.push_back(packet.pts);
    return out;
}

// Every picture of the file, in order, as the decoder gives them.
std::vector<QImage> decodedPictures(const QString &file, const QString &folder)
{
    QDir().mkpath(folder);
    run(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), file,
                                   QStringLiteral("-fps_mode"), QStringLiteral("passthrough"),
                                   folder + QStringLiteral("/%03d.png")});
    std::vector<QImage> pictures;
    for (int i = 1;; ++i) {
        QImage image(folder + QStringLiteral("/%1.png").arg(i, 3, 10, QLatin1Char('0')));
        if (image.isNull())
            return pictures;
        pictures.push_back(image);
    }
}

// Left and right samples of the file's sound at 48 kHz.
std::vector<float> decodedSound(const QString &file)
{
    const QByteArray bytes = run(QStringLiteral("ffmpeg"),
                                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), file,
                                  QStringLiteral("-map"), QStringLiteral("0:a"), QStringLiteral("-f"),
                                  QStringLiteral("f32le"), QStringLiteral("-")});
    std::vector<float> samples(size_t(bytes.size()) / 4);
    std::memcpy(samples.data(), bytes.constData(), samples.size() * 4);
    return samples;
}

double rms(const std::vector<float> &stereo, int channel, double from, double to)
{
    const size_t begin = size_t(from * 48000), end = std::min(size_t(to * 48000), stereo.size() / 2);
    double sum = 0;
    for (size_t i = begin; i < end; ++i)
        sum += double(stereo[2 * i + channel]) * stereo[2 * i + channel];
    return end > begin ? std::sqrt(sum / double(end - begin)) : -1;
}

int zeroCrossings(const std::vector<float> &stereo, int channel, double from, double to)
{
    int crossings = 0;
    const size_t end = std::min(size_t(to * 48000), stereo.size() / 2);
    for (size_t i = size_t(from * 48000) + 1; i < end; ++i)
        crossings += (stereo[2 * i - 2 + channel] < 0) != (stereo[2 * i + channel] < 0);
    return crossings;
}

// Interleaved stereo float32: a sine on the left, silence on the right.
QByteArray tone(qint64 firstFrame, int frames, double rate, double frequency = 1000, float amplitude = 0.5f)
{
    QByteArray bytes(frames * 8, Qt::Uninitialized);
    float *out = reinterpret_cast<float *>(bytes.data());
    for (int i = 0; i < frames; ++i) {
        out[2 * i] = amplitude * float(std::sin(2 * M_PI * frequency * double(firstFrame + i) / rate));
        out[2 * i + 1] = 0;
    }
    return bytes;
}

// Something like the instrument's screen: a dark page, a header bar, rows
// of small glyph-like specks, and four coloured pads whose places move with
// `variant`.
const QColor padColours[] = {QColor(0xe5, 0x48, 0x4d), QColor(0x46, 0xa7, 0x58), QColor(0x3e, 0x63, 0xdd),
                             QColor(0xf0, 0xf0, 0xf0)};

QRect pad(QSize size, int index, int variant)
{
    const int side = std::max(2, size.width() / 8);
    const int x = size.width() / 16 + ((index + variant) % 4) * size.width() / 4;
    return QRect(x, size.height() / 3, side, side);
}

QImage screen(QSize size, int variant, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(0x14, 0x16, 0x1a));
    QPainter painter(&image);
    painter.fillRect(QRect(0, 0, size.width(), size.height() / 14), QColor(0x24, 0x27, 0x2e));
    QRandomGenerator random(7);
    for (int y = size.height() * 3 / 4; y + 10 < size.height(); y += 16)
        for (int x = 8; x < size.width() - 8; ++x)
            if (random.bounded(5) == 0)
                painter.fillRect(QRect(x, y + random.bounded(10), 1, 1), QColor(0xd8, 0xd8, 0xd8));
    for (int i = 0; i < 4; ++i)
        painter.fillRect(pad(size, i, variant), padColours[i]);
    painter.end();
    return image.convertToFormat(format);
}

// The middle of each pad and a patch of the page look as in `expected`
// (codec loss allowed).
void expectSamePicture(const QImage &decoded, const QImage &expected, int variant)
{
    ASSERT_EQ(decoded.size(), expected.size());
    std::vector<QRect> areas;
    for (int i = 0; i < 4; ++i)
        areas.push_back(QRect(pad(expected.size(), i, variant).center() - QPoint(4, 4), QSize(8, 8)));
    areas.push_back(QRect(expected.width() / 2 - 4, expected.height() / 4, 8, 8));
    for (const QRect &area : areas) {
        const QColor got = MediaFiles::averageColour(decoded, area);
        const QColor want = MediaFiles::averageColour(expected, area);
        EXPECT_NEAR(got.red(), want.red(), 10) << "at " << area.x() << ',' << area.y();
        EXPECT_NEAR(got.green(), want.green(), 10) << "at " << area.x() << ',' << area.y();
        EXPECT_NEAR(got.blue(), want.blue(), 10) << "at " << area.x() << ',' << area.y();
    }
}

class ScreenRecorderTest : public ::testing::Test
{
protected:
    QString path(const QString &name) const { return folder.filePath(name); }
    ScreenRecorder::Clock clock()
    {
        return [this] { return now; };
    }
    // Finishes and returns the error, if any; the completion must come exactly once.
    std::optional<QString> finish(ScreenRecorder &recorder)
    {
        int calls = 0;
        std::optional<QString> error;
        recorder.finish([&](const std::optional<ScreenError> &e) {
            ++calls;
            if (e)
                error = e->message();
        });
        EXPECT_EQ(calls, 1);
        return error;
    }

    QTemporaryDir folder;
    double now = 100.0; // the host clock
};

TEST_F(ScreenRecorderTest, TakesEvenSidesUpTo2048AndRefusesOtherSizesWithoutAFile)
{
    struct Case
    {
        int width, height;
        bool accepted;
    };
    const Case cases[] = {{1280, 800, true}, {2, 2, true},      {2048, 1152, true}, {0, 800, false},
                          {2050, 800, false}, {1281, 800, false}, {1280, 801, false}, {1280, -2, false},
                          {2, 0, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << 'x' << c.height);
        const QString file = path(QStringLiteral("size-%1x%2.mp4").arg(c.width).arg(c.height));
        if (!c.accepted) {
            try {
                ScreenRecorder recorder(file, c.width, c.height, 15, false);
                ADD_FAILURE() << "accepted";
            } catch (const ScreenError &error) {
                EXPECT_EQ(error.message(), tr("Неподдерживаемый размер видео"));
            }
            EXPECT_FALSE(QFile::exists(file));
            continue;
        }
        ScreenRecorder recorder(file, c.width, c.height, 15, false);
        EXPECT_TRUE(recorder.append(screen(QSize(c.width, c.height), 0), 0));
        EXPECT_EQ(finish(recorder), std::nullopt);
        const QJsonObject video = MediaFiles::stream(file, "video");
        EXPECT_EQ(video[QStringLiteral("width")].toInt(), c.width);
        EXPECT_EQ(video[QStringLiteral("height")].toInt(), c.height);
    }
}

TEST_F(ScreenRecorderTest, WritesH264AndAacAtTheAskedSettingsOnOneTimeline)
{
    const QString file = path(QStringLiteral("full.mp4"));
    const QSize size(1280, 800);
    {
        ScreenRecorder recorder(file, size.width(), size.height(), 15, true, clock());
        recorder.setVideoOrigin(5'000'000);
        // 3 s of pictures, a changed one every 66 666 µs, and sound in 20 ms buffers stamped by the host clock.
        for (int i = 0; i < 45; ++i)
            ASSERT_TRUE(recorder.append(screen(size, i / 5), 5'000'000 + quint64(i) * 66'666));
        for (qint64 at = 0; at < 144 * 960; at += 960) // 2.88 s: shorter than the pictures
            ASSERT_TRUE(recorder.appendAudio(tone(at, 960, 48000), 48000, 100.0 + double(at) / 48000));
        EXPECT_EQ(finish(recorder), std::nullopt);
    }

    const QJsonObject video = MediaFiles::stream(file, "video"), audio = MediaFiles::stream(file, "audio");
    EXPECT_EQ(video[QStringLiteral("codec_name")].toString(), QStringLiteral("h264"));
    EXPECT_EQ(video[QStringLiteral("pix_fmt")].toString(), QStringLiteral("yuv420p"));
    EXPECT_EQ(video[QStringLiteral("width")].toInt(), 1280);
    EXPECT_EQ(video[QStringLiteral("height")].toInt(), 800);
    EXPECT_EQ(video[QStringLiteral("nb_frames")].toString(), QStringLiteral("45"));
    EXPECT_NEAR(number(video[QStringLiteral("duration")]), 3.0, 0.001);
    EXPECT_EQ(audio[QStringLiteral("codec_name")].toString(), QStringLiteral("aac"));
    EXPECT_EQ(audio[QStringLiteral("sample_rate")].toString(), QStringLiteral("48000"));
    EXPECT_EQ(audio[QStringLiteral("channels")].toInt(), 2);
    EXPECT_NEAR(number(audio[QStringLiteral("duration")]), 2.88, 0.03);
    EXPECT_NEAR(number(audio[QStringLiteral("bit_rate")]), 256000, 40000);
    EXPECT_EQ(int(MediaFiles::streams(file).size()), 2);

    const auto packets = videoPackets(file);
    ASSERT_EQ(packets.size(), 45u);
    int sinceKey = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        EXPECT_NEAR(packets[i].pts, double(i) * 0.066666, 1e-6) << i;
        sinceKey = packets[i].key ? 0 : sinceKey + 1;
        EXPECT_LT(sinceKey, 2 * 15) << "no key frame within 2 × fps frames at " << i;
    }
    EXPECT_TRUE(packets.front().key);

    expectSamePicture(MediaFiles::pictureAt(file, 0, path(QStringLiteral("first.png"))), screen(size, 0), 0);
    // 1.5 s shows the picture handed in at 22 × 66 666 µs.
    expectSamePicture(MediaFiles::pictureAt(file, 1.5, path(QStringLiteral("middle.png"))), screen(size, 22 / 5), 22 / 5);

    const std::vector<float> sound = decodedSound(file);
    EXPECT_NEAR(rms(sound, 0, 0.1, 2.8), 0.5 / std::sqrt(2.0), 0.02);
    EXPECT_LT(rms(sound, 1, 0.1, 2.8), 0.01);
}

TEST_F(ScreenRecorderTest, PlacesPicturesByAgentTimeAfterTheOriginAndSkipsThoseThatDoNotMoveForward)
{
    const QString file = path(QStringLiteral("origin.mp4"));
    const QImage picture = screen(QSize(320, 200), 0);
    {
        ScreenRecorder recorder(file, 320, 200, 10, false);
        recorder.setVideoOrigin(1'000'000);
        EXPECT_TRUE(recorder.append(picture, 1'500'000));
        EXPECT_FALSE(recorder.append(picture, 999'999)); // before the origin
        EXPECT_FALSE(recorder.append(picture, 1'500'000)); // same time again
        EXPECT_FALSE(recorder.append(picture, 1'400'000)); // backwards
        recorder.setVideoOrigin(0); // too late: a picture was written
        EXPECT_TRUE(recorder.append(picture, 1'600'000));
        EXPECT_TRUE(recorder.append(picture, 1'600'001));
        EXPECT_EQ(finish(recorder), std::nullopt);
    }
    EXPECT_EQ(times(videoPackets(file)), (std::vector<double>{0.5, 0.6, 0.600001}));
    // Video only: one track that ends one frame time after the last picture.
    EXPECT_EQ(int(MediaFiles::streams(file).size()), 1);
    const QJsonObject video = MediaFiles::stream(file, "video");
    EXPECT_NEAR(number(video[QStringLiteral("start_time")]) + number(video[QStringLiteral("duration")]), 0.700001,
                1e-6);

    const QString first = path(QStringLiteral("first-is-zero.mp4"));
    {
        ScreenRecorder recorder(first, 320, 200, 10, false);
        EXPECT_TRUE(recorder.append(picture, 7'000'000));
        EXPECT_TRUE(recorder.append(picture, 7'250'000));
        EXPECT_EQ(finish(recorder), std::nullopt);
    }
    EXPECT_EQ(times(videoPackets(first)), (std::vector<double>{0.0, 0.25}));
}

TEST_F(ScreenRecorderTest, StretchesTheLastPictureToTheEndOfTheSound)
{
    // Pictures up to 10.0 s, sound up to 12.0 s, 30 frames a second.
    const QString file = path(QStringLiteral("stretch.mp4"));
    const QSize size(320, 200);
    {
        ScreenRecorder recorder(file, size.width(), size.height(), 30, true, clock());
        for (int second = 0; second <= 10; ++second)
            ASSERT_TRUE(recorder.append(screen(size, second), quint64(second) * 1'000'000));
        for (qint64 at = 0; at < 12 * 48000; at += 960)
            ASSERT_TRUE(recorder.appendAudio(tone(at, 960, 48000), 48000, 100.0 + double(at) / 48000));
        EXPECT_EQ(finish(recorder), std::nullopt);
    }
    const auto packets = videoPackets(file);
    ASSERT_EQ(packets.size(), 12u);
    EXPECT_DOUBLE_EQ(packets[10].pts, 10.0);
    EXPECT_NEAR(packets[11].pts, 12.0 - 1.0 / 30, 1e-6);
    EXPECT_NEAR(packets[11].pts + packets[11].duration, 12.0, 1e-6);
    EXPECT_NEAR(number(MediaFiles::stream(file, "video")[QStringLiteral("duration")]), 12.0, 1e-6);
    EXPECT_NEAR(number(MediaFiles::stream(file, "audio")[QStringLiteral("duration")]), 12.0, 0.03);
    const auto pictures = decodedPictures(file, path(QStringLiteral("stretch")));
    ASSERT_EQ(pictures.size(), 12u);
    expectSamePicture(pictures.back(), screen(size, 10), 10);
}

TEST_F(ScreenRecorderTest, HeartbeatsRepeatTheLastPictureAndChangedPicturesAreDrawnAgain)
{
    const QString file = path(QStringLiteral("heartbeats.mp4"));
    const QSize size(320, 200);
    QImage a = screen(size, 0);
    const QImage b = screen(size, 1);
    {
        ScreenRecorder recorder(file, size.width(), size.height(), 15, false);
        quint64 at = 0;
        const auto next = [&] { return at += 66'666; };
        for (const QImage *picture : std::initializer_list<const QImage *>{&a, &a, &a, &b, &b, &a})
            ASSERT_TRUE(recorder.append(*picture, next()));
        // The same image object, painted over in place.
        QPainter(&a).fillRect(pad(size, 0, 0), Qt::black);
        ASSERT_TRUE(recorder.append(a, next()));
        EXPECT_EQ(finish(recorder), std::nullopt);
    }
    const auto pictures = decodedPictures(file, path(QStringLiteral("heartbeats")));
    ASSERT_EQ(pictures.size(), 7u);
    const int variants[] = {0, 0, 0, 1, 1, 0};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        expectSamePicture(pictures[size_t(i)], screen(size, variants[i]), variants[i]);
    }
    expectSamePicture(pictures[6], a, 0);
}

TEST_F(ScreenRecorderTest, DrawsEveryPictureFormatAndScalesOtherSizes)
{
    const QString file = path(QStringLiteral("formats.mp4"));
    const QSize size(640, 400);
    const QImage::Format formats[] = {QImage::Format_RGB32,    QImage::Format_ARGB32,
                                      QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB888,
                                      QImage::Format_BGR888,   QImage::Format_RGBX8888,
                                      QImage::Format_RGBA8888, QImage::Format_RGB16};
    std::vector<QImage> expected;
    {
        ScreenRecorder recorder(file, size.width(), size.height(), 15, false);
        quint64 at = 0;
        for (const QImage::Format format : formats) {
            const QImage picture = screen(size, 0, format);
            ASSERT_EQ(picture.format(), format);
            ASSERT_TRUE(recorder.append(picture, at += 100'000));
            expected.push_back(picture);
        }
        // Half and double the size: drawn over the whole frame.
        for (const QSize other : {QSize(320, 200), QSize(1280, 800)}) {
            ASSERT_TRUE(recorder.append(screen(other, 0), at += 100'000));
            expected.push_back(screen(size, 0));
        }
        try {
            recorder.append(QImage(), at + 100'000);
            ADD_FAILURE() << "a null picture was taken";
        } catch (const ScreenError &error) {
            EXPECT_EQ(error.message(), tr("Не удалось подготовить видеокадр"));
        }
        EXPECT_EQ(finish(recorder), std::nullopt);
    }
    const auto pictures = decodedPictures(file, path(QStringLiteral("formats")));
    ASSERT_EQ(pictures.size(), expected.size());
    for (size_t i = 0; i < pictures.size(); ++i) {
        SCOPED_TRACE(i);
        expectSamePicture(pictures[i], expected[i], 0);
    }
}

TEST_F(ScreenRecorderTest, FinishingWithoutAPictureCancelsTheFileAndLaterCallsDoNothing)
{
    const QString file = path(QStringLiteral("empty.mp4"));
    ScreenRecorder recorder(file, 320, 200, 15, true, clock());
    ASSERT_TRUE(QFile::exists(file));
    EXPECT_TRUE(recorder.appendAudio(tone(0, 1024, 48000), 48000, 100.0));
    EXPECT_EQ(finish(recorder), tr("В запись не поступило кадров"));
    EXPECT_FALSE(QFile::exists(file));

    EXPECT_FALSE(recorder.append(screen(QSize(320, 200), 0), 0));
    EXPECT_FALSE(recorder.appendAudio(QByteArray(12, 0), 48000, 101.0));
    EXPECT_EQ(finish(recorder), std::nullopt);
    EXPECT_FALSE(QFile::exists(file));
}

TEST_F(ScreenRecorderTest, RefusesMalformedSoundAndSkipsSoundFromBeforeTheStart)
{
    const QString file = path(QStringLiteral("sound-checks.mp4"));
    ScreenRecorder recorder(file, 320, 200, 15, true, clock());
    ASSERT_TRUE(recorder.append(screen(QSize(320, 200), 0), 0));
    struct Case
    {
        const char *name;
        QByteArray bytes;
        double rate, time;
        std::optional<bool> written; // no value: refused
    };
    const Case cases[] = {
        {"12 bytes", QByteArray(12, 0), 48000, 100.1, std::nullopt},
        {"empty", QByteArray(), 48000, 100.1, std::nullopt},
        {"rate below 8 kHz", tone(0, 64, 8000), 7999.9, 100.1, std::nullopt},
        {"rate above 192 kHz", tone(0, 64, 8000), 192000.5, 100.1, std::nullopt},
        {"rate not a number", tone(0, 64, 8000), std::nan(""), 100.1, std::nullopt},
        {"12 bytes before the start", QByteArray(12, 0), 48000, 99.9, false},
        {"time not a number", QByteArray(12, 0), 48000, std::nan(""), false},
        {"8 kHz", tone(0, 80, 8000), 8000, 100.2, true},
        {"192 kHz", tone(0, 1920, 192000), 192000, 100.21, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            const bool written = recorder.appendAudio(c.bytes, c.rate, c.time);
            ASSERT_TRUE(c.written.has_value()) << "not refused";
            EXPECT_EQ(written, *c.written);
        } catch (const ScreenError &error) {
            EXPECT_FALSE(c.written.has_value()) << "refused: " << error.what();
            EXPECT_EQ(error.message(), tr("Некорректный аудиобуфер"));
        }
    }
    EXPECT_EQ(finish(recorder), std::nullopt);
    EXPECT_EQ(MediaFiles::stream(file, "audio")[QStringLiteral("sample_rate")].toString(), QStringLiteral("48000"));

    // A recording without sound takes no sound, not even a malformed buffer.
    const QString silent = path(QStringLiteral("video-only.mp4"));
    ScreenRecorder videoOnly(silent, 320, 200, 15, false, clock());
    EXPECT_FALSE(videoOnly.appendAudio(QByteArray(12, 0), 48000, 100.5));
}

TEST_F(ScreenRecorderTest, PlacesSoundOnTheHostClockWithSilenceInTheGapsAndAnyRate)
{
    // A 1 kHz tone in three pieces (the second captured at 44.1 kHz), silence between.
    struct Piece
    {
        double from, to;
        int rate;
    };
    const Piece pieces[] = {{0.025, 0.5, 48000}, {1.0, 1.5, 44100}, {2.0, 2.5, 48000}};
    const QString file = path(QStringLiteral("gaps.mp4"));
    {
        now = 500.0;
        ScreenRecorder recorder(file, 320, 200, 10, true, clock());
        for (int i = 0; i < 30; ++i)
            ASSERT_TRUE(recorder.append(screen(QSize(320, 200), 0), quint64(i) * 100'000));
        for (const Piece &piece : pieces) {
            const int frames = int(std::lround((piece.to - piece.from) * piece.rate)), chunk = piece.rate / 100;
            for (int at = 0; at < frames; at += chunk)
                ASSERT_TRUE(recorder.appendAudio(tone(at, std::min(chunk, frames - at), piece.rate), piece.rate,
                                                 500.0 + piece.from + double(at) / piece.rate));
        }
        EXPECT_EQ(finish(recorder), std::nullopt);
    }
    const std::vector<float> sound = decodedSound(file);
    const double toneLevel = 0.5 / std::sqrt(2.0);
    double silentFrom = 0;
    for (const Piece &piece : pieces) {
        SCOPED_TRACE(testing::Message() << piece.from << "–" << piece.to << " s");
        EXPECT_LT(rms(sound, 0, silentFrom, piece.from - 0.002), 0.01);
        EXPECT_NEAR(rms(sound, 0, piece.from + 0.05, piece.to - 0.05), toneLevel, 0.02);
        EXPECT_LT(rms(sound, 1, piece.from + 0.05, piece.to - 0.05), 0.01);
        // 1 kHz stays 1 kHz whatever the capture rate: two crossings a millisecond.
        const double inner = piece.to - piece.from - 0.1;
        EXPECT_NEAR(zeroCrossings(sound, 0, piece.from + 0.05, piece.to - 0.05), 2 * inner * 1000, 4);
        // The tone starts and stops where its stamps say, to half a millisecond.
        std::vector<double> loud;
        const size_t end = std::min(size_t((piece.to + 0.02) * 48000), sound.size() / 2);
        for (size_t i = size_t((piece.from - 0.02) * 48000); i < end; ++i)
            if (std::abs(sound[2 * i]) > 0.25)
                loud.push_back(double(i) / 48000);
        ASSERT_FALSE(loud.empty());
        EXPECT_NEAR(loud.front(), piece.from, 0.0005);
        EXPECT_NEAR(loud.back(), piece.to, 0.0005);
        silentFrom = piece.to + 0.002;
    }
    EXPECT_NEAR(number(MediaFiles::stream(file, "audio")[QStringLiteral("duration")]), 2.5, 0.03);
}

TEST_F(ScreenRecorderTest, StampsThatWanderALittleNeitherInsertSilenceNorDropSound)
{
    // Stamps taken on arrival wobble by up to 15 ms around the true time.
    const QString file = path(QStringLiteral("jitter.mp4"));
    const int buffers = 200, frames = 480;
    {
        ScreenRecorder recorder(file, 320, 200, 10, true, clock());
        ASSERT_TRUE(recorder.append(screen(QSize(320, 200), 0), 0));
        QRandomGenerator random(3);
        for (int i = 0; i < buffers; ++i) {
            const double wobble = (random.bounded(31) - 15) / 1000.0;
            ASSERT_TRUE(recorder.appendAudio(tone(qint64(i) * frames, frames, 48000), 48000,
                                             100.0 + 0.2 + double(i * frames) / 48000 + std::max(wobble, -0.2)));
        }
        EXPECT_EQ(finish(recorder), std::nullopt);
    }
    const std::vector<float> sound = decodedSound(file);
    const double length = double(buffers * frames) / 48000;
    EXPECT_NEAR(double(sound.size() / 2) / 48000, 0.2 + length, 0.03);
    // Continuous tone: every 10 ms window of it is at full level.
    for (double at = 0.25; at + 0.01 < 0.2 + length - 0.05; at += 0.01)
        ASSERT_NEAR(rms(sound, 0, at, at + 0.01), 0.5 / std::sqrt(2.0), 0.03) << at;
}

TEST_F(ScreenRecorderTest, KeepsTheAverageBitRateNearEightMegabits)
{
    // Noise needs more than 8 Mbit/s: the encoder has to hold to the rate.
    const QString file = path(QStringLiteral("noise.mp4"));
    const QSize size(640, 400);
    {
        ScreenRecorder recorder(file, size.width(), size.height(), 15, false);
        QRandomGenerator random(11);
        QImage noise(size, QImage::Format_RGB32);
        for (int i = 0; i < 45; ++i) {
            for (int y = 0; y < size.height(); ++y) {
                auto *line = reinterpret_cast<quint32 *>(noise.scanLine(y));
                random.fillRange(line, size.width());
            }
            ASSERT_TRUE(recorder.append(noise, quint64(i) * 66'666));
        }
        EXPECT_EQ(finish(recorder), std::nullopt);
    }
    const double bitRate = number(MediaFiles::stream(file, "video")[QStringLiteral("bit_rate")]);
    EXPECT_GT(bitRate, 0.6 * ScreenRecorder::videoBitRate);
    EXPECT_LT(bitRate, 1.4 * ScreenRecorder::videoBitRate);
}

TEST_F(ScreenRecorderTest, RefusesToCreateTheFileWithTheSystemsReason)
{
    QFile existing(path(QStringLiteral("existing.mp4")));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("keep me");
    existing.close();
    QFile plain(path(QStringLiteral("plain")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    struct Case
    {
        QString file;
        int error;
    };
    for (const Case &c : {Case{path(QStringLiteral("missing/x.mp4")), ENOENT},
                          Case{path(QStringLiteral("plain/x.mp4")), ENOTDIR}, Case{existing.fileName(), EEXIST}}) {
        SCOPED_TRACE(c.file.toStdString());
        try {
            ScreenRecorder recorder(c.file, 320, 200, 15, true);
            ADD_FAILURE() << "created";
        } catch (const ScreenError &error) {
            EXPECT_EQ(error.message(), c.file + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(c.error)));
        }
    }
    ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
    EXPECT_EQ(existing.readAll(), QByteArray("keep me"));
}

TEST_F(ScreenRecorderTest, AFileThatCannotGrowStopsTheRecordingWithItsReason)
{
    // The process may write files of at most 256 KiB: like a full disk.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 256 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);

    const QString file = path(QStringLiteral("full-disk.mp4"));
    const QString reason = file + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(EFBIG));
    {
        ScreenRecorder recorder(file, 640, 400, 15, true, clock());
        QRandomGenerator random(5);
        QImage noise(640, 400, QImage::Format_RGB32);
        std::optional<QString> error;
        for (int i = 0; i < 60 && !error; ++i) {
            for (int y = 0; y < noise.height(); ++y)
                random.fillRange(reinterpret_cast<quint32 *>(noise.scanLine(y)), noise.width());
            try {
                recorder.append(noise, quint64(i) * 66'666);
            } catch (const ScreenError &e) {
                error = e.message();
            }
        }
        EXPECT_EQ(error, reason);
        // The writer has stopped: every later call says why.
        try {
            recorder.append(noise, 10'000'000);
            ADD_FAILURE() << "picture taken";
        } catch (const ScreenError &e) {
            EXPECT_EQ(e.message(), reason);
        }
        try {
            recorder.appendAudio(tone(0, 1024, 48000), 48000, 100.5);
            ADD_FAILURE() << "sound taken";
        } catch (const ScreenError &e) {
            EXPECT_EQ(e.message(), reason);
        }
        EXPECT_EQ(finish(recorder), reason);
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
}

TEST_F(ScreenRecorderTest, ARecorderDroppedUnfinishedLeavesAPlayableFile)
{
    const QString file = path(QStringLiteral("dropped.mp4"));
    {
        ScreenRecorder recorder(file, 320, 200, 10, false);
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(recorder.append(screen(QSize(320, 200), i), quint64(i) * 100'000));
    }
    EXPECT_EQ(times(videoPackets(file)), (std::vector<double>{0.0, 0.1, 0.2}));
    EXPECT_NEAR(number(MediaFiles::stream(file, "video")[QStringLiteral("duration")]), 0.3, 1e-6);
}

// Whether someone else could take the writer's lock on `file` now.
bool lockable(const QString &file)
{
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

// While it is written the file is fragmented and plays up to its last
// fragment or two, as a crash would leave it; finished, it is an ordinary
// MP4 (one index, no fragments) with everything in it, and free again.
TEST_F(ScreenRecorderTest, PlaysWhileWrittenAndEndsAsAnOrdinaryFileWithOneIndex)
{
    const QString file = path(QStringLiteral("live.mp4")), crash = path(QStringLiteral("crash.mp4"));
    const QSize size(320, 200);
    ScreenRecorder recorder(file, size.width(), size.height(), 10, true, clock());
    // 6 s of pictures, a changed one every 100 ms, and sound in 20 ms
    // buffers, ending a buffer before them.
    qint64 soundAt = 0;
    for (int i = 0; i < 60; ++i) {
        ASSERT_TRUE(recorder.append(screen(size, i / 10), quint64(i) * 100'000));
        for (; soundAt < (i + 1) * 4800 - 960; soundAt += 960)
            ASSERT_TRUE(recorder.appendAudio(tone(soundAt, 960, 48000), 48000, 100.0 + double(soundAt) / 48000));
    }
    EXPECT_FALSE(lockable(file)) << "the writer holds its file";

    // What a crash would leave now: the file as the system has it.
    ASSERT_TRUE(QFile::copy(file, crash));
    const QStringList written = MediaFiles::boxes(crash);
    EXPECT_EQ(written.count(QStringLiteral("moov")), 1) << written.join(u' ').toStdString();
    EXPECT_GE(written.count(QStringLiteral("moof")), 4) << "a fragment about every second";
    const double shown = MediaFiles::duration(crash, "video");
    EXPECT_GE(shown, 6.0 - 2.0) << "more than the last two seconds lost";
    EXPECT_LE(shown, 6.0);
    EXPECT_GE(MediaFiles::duration(crash, "audio"), 6.0 - 2.0);
    EXPECT_EQ(MediaFiles::decodeErrors(crash), QString());

    std::vector<double> shares;
    int calls = 0;
    recorder.finish(
        [&](const std::optional<ScreenError> &error) {
            ++calls;
            EXPECT_FALSE(error) << error->what();
        },
        [&](double share) { shares.push_back(share); });
    EXPECT_EQ(calls, 1);
    ASSERT_FALSE(shares.empty());
    EXPECT_TRUE(std::is_sorted(shares.begin(), shares.end()));
    EXPECT_GE(shares.back(), 0.95);

    const QStringList finished = MediaFiles::boxes(file);
    EXPECT_EQ(finished.count(QStringLiteral("moov")), 1) << finished.join(u' ').toStdString();
    EXPECT_EQ(finished.count(QStringLiteral("moof")), 0) << finished.join(u' ').toStdString();
    EXPECT_EQ(finished.count(QStringLiteral("mfra")), 0) << finished.join(u' ').toStdString();
    const QJsonObject video = MediaFiles::stream(file, "video");
    EXPECT_EQ(video[QStringLiteral("nb_frames")].toString(), QStringLiteral("60"));
    EXPECT_NEAR(number(video[QStringLiteral("duration")]), 6.0, 0.001);
    EXPECT_NEAR(MediaFiles::duration(file, "audio"), 6.0, 0.03);
    EXPECT_EQ(MediaFiles::decodeErrors(file), QString());
    EXPECT_TRUE(lockable(file));
    EXPECT_EQ(QDir(folder.path()).entryList({QStringLiteral("*.finishing")}, QDir::Files | QDir::Hidden),
              QStringList());
}

// A pause cuts the same span from the pictures (agent clock) and the sound
// (host clock): the file goes on at the cut with what came after the pause,
// in step and without a gap, and a recording stopped while paused ends where
// the pause began. The agent's clock runs 5 s ahead of the recorder's host
// start; sound comes in 30 ms buffers, so buffers straddle every cut.
TEST_F(ScreenRecorderTest, APauseCutsTheSameSpanFromPicturesAndSoundWithoutAGap)
{
    const QString file = path(QStringLiteral("paused.mp4"));
    const QSize size(320, 200);
    const quint64 origin = 5'000'000;
    const auto agent = [&](double host) { return origin + quint64(std::llround((host - 100.0) * 1e6)); };
    // 400 Hz before the pause, 1 kHz while paused (to be cut), 2.5 kHz after.
    const auto frequency = [](double host) { return host < 102.0 ? 400.0 : host < 105.0 ? 1000.0 : 2500.0; };
    const auto variant = [](double host) { return host < 102.0 ? 0 : host < 105.0 ? 1 : 2; };
    {
        ScreenRecorder recorder(file, size.width(), size.height(), 10, true, clock());
        recorder.setVideoOrigin(origin);
        // Sound is delivered once captured: each buffer by the time its last sample is.
        qint64 soundAt = 0;
        const auto soundUntil = [&](double host) {
            for (; 100.0 + double(soundAt + 1440) / 48000 <= host + 1e-9; soundAt += 1440) {
                QByteArray buffer(1440 * 8, Qt::Uninitialized);
                for (int i = 0; i < 1440; ++i) {
                    const double t = 100.0 + double(soundAt + i) / 48000;
                    const float value = 0.5f * float(std::sin(2 * M_PI * frequency(t) * double(soundAt + i) / 48000));
                    std::memcpy(buffer.data() + i * 8, &value, 4);
                    std::memset(buffer.data() + i * 8 + 4, 0, 4);
                }
                // Buffers wholly inside a cut are skipped.
                recorder.appendAudio(buffer, 48000, 100.0 + double(soundAt) / 48000);
            }
        };
        const auto picturesUntil = [&](double from, double to) {
            for (double host = from; host < to - 1e-9; host += 0.1)
                recorder.append(screen(size, variant(host)), agent(host));
        };
        picturesUntil(100.0, 102.0);
        soundUntil(102.0);
        recorder.pause(agent(102.0), 102.0);
        EXPECT_TRUE(recorder.isPaused());
        // The buffer that began before the pause comes in after it: its
        // first part counts.
        soundUntil(105.0);
        picturesUntil(102.0, 105.0);
        recorder.resume(105.0, screen(size, 2));
        EXPECT_FALSE(recorder.isPaused());
        picturesUntil(105.1, 107.0);
        soundUntil(107.0);
        // Stopped while paused: nothing after 107 s goes in.
        recorder.pause(agent(107.0), 107.0);
        soundUntil(108.0);
        picturesUntil(107.0, 108.0);
        EXPECT_EQ(finish(recorder), std::nullopt);
    }

    EXPECT_NEAR(MediaFiles::duration(file, "video"), 4.0, 0.01);
    EXPECT_NEAR(MediaFiles::duration(file, "audio"), 4.0, 0.03);
    // The pictures: before the cut as before the pause, from the cut (2.0 s
    // in the file) as after it, starting exactly there; none from the pause.
    const auto pictures = MediaFiles::pictures(file, path(QStringLiteral("paused")));
    ASSERT_GE(pictures.size(), 30u);
    for (const auto &[at, picture] : pictures) {
        SCOPED_TRACE(testing::Message() << "picture at " << at);
        const int expected = at < 2.0 - 1e-6 ? 0 : 2;
        expectSamePicture(picture, screen(size, expected), expected);
    }
    const auto resumed = std::find_if(pictures.begin(), pictures.end(), [](const auto &p) { return p.first > 1.99; });
    ASSERT_NE(resumed, pictures.end());
    EXPECT_NEAR(resumed->first, 2.0, 1e-3);

    // The sound: 400 Hz up to 2.0 s, 2.5 kHz from there, nothing of the
    // pause, and every 10 ms around the cut at full level.
    const std::vector<float> sound = decodedSound(file);
    const auto slice = [&](double from, double to) {
        return std::vector<float>(sound.begin() + qsizetype(from * 48000) * 2,
                                  sound.begin() + std::min(qsizetype(to * 48000) * 2, qsizetype(sound.size())));
    };
    for (int tenth = 1; tenth < 39; ++tenth) {
        if (tenth == 19 || tenth == 20)
            continue; // the cut itself
        const double at = tenth / 10.0;
        SCOPED_TRACE(testing::Message() << "sound at " << at);
        const std::vector<float> part = slice(at, at + 0.1);
        EXPECT_GT(MediaFiles::toneAmplitude(part, 0, tenth < 20 ? 400.0 : 2500.0), 0.4);
        EXPECT_LT(MediaFiles::toneAmplitude(part, 0, 1000.0), 0.05) << "sound from the pause";
    }
    for (double at = 1.9; at < 2.1; at += 0.01)
        EXPECT_NEAR(rms(sound, 0, at, at + 0.01), 0.5 / std::sqrt(2.0), 0.06) << "a gap at " << at;
    // Where the tone changes: at the cut, to a millisecond or two. Zero
    // crossings of 400 Hz come every 1.25 ms, of 2.5 kHz every 0.2 ms.
    std::vector<double> crossings;
    for (size_t i = size_t(1.95 * 48000); i < size_t(2.05 * 48000); ++i)
        if ((sound[2 * i] > 0) != (sound[2 * i - 2] > 0))
            crossings.push_back(double(i) / 48000);
    double change = 0;
    for (size_t i = 1; i < crossings.size() && change == 0; ++i)
        if (crossings[i] - crossings[i - 1] < 0.0004)
            change = crossings[i - 1];
    EXPECT_NEAR(change, 2.0, 0.0015);
}

} // namespace
