#pragma once

#include "core/ScreenError.h"

#include <QByteArrayView>
#include <QImage>
#include <QString>

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

class RecordingFile;
class SoundTrack;
class VideoTrack;

// Writes one MP4 file: H.264 video from the instrument's screen pictures and,
// optionally, AAC sound from interleaved stereo float samples.
//
// Video time comes from the agent's capture clock (microseconds), sound time
// from the host's monotonic clock (seconds, systemUptime).
// Both map onto one timeline that starts at zero: the video origin is the
// agent time of zero, and the host time read when the recorder was created
// is the sound's zero. Pictures are written when they are handed in, at the
// time given (a variable frame rate); pictures whose time does not move
// forward are skipped. Sound goes where its stamp says: a gap becomes
// silence, and stamps that wobble by less than a capture period or two
// leave the sound continuous. At the end the last picture is stretched so
// that the video lasts as long as the sound. A pause cuts the time until the
// resume out of both clocks alike, so the file goes on where it stopped.
//
// While it is written the file is a fragmented MP4: a fragment about every
// second, flushed to the system as it is made and pushed onto the disk soon
// after (FileSync), so a crash, a kill or a power cut loses at most the last
// second or two and what is there plays. finish() then rewrites it as an
// ordinary MP4 with one index (Mp4Rewrite) in its place. The writer holds
// an exclusive lock on the file until it is settled (HiddenRecording). The
// file (RecordingFile) and its two tracks (VideoTrack, SoundTrack) are
// written by their own classes; the recorder keeps the timeline.
//
// Threads: create the recorder and set its origin on one thread, then make
// every later call from one thread (that one or another), never two at once.
// Encoding happens inside append() on the calling thread: about 12 ms for a
// changed 1280×800 picture, 5 ms for the same picture again (bench_recorder).
// A caller that must not fall behind keeps just the newest picture waiting
// and drops the rest: any picture may follow any earlier one.
//
// Errors are ScreenError: a localised message, or the file's own error
// ("path: reason") when the file could not be created or written.
class ScreenRecorder
{
public:
    using Clock = std::function<double()>;
    using Completion = std::function<void(const std::optional<ScreenError> &)>;
    // The share of the finished file rewritten so far, 0 to 1.
    using Progress = std::function<void(double)>;

    // The x264 settings; the defaults keep up with 15 pictures a second of
    // 1280×800 on one core with room to spare (bench_recorder).
    struct VideoEncoding
    {
        const char *preset = "veryfast";
        const char *tune = "zerolatency";
        int threads = 1;
    };

    static constexpr int maximumSide = 2048;
    static constexpr int videoBitRate = 8'000'000;
    static constexpr int audioSampleRate = 48'000;
    static constexpr int audioBitRate = 256'000;
    // A fragment of the file while it is written: what a crash may lose.
    static constexpr int fragmentMicroseconds = 1'000'000;

    // Creates the file at `path` (never replacing one) and starts writing;
    // `audio` adds the AAC track. `clock` is the host clock the sound's
    // presentation times come from.
    ScreenRecorder(const QString &path, int width, int height, int fps, bool audio, Clock clock = defaultClock());
    ScreenRecorder(const QString &path, int width, int height, int fps, bool audio, Clock clock,
                   const VideoEncoding &encoding);
    // Finishes a recording nobody finished, so what was written stays playable.
    ~ScreenRecorder();

    ScreenRecorder(const ScreenRecorder &) = delete;
    ScreenRecorder &operator=(const ScreenRecorder &) = delete;

    static Clock defaultClock();

    // The agent time that becomes video time zero; ignored once a picture was written.
    void setVideoOrigin(quint64 microseconds);
    // Writes `image` (scaled to the recording's size when it differs) at
    // agent time `microseconds`; false when the picture was skipped.
    bool append(const QImage &image, quint64 microseconds);
    // Writes interleaved stereo float32 samples (8 bytes a frame) captured at
    // `rate` whose first sample was taken at host time `presentationTime`;
    // false when the buffer was skipped (sound from before the recording).
    bool appendAudio(QByteArrayView data, double rate, double presentationTime);
    // Cuts the recording from agent time `agentMicroseconds`, which is host
    // time `hostTime`, until resume(): pictures and sound stamped in between
    // are left out. Ignored while paused.
    void pause(quint64 agentMicroseconds, double hostTime);
    // Ends the cut at host time `hostTime`; both clocks lose the same span,
    // so picture and sound stay together. `picture` (when not null) is shown
    // from the cut on. Ignored unless paused.
    void resume(double hostTime, const QImage &picture = QImage());
    bool isPaused() const { return !m_cuts.empty() && m_cuts.back().open(); }

    // Ends the file; `completion` runs exactly once, before this returns,
    // without an error when the file is complete: an ordinary MP4 at the
    // recorder's path. `progress` follows the rewrite. Without any picture
    // the file is removed and the completion gets an error. When the
    // fragmented file cannot be rewritten it stays, playable, and the error
    // names it. Later calls of every kind do nothing (finish reports
    // success).
    void finish(const Completion &completion, const Progress &progress = {});

    int width() const { return m_width; }
    int height() const { return m_height; }
    int fps() const { return m_fps; }
    bool hasAudio() const { return m_audio; }
    bool isFinished() const { return m_finished; }

private:
    // A paused span: from agent and host time, `seconds` long (negative while it lasts).
    struct Cut
    {
        quint64 agentFrom;
        double hostFrom;
        double seconds = -1;
        bool open() const { return seconds < 0; }
    };

    // Agent time to file time (microseconds), nothing when cut or before the origin.
    std::optional<qint64> videoTime(quint64 microseconds) const;
    void writePicture(const QImage &image, qint64 t);
    std::optional<ScreenError> complete(double end);
    void release();

    int m_width;
    int m_height;
    int m_fps;
    bool m_audio;
    double m_hostStartTime = 0;
    std::optional<quint64> m_origin;
    qint64 m_last = 0; // microseconds after the origin
    qint64 m_firstVideo = 0; // when the first picture shows
    double m_audioEnd = 0; // seconds
    QImage m_lastImage;
    bool m_hasFrame = false;
    bool m_finished = false;
    std::vector<Cut> m_cuts;

    std::unique_ptr<RecordingFile> m_file;
    std::unique_ptr<VideoTrack> m_video;
    std::unique_ptr<SoundTrack> m_sound;
};
