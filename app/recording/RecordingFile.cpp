#include "RecordingFile.h"

#include "FileSync.h"
#include "HiddenRecording.h"
#include "Mp4Rewrite.h"
#include "ScreenRecorder.h"

#include "core/SL.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

void quietLibraries()
{
    // x264's banner and statistics have no reader here; errors still show.
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

QString systemError(const QString &path, int code)
{
    return QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(code)));
}

} // namespace

ScreenError recordingError(const char *text) { return ScreenError::invalid(SL::tr(QString::fromUtf8(text))); }

RecordingFile::RecordingFile(const QString &path) : m_path(path)
{
    quietLibraries();
    // Like any file writer of the platform: an existing file is never replaced.
    // The descriptor stays open for the lock and the trips to the disk.
    const QByteArray name = QFile::encodeName(path);
    m_lockFd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (m_lockFd < 0)
        throw ScreenError::invalid(systemError(path, errno));
    // Someone looking for recordings left by a crash may hold it for a moment
    // before seeing that it is new and empty; a file system without locks
    // writes without one.
    for (int attempt = 0; ::flock(m_lockFd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK && attempt < 200;
         ++attempt)
        QThread::msleep(5);

    AVFormatContext *format = nullptr;
    if (avformat_alloc_output_context2(&format, nullptr, "mp4", nullptr) < 0 || !format) {
        discard();
        unlock();
        throw recordingError(SL::noop("Не удалось начать MP4"));
    }
    m_format.reset(format);
}

RecordingFile::~RecordingFile()
{
    unlock();
}

void RecordingFile::begin(std::optional<int> priming)
{
    // When the recording began, for a name if it has to be recovered.
    av_dict_set(&m_format->metadata, "creation_time",
                QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toLatin1().constData(), 0);
    // The sound encoder's priming is written late by its own length (see
    // SoundTrack); the note lets the rewrite put it back.
    if (priming)
        av_dict_set(&m_format->metadata, "comment", Mp4Rewrite::primingNote(*priming).constData(), 0);
    // "file:" keeps a colon in the path from reading as a protocol name.
    int result = avio_open(&m_format->pb, ("file:" + QFile::encodeName(m_path)).constData(), AVIO_FLAG_WRITE);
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
    av_dict_set_int(&options, "frag_duration", ScreenRecorder::fragmentMicroseconds, 0);
    result = avformat_write_header(m_format.get(), &options);
    av_dict_free(&options);
    if (result < 0)
        throw m_format->pb->error < 0 ? ScreenError::invalid(fileError(m_format->pb->error))
                                      : recordingError(SL::noop("Не удалось начать MP4"));
    m_sync = std::make_unique<FileSync>(m_lockFd, QFileInfo(m_path).absolutePath());
}

void RecordingFile::write(AVPacket *packet, const char *fallback)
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

void RecordingFile::encode(AVCodecContext *codec, AVStream *stream, AVFrame *frame, AVPacket *packet,
                           const char *fallback, const std::function<void(AVPacket *)> &take)
{
    int result = avcodec_send_frame(codec, frame);
    if (result < 0)
        fail(fallback);
    for (;;) {
        result = avcodec_receive_packet(codec, packet);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return;
        if (result < 0)
            fail(fallback);
        packet->stream_index = stream->index;
        av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
        take(packet);
    }
}

std::optional<ScreenError> RecordingFile::end()
{
    int result = av_write_trailer(m_format.get());
    if (result < 0)
        fail(SL::noop("MP4 не завершён"));
    result = avio_closep(&m_format->pb);
    if (result < 0)
        return ScreenError::invalid(fileError(result));
    if (::fdatasync(m_lockFd) != 0 && errno != EINVAL)
        return ScreenError::invalid(systemError(m_path, errno));
    return std::nullopt;
}

std::optional<ScreenError> RecordingFile::rewrite(const std::function<void(double)> &progress, qint64 firstVideo)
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
        Mp4Rewrite::toOrdinary(m_path, target, progress, Mp4Rewrite::Known{m_packetsWritten, firstVideo});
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

void RecordingFile::throwIfStopped(const char *fallback) const
{
    if (!m_failed)
        return;
    if (m_fileFailure)
        throw *m_fileFailure;
    throw recordingError(fallback);
}

void RecordingFile::fail(const char *fallback)
{
    // An encoder or the file gave up: the writer stops for good.
    m_failed = true;
    if (m_format->pb && m_format->pb->error < 0) {
        m_fileFailure = ScreenError::invalid(fileError(m_format->pb->error));
        throw *m_fileFailure;
    }
    throw recordingError(fallback);
}

QString RecordingFile::fileError(int code) const
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QStringLiteral("%1: %2").arg(m_path, QString::fromLocal8Bit(text));
}

void RecordingFile::release()
{
    // No more trips to the disk for a file that is done with.
    if (m_sync)
        m_sync->stop();
    m_format.reset();
}

void RecordingFile::discard()
{
    release();
    ::unlink(QFile::encodeName(m_path).constData());
}

void RecordingFile::unlock()
{
    if (m_sync)
        m_sync->stop();
    m_sync.reset();
    if (m_lockFd >= 0)
        ::close(m_lockFd);
    m_lockFd = -1;
}
