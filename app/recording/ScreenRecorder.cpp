#include "ScreenRecorder.h"

#include "FileSync.h"
#include "HiddenRecording.h"
#include "Mp4Rewrite.h"
#include "core/SL.h"
#include "core/SystemUptime.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr AVRational microsecondBase{1, 1'000'000};

// Sound whose stamp differs from where the previous buffer ended by less
// than this is placed right after it: capture stamps jitter by a period or
// so, and closing such small gaps or overlaps would only add clicks. Larger
// gaps become silence, larger overlaps are cut off.
constexpr double audioSlack = 0.04;

// Converted sound goes through the resampler in pieces of this many frames.
constexpr int audioChunk = 8192;

AVChannelLayout stereoLayout()
{
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, 2);
    return layout;
}

void quietLibraries()
{
    // x264's banner and statistics have no reader here; errors still show.
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

ScreenError message(const char *text) { return ScreenError::invalid(SL::tr(QString::fromUtf8(text))); }

} // namespace

void ScreenRecorder::FFmpegDeleter::operator()(AVFormatContext *context) const
{
    if (context->pb)
        avio_closep(&context->pb);
    avformat_free_context(context);
}
void ScreenRecorder::FFmpegDeleter::operator()(AVCodecContext *context) const { avcodec_free_context(&context); }
void ScreenRecorder::FFmpegDeleter::operator()(AVFrame *frame) const { av_frame_free(&frame); }
void ScreenRecorder::FFmpegDeleter::operator()(AVPacket *packet) const { av_packet_free(&packet); }
void ScreenRecorder::FFmpegDeleter::operator()(SwsContext *context) const { sws_freeContext(context); }
void ScreenRecorder::FFmpegDeleter::operator()(SwrContext *context) const { swr_free(&context); }
void ScreenRecorder::FFmpegDeleter::operator()(AVAudioFifo *fifo) const { av_audio_fifo_free(fifo); }

ScreenRecorder::Clock ScreenRecorder::defaultClock() { return systemUptime; }

ScreenRecorder::ScreenRecorder(const QString &path, int width, int height, int fps, bool audio, Clock clock)
    : ScreenRecorder(path, width, height, fps, audio, std::move(clock), VideoEncoding())
{
}

