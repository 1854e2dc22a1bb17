#include "RecordingFlow.h"

#include "AudioLine.h"
#include "RecordingFiles.h"

#include "core/PlatformTexts.h"
#include "core/SL.h"
#include "core/SerialQueue.h"
#include "core/SystemUptime.h"
#include "core/ThreadHandoff.h"
#include "recording/AudioDeviceWatch.h"
#include "recording/AudioMonitor.h"
#include "recording/RecordQueue.h"
#include "recording/RecordingRecovery.h"
#include "recording/ScreenRecorder.h"
#include "ui/MainWindow.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>

#include <algorithm>

namespace {

// Runs `task` on the main thread while `owner` still exists.
template <typename F> void onMain(QPointer<RecordingFlow> owner, F task)
{
    postToThread(QCoreApplication::instance(), [owner, task = std::move(task)]() mutable {
        if (owner)
            task(*owner);
    });
}

double uptime()
{
    return systemUptime();
}

} // namespace

RecordingFlow::RecordingFlow(MainWindow &window, const AudioDeviceWatch &devices, QObject *parent)
    : QObject(parent), m_window(window), m_devices(devices), m_queue(std::make_unique<RecordQueue>())
{
    connect(&devices, &AudioDeviceWatch::changed, this, &RecordingFlow::updateAudioInfo);
    m_audioInput.onSamples = [this](const QByteArray &stereo, double rate, double presentation, float peak) {
        samples(stereo, rate, presentation, peak);
    };
    m_audioInput.onError = [this](const ScreenError &error) { captureFailed(error); };
}

RecordingFlow::~RecordingFlow()
{
    // A recovery under way ends first; what it reports finds nobody.
    m_recoveryQueue.reset();
    if (m_monitor)
        m_monitor->stop();
    m_audioInput.release();
}

QString RecordingFlow::recordFileName() const
{
    return m_recordPath ? QFileInfo(*m_recordPath).fileName() : QString();
}

void RecordingFlow::setStatus(const QString &text, bool asToolTip)
{
    m_window.setMessage(text);
    if (asToolTip)
        m_window.setMessageToolTip(text);
}

// --- Folder and snapshot -----------------------------------------------------

QString RecordingFlow::outputDirectory() const
{
    return RecordingFiles::createdFolder(outputFolder);
}

QString RecordingFlow::stamp()
{
    return RecordingFiles::stamp();
}

QString RecordingFlow::tag()
{
    return RecordingFiles::tag();
}

void RecordingFlow::saveSnapshot()
{
    const std::optional<QByteArray> &png = m_newest.png;
    if (!png)
        return;
    try {
        const QString path = RecordingFiles::writeSnapshot(outputDirectory(), *png);
        m_window.setMessage(SL::tr("Снимок сохранён: {0}", QFileInfo(path).fileName()));
        m_window.setMessageToolTip(path);
    } catch (const ScreenError &error) {
        m_window.showAlert(error.message());
    }
}

void RecordingFlow::openOutputFolder()
{
    try {
        const QString folder = outputDirectory();
        if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
            m_window.showAlert(SL::tr(PlatformTexts::folderNotOpened, folder));
    } catch (const ScreenError &error) {
        m_window.showAlert(error.message());
    }
}

// --- Recording -----------------------------------------------------------------

void RecordingFlow::toggleRecord()
{
    if (m_restarting || m_finishing || m_recordStartID)
        return;
    if (m_recorder) {
        stopRecording({});
        return;
    }
    const std::optional<QImage> picture = m_newest.picture;
    if (!m_sessionOpen || !picture)
        return;
    QString folder;
    try {
        folder = outputDirectory();
    } catch (const ScreenError &error) {
        m_window.showAlert(error.message());
        return;
    }
    beginRecording(RecordingFiles::newPath(folder, "mp4"), *picture);
}

