#pragma once

#include <memory>

struct AVAudioFifo;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;
struct SwsContext;

// FFmpeg's objects owned like any other: each freed by its own function.
struct FFmpegDeleter
{
    void operator()(AVFormatContext *context) const;
    void operator()(AVCodecContext *context) const;
    void operator()(AVFrame *frame) const;
    void operator()(AVPacket *packet) const;
    void operator()(SwsContext *context) const;
    void operator()(SwrContext *context) const;
    void operator()(AVAudioFifo *fifo) const;
};

template <typename T> using FFmpegOwned = std::unique_ptr<T, FFmpegDeleter>;