ScreenRecorder::ScreenRecorder(const QString &path, int width, int height, int fps, bool audio, Clock clock,
                               const VideoEncoding &encoding)
    : m_path(path), m_width(width), m_height(height), m_fps(std::max(1, fps)), m_audio(audio)
{
    const auto side = [](int value) { return value >= 1 && value <= maximumSide && value % 2 == 0; };
    if (!side(width) || !side(height))
        throw message(SL::noop("Неподдерживаемый размер видео"));
    quietLibraries();

    // Like any file writer of the platform: an existing file is never replaced.
    // The descriptor stays open for the lock and the trips to the disk.
    const QByteArray name = QFile::encodeName(path);
    m_lockFd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (m_lockFd < 0)
        throw ScreenError::invalid(QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    // Someone looking for recordings left by a crash may hold it for a moment
    // before seeing that it is new and empty; a file system without locks
    // writes without one.
    for (int attempt = 0; ::flock(m_lockFd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK && attempt < 200;
         ++attempt)
        QThread::msleep(5);

    try {
        AVFormatContext *format = nullptr;
        if (avformat_alloc_output_context2(&format, nullptr, "mp4", nullptr) < 0 || !format)
            throw message(SL::noop("Не удалось начать MP4"));
        m_format.reset(format);
        m_packet.reset(av_packet_alloc());
        m_heldVideo.reset(av_packet_alloc());
        if (!m_packet || !m_heldVideo)
            throw message(SL::noop("Не удалось начать MP4"));
        openVideo(encoding);
        if (audio)
            openAudio();
        // When the recording began, for a name if it has to be recovered.
        av_dict_set(&m_format->metadata, "creation_time",
                    QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toLatin1().constData(), 0);
        // The sound encoder's priming is written late by its own length (see
        // sendAudio); the note lets the rewrite put it back.
        if (m_audioCodec) {
            m_audioPriming = std::max(0, m_audioCodec->initial_padding);
            av_dict_set(&m_format->metadata, "comment", Mp4Rewrite::primingNote(m_audioPriming).constData(), 0);
        }
        // "file:" keeps a colon in the path from reading as a protocol name.
        int result = avio_open(&m_format->pb, ("file:" + name).constData(), AVIO_FLAG_WRITE);
        if (result < 0)
            throw ScreenError::invalid(fileError(result));
        // Fragments of about a second (and at key frames), each handed to the
        // system as soon as it is made, after an index without samples that
        // is written at once: nothing waits for a track that has no packet yet.
        m_format->flush_packets = 1;
        // Every time is where the recorder put it (none is negative): a track
        // that starts later keeps its start.
        m_format->avoid_negative_ts = AVFMT_AVOID_NEG_TS_DISABLED;
        AVDictionary *options = nullptr;
        av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
        av_dict_set_int(&options, "frag_duration", fragmentMicroseconds, 0);
        result = avformat_write_header(m_format.get(), &options);
        av_dict_free(&options);
        if (result < 0)
            throw m_format->pb->error < 0 ? ScreenError::invalid(fileError(m_format->pb->error))
                                          : message(SL::noop("Не удалось начать MP4"));
    } catch (...) {
        release();
        ::unlink(name.constData());
        unlock();
        throw;
    }
    m_sync = std::make_unique<FileSync>(m_lockFd, QFileInfo(path).absolutePath());
    m_hostStartTime = clock ? clock() : systemUptime();
}

ScreenRecorder::~ScreenRecorder()
{
    if (!m_finished) {
        try {
            finish({});
        } catch (...) {
        }
    }
    unlock();
}

void ScreenRecorder::openVideo(const VideoEncoding &encoding)
{
    const AVCodec *codec = avcodec_find_encoder_by_name("libx264");
    m_videoStream = codec ? avformat_new_stream(m_format.get(), nullptr) : nullptr;
    m_videoCodec.reset(m_videoStream ? avcodec_alloc_context3(codec) : nullptr);
    if (!m_videoCodec)
        throw message(SL::noop("Кодировщик H.264 недоступен"));
    AVCodecContext *c = m_videoCodec.get();
    c->width = m_width;
    c->height = m_height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    // Pictures carry the agent's microseconds: a variable frame rate.
    c->time_base = microsecondBase;
    c->framerate = AVRational{m_fps, 1};
    c->bit_rate = videoBitRate;
    c->gop_size = 2 * m_fps;
    c->max_b_frames = 0;
    c->thread_count = std::max(1, encoding.threads);
    c->color_range = AVCOL_RANGE_MPEG;
    c->colorspace = AVCOL_SPC_BT709;
    c->color_primaries = AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_BT709;
    if (m_format->oformat->flags & AVFMT_GLOBALHEADER)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary *options = nullptr;
    av_dict_set(&options, "preset", encoding.preset, 0);
    if (encoding.tune && *encoding.tune)
        av_dict_set(&options, "tune", encoding.tune, 0);
    const int result = avcodec_open2(c, codec, &options);
    av_dict_free(&options);
    if (result < 0 || avcodec_parameters_from_context(m_videoStream->codecpar, c) < 0)
        throw message(SL::noop("Кодировщик H.264 недоступен"));
    m_videoStream->time_base = c->time_base;
}

void ScreenRecorder::openAudio()
{
    // FFmpeg's own encoder: always present, and it takes planar float.
    const AVCodec *codec = avcodec_find_encoder_by_name("aac");
    m_audioStream = codec ? avformat_new_stream(m_format.get(), nullptr) : nullptr;
    m_audioCodec.reset(m_audioStream ? avcodec_alloc_context3(codec) : nullptr);
    if (!m_audioCodec)
        throw message(SL::noop("Кодировщик AAC недоступен"));
    AVCodecContext *c = m_audioCodec.get();
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->sample_rate = audioSampleRate;
    c->ch_layout = stereoLayout();
    c->bit_rate = audioBitRate;
    c->time_base = AVRational{1, audioSampleRate};
    if (m_format->oformat->flags & AVFMT_GLOBALHEADER)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(c, codec, nullptr) < 0 || c->frame_size <= 0
        || avcodec_parameters_from_context(m_audioStream->codecpar, c) < 0)
        throw message(SL::noop("Кодировщик AAC недоступен"));
    m_audioStream->time_base = c->time_base;
}

void ScreenRecorder::setVideoOrigin(quint64 microseconds)
{
    if (!m_hasFrame)
        m_origin = microseconds;
}

std::optional<qint64> ScreenRecorder::videoTime(quint64 microseconds) const
{
    if (!m_origin || microseconds < *m_origin)
        return std::nullopt;
    quint64 removed = 0;
    for (const Cut &cut : m_cuts) {
        if (microseconds < cut.agentFrom)
            break;
        if (cut.open())
            return std::nullopt;
        const quint64 until = cut.agentFrom + quint64(std::llround(cut.seconds * 1e6));
        if (microseconds < until)
            return std::nullopt;
        removed += until - cut.agentFrom;
    }
    return qint64(std::min<quint64>(microseconds - *m_origin - removed, quint64(INT64_MAX)));
}

bool ScreenRecorder::append(const QImage &image, quint64 microseconds)
{
    if (m_finished)
        return false;
    throwIfStopped(SL::noop("Запись остановилась"));
    if (!m_origin)
        m_origin = microseconds;
    const std::optional<qint64> t = videoTime(microseconds);
    if (!t || (m_hasFrame && *t <= m_last))
        return false;
    writePicture(image, *t);
    return true;
}

void ScreenRecorder::writePicture(const QImage &image, qint64 t)
{
    // One picture buffer, reused; the encoder has copied the previous one.
    if (!m_videoFrame) {
        Owned<AVFrame> frame(av_frame_alloc());
        if (!frame)
            throw message(SL::noop("Не удалось выделить видеокадр"));
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = m_width;
        frame->height = m_height;
        frame->color_range = AVCOL_RANGE_MPEG;
        frame->colorspace = AVCOL_SPC_BT709;
        if (av_frame_get_buffer(frame.get(), 0) < 0)
            throw message(SL::noop("Не удалось выделить видеокадр"));
        m_videoFrame = std::move(frame);
        m_frameImageKey = 0;
    } else if (av_frame_make_writable(m_videoFrame.get()) < 0) {
        throw message(SL::noop("Не удалось выделить видеокадр"));
    }
    // A heartbeat hands in the picture it already drew: no second conversion.
    if (image.isNull() || image.cacheKey() != m_frameImageKey) {
        m_frameImageKey = 0;
        draw(image);
        m_frameImageKey = image.cacheKey();
    }
    m_videoFrame->pts = t;
    m_videoFrame->pict_type = AV_PICTURE_TYPE_NONE;
    encodeVideo(m_videoFrame.get());
    if (!m_hasFrame)
        m_firstVideo = t;
    m_last = t;
    m_lastImage = image;
    m_hasFrame = true;
}

void ScreenRecorder::pause(quint64 agentMicroseconds, double hostTime)
{
    if (m_finished || isPaused())
        return;
    if (!m_origin)
        m_origin = agentMicroseconds;
    // A cut never reaches back before the start or into an earlier cut.
    quint64 agentFrom = std::max(agentMicroseconds, *m_origin);
    double hostFrom = std::max(hostTime, m_hostStartTime);
    if (!m_cuts.empty()) {
        const Cut &previous = m_cuts.back();
        agentFrom = std::max(agentFrom, previous.agentFrom + quint64(std::llround(previous.seconds * 1e6)));
        hostFrom = std::max(hostFrom, previous.hostFrom + previous.seconds);
    }
    m_cuts.push_back({agentFrom, hostFrom});
}

void ScreenRecorder::resume(double hostTime, const QImage &picture)
{
    if (m_finished || !isPaused())
        return;
    Cut &cut = m_cuts.back();
    cut.seconds = std::isfinite(hostTime) ? std::max(0.0, hostTime - cut.hostFrom) : 0.0;
    throwIfStopped(SL::noop("Запись остановилась"));
    // The picture of the moment the recording goes on, right at the cut.
    const std::optional<qint64> t = videoTime(cut.agentFrom + quint64(std::llround(cut.seconds * 1e6)));
    if (!picture.isNull() && t && (!m_hasFrame || *t > m_last))
        writePicture(picture, *t);
}

void ScreenRecorder::draw(const QImage &image)
{
    if (image.isNull())
        throw message(SL::noop("Не удалось подготовить видеокадр"));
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
            throw message(SL::noop("Не удалось подготовить видеокадр"));
    }
    const std::array<int, 3> from{source.width(), source.height(), int(format)};
    if (!m_scaler || from != m_scalerSource) {
        m_scaler.reset(sws_getContext(from[0], from[1], format, m_width, m_height, AV_PIX_FMT_YUV420P, SWS_BILINEAR,
                                      nullptr, nullptr, nullptr));
        if (!m_scaler)
            throw message(SL::noop("Не удалось подготовить видеокадр"));
        m_scalerSource = from;
        // Full-range RGB into BT.709 video range, as the stream is tagged.
        const int *bt709 = sws_getCoefficients(SWS_CS_ITU709);
        sws_setColorspaceDetails(m_scaler.get(), bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    }
    const uint8_t *planes[] = {source.constBits()};
    const int strides[] = {int(source.bytesPerLine())};
    if (sws_scale(m_scaler.get(), planes, strides, 0, source.height(), m_videoFrame->data, m_videoFrame->linesize) <= 0)
        throw message(SL::noop("Не удалось подготовить видеокадр"));
}

void ScreenRecorder::encodeVideo(AVFrame *frame)
{
    const char *fallback = SL::noop("Не удалось записать кадр");
    int result = avcodec_send_frame(m_videoCodec.get(), frame);
    if (result < 0)
        fail(fallback);
    for (;;) {
        result = avcodec_receive_packet(m_videoCodec.get(), m_packet.get());
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return;
        if (result < 0)
            fail(fallback);
        m_packet->stream_index = m_videoStream->index;
        av_packet_rescale_ts(m_packet.get(), m_videoCodec->time_base, m_videoStream->time_base);
        if (m_holdsVideo) {
            m_heldVideo->duration = std::max<int64_t>(1, m_packet->dts - m_heldVideo->dts);
            m_holdsVideo = false;
            writePacket(m_heldVideo.get(), fallback);
        }
        av_packet_move_ref(m_heldVideo.get(), m_packet.get());
        m_holdsVideo = true;
    }
}

bool ScreenRecorder::appendAudio(QByteArrayView data, double rate, double presentationTime)
{
    if (m_finished || !m_audio)
        return false;
    throwIfStopped(SL::noop("Запись звука остановилась"));
    const double t = presentationTime - m_hostStartTime;
    if (!std::isfinite(t) || t < 0)
        return false;
    if (!(rate >= 8'000 && rate <= 192'000) || data.isEmpty() || data.size() % 8 != 0)
        throw message(SL::noop("Некорректный аудиобуфер"));
    const int wholeRate = int(std::lround(rate));
    const qint64 frames = data.size() / 8;

    // The parts of the buffer outside the cuts, each moved back by the cuts before it.
    const double from = presentationTime, to = presentationTime + double(frames) / wholeRate;
    bool placed = false;
    const auto place = [&](double start, double end, double removed) {
        const qint64 first = std::clamp<qint64>(std::llround((start - from) * wholeRate), 0, frames);
        const qint64 last = std::clamp<qint64>(std::llround((end - from) * wholeRate), 0, frames);
        if (last <= first)
            return;
        const double at = from + double(first) / wholeRate - m_hostStartTime - removed;
        if (!placeAudio(data.sliced(first * 8, (last - first) * 8), last - first, wholeRate, at))
            return;
        m_audioEnd = std::max({m_audioEnd, at + double(last - first) / wholeRate,
                               double(audioPlacedSamples()) / audioSampleRate});
        placed = true;
    };
    double cursor = from, removed = 0;
    for (const Cut &cut : m_cuts) {
        const double cutEnd = cut.open() ? std::numeric_limits<double>::infinity() : cut.hostFrom + cut.seconds;
        if (cutEnd <= cursor) {
            removed += cut.seconds;
            continue;
        }
        if (to <= cut.hostFrom)
            break;
        place(cursor, cut.hostFrom, removed);
        if (cut.open())
            return placed;
        cursor = cutEnd;
        removed += cut.seconds;
        if (cursor >= to)
            return placed;
    }
    place(cursor, to, removed);
    return placed;
}

bool ScreenRecorder::placeAudio(QByteArrayView data, qint64 frames, int rate, double t)
{
    if (!m_audioFifo) {
        m_audioFifo.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, 2, 4 * m_audioCodec->frame_size));
        if (!m_audioFifo)
            throw message(SL::noop("Не удалось выделить аудиобуфер"));
    }
    if (!m_resampler || m_resamplerRate != rate) {
        if (m_resampler)
            drainResampler();
        m_resampler.reset();
        SwrContext *resampler = nullptr;
        AVChannelLayout stereo = stereoLayout();
        if (swr_alloc_set_opts2(&resampler, &stereo, AV_SAMPLE_FMT_FLTP, audioSampleRate, &stereo, AV_SAMPLE_FMT_FLT,
                                rate, 0, nullptr)
                < 0
            || swr_init(resampler) < 0) {
            swr_free(&resampler);
            throw message(SL::noop("Не удалось описать формат звука"));
        }
        m_resampler.reset(resampler);
        m_resamplerRate = rate;
    }

    // Where the buffer belongs on the file's sound track, against where the
    // track ends now (counted in output samples).
    const qint64 position = std::llround(t * audioSampleRate);
    const qint64 gap = position - audioPlacedSamples();
    const qint64 slack = std::llround(audioSlack * audioSampleRate);
    const auto toInput = [rate](qint64 samples) { return std::llround(double(samples) * rate / audioSampleRate); };
    qint64 skip = 0;
    if (gap > 0 && (!m_audioStarted || gap > slack)) {
        static const std::array<float, 2 * audioChunk> silence{};
        for (qint64 left = toInput(gap); left > 0; left -= audioChunk)
            resample(silence.data(), int(std::min<qint64>(left, audioChunk)));
    } else if (gap < -slack) {
        skip = toInput(-gap);
        if (skip >= frames)
            return false;
    }
    m_audioStarted = true;

    // Copied in pieces: the caller's bytes need not be aligned for floats.
    const char *bytes = data.data() + skip * 8;
    m_audioInput.resize(size_t(2 * std::min<qint64>(frames - skip, audioChunk)));
    for (qint64 left = frames - skip; left > 0; left -= audioChunk) {
        const int count = int(std::min<qint64>(left, audioChunk));
        std::memcpy(m_audioInput.data(), bytes, size_t(count) * 8);
        bytes += qsizetype(count) * 8;
        resample(m_audioInput.data(), count);
    }
    return true;
}

