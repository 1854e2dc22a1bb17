#include "SoundTrack.h"

#include "RecordingFile.h"
#include "ScreenRecorder.h"

#include "core/SL.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace {

constexpr int sampleRate = ScreenRecorder::audioSampleRate;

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

} // namespace

SoundTrack::SoundTrack(RecordingFile &file) : m_file(file)
{
    m_packet.reset(av_packet_alloc());
    if (!m_packet)
        throw recordingError(SL::noop("Не удалось начать MP4"));
    // FFmpeg's own encoder: always present, and it takes planar float.
    AVFormatContext *format = file.format();
    const AVCodec *codec = avcodec_find_encoder_by_name("aac");
    m_stream = codec ? avformat_new_stream(format, nullptr) : nullptr;
    m_codec.reset(m_stream ? avcodec_alloc_context3(codec) : nullptr);
    if (!m_codec)
        throw recordingError(SL::noop("Кодировщик AAC недоступен"));
    AVCodecContext *c = m_codec.get();
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->sample_rate = sampleRate;
    c->ch_layout = stereoLayout();
    c->bit_rate = ScreenRecorder::audioBitRate;
    c->time_base = AVRational{1, sampleRate};
    if (format->oformat->flags & AVFMT_GLOBALHEADER)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(c, codec, nullptr) < 0 || c->frame_size <= 0
        || avcodec_parameters_from_context(m_stream->codecpar, c) < 0)
        throw recordingError(SL::noop("Кодировщик AAC недоступен"));
    m_stream->time_base = c->time_base;
    m_priming = std::max(0, c->initial_padding);
}

SoundTrack::~SoundTrack() = default;

bool SoundTrack::place(QByteArrayView data, qint64 frames, int rate, double t)
{
    if (!m_fifo) {
        m_fifo.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, 2, 4 * m_codec->frame_size));
        if (!m_fifo)
            throw recordingError(SL::noop("Не удалось выделить аудиобуфер"));
    }
    if (!m_resampler || m_resamplerRate != rate) {
        if (m_resampler)
            drainResampler();
        m_resampler.reset();
        SwrContext *resampler = nullptr;
        AVChannelLayout stereo = stereoLayout();
        if (swr_alloc_set_opts2(&resampler, &stereo, AV_SAMPLE_FMT_FLTP, sampleRate, &stereo, AV_SAMPLE_FMT_FLT,
                                rate, 0, nullptr)
                < 0
            || swr_init(resampler) < 0) {
            swr_free(&resampler);
            throw recordingError(SL::noop("Не удалось описать формат звука"));
        }
        m_resampler.reset(resampler);
        m_resamplerRate = rate;
    }

    // Where the buffer belongs on the track, against where the track ends
    // now (counted in output samples).
    const qint64 position = std::llround(t * sampleRate);
    const qint64 gap = position - placedSamples();
    const qint64 slack = std::llround(audioSlack * sampleRate);
    const auto toInput = [rate](qint64 samples) { return std::llround(double(samples) * rate / sampleRate); };
    qint64 skip = 0;
    if (gap > 0 && (!m_started || gap > slack)) {
        static const std::array<float, 2 * audioChunk> silence{};
        for (qint64 left = toInput(gap); left > 0; left -= audioChunk)
            resample(silence.data(), int(std::min<qint64>(left, audioChunk)));
    } else if (gap < -slack) {
        skip = toInput(-gap);
        if (skip >= frames)
            return false;
    }
    m_started = true;

    // Copied in pieces: the caller's bytes need not be aligned for floats.
    const char *bytes = data.data() + skip * 8;
    m_input.resize(size_t(2 * std::min<qint64>(frames - skip, audioChunk)));
    for (qint64 left = frames - skip; left > 0; left -= audioChunk) {
        const int count = int(std::min<qint64>(left, audioChunk));
        std::memcpy(m_input.data(), bytes, size_t(count) * 8);
        bytes += qsizetype(count) * 8;
        resample(m_input.data(), count);
    }
    return true;
}

