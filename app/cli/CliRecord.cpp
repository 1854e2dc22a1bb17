// record and audio-devices: an MP4 of the instrument's screen, with sound
// from two channels of an audio input when one is named.
#include "CliCommands.h"
#include "CliLiveRun.h"

#include "core/SL.h"
#include "core/ThreadHandoff.h"
#include "recording/AudioCapture.h"
#include "recording/AudioDevices.h"
#include "recording/HiddenRecording.h"
#include "recording/RecordQueue.h"
#include "recording/RecordingRecovery.h"
#include "recording/ScreenRecorder.h"
#include "core/ScreenError.h"
#include "core/SystemUptime.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace {

// SIGUSR1 pauses a recording or resumes it.
volatile std::sig_atomic_t pauseToggles = 0;

void onPauseSignal(int)
{
    pauseToggles = pauseToggles + 1;
}

// 0-based, as the capture takes them.
struct Channels
{
    int left = 0;
    int right = 0;
};

// "L,R" with 1-based channel numbers.
std::optional<Channels> parseChannels(const QString &text)
{
    const QStringList parts = text.split(u',');
    if (parts.size() != 2)
        return std::nullopt;
    bool leftOk = false, rightOk = false;
    const int left = parts[0].trimmed().toInt(&leftOk), right = parts[1].trimmed().toInt(&rightOk);
    if (!leftOk || !rightOk || left < 1 || right < 1 || left > 256 || right > 256)
        return std::nullopt;
    return Channels{left - 1, right - 1};
}

QString systemError(const QString &path, int code)
{
    return QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(code)));
}

// One recording from the live connection, on the window's timeline: the
// writer starts once the first picture is there (and the sound, when there
// is sound), video time zero is the agent time of that moment, every
// picture and heartbeat is handed in at its agent time, and the sound at its
// capture time. SIGUSR1 pauses and resumes it; the paused time is cut from
// the file, and --seconds counts recorded time. The file is written under a
// hidden name beside the final one and moved there when complete, replacing
// a file of that name; when it cannot be completed it stays under the hidden
// name.
class Recording
{
public:
    Recording(Cli::LiveRun &live, QString path, std::optional<QString> audioUID, Channels channels, int seconds)
        : m_live(live), m_path(std::move(path)), m_audioUID(std::move(audioUID)), m_channels(channels),
          m_seconds(seconds)
    {
        m_limit.setSingleShot(true);
        QObject::connect(&m_limit, &QTimer::timeout, [this] { stop(std::nullopt); });
        QObject::connect(&m_pausePoll, &QTimer::timeout, [this] {
            for (; m_pauseToggles != pauseToggles; ++m_pauseToggles)
                togglePause();
        });
        m_pauseToggles = pauseToggles;
        m_pausePoll.start(50);
        ScreenSession &session = *m_live.session;
        session.onFrame = [this](const FramePacket &packet, const std::optional<QImage> &picture,
                                 const std::optional<QByteArray> &, double receipt) {
            frame(packet, picture, receipt);
        };
        session.onEnd = [this](const std::optional<QString> &message) { sessionEnded(message); };
        m_live.onInterrupt = [this] { stop(std::nullopt); };
    }

    ~Recording()
    {
        if (m_capture)
            m_capture->stop();
    }

    Recording(const Recording &) = delete;
    Recording &operator=(const Recording &) = delete;

private:
    // Runs `task` on the main thread while this recording exists.
    template <typename F> void onMain(F task)
    {
        postToThread(&m_context, std::move(task));
    }

    void frame(const FramePacket &packet, const std::optional<QImage> &picture, double receipt)
    {
        if (picture)
            m_latest = picture;
        m_lastTick = packet.microseconds;
        m_lastReceipt = receipt;
        if (m_stopping || !m_latest)
            return;
        if (m_recorder) {
            const std::shared_ptr<ScreenRecorder> recorder = m_recorder;
            m_queue.postPicture([this, recorder, image = *m_latest, at = packet.microseconds] {
                try {
                    recorder->append(image, at);
                } catch (const ScreenError &error) {
                    onMain([this, message = error.message()] { stop(message); });
                }
            });
            return;
        }
        if (m_started)
            return;
        m_started = true;
        if (!m_audioUID) {
            startWriter();
            return;
        }
        Cli::out(SL::tr("Подключение звука…") + u'\n');
        m_capture = std::make_unique<AudioCapture>(*m_audioUID, m_channels.left, m_channels.right);
        // Both run on the capture's thread.
        m_capture->onSamples = [this](const QByteArray &stereo, double rate, double presentation, float) {
            onMain([this, stereo, rate, presentation] { samples(stereo, rate, presentation); });
        };
        m_capture->onError = [this](const ScreenError &error) {
            onMain([this, message = error.message()] { stop(message); });
        };
        m_capture->start([this](const std::optional<ScreenError> &error) {
            if (error)
                stop(error->message());
            else
                startWriter();
        });
    }