void ScreenRecorder::resample(const float *samples, int frames)
{
    const int capacity = swr_get_out_samples(m_resampler.get(), frames);
    if (capacity < 0)
        throw message(SL::noop("Не удалось скопировать звук"));
    m_audioOutput[0].resize(size_t(std::max(capacity, 1)));
    m_audioOutput[1].resize(size_t(std::max(capacity, 1)));
    uint8_t *out[] = {reinterpret_cast<uint8_t *>(m_audioOutput[0].data()),
                      reinterpret_cast<uint8_t *>(m_audioOutput[1].data())};
    const uint8_t *in[] = {reinterpret_cast<const uint8_t *>(samples)};
    const int count = swr_convert(m_resampler.get(), out, capacity, samples ? in : nullptr, frames);
    if (count < 0)
        throw message(SL::noop("Не удалось скопировать звук"));
    if (count > 0 && av_audio_fifo_write(m_audioFifo.get(), reinterpret_cast<void **>(out), count) < count)
        throw message(SL::noop("Не удалось выделить аудиобуфер"));
    encodeAudio(false);
}

void ScreenRecorder::drainResampler()
{
    // Without input the resampler hands out what it still holds.
    while (swr_get_delay(m_resampler.get(), audioSampleRate) > 0) {
        const qint64 before = av_audio_fifo_size(m_audioFifo.get()) + m_audioEncoded;
        resample(nullptr, 0);
        if (av_audio_fifo_size(m_audioFifo.get()) + m_audioEncoded == before)
            break;
    }
}