qint64 SoundTrack::placedSamples() const
{
    qint64 samples = m_encoded;
    if (m_fifo)
        samples += av_audio_fifo_size(m_fifo.get());
    if (m_resampler)
        samples += swr_get_delay(m_resampler.get(), sampleRate);
    return samples;
}

void SoundTrack::end()
{
    if (m_resampler)
        drainResampler();
    if (m_fifo)
        encode(true);
    else
        send(nullptr);
}

void SoundTrack::resample(const float *samples, int frames)
{
    const int capacity = swr_get_out_samples(m_resampler.get(), frames);
    if (capacity < 0)
        throw recordingError(SL::noop("Не удалось скопировать звук"));
    m_output[0].resize(size_t(std::max(capacity, 1)));
    m_output[1].resize(size_t(std::max(capacity, 1)));
    uint8_t *out[] = {reinterpret_cast<uint8_t *>(m_output[0].data()), reinterpret_cast<uint8_t *>(m_output[1].data())};
    const uint8_t *in[] = {reinterpret_cast<const uint8_t *>(samples)};
    const int count = swr_convert(m_resampler.get(), out, capacity, samples ? in : nullptr, frames);
    if (count < 0)
        throw recordingError(SL::noop("Не удалось скопировать звук"));
    if (count > 0 && av_audio_fifo_write(m_fifo.get(), reinterpret_cast<void **>(out), count) < count)
        throw recordingError(SL::noop("Не удалось выделить аудиобуфер"));
    encode(false);
}

void SoundTrack::drainResampler()
{
    // Without input the resampler hands out what it still holds.
    while (swr_get_delay(m_resampler.get(), sampleRate) > 0) {
        const qint64 before = av_audio_fifo_size(m_fifo.get()) + m_encoded;
        resample(nullptr, 0);
        if (av_audio_fifo_size(m_fifo.get()) + m_encoded == before)
            break;
    }
}

void SoundTrack::encode(bool flush)
{
    const int size = m_codec->frame_size;
    while (av_audio_fifo_size(m_fifo.get()) >= size || (flush && av_audio_fifo_size(m_fifo.get()) > 0)) {
        if (!m_frame) {
            FFmpegOwned<AVFrame> frame(av_frame_alloc());
            if (!frame)
                throw recordingError(SL::noop("Не удалось создать аудиокадр"));
            frame->format = AV_SAMPLE_FMT_FLTP;
            frame->sample_rate = sampleRate;
            frame->ch_layout = stereoLayout();
            frame->nb_samples = size;
            if (av_frame_get_buffer(frame.get(), 0) < 0)
                throw recordingError(SL::noop("Не удалось создать аудиокадр"));
            m_frame = std::move(frame);
        }
        AVFrame *frame = m_frame.get();
        frame->nb_samples = size;
        if (av_frame_make_writable(frame) < 0)
            throw recordingError(SL::noop("Не удалось создать аудиокадр"));
        // The encoder takes a short last frame.
        const int count = std::min(size, av_audio_fifo_size(m_fifo.get()));
        if (av_audio_fifo_read(m_fifo.get(), reinterpret_cast<void **>(frame->data), count) < count)
            throw recordingError(SL::noop("Не удалось создать аудиокадр"));
        frame->nb_samples = count;
        frame->pts = m_encoded;
        m_encoded += count;
        send(frame);
    }
    if (flush)
        send(nullptr);
}

void SoundTrack::send(AVFrame *frame)
{
    const char *fallback = SL::noop("Не удалось записать звук");
    m_file.encode(m_codec.get(), m_stream, frame, m_packet.get(), fallback, [&](AVPacket *packet) {
        // A fragmented file has no edit list to skip the encoder's priming,
        // which starts before time zero: the whole track goes later by its
        // length instead (a crash leaves the sound that much behind, about
        // 21 ms), and the rewrite moves it back, priming skipped as before.
        const int64_t priming = av_rescale_q(m_priming, m_codec->time_base, m_stream->time_base);
        if (packet->pts != AV_NOPTS_VALUE)
            packet->pts += priming;
        if (packet->dts != AV_NOPTS_VALUE)
            packet->dts += priming;
        m_file.write(packet, fallback);
    });
}
