#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class MainWindow;

// Turning the live view into files: PNG snapshots, the output folder, and
// the recording state the connection consults (a recording in progress, one
// being started or finished). The connection hands it every picture.
class RecordingFlow : public QObject
{
    Q_OBJECT

public:
    RecordingFlow(MainWindow &window, QObject *parent = nullptr);

    // Provided by the owner: the newest picture's PNG bytes exactly as sent.
    std::function<std::optional<QByteArray>()> latestPNG;

    QString outputFolder;

    // A recording is being written.
    bool recording() const { return false; }
    // A start waits for sound.
    bool starting() const { return false; }
    // A recording is being finalised.
    bool finishing() const { return false; }
    // When the current recording began and its file's name.
    std::optional<QDateTime> recordingStart() const { return std::nullopt; }
    QString recordFileName() const { return {}; }

    // Ends a recording in progress, then runs `completion` on the main
    // thread; without one it runs it at once.
    void stopRecording(const std::function<void()> &completion);
    // A stream record for the recording: the newest picture and the agent's time.
    void feed(const QImage &picture, quint64 microseconds);

    // Live monitoring and the shared audio input.
    void startAudioMonitorIfNeeded() {}
    void stopAudioMonitor() {}
    void releaseAudioCaptureIfIdle() {}
    // At quit: monitoring and the audio input end, a pending start is forgotten.
    void stopAudio() {}

    // The output folder with a leading ~ expanded, created with its parents;
    // throws ScreenError for a relative path or a folder that cannot be made.
    QString outputDirectory() const;
    // "yyyy-MM-dd_HH-mm-ss" in local time.
    static QString stamp();
    // The first 6 characters of a new random UUID, upper case.
    static QString tag();

    void saveSnapshot();
    void toggleRecord();
    void openOutputFolder();

private:
    MainWindow &m_window;
};