qint64 ScreenRecorder::audioPlacedSamples() const
{
    qint64 samples = m_audioEncoded;
    if (m_audioFifo)
        samples += av_audio_fifo_size(m_audioFifo.get());
    if (m_resampler)
        samples += swr_get_delay(m_resampler.get(), audioSampleRate);
    return samples;
}

void ScreenRecorder::encodeAudio(bool flush)
{
    const int size = m_audioCodec->frame_size;
    while (av_audio_fifo_size(m_audioFifo.get()) >= size || (flush && av_audio_fifo_size(m_audioFifo.get()) > 0)) {
        if (!m_audioFrame) {
            Owned<AVFrame> frame(av_frame_alloc());
            if (!frame)
                throw message(SL::noop("Не удалось создать аудиокадр"));
            frame->format = AV_SAMPLE_FMT_FLTP;
            frame->sample_rate = audioSampleRate;
            frame->ch_layout = stereoLayout();
            frame->nb_samples = size;
            if (av_frame_get_buffer(frame.get(), 0) < 0)
                throw message(SL::noop("Не удалось создать аудиокадр"));
            m_audioFrame = std::move(frame);
        }
        AVFrame *frame = m_audioFrame.get();
        frame->nb_samples = size;
        if (av_frame_make_writable(frame) < 0)
            throw message(SL::noop("Не удалось создать аудиокадр"));
        // The encoder takes a short last frame.
        const int count = std::min(size, av_audio_fifo_size(m_audioFifo.get()));
        if (av_audio_fifo_read(m_audioFifo.get(), reinterpret_cast<void **>(frame->data), count) < count)
            throw message(SL::noop("Не удалось создать аудиокадр"));
        frame->nb_samples = count;
        frame->pts = m_audioEncoded;
        m_audioEncoded += count;
        sendAudio(frame);
    }
    if (flush)
        sendAudio(nullptr);
}

