#include "FFmpegOwned.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

void FFmpegDeleter::operator()(AVFormatContext *context) const
{
    if (context->pb)
        avio_closep(&context->pb);
    avformat_free_context(context);
}
void FFmpegDeleter::operator()(AVCodecContext *context) const { avcodec_free_context(&context); }
void FFmpegDeleter::operator()(AVFrame *frame) const { av_frame_free(&frame); }
void FFmpegDeleter::operator()(AVPacket *packet) const { av_packet_free(&packet); }
void FFmpegDeleter::operator()(SwsContext *context) const { sws_freeContext(context); }
void FFmpegDeleter::operator()(SwrContext *context) const { swr_free(&context); }
void FFmpegDeleter::operator()(AVAudioFifo *fifo) const { av_audio_fifo_free(fifo); }
