#include "MediaFiles.h"

#include <QDir>
#include <QtEndian>
#include <QFile>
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

Run runTool(const QString &program, const QStringList &arguments)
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
    const Run probe = runTool(QStringLiteral("ffprobe"),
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
    const Run decoded = runTool(QStringLiteral("ffprobe"),
                                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_frames"),
                                 QStringLiteral("-of"), QStringLiteral("compact"), file});
    if (!decoded.ok && decoded.err.isEmpty())
        return QStringLiteral("ffprobe failed");
    return QString::fromUtf8(decoded.err);
}

QImage MediaFiles::pictureAt(const QString &file, double seconds, const QString &scratch)
{
    runTool(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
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

std::vector<std::pair<double, QImage>> MediaFiles::pictures(const QString &file, const QString &scratchFolder,
                                                            QSize size)
{
    std::vector<std::pair<double, QImage>> found;
    const Run probe = runTool(QStringLiteral("ffprobe"),
                              {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                               QStringLiteral("v"), QStringLiteral("-show_entries"), QStringLiteral("frame=pts_time"),
                               QStringLiteral("-of"), QStringLiteral("json"), file});
    if (!probe.ok)
        return found;
    QDir().mkpath(scratchFolder);
    QStringList arguments{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-i"),
                          file, QStringLiteral("-fps_mode"), QStringLiteral("passthrough")};
    if (size.isValid())
        arguments << QStringLiteral("-vf") << QStringLiteral("scale=%1:%2").arg(size.width()).arg(size.height());
    runTool(QStringLiteral("ffmpeg"), arguments << scratchFolder + QStringLiteral("/%05d.png"));
    int index = 1;
    for (const QJsonValue &frame : QJsonDocument::fromJson(probe.out)[QStringLiteral("frames")].toArray()) {
        const QString picture = scratchFolder + QStringLiteral("/%1.png").arg(index++, 5, 10, QLatin1Char('0'));
        found.emplace_back(frame[QStringLiteral("pts_time")].toString().toDouble(), QImage(picture));
        QFile::remove(picture);
    }
    return found;
}

QStringList MediaFiles::boxes(const QString &file)
{
    QFile in(file);
    QStringList types;
    if (!in.open(QIODevice::ReadOnly))
        return types;
    const qint64 size = in.size();
    for (qint64 at = 0; at + 8 <= size;) {
        in.seek(at);
        const QByteArray header = in.read(16);
        if (header.size() < 8)
            break;
        quint64 length = qFromBigEndian<quint32>(header.constData());
        types << QString::fromLatin1(header.mid(4, 4));
        if (length == 1 && header.size() == 16)
            length = qFromBigEndian<quint64>(header.constData() + 8);
        else if (length == 0)
            length = quint64(size - at);
        if (length < 8)
            break;
        at += qint64(length);
    }
    return types;
}

std::vector<float> MediaFiles::sound(const QString &file)
{
    const Run decoded = runTool(QStringLiteral("ffmpeg"),
                                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), file,
                                 QStringLiteral("-map"), QStringLiteral("0:a"), QStringLiteral("-ac"),
                                 QStringLiteral("2"), QStringLiteral("-ar"), QStringLiteral("48000"),
                                 QStringLiteral("-f"), QStringLiteral("f32le"), QStringLiteral("-")});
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