void ScreenRecorder::sendAudio(AVFrame *frame)
{
    const char *fallback = SL::noop("Не удалось записать звук");
    int result = avcodec_send_frame(m_audioCodec.get(), frame);
    if (result < 0)
        fail(fallback);
    for (;;) {
        result = avcodec_receive_packet(m_audioCodec.get(), m_packet.get());
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return;
        if (result < 0)
            fail(fallback);
        m_packet->stream_index = m_audioStream->index;
        av_packet_rescale_ts(m_packet.get(), m_audioCodec->time_base, m_audioStream->time_base);
        // A fragmented file has no edit list to skip the encoder's priming,
        // which starts before time zero: the whole track goes later by its
        // length instead (a crash leaves the sound that much behind, about
        // 21 ms), and the rewrite moves it back, priming skipped as before.
        const int64_t priming = av_rescale_q(m_audioPriming, m_audioCodec->time_base, m_audioStream->time_base);
        if (m_packet->pts != AV_NOPTS_VALUE)
            m_packet->pts += priming;
        if (m_packet->dts != AV_NOPTS_VALUE)
            m_packet->dts += priming;
        writePacket(m_packet.get(), fallback);
    }
}

void ScreenRecorder::writePacket(AVPacket *packet, const char *fallback)
{
    // Audio and video come in close to capture order, which is the order
    // they are wanted in the file; the muxer need not hold packets back.
    const int result = av_write_frame(m_format.get(), packet);
    av_packet_unref(packet);
    // A fragment that could not be written leaves its error on the file only.
    if (result < 0 || m_format->pb->error < 0)
        fail(fallback);
    ++m_packetsWritten;
    // A fragment went out: on to the disk with it.
    const int64_t written = avio_tell(m_format->pb);
    if (written != m_syncedBytes && m_sync) {
        m_syncedBytes = written;
        m_sync->request();
    }
}

