#pragma once

#include "FFmpegOwned.h"

#include <QByteArrayView>

#include <array>
#include <vector>

class RecordingFile;
struct AVStream;

// The recording's AAC track. Interleaved stereo float sound goes where its
// time says (seconds on the file's timeline): a gap becomes silence, stamps
// that wobble by less than a capture period or two leave the sound
// continuous, and an overlap is cut off. It is resampled to the track's
// rate, gathered into the encoder's frames and encoded.
class SoundTrack
{
public:
    // Adds the track to `file`, which must outlive it; throws ScreenError.
    explicit SoundTrack(RecordingFile &file);
    ~SoundTrack();
    SoundTrack(const SoundTrack &) = delete;
    SoundTrack &operator=(const SoundTrack &) = delete;

    // The encoder's priming, in samples. A fragmented file has no edit list
    // to skip it, so the whole track is written this much later.
    int priming() const { return m_priming; }
    // Places `frames` frames of `data` captured at `rate` at time `t`; false
    // when all of it lies before where the track already ends.
    bool place(QByteArrayView data, qint64 frames, int rate, double t);
    // Samples on the track so far, at the track's rate, encoded or waiting.
    qint64 placedSamples() const;
    // Encodes what waits and flushes the encoder.
    void end();

private:
    void resample(const float *samples, int frames);
    void drainResampler();
    void encode(bool flush);
    void send(AVFrame *frame);

    RecordingFile &m_file;
    FFmpegOwned<AVPacket> m_packet;
    FFmpegOwned<AVCodecContext> m_codec;
    AVStream *m_stream = nullptr;
    FFmpegOwned<SwrContext> m_resampler;
    int m_resamplerRate = 0;
    FFmpegOwned<AVAudioFifo> m_fifo;
    FFmpegOwned<AVFrame> m_frame;
    std::vector<float> m_input;
    std::array<std::vector<float>, 2> m_output;
    qint64 m_encoded = 0; // samples handed to the encoder
    int m_priming = 0;
    bool m_started = false;
};
