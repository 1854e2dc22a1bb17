#include "ScreenRecorder.h"

#include "RecordingFile.h"
#include "SoundTrack.h"
#include "VideoTrack.h"

#include "core/SL.h"
#include "core/SystemUptime.h"

#include <algorithm>
#include <cmath>
#include <limits>

ScreenRecorder::Clock ScreenRecorder::defaultClock() { return systemUptime; }

ScreenRecorder::ScreenRecorder(const QString &path, int width, int height, int fps, bool audio, Clock clock)
    : ScreenRecorder(path, width, height, fps, audio, std::move(clock), VideoEncoding())
{
}

ScreenRecorder::ScreenRecorder(const QString &path, int width, int height, int fps, bool audio, Clock clock,
                               const VideoEncoding &encoding)
    : m_width(width), m_height(height), m_fps(std::max(1, fps)), m_audio(audio)
{
    const auto side = [](int value) { return value >= 1 && value <= maximumSide && value % 2 == 0; };
    if (!side(width) || !side(height))
        throw recordingError(SL::noop("Неподдерживаемый размер видео"));
    m_file = std::make_unique<RecordingFile>(path);
    try {
        m_video = std::make_unique<VideoTrack>(*m_file, m_width, m_height, m_fps, encoding);
        if (audio)
            m_sound = std::make_unique<SoundTrack>(*m_file);
        m_file->begin(m_sound ? std::optional<int>(m_sound->priming()) : std::nullopt);
    } catch (...) {
        release();
        m_file->discard();
        m_file->unlock();
        throw;
    }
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
    m_file->unlock();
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
    m_file->throwIfStopped(SL::noop("Запись остановилась"));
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
    m_video->encode(image, t);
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
    m_file->throwIfStopped(SL::noop("Запись остановилась"));
    // The picture of the moment the recording goes on, right at the cut.
    const std::optional<qint64> t = videoTime(cut.agentFrom + quint64(std::llround(cut.seconds * 1e6)));
    if (!picture.isNull() && t && (!m_hasFrame || *t > m_last))
        writePicture(picture, *t);
}

bool ScreenRecorder::appendAudio(QByteArrayView data, double rate, double presentationTime)
{
    if (m_finished || !m_audio)
        return false;
    m_file->throwIfStopped(SL::noop("Запись звука остановилась"));
    const double t = presentationTime - m_hostStartTime;
    if (!std::isfinite(t) || t < 0)
        return false;
    if (!(rate >= 8'000 && rate <= 192'000) || data.isEmpty() || data.size() % 8 != 0)
        throw recordingError(SL::noop("Некорректный аудиобуфер"));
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
        if (!m_sound->place(data.sliced(first * 8, (last - first) * 8), last - first, wholeRate, at))
            return;
        m_audioEnd = std::max({m_audioEnd, at + double(last - first) / wholeRate,
                               double(m_sound->placedSamples()) / audioSampleRate});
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

void ScreenRecorder::finish(const Completion &completion, const Progress &progress)
{
    const auto report = [&](const std::optional<ScreenError> &error) {
        if (completion)
            completion(error);
        // The file is settled (or left for good): others may take it now.
        m_file->unlock();
    };
    if (m_finished)
        return report(std::nullopt);
    const double frameTime = 1.0 / m_fps;
    const double last = double(m_last) / 1e6;
    const double end = std::max(last + frameTime, m_audioEnd);
    if (!m_hasFrame) {
        m_finished = true;
        release();
        m_file->discard();
        return report(recordingError(SL::noop("В запись не поступило кадров")));
    }
    // The sound goes on: the last picture once more, one frame time before its end.
    if (m_audioEnd > last + frameTime && !m_lastImage.isNull()) {
        try {
            if (m_file->failed())
                m_file->throwIfStopped(SL::noop("Запись остановилась"));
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
        error = m_file->rewrite(progress, m_firstVideo);
    report(error);
}

std::optional<ScreenError> ScreenRecorder::complete(double end)
{
    std::optional<ScreenError> error;
    try {
        if (m_file->failed())
            m_file->throwIfStopped(SL::noop("MP4 не завершён"));
        // The video track lasts until `end`.
        m_video->end(std::llround(end * 1e6));
        if (m_sound)
            m_sound->end();
        error = m_file->end();
    } catch (const ScreenError &) {
        error = m_file->fileFailure() ? *m_file->fileFailure() : recordingError(SL::noop("MP4 не завершён"));
    }
    release();
    return error;
}

void ScreenRecorder::release()
{
    // The encoders and the muxer go; the file stays.
    m_video.reset();
    m_sound.reset();
    m_file->release();
    m_lastImage = QImage();
}