void ScreenRecorder::throwIfStopped(const char *fallback) const
{
    if (!m_failed)
        return;
    if (m_fileFailure)
        throw *m_fileFailure;
    throw message(fallback);
}

void ScreenRecorder::fail(const char *fallback)
{
    // An encoder or the file gave up: the writer stops for good.
    m_failed = true;
    if (m_format->pb && m_format->pb->error < 0) {
        m_fileFailure = ScreenError::invalid(fileError(m_format->pb->error));
        throw *m_fileFailure;
    }
    throw message(fallback);
}

QString ScreenRecorder::fileError(int code) const
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QStringLiteral("%1: %2").arg(m_path, QString::fromLocal8Bit(text));
}

void ScreenRecorder::finish(const Completion &completion, const Progress &progress)
{
    const auto report = [&](const std::optional<ScreenError> &error) {
        if (completion)
            completion(error);
        // The file is settled (or left for good): others may take it now.
        unlock();
    };
    if (m_finished)
        return report(std::nullopt);
    const double frameTime = 1.0 / m_fps;
    const double last = double(m_last) / 1e6;
    const double end = std::max(last + frameTime, m_audioEnd);
    if (!m_hasFrame) {
        m_finished = true;
        cancel();
        return report(message(SL::noop("В запись не поступило кадров")));
    }
    // The sound goes on: the last picture once more, one frame time before its end.
    if (m_audioEnd > last + frameTime && !m_lastImage.isNull()) {
        try {
            if (m_failed)
                throwIfStopped(SL::noop("Запись остановилась"));
            writePicture(m_lastImage, std::max<qint64>(m_last + 1, std::llround(std::max(0.0, end - frameTime) * 1e6)));
        } catch (const ScreenError &error) {
            m_finished = true;
            release();
            return report(error);
        }
    }
    m_finished = true;
    std::optional<ScreenError> error = complete(end);
    if (!error)
        error = rewrite(progress);
    report(error);
}

