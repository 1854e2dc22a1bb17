#include "RecordingFlow.h"

#include "core/HomePath.h"
#include "core/PlatformTexts.h"
#include "core/SL.h"
#include "core/SerialQueue.h"
#include "core/ThreadHandoff.h"
#include "recording/AudioCapture.h"
#include "recording/AudioDeviceWatch.h"
#include "recording/AudioMonitor.h"
#include "recording/HiddenRecording.h"
#include "recording/RecordQueue.h"
#include "recording/RecordingRecovery.h"
#include "recording/ScreenRecorder.h"
#include "core/SystemUptime.h"
#include "ui/HardwareButton.h"
#include "ui/MainWindow.h"
#include "ui/ViewportStatusLabel.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QUrl>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <unistd.h>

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
}

RecordingFlow::~RecordingFlow()
{
    // A recovery under way ends first; what it reports finds nobody.
    m_recoveryQueue.reset();
    if (m_monitor)
        m_monitor->stop();
    if (m_capture)
        m_capture->stop();
}

QString RecordingFlow::recordFileName() const
{
    return m_recordPath ? QFileInfo(*m_recordPath).fileName() : QString();
}

void RecordingFlow::setStatus(const QString &text, bool asToolTip)
{
    m_window.messageLabel()->setText(text);
    if (asToolTip)
        m_window.messageLabel()->setToolTip(text);
}

// --- Folder and snapshot -----------------------------------------------------

QString RecordingFlow::outputPath() const
{
    const QString path = expandHome(outputFolder);
    if (!path.startsWith(u'/'))
        throw ScreenError::invalid(SL::tr("Укажи полный путь к папке записей"));
    return path;
}

QString RecordingFlow::outputDirectory() const
{
    const QString path = outputPath();
    std::error_code error;
    std::filesystem::create_directories(QFile::encodeName(path).toStdString(), error);
    if (error)
        throw ScreenError::invalid(QStringLiteral("%1: %2").arg(path, QString::fromStdString(error.message())));
    return path;
}

QString RecordingFlow::stamp()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
}

QString RecordingFlow::tag()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).left(6).toUpper();
}

void RecordingFlow::saveSnapshot()
{
    const auto png = latestPNG ? latestPNG() : std::nullopt;
    if (!png)
        return;
    try {
        const QString path = QDir(outputDirectory()).filePath(QStringLiteral("MPC-%1-%2.png").arg(stamp(), tag()));
        // O_EXCL: an existing file is never replaced.
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0)
            throw ScreenError::invalid(QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(strerror(errno))));
        QFile file;
        if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle) || file.write(*png) != png->size()
            || !file.flush()) {
            const QString error = file.errorString();
            file.close();
            QFile::remove(path);
            throw ScreenError::invalid(QStringLiteral("%1: %2").arg(path, error));
        }
        file.close();
        m_window.messageLabel()->setText(SL::tr("Снимок сохранён: {0}", QFileInfo(path).fileName()));
        m_window.messageLabel()->setToolTip(path);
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
    if ((restarting && restarting()) || m_finishing || m_recordStartID)
        return;
    if (m_recorder) {
        stopRecording({});
        return;
    }
    const auto picture = latestPicture ? latestPicture() : std::nullopt;
    if (!(sessionExists && sessionExists()) || !picture)
        return;
    QString folder;
    try {
        folder = outputDirectory();
    } catch (const ScreenError &error) {
        m_window.showAlert(error.message());
        return;
    }
    beginRecording(QDir(folder).filePath(QStringLiteral("MPC-%1-%2.mp4").arg(stamp(), tag())), *picture);
}

