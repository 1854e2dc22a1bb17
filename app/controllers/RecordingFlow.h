#pragma once

#include "NewestRecord.h"
#include "RecordingPhase.h"
#include "SharedAudioInput.h"

#include "core/ScreenError.h"

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class AudioDeviceWatch;
class AudioMonitor;
class MainWindow;
class RecordQueue;
class ScreenRecorder;
class SerialQueue;
namespace RecordingRecovery {
struct Report;
}

// Turning the live view into files and sound: PNG snapshots, MP4 recordings
// (H.264 from the pictures, AAC from two channels of the chosen input), the
// output folder, the shared audio input with its level display, and live
// monitoring. The connection hands it every stream record while a recording
// runs; every recorder call runs in order on the record queue.
class RecordingFlow : public QObject
{
    Q_OBJECT

public:
    // `devices`: the sound server's devices as the window knows them.
    RecordingFlow(MainWindow &window, const AudioDeviceWatch &devices, QObject *parent = nullptr);
    ~RecordingFlow() override;

    // What the owner tells it: whether a session exists, whether the
    // instrument's application is being restarted, and the connection's
    // newest record (snapshots and recordings take their picture and times
    // from it).
    void setSessionOpen(bool open) { m_sessionOpen = open; }
    void setRestarting(bool restarting) { m_restarting = restarting; }
    void setNewest(const NewestRecord &newest) { m_newest = newest; }

    // Settings.
    QString outputFolder;
    int fps = 10;
    QString audioUID;
    int audioLeft = 0;
    int audioRight = 0;
    QString audioOutputUID;
    bool monitorAudio = false;
    // How long finishing a file may take before the status line shows its progress.
    double progressDelay = 1.0;

    // A recording is being written.
    bool recording() const { return bool(m_recorder); }
    // The recording is paused: nothing goes into the file until it resumes.
    bool paused() const { return m_recorder && m_pausedAt; }
    // Seconds in the file so far: the time since the start without the pauses.
    qint64 recordedSeconds() const;
    // A start waits for sound.
    bool starting() const { return m_recordStartID.has_value(); }
    // A recording is being finalised.
    bool finishing() const { return m_finishing; }
    bool monitoring() const { return bool(m_monitor); }
    bool capturing() const { return m_audioInput.capturing(); }
    std::optional<QDateTime> recordingStart() const { return m_recordingStart; }
    QString recordFileName() const;
    RecordingPhase phase() const;

signals:
    // The phase changed: the window's buttons follow it.
    void phaseChanged();

public:

    // Ends a recording in progress (the file is settled), then runs
    // `completion` on the main thread; without one it runs it at once.
    void stopRecording(const std::function<void()> &completion);
    // A stream record while recording: the newest picture and the record's agent time.
    void feed(const QImage &picture, quint64 microseconds);
    // Every record the window shows: a recording takes its picture, and the
    // state and the status line show how the recording goes.
    void recordShown(const QImage &picture, quint64 microseconds);

    // Live monitoring: started when it is switched on, a connection shows
    // its first picture and an input is chosen.
    void startAudioMonitorIfNeeded();
    void stopAudioMonitor();
    // Lets the input go when neither a recording, a pending start nor the monitor needs it.
    void releaseAudioCaptureIfIdle();
    // At quit: monitoring and the audio input end, a pending start is forgotten.
    void stopAudio();
    // The audio line under the picture: source, channels and monitoring output.
    void updateAudioInfo();

    // The output folder with a leading ~ expanded, created with its parents;
    // throws ScreenError for a relative path or a folder that cannot be made.
    QString outputDirectory() const;
    // "yyyy-MM-dd_HH-mm-ss" in local time.
    static QString stamp();
    // The first 6 characters of a new random UUID, upper case.
    static QString tag();
    // "  ·  -6.0 dB", or "  ·  −∞ dB" at -100 dB and below.
    static QString levelText(float peak);

    void saveSnapshot();
    void toggleRecord();
    // Pauses the recording, or resumes it; the paused time is cut from the file.
    void togglePause();
    void openOutputFolder();
    // Turns the recordings a crash left in the output folder into ordinary
    // ones, off this thread, and tells the user once what became of them.
    void recoverHiddenRecordings();

    // Tests and benchmarks wait for the record queue.
    RecordQueue &queue() { return *m_queue; }

private:
    void beginRecording(const QString &finalPath, const QImage &picture);
    void startWriter(const QUuid &token, const QString &finalPath, const QImage &given, bool audio);
    void stopWithAlert(const QString &message);
    void samples(const QByteArray &stereo, double rate, double presentation, float peak);
    void captureFailed(const ScreenError &error);
    void monitorFailed(AudioMonitor *monitor, const ScreenError &error);
    void setStatus(const QString &text, bool asToolTip = false);
    void reportRecovery(const RecordingRecovery::Report &report);

    MainWindow &m_window;
    const AudioDeviceWatch &m_devices;
    bool m_sessionOpen = false;
    bool m_restarting = false;
    NewestRecord m_newest;
    // The audio line without the level, which follows the sound.
    QString m_audioLine;
    std::unique_ptr<RecordQueue> m_queue;
    std::shared_ptr<ScreenRecorder> m_recorder;
    std::optional<QUuid> m_recordStartID;
    std::optional<QDateTime> m_recordingStart;
    std::optional<QString> m_recordPath;
    std::optional<QString> m_recordTempPath;
    bool m_finishing = false;
    // Uptime when the current pause began, and the seconds of earlier pauses.
    std::optional<double> m_pausedAt;
    double m_pausedSeconds = 0;
    std::unique_ptr<SerialQueue> m_recoveryQueue;

    SharedAudioInput m_audioInput;
    double m_lastAudioMeter = -1e300;
    double m_lastProgress = -1e300;
    std::shared_ptr<AudioMonitor> m_monitor;
};