std::optional<ScreenError> ScreenRecorder::rewrite(const Progress &progress)
{
    // The fragmented file is complete; an ordinary one is written beside it
    // and takes its place in one step, so at every moment one playable file
    // is there under the recorder's name.
    const QString target = HiddenRecording::rewritePath(m_path);
    const QByteArray targetName = QFile::encodeName(target);
    const auto failed = [&](const QString &reason) {
        ::unlink(targetName.constData());
        return ScreenError::invalid(SL::tr("Не удалось завершить MP4: {0}. Запись сохранена здесь, и её можно "
                                           "воспроизвести: {1}",
                                           reason, m_path));
    };
    const int fd = HiddenRecording::openLocked(target, O_WRONLY | O_CREAT | O_TRUNC, false);
    if (fd < 0)
        return failed(QString::fromLocal8Bit(std::strerror(errno)));
    const Mp4Rewrite::Result result =
        Mp4Rewrite::toOrdinary(m_path, target, progress, Mp4Rewrite::Known{m_packetsWritten, m_firstVideo});
    if (result.outcome != Mp4Rewrite::Outcome::written) {
        ::close(fd);
        return failed(result.reason);
    }
    if (::fdatasync(fd) != 0 || ::rename(targetName.constData(), QFile::encodeName(m_path).constData()) != 0) {
        const int code = errno;
        ::close(fd);
        return failed(QString::fromLocal8Bit(std::strerror(code)));
    }
    HiddenRecording::syncFolder(QFileInfo(m_path).absolutePath());
    // The lock goes with the new file until the caller has moved it.
    ::close(m_lockFd);
    m_lockFd = fd;
    return std::nullopt;
}

std::optional<ScreenError> ScreenRecorder::complete(double end)
{
    std::optional<ScreenError> error;
    try {
        if (m_failed)
            throwIfStopped(SL::noop("MP4 не завершён"));
        encodeVideo(nullptr);
        if (m_holdsVideo) {
            // The video track lasts until `end`.
            const int64_t until
                = av_rescale_q(std::llround(end * 1e6), microsecondBase, m_videoStream->time_base);
            m_heldVideo->duration = std::max<int64_t>(1, until - m_heldVideo->pts);
            m_holdsVideo = false;
            writePacket(m_heldVideo.get(), SL::noop("MP4 не завершён"));
        }
        if (m_audioCodec) {
            if (m_resampler)
                drainResampler();
            if (m_audioFifo)
                encodeAudio(true);
            else
                sendAudio(nullptr);
        }
        int result = av_write_trailer(m_format.get());
        if (result < 0)
            fail(SL::noop("MP4 не завершён"));
        result = avio_closep(&m_format->pb);
        if (result < 0)
            error = ScreenError::invalid(fileError(result));
        else if (::fdatasync(m_lockFd) != 0 && errno != EINVAL)
            error = ScreenError::invalid(QStringLiteral("%1: %2").arg(m_path, QString::fromLocal8Bit(std::strerror(errno))));
    } catch (const ScreenError &) {
        error = m_fileFailure ? *m_fileFailure : message(SL::noop("MP4 не завершён"));
    }
    release();
    return error;
}

void ScreenRecorder::cancel()
{
    release();
    ::unlink(QFile::encodeName(m_path).constData());
}

void ScreenRecorder::unlock()
{
    if (m_sync)
        m_sync->stop();
    m_sync.reset();
    if (m_lockFd >= 0)
        ::close(m_lockFd);
    m_lockFd = -1;
}

void ScreenRecorder::release()
{
    // No more trips to the disk for a file that is done with.
    if (m_sync)
        m_sync->stop();
    m_holdsVideo = false;
    m_heldVideo.reset();
    m_packet.reset();
    m_videoFrame.reset();
    m_scaler.reset();
    m_videoCodec.reset();
    m_audioFrame.reset();
    m_audioFifo.reset();
    m_resampler.reset();
    m_audioCodec.reset();
    m_format.reset();
    m_videoStream = m_audioStream = nullptr;
    m_lastImage = QImage();
}