void RecordingFlow::beginRecording(const QString &finalPath, const QImage &picture)
{
    const QUuid token = QUuid::createUuid();
    m_recordStartID = token;
    emit phaseChanged();
    setStatus(audioUID.isEmpty() ? SL::tr("Подготовка записи…") : SL::tr("Подключение звука…"));
    if (audioUID.isEmpty()) {
        startWriter(token, finalPath, picture, false);
        return;
    }
    QPointer<RecordingFlow> self(this);
    m_audioInput.ensure(audioUID, audioLeft, audioRight, [self, token, finalPath, picture](const std::optional<ScreenError> &error) {
        if (!self || self->m_recordStartID != token)
            return;
        if (error)
            self->stopWithAlert(error->message());
        else
            self->startWriter(token, finalPath, picture, true);
    });
}

void RecordingFlow::startWriter(const QUuid &token, const QString &finalPath, const QImage &given, bool audio)
{
    if (m_recordStartID != token || !m_sessionOpen)
        return;
    const QImage picture = m_newest.picture.value_or(given);
    const QString temporary = RecordingFiles::hiddenPath(finalPath);
    m_recordTempPath = temporary;
    std::shared_ptr<ScreenRecorder> recorder;
    try {
        recorder = std::make_shared<ScreenRecorder>(temporary, picture.width(), picture.height(), fps, audio);
    } catch (const ScreenError &error) {
        stopWithAlert(error.message());
        return;
    }
    // The agent time of "now": video time zero is the moment the writer started.
    const quint64 origin =
        m_newest.microseconds + quint64(std::max(0.0, uptime() - m_newest.receipt) * 1000000.0);
    recorder->setVideoOrigin(origin);

    m_recorder = recorder;
    m_recordStartID.reset();
    m_recordPath = finalPath;
    m_recordingStart = QDateTime::currentDateTime();
    m_pausedAt.reset();
    m_pausedSeconds = 0;
    emit phaseChanged();
    setStatus(SL::tr("Запись началась"));

    QPointer<RecordingFlow> self(this);
    m_queue->post([self, recorder, picture, origin] {
        try {
            recorder->append(picture, origin);
        } catch (const ScreenError &error) {
            // The first picture's failure always ends with its alert.
            onMain(self, [message = error.message()](RecordingFlow &flow) { flow.stopWithAlert(message); });
        }
    });
}

void RecordingFlow::feed(const QImage &picture, quint64 microseconds)
{
    const std::shared_ptr<ScreenRecorder> recorder = m_recorder;
    if (!recorder)
        return;
    QPointer<RecordingFlow> self(this);
    m_queue->postPicture([self, recorder, picture, microseconds] {
        try {
            recorder->append(picture, microseconds);
        } catch (const ScreenError &error) {
            onMain(self, [recorder, message = error.message()](RecordingFlow &flow) {
                if (flow.m_recorder == recorder)
                    flow.stopWithAlert(message);
            });
        }
    });
}

void RecordingFlow::recordShown(const QImage &picture, quint64 microseconds)
{
    if (!m_recorder)
        return;
    if (paused())
        m_window.setState(SL::tr("❚❚  ПАУЗА"), QColor(0xe0, 0xa0, 0x30));
    else
        m_window.setState(QStringLiteral("●  REC"), QColor(Qt::red));
    const double time = uptime();
    if (time - m_lastProgress > 0.5) {
        m_lastProgress = time;
        setStatus(RecordingFiles::progressText(paused(), recordedSeconds(), recordFileName()));
    }
    feed(picture, microseconds);
}

qint64 RecordingFlow::recordedSeconds() const
{
    if (!m_recordingStart)
        return 0;
    double paused = m_pausedSeconds;
    if (m_pausedAt)
        paused += uptime() - *m_pausedAt;
    const double seconds = double(m_recordingStart->msecsTo(QDateTime::currentDateTime())) / 1000.0 - paused;
    return std::max<qint64>(0, qint64(seconds));
}

