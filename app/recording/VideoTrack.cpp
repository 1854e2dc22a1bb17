#include "VideoTrack.h"

#include "RecordingFile.h"

#include "core/SL.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr AVRational microsecondBase{1, 1'000'000};

} // namespace

VideoTrack::VideoTrack(RecordingFile &file, int width, int height, int fps,
                       const ScreenRecorder::VideoEncoding &encoding)
    : m_file(file), m_width(width), m_height(height)
{
    m_packet.reset(av_packet_alloc());
    m_held.reset(av_packet_alloc());
    if (!m_packet || !m_held)
        throw recordingError(SL::noop("Не удалось начать MP4"));
    AVFormatContext *format = file.format();
    const AVCodec *codec = avcodec_find_encoder_by_name("libx264");
    m_stream = codec ? avformat_new_stream(format, nullptr) : nullptr;
    m_codec.reset(m_stream ? avcodec_alloc_context3(codec) : nullptr);
    if (!m_codec)
        throw recordingError(SL::noop("Кодировщик H.264 недоступен"));
    AVCodecContext *c = m_codec.get();
    c->width = m_width;
    c->height = m_height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    // Pictures carry the agent's microseconds: a variable frame rate.
    c->time_base = microsecondBase;
    c->framerate = AVRational{fps, 1};
    c->bit_rate = ScreenRecorder::videoBitRate;
    c->gop_size = 2 * fps;
    c->max_b_frames = 0;
    c->thread_count = std::max(1, encoding.threads);
    c->color_range = AVCOL_RANGE_MPEG;
    c->colorspace = AVCOL_SPC_BT709;
    c->color_primaries = AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_BT709;
    if (format->oformat->flags & AVFMT_GLOBALHEADER)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary *options = nullptr;
    av_dict_set(&options, "preset", encoding.preset, 0);
    if (encoding.tune && *encoding.tune)
        av_dict_set(&options, "tune", encoding.tune, 0);
    const int result = avcodec_open2(c, codec, &options);
    av_dict_free(&options);
    if (result < 0 || avcodec_parameters_from_context(m_stream->codecpar, c) < 0)
        throw recordingError(SL::noop("Кодировщик H.264 недоступен"));
    m_stream->time_base = c->time_base;
}

VideoTrack::~VideoTrack() = default;

void VideoTrack::encode(const QImage &image, qint64 t)
{
    // One picture buffer, reused; the encoder has copied the previous one.
    if (!m_frame) {
        FFmpegOwned<AVFrame> frame(av_frame_alloc());
        if (!frame)
            throw recordingError(SL::noop("Не удалось выделить видеокадр"));
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = m_width;
        frame->height = m_height;
        frame->color_range = AVCOL_RANGE_MPEG;
        frame->colorspace = AVCOL_SPC_BT709;
        if (av_frame_get_buffer(frame.get(), 0) < 0)
            throw recordingError(SL::noop("Не удалось выделить видеокадр"));
        m_frame = std::move(frame);
        m_frameImageKey = 0;
    } else if (av_frame_make_writable(m_frame.get()) < 0) {
        throw recordingError(SL::noop("Не удалось выделить видеокадр"));
    }
    // A heartbeat hands in the picture it already drew: no second conversion.
    if (image.isNull() || image.cacheKey() != m_frameImageKey) {
        m_frameImageKey = 0;
        draw(image);
        m_frameImageKey = image.cacheKey();
    }
    m_frame->pts = t;
    m_frame->pict_type = AV_PICTURE_TYPE_NONE;
    send(m_frame.get());
}

void VideoTrack::end(qint64 until)
{
    send(nullptr);
    if (m_holds) {
        // The video track lasts until `until`.
        const int64_t end = av_rescale_q(until, microsecondBase, m_stream->time_base);
        m_held->duration = std::max<int64_t>(1, end - m_held->pts);
        m_holds = false;
        m_file.write(m_held.get(), SL::noop("MP4 не завершён"));
    }
}

void VideoTrack::draw(const QImage &image)
{
    if (image.isNull())
        throw recordingError(SL::noop("Не удалось подготовить видеокадр"));
    QImage source = image;
    AVPixelFormat format;
    switch (image.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32_Premultiplied:
        format = AV_PIX_FMT_RGB32; // 0xAARRGGBB words in the machine's byte order
        break;
    case QImage::Format_RGB888:
        format = AV_PIX_FMT_RGB24;
        break;
    case QImage::Format_BGR888:
        format = AV_PIX_FMT_BGR24;
        break;
    case QImage::Format_RGBX8888:
    case QImage::Format_RGBA8888_Premultiplied:
        format = AV_PIX_FMT_RGBA;
        break;
    default:
        // Premultiplied: translucent pixels come out as if drawn over black.
        source = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        format = AV_PIX_FMT_RGB32;
        if (source.isNull())
            throw recordingError(SL::noop("Не удалось подготовить видеокадр"));
    }
    const std::array<int, 3> from{source.width(), source.height(), int(format)};
    if (!m_scaler || from != m_scalerSource) {
        m_scaler.reset(sws_getContext(from[0], from[1], format, m_width, m_height, AV_PIX_FMT_YUV420P, SWS_BILINEAR,
                                      nullptr, nullptr, nullptr));
        if (!m_scaler)
            throw recordingError(SL::noop("Не удалось подготовить видеокадр"));
        m_scalerSource = from;
        // Full-range RGB into BT.709 video range, as the stream is tagged.
        const int *bt709 = sws_getCoefficients(SWS_CS_ITU709);
        sws_setColorspaceDetails(m_scaler.get(), bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    }
    const uint8_t *planes[] = {source.constBits()};
    const int strides[] = {int(source.bytesPerLine())};
    if (sws_scale(m_scaler.get(), planes, strides, 0, source.height(), m_frame->data, m_frame->linesize) <= 0)
        throw recordingError(SL::noop("Не удалось подготовить видеокадр"));
}

void VideoTrack::send(AVFrame *frame)
{
    const char *fallback = SL::noop("Не удалось записать кадр");
    m_file.encode(m_codec.get(), m_stream, frame, m_packet.get(), fallback, [&](AVPacket *packet) {
        if (m_holds) {
            m_held->duration = std::max<int64_t>(1, packet->dts - m_held->dts);
            m_holds = false;
            m_file.write(m_held.get(), fallback);
        }
        av_packet_move_ref(m_held.get(), packet);
        m_holds = true;
    });
}
