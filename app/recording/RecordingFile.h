#pragma once

#include "FFmpegOwned.h"

#include "core/ScreenError.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class FileSync;
struct AVFrame;
struct AVPacket;
struct AVStream;

// A localised error of the recorder.
ScreenError recordingError(const char *text);

// The fragmented MP4 file a recording is written into: created without ever
// replacing a file, held under an exclusive lock until it is settled
// (HiddenRecording), its fragments handed to the system as they are made and
// pushed onto the disk soon after (FileSync). The tracks are added to
// format() before begin(). A packet that cannot be written stops the file
// for good; later calls report the file's own error ("path: reason") when
// there is one.
class RecordingFile
{
public:
    // Creates and locks the file at `path`; throws ScreenError.
    explicit RecordingFile(const QString &path);
    // Lets the file go (unlock()), as it is.
    ~RecordingFile();
    RecordingFile(const RecordingFile &) = delete;
    RecordingFile &operator=(const RecordingFile &) = delete;

    AVFormatContext *format() const { return m_format.get(); }
    const QString &path() const { return m_path; }

    // Opens the file for the tracks added and writes its header. `priming`:
    // the sound encoder's priming, in samples, noted for the rewrite.
    void begin(std::optional<int> priming);
    // Writes one packet (and unreferences it); `fallback` names a failure
    // that left no error on the file.
    void write(AVPacket *packet, const char *fallback);
    // Sends `frame` (nothing: the end) to a track's encoder and hands each
    // packet it gives, in the stream's time base, to `take`.
    void encode(AVCodecContext *codec, AVStream *stream, AVFrame *frame, AVPacket *packet, const char *fallback,
                const std::function<void(AVPacket *)> &take);
    // Writes the trailer and puts the file onto the disk: the error, if any,
    // in the file's words. A failed trailer throws.
    std::optional<ScreenError> end();
    // Rewrites the complete fragmented file as an ordinary MP4 in its place;
    // the lock moves to the new file. `firstVideo`: when the first picture shows.
    std::optional<ScreenError> rewrite(const std::function<void(double)> &progress, qint64 firstVideo);

    // The writer stops for good: throws the file's error, or `fallback`.
    [[noreturn]] void fail(const char *fallback);
    // Throws as fail() did once it was called.
    void throwIfStopped(const char *fallback) const;
    bool failed() const { return m_failed; }
    const std::optional<ScreenError> &fileFailure() const { return m_fileFailure; }
    QString fileError(int code) const;

    // No more trips to the disk; the muxer is freed (the file stays).
    void release();
    // release() and the file removed (still locked): it never became a recording.
    void discard();
    // Ends the trips to the disk and the lock; others may take the file now.
    void unlock();

private:
    QString m_path;
    int m_lockFd = -1;
    std::unique_ptr<FileSync> m_sync;
    qint64 m_packetsWritten = 0;
    int64_t m_syncedBytes = 0;
    bool m_failed = false;
    std::optional<ScreenError> m_fileFailure;
    FFmpegOwned<AVFormatContext> m_format;
};