void RecordingFlow::beginRecording(const QString &finalPath, const QImage &picture)
{
    const QUuid token = QUuid::createUuid();
    m_recordStartID = token;
    m_window.recordButton()->setEnabled(false);
    m_window.settingsButton()->setEnabled(false);
    setStatus(audioUID.isEmpty() ? SL::tr("Подготовка записи…") : SL::tr("Подключение звука…"));
    if (audioUID.isEmpty()) {
        startWriter(token, finalPath, picture, false);
        return;
    }
    QPointer<RecordingFlow> self(this);
    ensureAudioCapture([self, token, finalPath, picture](const std::optional<ScreenError> &error) {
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
    if (m_recordStartID != token || !(sessionExists && sessionExists()))
        return;
    const QImage picture = latestPicture ? latestPicture().value_or(given) : given;
    const QString temporary = HiddenRecording::newPath(QFileInfo(finalPath).path());
    m_recordTempPath = temporary;
    std::shared_ptr<ScreenRecorder> recorder;
    try {
        recorder = std::make_shared<ScreenRecorder>(temporary, picture.width(), picture.height(), fps, audio);
    } catch (const ScreenError &error) {
        stopWithAlert(error.message());
        return;
    }
    // The agent time of "now": video time zero is the moment the writer started.
    const auto [tick, receipt] = lastTick ? lastTick() : std::pair<quint64, double>{0, uptime()};
    const quint64 origin = tick + quint64(std::max(0.0, uptime() - receipt) * 1000000.0);
    recorder->setVideoOrigin(origin);

    m_recorder = recorder;
    m_recordStartID.reset();
    m_recordPath = finalPath;
    m_recordingStart = QDateTime::currentDateTime();
    m_pausedAt.reset();
    m_pausedSeconds = 0;
    m_window.recordButton()->setText(SL::tr("■  Стоп запись"));
    m_window.recordButton()->setEnabled(true);
    setPauseButton(false);
    m_window.pauseButton()->setEnabled(true);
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

void RecordingFlow::setPauseButton(bool paused)
{
    m_window.pauseButton()->setText(paused ? SL::tr("▶  Продолжить") : SL::tr("❚❚  Пауза"));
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
        const auto [tick, receipt] = lastTick ? lastTick() : std::pair<quint64, double>{0, host};
        const quint64 agent = tick + quint64(std::max(0.0, host - receipt) * 1000000.0);
        m_pausedAt = host;
        m_queue->post([recorder, agent, host] { recorder->pause(agent, host); });
        setPauseButton(true);
        setStatus(SL::tr("Запись на паузе"));
        return;
    }
    m_pausedSeconds += host - *m_pausedAt;
    m_pausedAt.reset();
    const QImage picture = latestPicture ? latestPicture().value_or(QImage()) : QImage();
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
    setPauseButton(false);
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

void RecordingFlow::updateButtons()
{
    const bool session = sessionExists && sessionExists();
    m_window.recordButton()->setEnabled(session && !m_finishing);
    m_window.settingsButton()->setEnabled(!m_finishing);
    m_window.pauseButton()->setEnabled(m_recorder && !m_finishing);
}

void RecordingFlow::stopRecording(const std::function<void()> &completion)
{
    m_recordStartID.reset();
    updateAudioInfo();
    if (!m_recorder) {
        releaseAudioCaptureIfIdle();
        updateButtons();
        if (completion)
            completion();
        return;
    }
    const std::shared_ptr<ScreenRecorder> recorder = std::move(m_recorder);
    m_recorder.reset();
    m_pausedAt.reset();
    releaseAudioCaptureIfIdle();
    m_finishing = true;
    m_window.recordButton()->setEnabled(false);
    m_window.recordButton()->setText(SL::tr("Сохранение…"));
    setPauseButton(false);
    m_window.pauseButton()->setEnabled(false);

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
                if (!finalPath || !temporary)
                    return;
                // rename() replaces a file of the final name in one step.
                if (::rename(QFile::encodeName(*temporary).constData(), QFile::encodeName(*finalPath).constData())
                    != 0)
                    failure = SL::tr("Не удалось переместить готовое видео. Оно сохранено здесь: {0}. {1}", *temporary,
                                     QString::fromLocal8Bit(strerror(errno)));
                else
                    HiddenRecording::syncFolder(QFileInfo(*finalPath).absolutePath());
            },
            progress);
        onMain(self, [failure, finalPath, completion](RecordingFlow &flow) {
            flow.m_finishing = false;
            flow.m_recordingStart.reset();
            flow.m_pausedSeconds = 0;
            if (!failure)
                flow.m_recordTempPath.reset();
            flow.m_window.recordButton()->setText(SL::tr("●  Запись MP4"));
            flow.m_window.recordButton()->setEnabled(flow.sessionExists && flow.sessionExists());
            flow.m_window.settingsButton()->setEnabled(true);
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
        folder = outputPath();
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

void RecordingFlow::ensureAudioCapture(Waiter waiter)
{
    if (m_audioReady) {
        waiter(std::nullopt);
        return;
    }
    m_audioWaiters.append(std::move(waiter));
    if (m_capture)
        return;
    auto capture = std::make_shared<AudioCapture>(audioUID, audioLeft, audioRight);
    AudioCapture *identity = capture.get();
    QPointer<RecordingFlow> self(this);
    capture->onSamples = [self, identity](const QByteArray &stereo, double rate, double presentation, float peak) {
        onMain(self, [identity, stereo, rate, presentation, peak](RecordingFlow &flow) {
            flow.samples(identity, stereo, rate, presentation, peak);
        });
    };
    capture->onError = [self, identity](const ScreenError &error) {
        onMain(self, [identity, error](RecordingFlow &flow) { flow.captureFailed(identity, error); });
    };
    m_capture = capture;
    std::weak_ptr<AudioCapture> started = capture;
    capture->start([self, started](const std::optional<ScreenError> &error) {
        const std::shared_ptr<AudioCapture> capture = started.lock();
        if (!self || !capture || self->m_capture != capture) {
            if (capture)
                capture->stop();
            return;
        }
        const QList<Waiter> waiters = std::exchange(self->m_audioWaiters, {});
        self->m_audioReady = !error;
        if (error) {
            capture->stop();
            self->m_capture.reset();
        }
        for (const Waiter &waiter : waiters)
            waiter(error);
    });
}

void RecordingFlow::releaseAudioCaptureIfIdle()
{
    if (m_monitor || m_recorder || m_recordStartID)
        return;
    m_audioWaiters.clear();
    m_audioReady = false;
    if (m_capture) {
        m_capture->stop();
        m_capture.reset();
    }
}

void RecordingFlow::samples(AudioCapture *capture, const QByteArray &stereo, double rate, double presentation,
                            float peak)
{
    if (m_capture.get() != capture)
        return;
    if (m_monitor)
        m_monitor->submit(stereo, rate);
    const double now = uptime();
    if (now - m_lastAudioMeter > 0.2) {
        m_lastAudioMeter = now;
        // A plain text change: the names are those the device watch already knows.
        m_window.audioInfo()->setText(m_audioLine + levelText(peak));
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

void RecordingFlow::captureFailed(AudioCapture *capture, const ScreenError &error)
{
    if (m_capture.get() != capture)
        return;
    stopAudioMonitor();
    releaseAudioCaptureIfIdle();
    stopWithAlert(error.message());
}

QString RecordingFlow::levelText(float peak)
{
    const double decibels = peak > 0 ? 20.0 * std::log10(double(peak)) : -120.0;
    if (decibels > -100.0)
        return QString::asprintf("  ·  %.1f dB", decibels);
    return QStringLiteral("  ·  −∞ dB");
}

void RecordingFlow::updateAudioInfo()
{
    // Names come from what the device watch knows now; before its first
    // answer the device is not called disconnected.
    const auto unknown = [this] {
        return m_devices.state() == AudioDeviceWatch::State::unavailable ? SL::tr("Звуковой сервер не отвечает")
                                                                          : QStringLiteral("…");
    };
    QString text;
    if (!audioUID.isEmpty()) {
        const QString name = m_devices.listed() ? m_devices.inputName(audioUID).value_or(SL::tr("Устройство отключено"))
                                                : unknown();
        text = name + QStringLiteral("  ·  %1 + %2").arg(audioLeft + 1).arg(audioRight + 1);
    } else {
        text = SL::tr("MP4 — видео без звука");
    }
    if (monitorAudio && m_monitor) {
        QString output = SL::tr("Системный выход");
        if (!audioOutputUID.isEmpty())
            output = m_devices.listed()
                         ? m_devices.outputName(audioOutputUID).value_or(SL::tr("Сохранённый выход отключён"))
                         : unknown();
        text += QStringLiteral(" → ") + output;
    }
    m_audioLine = text;
    m_window.audioInfo()->setText(text);
}

// --- Monitoring ------------------------------------------------------------------

void RecordingFlow::startAudioMonitorIfNeeded()
{
    if (!(sessionExists && sessionExists()) || !monitorAudio || audioUID.isEmpty() || m_monitor)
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
    ensureAudioCapture([self, identity](const std::optional<ScreenError> &error) {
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
    m_audioWaiters.clear();
    m_audioReady = false;
    if (m_capture) {
        m_capture->stop();
        m_capture.reset();
    }
}
