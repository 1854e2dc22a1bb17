#pragma once

// Reading back what the recording flows wrote, with FFmpeg's own tools
// (ffprobe, ffmpeg), and measuring the pictures and the sound in it.
#include <QColor>
#include <QImage>
#include <QJsonObject>
#include <QRect>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace MediaFiles {

// The file's streams as ffprobe reports them; empty when it cannot read the file.
std::vector<QJsonObject> streams(const QString &file);
// The first stream of `type` ("video", "audio"); empty when there is none.
QJsonObject stream(const QString &file, const char *type);
// A stream's duration in seconds (its own, or from its packets when the
// container does not say); -1 without the stream.
double duration(const QString &file, const char *type);
// Decodes every frame of the file; the decoder's complaints, empty when it has none.
QString decodeErrors(const QString &file);
// The picture shown at `seconds`.
QImage pictureAt(const QString &file, double seconds, const QString &scratch);
// The average colour of an area, to compare a decoded picture with its
// source; invalid for an empty area.
QColor averageColour(const QImage &image, const QRect &area);
// Every picture of the video track with its presentation time, in order,
// scaled to `size` (small is quick) when it is valid.
std::vector<std::pair<double, QImage>> pictures(const QString &file, const QString &scratchFolder,
                                                QSize size = QSize());
// The types of the file's top-level boxes, in order ("ftyp", "moov", "moof",
// "mdat", ...): an ordinary MP4 has one moov and no moof.
QStringList boxes(const QString &file);
// The sound as interleaved stereo float at 48 kHz.
std::vector<float> sound(const QString &file);

// How strongly one side of interleaved stereo float carries a sine of
// `frequency` (its amplitude, from a single-bin DFT over whole periods).
double toneAmplitude(const std::vector<float> &stereo, int side, double frequency, double rate = 48000);
// The same, measured in 50 ms blocks, of which the median: what most of the
// sound carries. A gap or a dropped buffer spoils only the blocks it falls
// in, where a measurement over the whole sound would lose the tone's phase.
double typicalToneAmplitude(const std::vector<float> &stereo, int side, double frequency, double rate = 48000);

}