    void startWriter()
    {
        if (m_stopping || m_recorder)
            return;
        m_temporary = HiddenRecording::newPath(QFileInfo(m_path).absolutePath());
        try {
            m_recorder = std::make_shared<ScreenRecorder>(*m_temporary, m_latest->width(), m_latest->height(),
                                                          m_live.fps, bool(m_capture));
        } catch (const ScreenError &error) {
            m_temporary.reset();
            stop(error.message());
            return;
        }
        // The agent time of "now": video time zero is the moment the writer started.
        const double since = std::max(0.0, systemUptime() - m_lastReceipt);
        const quint64 origin = m_lastTick + quint64(since * 1000000.0);
        m_recorder->setVideoOrigin(origin);
        const std::shared_ptr<ScreenRecorder> recorder = m_recorder;
        m_queue.post([this, recorder, image = *m_latest, origin] {
            try {
                recorder->append(image, origin);
            } catch (const ScreenError &error) {
                onMain([this, message = error.message()] { stop(message); });
            }
        });
        Cli::out(SL::tr("Запись началась") + u'\n' + SL::tr("Ctrl-C останавливает запись и сохраняет файл.") + u'\n'
                 + SL::tr("SIGUSR1 (kill -USR1 {0}) ставит запись на паузу и продолжает её.", qint64(::getpid()))
                 + u'\n');
        if (m_seconds > 0)
            m_limit.start(m_seconds * 1000);
    }

    void samples(const QByteArray &stereo, double rate, double presentation)
    {
        if (!m_recorder || m_stopping)
            return;
        const std::shared_ptr<ScreenRecorder> recorder = m_recorder;
        // Bounded: a writer that falls behind loses the oldest sound to silence.
        m_queue.postSound(
            [this, recorder, stereo, rate, presentation] {
                try {
                    recorder->appendAudio(stereo, rate, presentation);
                } catch (const ScreenError &error) {
                    onMain([this, message = error.message()] { stop(message); });
                }
            },
            rate > 0 ? double(stereo.size() / 8) / rate : 0.0);
    }

    void togglePause()
    {
        if (!m_recorder || m_stopping) {
            Cli::err(SL::tr("Пауза: запись ещё не началась.") + u'\n');
            return;
        }
        const std::shared_ptr<ScreenRecorder> recorder = m_recorder;
        const double host = systemUptime();
        if (!m_paused) {
            m_paused = true;
            // "Now" on the agent's clock, as for the start.
            const quint64 agent = m_lastTick + quint64(std::max(0.0, host - m_lastReceipt) * 1000000.0);
            m_queue.post([recorder, agent, host] { recorder->pause(agent, host); });
            // --seconds counts recorded time.
            if (m_limit.isActive()) {
                m_limitLeft = m_limit.remainingTime();
                m_limit.stop();
            }
            Cli::out(SL::tr("Запись на паузе") + u'\n');
            return;
        }
        m_paused = false;
        m_queue.post([this, recorder, host, image = m_latest.value_or(QImage())] {
            try {
                recorder->resume(host, image);
            } catch (const ScreenError &error) {
                onMain([this, message = error.message()] { stop(message); });
            }
        });
        if (m_limitLeft) {
            m_limit.start(std::max(0, *m_limitLeft));
            m_limitLeft.reset();
        }
        Cli::out(SL::tr("Запись продолжается") + u'\n');
    }