void RecordingFlow::togglePause()
{
    const std::shared_ptr<ScreenRecorder> recorder = m_recorder;
    if (!recorder || m_finishing)
        return;
    // "Now" on both clocks, as for the start: the cut begins or ends here.
    const double host = uptime();
    QPointer<RecordingFlow> self(this);
    if (!m_pausedAt) {
        const quint64 agent = m_newest.microseconds + quint64(std::max(0.0, host - m_newest.receipt) * 1000000.0);
        m_pausedAt = host;
        m_queue->post([recorder, agent, host] { recorder->pause(agent, host); });
        emit phaseChanged();
        setStatus(SL::tr("Запись на паузе"));
        return;
    }
    m_pausedSeconds += host - *m_pausedAt;
    m_pausedAt.reset();
    const QImage picture = m_newest.picture.value_or(QImage());
    m_queue->post([self, recorder, host, picture] {
        try {
            recorder->resume(host, picture);
        } catch (const ScreenError &error) {
            onMain(self, [recorder, message = error.message()](RecordingFlow &flow) {
                if (flow.m_recorder == recorder)
                    flow.stopWithAlert(message);
            });
        }
    });
    emit phaseChanged();
    setStatus(SL::tr("Запись продолжается"));
}

void RecordingFlow::stopWithAlert(const QString &message)
{
    QPointer<MainWindow> window(&m_window);
    stopRecording([window, message] {
        if (window)
            window->showAlert(message);
    });
}

RecordingPhase RecordingFlow::phase() const
{
    if (m_finishing)
        return RecordingPhase::finishing;
    if (m_recorder)
        return m_pausedAt ? RecordingPhase::paused : RecordingPhase::recording;
    return m_recordStartID ? RecordingPhase::starting : RecordingPhase::idle;
}

void RecordingFlow::stopRecording(const std::function<void()> &completion)
{
    m_recordStartID.reset();
    updateAudioInfo();
    if (!m_recorder) {
        releaseAudioCaptureIfIdle();
        emit phaseChanged();
        if (completion)
            completion();
        return;
    }
    const std::shared_ptr<ScreenRecorder> recorder = std::move(m_recorder);
    m_recorder.reset();
    m_pausedAt.reset();
    releaseAudioCaptureIfIdle();
    m_finishing = true;
    emit phaseChanged();

    QPointer<RecordingFlow> self(this);
    const std::optional<QString> finalPath = m_recordPath, temporary = m_recordTempPath;
    // A long recording takes a while to become an ordinary file: past the
    // delay, the status line follows it.
    const double started = uptime();
    const auto progress = [self, started](double share) {
        onMain(self, [started, share](RecordingFlow &flow) {
            if (flow.m_finishing && uptime() - started >= flow.progressDelay)
                flow.setStatus(SL::tr("Сохранение видео… {0} %", int(share * 100)));
        });
    };
    m_queue->post([self, recorder, finalPath, temporary, completion, progress] {
        std::optional<QString> failure;
        recorder->finish(
            [&](const std::optional<ScreenError> &error) {
                if (error) {
                    failure = error->message();
                    return;
                }
                if (finalPath && temporary)
                    failure = RecordingFiles::settle(*temporary, *finalPath);
            },
            progress);
        onMain(self, [failure, finalPath, completion](RecordingFlow &flow) {
            flow.m_finishing = false;
            flow.m_recordingStart.reset();
            flow.m_pausedSeconds = 0;
            if (!failure)
                flow.m_recordTempPath.reset();
            emit flow.phaseChanged();
            flow.setStatus(failure ? *failure
                                   : SL::tr("Видео сохранено: {0}", finalPath ? QFileInfo(*finalPath).fileName()
                                                                              : QString()),
                           true);
            if (completion)
                completion();
        });
    });
}

// --- Recordings left by a crash ------------------------------------------------

void RecordingFlow::recoverHiddenRecordings()
{
    QString folder;
    try {
        folder = RecordingFiles::folderPath(outputFolder);
    } catch (const ScreenError &) {
        return; // a recording will say what is wrong with the folder
    }
    if (!QFileInfo(folder).isDir())
        return;
    if (!m_recoveryQueue)
        m_recoveryQueue = std::make_unique<SerialQueue>("vantler-recover");
    QPointer<RecordingFlow> self(this);
    m_recoveryQueue->post([self, folder] {
        const RecordingRecovery::Report report = RecordingRecovery::recover(folder);
        if (report.recovered.isEmpty() && report.failed.isEmpty())
            return;
        onMain(self, [report](RecordingFlow &flow) { flow.reportRecovery(report); });
    });
}

