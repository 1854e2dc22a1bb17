#include "MediaFiles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

struct Run
{
    QByteArray out;
    QByteArray err;
    bool ok = false;
};

Run run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    Run result;
    result.ok = process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit
                && process.exitCode() == 0;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

} // namespace

std::vector<QJsonObject> MediaFiles::streams(const QString &file)
{
    const Run probe = run(QStringLiteral("ffprobe"),
                          {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_streams"),
                           QStringLiteral("-of"), QStringLiteral("json"), file});
    std::vector<QJsonObject> found;
    if (!probe.ok)
        return found;
    for (const QJsonValue &value : QJsonDocument::fromJson(probe.out)[QStringLiteral("streams")].toArray())
        found.push_back(value.toObject());
    return found;
}

QJsonObject MediaFiles::stream(const QString &file, const char *type)
{
    for (const QJsonObject &candidate : streams(file))
        if (candidate[QStringLiteral("codec_type")].toString() == QLatin1String(type))
            return candidate;
    return {};
}

double MediaFiles::duration(const QString &file, const char *type)
{
    const QJsonObject found = stream(file, type);
    if (found.isEmpty())
        return -1;
    return found[QStringLiteral("duration")].toString().toDouble();
}

QString MediaFiles::decodeErrors(const QString &file)
{
    // Every frame of every stream decoded, and muxed nowhere.
    const Run decoded = run(QStringLiteral("ffprobe"),
                            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_frames"),
                             QStringLiteral("-of"), QStringLiteral("compact"), file});
    if (!decoded.ok && decoded.err.isEmpty())
        return QStringLiteral("ffprobe failed");
    return QString::fromUtf8(decoded.err);
}

QImage MediaFiles::pictureAt(const QString &file, double seconds, const QString &scratch)
{
    run(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                                   QStringLiteral("-ss"), QString::number(seconds), QStringLiteral("-i"), file,
                                   QStringLiteral("-frames:v"), QStringLiteral("1"), scratch});
    return QImage(scratch);
}

QColor MediaFiles::averageColour(const QImage &image, const QRect &area)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    long r = 0, g = 0, b = 0, n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb pixel = rgb.pixel(x, y);
            r += qRed(pixel), g += qGreen(pixel), b += qBlue(pixel), ++n;
        }
    return n ? QColor(int(r / n), int(g / n), int(b / n)) : QColor();
}

std::vector<float> MediaFiles::sound(const QString &file)
{
    const Run decoded = run(QStringLiteral("ffmpeg"),
                            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), file,
                             QStringLiteral("-map"), QStringLiteral("0:a"), QStringLiteral("-ac"), QStringLiteral("2"),
                             QStringLiteral("-ar"), QStringLiteral("48000"), QStringLiteral("-f"),
                             QStringLiteral("f32le"), QStringLiteral("-")});
    std::vector<float> samples(size_t(decoded.out.size()) / 4);
    std::memcpy(samples.data(), decoded.out.constData(), samples.size() * 4);
    return samples;
}

double MediaFiles::toneAmplitude(const std::vector<float> &stereo, int side, double frequency, double rate)
{
    const size_t frames = stereo.size() / 2;
    const size_t period = size_t(std::lround(rate / frequency));
    const size_t count = period > 0 ? frames / period * period : 0;
    if (count == 0)
        return 0;
    double re = 0, im = 0;
    for (size_t i = 0; i < count; ++i) {
        const double phase = 2 * M_PI * frequency * double(i) / rate;
        re += stereo[2 * i + size_t(side)] * std::cos(phase);
        im += stereo[2 * i + size_t(side)] * std::sin(phase);
    }
    return 2 * std::hypot(re, im) / double(count);
}

double MediaFiles::typicalToneAmplitude(const std::vector<float> &stereo, int side, double frequency, double rate)
{
    const size_t block = size_t(std::lround(rate * 0.05)) * 2;
    std::vector<double> amplitudes;
    for (size_t at = 0; at + block <= stereo.size(); at += block)
        amplitudes.push_back(toneAmplitude(std::vector<float>(stereo.begin() + qsizetype(at),
                                                              stereo.begin() + qsizetype(at + block)),
                                           side, frequency, rate));
    if (amplitudes.empty())
        return 0;
    std::nth_element(amplitudes.begin(), amplitudes.begin() + qsizetype(amplitudes.size() / 2), amplitudes.end());
    return amplitudes[amplitudes.size() / 2];
}