    // Ends the recording; an error is shown and makes the command fail, but
    // what was recorded is still saved.
    void stop(const std::optional<QString> &error)
    {
        if (m_stopping)
            return;
        m_stopping = true;
        m_limit.stop();
        m_error = error;
        if (m_capture)
            m_capture->stop();
        if (!m_recorder) {
            Cli::err(error.value_or(SL::tr("В запись не поступило кадров")) + u'\n');
            m_settled = true;
            m_failed = true;
            finishRun();
            return;
        }
        const std::shared_ptr<ScreenRecorder> recorder = m_recorder;
        m_pausePoll.stop();
        // A long recording takes a while to become an ordinary file: after
        // the first second, a line a second says how far it got.
        QElapsedTimer started;
        started.start();
        const auto progress = [this, started, shown = qint64(0)](double share) mutable {
            const qint64 elapsed = started.elapsed();
            if (elapsed < 1000 || elapsed - shown < 1000)
                return;
            shown = elapsed;
            onMain([share] { Cli::out(SL::tr("Сохранение видео… {0} %", int(share * 100)) + u'\n'); });
        };
        m_queue.post([this, recorder, temporary = *m_temporary, final = m_path, progress] {
            std::optional<QString> failure;
            recorder->finish(
                [&](const std::optional<ScreenError> &finished) {
                    if (finished) {
                        failure = finished->message();
                        return;
                    }
                    // rename() replaces a file of the final name in one step.
                    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(final).constData()) != 0)
                        failure = SL::tr("Не удалось переместить готовое видео. Оно сохранено здесь: {0}. {1}",
                                         temporary, QString::fromLocal8Bit(std::strerror(errno)));
                    else
                        HiddenRecording::syncFolder(QFileInfo(final).absolutePath());
                },
                progress);
            onMain([this, failure] { settled(failure); });
        });
    }

    void settled(const std::optional<QString> &failure)
    {
        m_settled = true;
        if (m_error)
            Cli::err(*m_error + u'\n');
        if (failure)
            Cli::err(*failure + u'\n');
        else
            Cli::out(SL::tr("Видео сохранено: {0}", m_path) + u'\n');
        m_failed = m_failed || m_error || failure;
        finishRun();
    }

    // The command ends once the file is settled and the connection closed.
    void finishRun()
    {
        if (!m_settled)
            return;
        if (m_sessionEnded) {
            QCoreApplication::exit(m_failed ? Cli::failure : Cli::success);
            return;
        }
        m_live.stop(!m_failed);
    }

    void sessionEnded(const std::optional<QString> &message)
    {
        m_sessionEnded = true;
        if (message && !m_stopping) {
            m_failed = true;
            stop(*message);
            return;
        }
        if (!m_stopping)
            stop(std::nullopt);
        else
            finishRun();
    }

    Cli::LiveRun &m_live;
    const QString m_path;
    const std::optional<QString> m_audioUID;
    const Channels m_channels;
    const int m_seconds;
    QObject m_context;
    QTimer m_limit;
    std::optional<int> m_limitLeft; // milliseconds of --seconds left while paused
    QTimer m_pausePoll;
    std::sig_atomic_t m_pauseToggles = 0;
    bool m_paused = false;

    std::optional<QImage> m_latest;
    quint64 m_lastTick = 0;
    double m_lastReceipt = 0;
    bool m_started = false;
    bool m_stopping = false;
    bool m_settled = false;
    bool m_sessionEnded = false;
    bool m_failed = false;
    std::optional<QString> m_error;
    std::optional<QString> m_temporary;
    std::unique_ptr<AudioCapture> m_capture;
    std::shared_ptr<ScreenRecorder> m_recorder;
    // Last: its thread ends (running what is queued) before the members above go.
    RecordQueue m_queue;
};

} // namespace

