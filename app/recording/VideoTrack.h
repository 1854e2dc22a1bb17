#pragma once

#include "FFmpegOwned.h"
#include "ScreenRecorder.h"

#include <QImage>

#include <array>

class RecordingFile;
struct AVStream;

// The recording's H.264 track: each picture converted (and scaled) into one
// reused YUV picture, encoded at the time given in microseconds (a variable
// frame rate), and each packet held until the next one, which gives it its
// duration.
class VideoTrack
{
public:
    // Adds the track to `file`, which must outlive it; throws ScreenError.
    VideoTrack(RecordingFile &file, int width, int height, int fps, const ScreenRecorder::VideoEncoding &encoding);
    ~VideoTrack();
    VideoTrack(const VideoTrack &) = delete;
    VideoTrack &operator=(const VideoTrack &) = delete;

    // Encodes `image` at file time `t` (microseconds).
    void encode(const QImage &image, qint64 t);
    // Flushes the encoder; the last packet lasts until `until` (microseconds).
    void end(qint64 until);

private:
    void draw(const QImage &image);
    void send(AVFrame *frame);

    RecordingFile &m_file;
    const int m_width;
    const int m_height;
    FFmpegOwned<AVPacket> m_packet;
    FFmpegOwned<AVCodecContext> m_codec;
    AVStream *m_stream = nullptr;
    FFmpegOwned<AVFrame> m_frame;
    qint64 m_frameImageKey = 0; // cache key of the picture m_frame holds
    FFmpegOwned<SwsContext> m_scaler;
    std::array<int, 3> m_scalerSource{}; // width, height and pixel format it converts from
    FFmpegOwned<AVPacket> m_held;
    bool m_holds = false;
};