void RecordingFlow::reportRecovery(const RecordingRecovery::Report &report)
{
    QStringList lines;
    for (const RecordingRecovery::Recovered &recovered : report.recovered)
        lines << SL::tr("Запись, прерванная сбоем, восстановлена: {0}", QFileInfo(recovered.path).fileName());
    for (const RecordingRecovery::Failed &failed : report.failed)
        lines << SL::tr("Не удалось восстановить запись {0}: {1}", failed.hidden, failed.reason);
    if (!m_recorder && !m_finishing)
        setStatus(lines.join(QStringLiteral("  ·  ")), true);
    m_window.showAlert(lines.join(u'\n'));
}

// --- Shared audio input ----------------------------------------------------------

void RecordingFlow::releaseAudioCaptureIfIdle()
{
    if (m_monitor || m_recorder || m_recordStartID)
        return;
    m_audioInput.release();
}

void RecordingFlow::samples(const QByteArray &stereo, double rate, double presentation, float peak)
{
    if (m_monitor)
        m_monitor->submit(stereo, rate);
    const double now = uptime();
    if (now - m_lastAudioMeter > 0.2) {
        m_lastAudioMeter = now;
        // A plain text change: the names are those the device watch already knows.
        m_window.setAudioLine(m_audioLine + levelText(peak));
    }
    if (const std::shared_ptr<ScreenRecorder> recorder = m_recorder) {
        QPointer<RecordingFlow> self(this);
        // Bounded: a writer that falls behind loses the oldest sound to silence.
        m_queue->postSound(
            [self, recorder, stereo, rate, presentation] {
                try {
                    recorder->appendAudio(stereo, rate, presentation);
                } catch (const ScreenError &error) {
                    onMain(self, [recorder, message = error.message()](RecordingFlow &flow) {
                        if (flow.m_recorder == recorder)
                            flow.stopWithAlert(message);
                    });
                }
            },
            rate > 0 ? double(stereo.size() / 8) / rate : 0.0);
    }
}

void RecordingFlow::captureFailed(const ScreenError &error)
{
    stopAudioMonitor();
    releaseAudioCaptureIfIdle();
    stopWithAlert(error.message());
}

QString RecordingFlow::levelText(float peak)
{
    return AudioLine::level(peak);
}

void RecordingFlow::updateAudioInfo()
{
    m_audioLine = AudioLine::text(m_devices, audioUID, audioLeft, audioRight,
                                  monitorAudio && m_monitor ? std::optional<QString>(audioOutputUID) : std::nullopt);
    m_window.setAudioLine(m_audioLine);
}

// --- Monitoring ------------------------------------------------------------------

void RecordingFlow::startAudioMonitorIfNeeded()
{
    if (!m_sessionOpen || !monitorAudio || audioUID.isEmpty() || m_monitor)
        return;
    QPointer<RecordingFlow> self(this);
    auto holder = std::make_shared<AudioMonitor *>(nullptr);
    auto monitor = std::make_shared<AudioMonitor>(
        audioOutputUID.isEmpty() ? std::nullopt : std::optional<QString>(audioOutputUID),
        [self, holder](const ScreenError &error) {
            if (self)
                self->monitorFailed(*holder, error);
        });
    *holder = monitor.get();
    m_monitor = monitor;
    // The audio line names the output from now on.
    updateAudioInfo();
    AudioMonitor *identity = monitor.get();
    m_audioInput.ensure(audioUID, audioLeft, audioRight, [self, identity](const std::optional<ScreenError> &error) {
        if (!self || !error || self->m_monitor.get() != identity)
            return;
        self->stopAudioMonitor();
        self->releaseAudioCaptureIfIdle();
        self->m_window.showAlert(error->message());
    });
}

void RecordingFlow::monitorFailed(AudioMonitor *monitor, const ScreenError &error)
{
    if (m_monitor.get() != monitor)
        return;
    stopAudioMonitor();
    releaseAudioCaptureIfIdle();
    m_window.showAlert(error.message());
}

void RecordingFlow::stopAudioMonitor()
{
    if (!m_monitor)
        return;
    m_monitor->stop();
    m_monitor.reset();
    updateAudioInfo();
}

void RecordingFlow::stopAudio()
{
    stopAudioMonitor();
    m_recordStartID.reset();
    m_audioInput.release();
}
