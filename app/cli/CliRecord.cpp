// record and audio-devices: an MP4 of the instrument's screen, with sound
// from two channels of an audio input when one is named.
#include "CliCommands.h"
#include "CliLiveRun.h"

#include "core/SL.h"
#include "core/ThreadHandoff.h"
#include "recording/AudioCapture.h"
#include "recording/AudioDevices.h"
#include "recording/RecordQueue.h"
#include "recording/ScreenRecorder.h"
#include "core/ScreenError.h"
#include "core/SystemUptime.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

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
// capture time. The file is written under a hidden name beside the final one
// and moved there when complete, replacing a file of that name; when it
// cannot be completed it stays under the hidden name.
class Recording
{
public:
    Recording(Cli::LiveRun &live, QString path, std::optional<QString> audioUID, Channels channels, int seconds)
        : m_live(live), m_path(std::move(path)), m_audioUID(std::move(audioUID)), m_channels(channels),
          m_seconds(seconds)
    {
        m_limit.setSingleShot(true);
        QObject::connect(&m_limit, &QTimer::timeout, [this] { stop(std::nullopt); });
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
        const QFileInfo final(m_path);
        m_temporary = final.dir().filePath(
            QStringLiteral(".ZQ-MPC-%1.mp4").arg(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()));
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
        Cli::out(SL::tr("Запись началась") + u'\n' + SL::tr("Ctrl-C останавливает запись и сохраняет файл.") + u'\n');
        if (m_seconds > 0)
            m_limit.start(m_seconds * 1000);
    }

    void samples(const QByteArray &stereo, double rate, double presentation)
    {
        if (!m_recorder || m_stopping)
            return;
        const std::shared_ptr<ScreenRecorder> recorder = m_recorder;
        m_queue.post([this, recorder, stereo, rate, presentation] {
            try {
                recorder->appendAudio(stereo, rate, presentation);
            } catch (const ScreenError &error) {
                onMain([this, message = error.message()] { stop(message); });
            }
        });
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
        m_queue.post([this, recorder, temporary = *m_temporary, final = m_path] {
            std::optional<QString> failure;
            recorder->finish([&](const std::optional<ScreenError> &finished) {
                if (finished) {
                    failure = finished->message();
                    return;
                }
                // rename() replaces a file of the final name in one step.
                if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(final).constData()) != 0)
                    failure = SL::tr("Не удалось переместить готовое видео. Оно сохранено здесь: {0}. {1}", temporary,
                                     QString::fromLocal8Bit(std::strerror(errno)));
            });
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
                                "и сохраняют файл; файл с тем же именем заменяется.")))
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
