#include "Mp4Rewrite.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <memory>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace {

QString errorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromLocal8Bit(text);
}

struct InputDeleter
{
    void operator()(AVFormatContext *context) const { avformat_close_input(&context); }
};

struct OutputDeleter
{
    void operator()(AVFormatContext *context) const
    {
        if (context->pb)
            avio_closep(&context->pb);
        avformat_free_context(context);
    }
};

struct PacketDeleter
{
    void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};

Mp4Rewrite::Result failure(Mp4Rewrite::Outcome outcome, const QString &reason)
{
    Mp4Rewrite::Result result;
    result.outcome = outcome;
    result.reason = reason;
    return result;
}

} // namespace

QByteArray Mp4Rewrite::primingNote(int samples)
{
    return "vantler-audio-priming=" + QByteArray::number(samples);
}

Mp4Rewrite::Result Mp4Rewrite::toOrdinary(const QString &source, const QString &destination, const Progress &progress,
                                          const std::optional<Known> &known)
{
    const qint64 sourceSize = QFileInfo(source).size(); // for the progress
    // "file:" keeps a colon in the path from reading as a protocol name.
    AVFormatContext *opened = nullptr;
    int result = avformat_open_input(&opened, ("file:" + QFile::encodeName(source)).constData(), nullptr, nullptr);
    if (result < 0)
        return failure(result == AVERROR(ENOENT) || result == AVERROR(EACCES) || result == AVERROR(EIO)
                           ? Outcome::failed
                           : Outcome::nothingToRead,
                       errorText(result));
    std::unique_ptr<AVFormatContext, InputDeleter> input(opened);

    AVFormatContext *created = nullptr;
    if (avformat_alloc_output_context2(&created, nullptr, "mp4", nullptr) < 0 || !created)
        return failure(Outcome::failed, errorText(AVERROR(ENOMEM)));
    std::unique_ptr<AVFormatContext, OutputDeleter> output(created);

    std::vector<int> streamMap(input->nb_streams, -1);
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVCodecParameters *parameters = input->streams[i]->codecpar;
        if ((parameters->codec_type != AVMEDIA_TYPE_VIDEO && parameters->codec_type != AVMEDIA_TYPE_AUDIO)
            || parameters->codec_id == AV_CODEC_ID_NONE)
            continue;
        AVStream *stream = avformat_new_stream(output.get(), nullptr);
        if (!stream || avcodec_parameters_copy(stream->codecpar, parameters) < 0)
            return failure(Outcome::failed, errorText(AVERROR(ENOMEM)));
        stream->codecpar->codec_tag = 0;
        stream->time_base = input->streams[i]->time_base;
        stream->disposition = input->streams[i]->disposition;
        streamMap[i] = stream->index;
    }
    if (output->nb_streams == 0)
        return failure(Outcome::nothingToRead, errorText(AVERROR_STREAM_NOT_FOUND));

    // Sound written late by its priming (primingNote) goes back in place.
    int64_t priming = 0;
    if (const AVDictionaryEntry *note = av_dict_get(input->metadata, "comment", nullptr, 0)) {
        const QByteArray text(note->value), prefix = primingNote(0).chopped(1);
        if (text.startsWith(prefix))
            priming = text.mid(prefix.size()).toLongLong();
    }

    Result done;
    if (const AVDictionaryEntry *entry = av_dict_get(input->metadata, "creation_time", nullptr, 0)) {
        av_dict_set(&output->metadata, "creation_time", entry->value, 0);
        done.created = QDateTime::fromString(QString::fromLatin1(entry->value), Qt::ISODateWithMs);
    }

    std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    if (!packet)
        return failure(Outcome::failed, errorText(AVERROR(ENOMEM)));

    // The first whole packet is read before the destination is touched: a
    // source with nothing in it leaves it as it was.
    bool cutShort = false;
    const auto next = [&]() -> int {
        for (;;) {
            const int read = av_read_frame(input.get(), packet.get());
            if (read < 0)
                return read;
            const int index = packet->stream_index;
            // A file cut short may cut its last packet short too: the reader
            // says so, and the index knows the whole size.
            const AVIndexEntry *entry =
                index >= 0 && index < int(input->nb_streams)
                    ? avformat_index_get_entry_from_timestamp(input->streams[index], packet->dts, AVSEEK_FLAG_ANY)
                    : nullptr;
            if ((packet->flags & AV_PKT_FLAG_CORRUPT)
                || (entry && entry->pos == packet->pos && entry->size > packet->size)) {
                av_packet_unref(packet.get());
                cutShort = true;
                return AVERROR_EOF;
            }
            if (index < 0 || index >= int(streamMap.size()) || streamMap[size_t(index)] < 0) {
                av_packet_unref(packet.get());
                continue;
            }
            const AVStream *stream = input->streams[index];
            int64_t shift = 0;
            if (priming > 0 && stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
                shift = -av_rescale_q(priming, AVRational{1, 48000}, stream->time_base);
            if (known && stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
                shift = av_rescale_q(known->videoStartMicroseconds, AVRational{1, 1'000'000}, stream->time_base);
            if (packet->pts != AV_NOPTS_VALUE)
                packet->pts += shift;
            if (packet->dts != AV_NOPTS_VALUE)
                packet->dts += shift;
            return 0;
        }
    };
    // Reading ends at the end of the file, or where a file cut short stops
    // making sense; any other failure (the disk) fails the rewrite.
    const auto readingEnded = [](int code) { return code == AVERROR_EOF || code == AVERROR_INVALIDDATA; };

    result = next();
    if (result < 0)
        return failure(readingEnded(result) ? Outcome::nothingToRead : Outcome::failed, errorText(result));

    result = avio_open(&output->pb, ("file:" + QFile::encodeName(destination)).constData(), AVIO_FLAG_WRITE);
    if (result < 0)
        return failure(Outcome::failed, errorText(result));
    result = avformat_write_header(output.get(), nullptr);
    if (result < 0)
        return failure(Outcome::failed, errorText(output->pb->error < 0 ? output->pb->error : result));

    // Fragments give their samples' durations to the index but not to the
    // packets read from them: each packet waits for the next of its track,
    // which gives it its duration, and the last takes the rest of its track.
    std::vector<std::unique_ptr<AVPacket, PacketDeleter>> held(input->nb_streams);
    std::vector<int64_t> lastDuration(input->nb_streams, 0);
    std::vector<int64_t> ends(output->nb_streams, AV_NOPTS_VALUE);
    const auto write = [&](AVPacket *waiting, int64_t nextDts) -> int {
        const int in = waiting->stream_index;
        if (waiting->duration <= 0) {
            const int64_t gap = nextDts != AV_NOPTS_VALUE && waiting->dts != AV_NOPTS_VALUE ? nextDts - waiting->dts : 0;
            waiting->duration = gap > 0 ? gap : std::max<int64_t>(1, lastDuration[size_t(in)]);
        }
        lastDuration[size_t(in)] = waiting->duration;
        const int out = streamMap[size_t(in)];
        av_packet_rescale_ts(waiting, input->streams[in]->time_base, output->streams[out]->time_base);
        waiting->stream_index = out;
        waiting->pos = -1;
        if (waiting->pts != AV_NOPTS_VALUE)
            ends[size_t(out)] = std::max(ends[size_t(out)] == AV_NOPTS_VALUE ? INT64_MIN : ends[size_t(out)],
                                         waiting->pts + waiting->duration);
        const int written = av_write_frame(output.get(), waiting);
        av_packet_unref(waiting);
        if (written < 0 || output->pb->error < 0)
            return output->pb->error < 0 ? output->pb->error : written;
        ++done.packets;
        return 0;
    };

    int reported = -1;
    for (;;) {
        const int in = packet->stream_index;
        if (held[size_t(in)]) {
            result = write(held[size_t(in)].get(), packet->dts);
            if (result < 0)
                return failure(Outcome::failed, errorText(result));
        } else {
            held[size_t(in)].reset(av_packet_alloc());
            if (!held[size_t(in)])
                return failure(Outcome::failed, errorText(AVERROR(ENOMEM)));
        }
        av_packet_move_ref(held[size_t(in)].get(), packet.get());

        if (progress && sourceSize > 0) {
            const int percent = int(std::clamp<qint64>(avio_tell(input->pb) * 100 / sourceSize, 0, 100));
            if (percent != reported) {
                reported = percent;
                progress(percent / 100.0);
            }
        }

        result = next();
        if (result < 0) {
            if (!readingEnded(result))
                return failure(Outcome::failed, errorText(result));
            break;
        }
    }
    for (size_t in = 0; in < held.size(); ++in) {
        if (!held[in] || (!held[in]->data && !held[in]->side_data_elems && held[in]->size == 0))
            continue;
        // Read whole, a track ends where the file says; cut short, its last
        // packet lasts as long as the one before it.
        const AVStream *stream = input->streams[in];
        int64_t end = AV_NOPTS_VALUE;
        if (!cutShort && stream->duration != AV_NOPTS_VALUE && stream->start_time != AV_NOPTS_VALUE) {
            end = stream->start_time + stream->duration;
            if (priming > 0 && stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
                end -= av_rescale_q(priming, AVRational{1, 48000}, stream->time_base);
            if (known && stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
                end += av_rescale_q(known->videoStartMicroseconds, AVRational{1, 1'000'000}, stream->time_base);
        }
        result = write(held[in].get(), end);
        if (result < 0)
            return failure(Outcome::failed, errorText(result));
    }
    if (known && known->packets != done.packets)
        return failure(Outcome::failed, QStringLiteral("%1 / %2").arg(done.packets).arg(known->packets));

    if (progress && reported != 100)
        progress(1.0);
    result = av_write_trailer(output.get());
    if (result < 0)
        return failure(Outcome::failed, errorText(output->pb->error < 0 ? output->pb->error : result));
    result = avio_closep(&output->pb);
    if (result < 0)
        return failure(Outcome::failed, errorText(result));

    for (unsigned i = 0; i < output->nb_streams; ++i)
        if (ends[i] != AV_NOPTS_VALUE)
            done.seconds = std::max(done.seconds, double(ends[i]) * av_q2d(output->streams[i]->time_base));
    done.outcome = Outcome::written;
    return done;
}