int Cli::record(const QStringList &given)
{
    if (wantsHelp(given, SL::tr("Использование: vantler-cli record ФАЙЛ.mp4 [--device ИМЯ|ИДЕНТИФИКАТОР] [--seconds N]\n"
                                "                          [--audio-device UID --channels Л,П]\n"
                                "\n"
                                "Записывает экран MPC в ФАЙЛ.mp4 (H.264), как кнопка записи в окне. Со звуком:\n"
                                "каналы Л и П (номера с 1) аудиовхода UID в дорожке AAC; входы и их UID\n"
                                "показывает vantler-cli audio-devices. Ctrl-C или --seconds останавливают запись\n"
                                "и сохраняют файл; файл с тем же именем заменяется. SIGUSR1 (kill -USR1 PID)\n"
                                "ставит запись на паузу и продолжает её; время паузы вырезается из файла,\n"
                                "--seconds считает записанное время. Пока идёт запись, файл можно открыть\n"
                                "до последней секунды-двух. Записи, оставленные сбоем в папке ФАЙЛА,\n"
                                "при запуске становятся обычными MP4 с пометкой recovered в имени.")))
        return success;
    QStringList arguments = given;
    QString withoutValue;
    const auto option = [&](const char *name) {
        bool bad = false;
        auto value = takeOption(arguments, QLatin1String(name), &bad);
        if (bad && withoutValue.isEmpty())
            withoutValue = QLatin1String(name);
        return value;
    };
    const auto device = option("--device");
    const auto seconds = option("--seconds");
    const auto audioDevice = option("--audio-device");
    const auto channelsText = option("--channels");
    const QString command = QStringLiteral("record");
    if (!withoutValue.isEmpty())
        return usageError(SL::tr("После {0} нужно значение.", withoutValue), command);
    for (const QString &argument : std::as_const(arguments))
        if (argument.startsWith(u'-'))
            return usageError(SL::tr("Неизвестный параметр: {0}", argument), command);
    if (arguments.size() != 1)
        return usageError(SL::tr("Укажи один файл для записи."), command);
    const auto limit = secondsOption(seconds, 0, command);
    if (!limit)
        return usage;
    if (bool(audioDevice) != bool(channelsText))
        return usageError(SL::tr("--audio-device и --channels указываются вместе."), command);
    Channels channels;
    if (channelsText) {
        const auto parsed = parseChannels(*channelsText);
        if (!parsed)
            return usageError(SL::tr("--channels ждёт два номера каналов через запятую, начиная с 1, например 3,4."),
                              command);
        channels = *parsed;
    }

    const QString path = QFileInfo(arguments.first()).absoluteFilePath();
    const QFileInfo folder(QFileInfo(path).absolutePath());
    if (!folder.isDir()) {
        err(systemError(folder.filePath(), folder.exists() ? ENOTDIR : ENOENT) + u'\n');
        return failure;
    }
    if (audioDevice) {
        std::optional<AudioInputDevice> input;
        for (const AudioInputDevice &candidate : AudioInputDevice::list())
            if (candidate.uid == *audioDevice)
                input = candidate;
        if (!input) {
            err(SL::tr("Аудиовход «{0}» не найден. Список: vantler-cli audio-devices", *audioDevice) + u'\n');
            return failure;
        }
        if (std::max(channels.left, channels.right) >= input->channels) {
            err(SL::tr("Выбранные каналы недоступны в аудиопотоке") + QStringLiteral(". ")
                + SL::tr("Каналов у «{0}»: {1}.", input->name, input->channels) + u'\n');
            return failure;
        }
    }

    // From here a pause request waits for the recording instead of ending the program.
    struct sigaction pauseAction{};
    pauseAction.sa_handler = onPauseSignal;
    sigemptyset(&pauseAction.sa_mask);
    pauseAction.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &pauseAction, nullptr);

    // What an earlier run left behind in this folder, before anything new.
    const RecordingRecovery::Report recovered = RecordingRecovery::recover(folder.absoluteFilePath());
    for (const RecordingRecovery::Recovered &file : recovered.recovered)
        out(SL::tr("Запись, прерванная сбоем, восстановлена: {0}", file.path) + u'\n');
    for (const RecordingRecovery::Failed &file : recovered.failed)
        err(SL::tr("Не удалось восстановить запись {0}: {1}", file.hidden, file.reason) + u'\n');

    LiveRun live;
    if (!live.begin(device))
        return failure;
    Recording recording(live, path, audioDevice, channels, *limit);
    out(SL::tr("Подключение к MPC…") + u'\n');
    return live.run();
}

int Cli::audioDevices(const QStringList &arguments)
{
    if (wantsHelp(arguments, SL::tr("Использование: vantler-cli audio-devices\n"
                                    "\n"
                                    "Показывает аудиовходы и аудиовыходы: UID, название и число каналов. UID входа\n"
                                    "и номера его каналов (с 1) нужны для vantler-cli record --audio-device UID --channels Л,П.")))
        return success;
    if (!arguments.isEmpty())
        return usageError(SL::tr("Неизвестный параметр: {0}", arguments.first()), QStringLiteral("audio-devices"));

    const QList<AudioDevices::Device> devices = AudioDevices::list();
    if (devices.isEmpty()) {
        out(SL::tr("Аудиоустройства не найдены.") + u'\n');
        return success;
    }
    const auto section = [](const QString &title, const auto &list) {
        out(title + u'\n');
        if (list.isEmpty())
            out(QStringLiteral("  —\n"));
        for (const auto &device : list)
            out(QStringLiteral("  %1\t%2\t%3\n").arg(device.uid, device.name, SL::tr("каналов: {0}", device.channels)));
    };
    section(SL::tr("Входы:"), AudioInputDevice::from(devices));
    section(SL::tr("Выходы:"), AudioOutputDevice::from(devices));
    return success;
}
