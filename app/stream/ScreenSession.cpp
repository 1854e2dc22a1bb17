#include "ScreenSession.h"

#include "FrameDecoder.h"
#include "core/ScreenError.h"
#include "devices/ChildProcess.h"
#include "devices/OpenSSH.h"
#include "core/AppResources.h"
#include "core/SL.h"
#include "core/ThreadHandoff.h"
#include "core/SystemUptime.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUuid>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <deque>
#include <future>
#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int pictureLimit = 2048;

// Writes to a pipe whose reader went away must fail with EPIPE, not kill us.
void nameThreadAndBlockSigpipe(const char *name)
{
    pthread_setname_np(pthread_self(), name);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool writeAll(int fd, const char *data, qsizetype size)
{
    while (size > 0) {
        ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(strerror(error));
}

// The picture of a frame record, decoded here on the reader thread.
std::optional<QImage> decodePicture(const QByteArray &png)
{
    QByteArray bytes = png;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    const QSize size = reader.size();
    if (!size.isValid() || size.width() < 1 || size.width() > pictureLimit || size.height() < 1
        || size.height() > pictureLimit)
        return std::nullopt;
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    return image;
}

// Pictures are decoded on one thread that lives as long as the program, so
// their memory always comes from that thread's malloc arena, where the next
// session finds what the last one freed. Decoded on each session's own
// thread, they would come from whichever arena that new thread happens to
// get, and glibc keeps several MiB in every arena a session leaves behind: a
// step in resident memory at reconnects. Sessions take their turn; each waits
// for its own picture, as when it decoded itself.
class PictureDecoder
{
public:
    static PictureDecoder &shared()
    {
        // Never destroyed: a session still decoding while the program exits
        // must not find the decoder gone.
        static PictureDecoder *decoder = new PictureDecoder;
        return *decoder;
    }

    std::optional<QImage> decode(const QByteArray &png)
    {
        std::packaged_task<std::optional<QImage>()> task([&png] { return decodePicture(png); });
        std::future<std::optional<QImage>> picture = task.get_future();
        {
            std::lock_guard guard(m_lock);
            m_tasks.push_back(std::move(task));
        }
        m_wake.notify_one();
        return picture.get();
    }

private:
    PictureDecoder()
    {
        std::thread([this] { run(); }).detach();
    }

    void run()
    {
        nameThreadAndBlockSigpipe("vantler-decode");
        std::unique_lock guard(m_lock);
        for (;;) {
            m_wake.wait(guard, [this] { return !m_tasks.empty(); });
            std::packaged_task<std::optional<QImage>()> task = std::move(m_tasks.front());
            m_tasks.pop_front();
            guard.unlock();
            task();
            guard.lock();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::packaged_task<std::optional<QImage>()>> m_tasks;
};

// The launch script's digest check reports its success on standard error,
// before the agent starts. It is no reason for any end, and as the first line
// of an end message it would hide the real one (ssh's own, for one).
bool isLaunchReport(const QString &line)
{
    static const QRegularExpression report(
        QRegularExpression::anchoredPattern(QStringLiteral("/run/vantler-[0-9a-f]+/capture: OK")));
    return report.match(line).hasMatch();
}

QString endMessage(const QString &error, const QString &errors)
{
    auto has = [&](const char *text) { return errors.contains(QLatin1String(text)); };
    if (has("Host key verification failed") || has("REMOTE HOST IDENTIFICATION"))
        return SL::tr("Ключ MPC изменился. Проверь устройство и его адрес в списке MPC.");
    if (has("Permission denied"))
        return SL::tr("MPC отклонил пароль или ключ. Открой список MPC → ⓘ → Изменить и проверь данные входа.");
    if (has("Unsupported MPC"))
        return SL::tr("Эта модель или версия системы MPC пока не поддерживается захватом экрана.");
    if (has("timed out") || has("No route to host") || has("Connection refused") || has("Host is down")
        || has("Network is unreachable"))
        return SL::tr(
            "MPC не отвечает. Проверь, что он включён, находится в той же сети и разрешает SSH-подключение.");
    // The diagnostics follow the error, once: an error that is the diagnostics is not repeated.
    if (errors.isEmpty() || error.trimmed() == errors.trimmed())
        return error;
    return error + u'\n' + errors;
}

} // namespace

ScreenSession::ScreenSession(SSHConfiguration configuration, QString sshProgram, QString resourcesDirectory,
                             QObject *parent)
    : QObject(parent), m_configuration(std::move(configuration)),
      m_sshProgram(sshProgram.isEmpty() ? QString::fromLatin1(OpenSSH::ssh) : sshProgram),
      m_resourcesDirectory(resourcesDirectory.isEmpty() ? AppResources::directory() : resourcesDirectory)
{
}

ScreenSession::~ScreenSession()
{
    {
        std::lock_guard guard(m_lock);
        m_stopped = true;
        m_writerQuit = true;
        terminateLocked();
    }
    m_recordsChanged.notify_all();
    if (m_connection.joinable())
        m_connection.join();
    if (m_errorReader.joinable())
        m_errorReader.join();
    if (m_writer.joinable())
        m_writer.join();
    if (m_reaper.joinable())
        m_reaper.join();
    closeFd(m_input);
    closeFd(m_output);
    closeFd(m_error);
    m_newestPicture.reset();
#if defined(__GLIBC__)
    // glibc keeps what the session's pictures and records freed inside its
    // arenas, scattered between what is still in use; give those pages back,
    // so that each session starts from what the program really uses.
    ::malloc_trim(0);
#endif
}

template <typename F> void ScreenSession::post(F &&call)
{
    // Queued with the session as context: dropped if the session is gone by
    // then. Each call copies its callback before running it, so the callback
    // may destroy the session.
    postToThread(this, std::forward<F>(call));
}

bool ScreenSession::isStatusLine(QStringView line)
{
    return line.startsWith(u"ZQ_");
}

void ScreenSession::deliverFrame(const FramePacket &packet, double uptime)
{
    std::optional<QImage> image;
    std::optional<QByteArray> png;
    {
        std::lock_guard guard(m_lock);
        if (m_newestPicture && m_newestPicture->sequence == packet.sequence) {
            image = std::move(m_newestPicture->image);
            png = std::move(m_newestPicture->png);
            m_newestPicture.reset();
        }
    }
    FramePacket delivered = packet;
    delivered.png = png;
    if (const auto callback = onFrame)
        callback(delivered, image, png, uptime);
}

void ScreenSession::start()
{
    if (onConnecting)
        onConnecting();
    m_connection = std::thread([this] { connection(); });
}

void ScreenSession::stop()
{
    std::lock_guard guard(m_lock);
    m_stopped = true;
    terminateLocked();
}

void ScreenSession::closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

bool ScreenSession::launch(const QStringList &arguments, QString *error)
{
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        return *error = systemError(errno), false;
    if (pipe2(out, O_CLOEXEC) != 0) {
        *error = systemError(errno);
        ::close(in[0]), ::close(in[1]);
        return false;
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
        *error = systemError(errno);
        ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
        return false;
    }

    int spawnError = 0;
    const pid_t pid = ChildProcess::spawn(m_sshProgram, arguments, m_configuration.environment(),
                                          {in[0], out[1], err[1]}, true, &spawnError);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (pid < 0) {
        ::close(in[1]), ::close(out[0]), ::close(err[0]);
        *error = systemError(spawnError);
        return false;
    }
    m_pid = pid;
    m_input = in[1];
    m_output = out[0];
    m_error = err[0];
    return true;
}

void ScreenSession::connection()
{
    nameThreadAndBlockSigpipe("vantler-session");

    QStringList arguments;
    try {
        arguments = m_configuration.trustedArguments();
    } catch (const ScreenError &error) {
        finish(error.message());
        return;
    }

    const QDir resources(m_resourcesDirectory);
    QFile agentFile(resources.filePath(QStringLiteral("vantler-capture")));
    QString digest;
    QFile info(resources.filePath(QStringLiteral("Info.json")));
    if (info.open(QIODevice::ReadOnly))
        digest = QJsonDocument::fromJson(info.readAll()).object().value(QStringLiteral("ZQHelperSHA256")).toString();
    if (!agentFile.exists() || digest.isEmpty()) {
        finish(SL::tr("В приложении отсутствует помощник захвата"));
        return;
    }
    if (!agentFile.open(QIODevice::ReadOnly)) {
        finish(agentFile.errorString());
        return;
    }
    // One byte past the limit tells an oversized agent from one that fits.
    const QByteArray agent = agentFile.read(SSHConfiguration::maximumHelperBytes + 1);
    if (agentFile.error() != QFileDevice::NoError) {
        finish(agentFile.errorString());
        return;
    }
    if (agent.size() > SSHConfiguration::maximumHelperBytes) {
        finish(SL::tr("Помощник захвата больше допустимого размера. Переустанови приложение."));
        return;
    }
    const QString actual = QString::fromLatin1(QCryptographicHash::hash(agent, QCryptographicHash::Sha256).toHex());
    const QString mismatch = SL::tr("Контрольная сумма помощника не совпала. Переустанови приложение.");
    if (actual != digest) {
        finish(mismatch);
        return;
    }
    const QString session = QUuid::createUuid().toString(QUuid::Id128).toLower();
    const auto script =
        m_configuration.remoteScript(digest, session, agent.size(), SSHConfiguration::defaultDuration);
    if (!script) {
        finish(mismatch);
        return;
    }
    arguments.append(*script);

    {
        std::unique_lock guard(m_lock);
        if (m_stopped) {
            m_ended = true; // stopped before launch: no callback at all
            return;
        }
        QString error;
        if (!launch(arguments, &error)) {
            guard.unlock();
            finish(error);
            return;
        }
    }
    m_errorReader = std::thread([this] { readErrors(); });

    if (!writeAll(m_input, agent.constData(), agent.size())) {
        finish(systemError(errno));
        return;
    }
    m_writer = std::thread([this] { writeRecords(); });

    FrameDecoder decoder;
    QByteArray chunk(65536, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::read(m_output, chunk.data(), size_t(chunk.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            finish(systemError(errno));
            return;
        }
        if (n == 0)
            break;
        QList<FramePacket> packets;
        try {
            packets = decoder.append(QByteArray(chunk.constData(), n));
        } catch (const ScreenError &error) {
            finish(error.message());
            return;
        }
        for (FramePacket &packet : packets) {
            std::optional<QImage> image;
            if (packet.png) {
                image = PictureDecoder::shared().decode(*packet.png);
                if (!image) {
                    finish(SL::tr("Не удалось прочитать кадр MPC"));
                    return;
                }
            }
            const double uptime = systemUptime();
            if (!image || packet.sequence == 0) {
                post([this, packet = std::move(packet), image = std::move(image), uptime] {
                    if (const auto callback = onFrame)
                        callback(packet, image, packet.png, uptime);
                });
                continue;
            }
            // Only the newest picture waits for the owner; the record itself always goes.
            {
                std::lock_guard guard(m_lock);
                m_newestPicture = Picture{packet.sequence, std::move(*image), std::move(*packet.png)};
            }
            packet.png.reset();
            post([this, packet = std::move(packet), uptime] { deliverFrame(packet, uptime); });
        }
    }

    // End of the stream.
    bool stopped;
    QString errors;
    const int status = waitForChild(&stopped, &errors);
    if (stopped) {
        endWith(std::nullopt);
        return;
    }
    if (status != 0) {
        finish(errors.isEmpty() ? SL::tr("Соединение с MPC закрыто") : errors);
        return;
    }
    try {
        decoder.finish();
    } catch (const ScreenError &error) {
        finish(error.message());
        return;
    }
    endWith(SL::tr("Поток завершён. Нажми «Подключить»."));
}

void ScreenSession::terminateChild()
{
    std::lock_guard guard(m_lock);
    terminateLocked();
}

void ScreenSession::terminateLocked()
{
    if (m_pid <= 0 || m_exited || m_terminating)
        return;
    // ssh ends the remote command when it ends; the kill follows only for a
    // child that does not.
    ::kill(m_pid, SIGTERM);
    m_terminating = true;
    m_killAt = std::chrono::steady_clock::now() + killGrace;
    m_reaper = std::thread([this] { escalate(); });
}

void ScreenSession::escalate()
{
    nameThreadAndBlockSigpipe("vantler-reaper");
    std::unique_lock guard(m_lock);
    if (m_childChanged.wait_until(guard, m_killAt, [this] { return m_exited || m_pid <= 0; }))
        return;
    // The child is not reaped yet, so its pid and process group are still its own.
    ::kill(-m_pid, SIGKILL);
    ::kill(m_pid, SIGKILL);
}

int ScreenSession::reapChild()
{
    pid_t pid;
    {
        std::lock_guard guard(m_lock);
        pid = m_pid;
    }
    if (pid <= 0)
        return -1;
    // Wait without reaping, so that the pid stays ours while the reaper may
    // still signal it. A child that closed its output but lingers is asked
    // to end after exitGrace.
    const auto askAt = std::chrono::steady_clock::now() + exitGrace;
    for (;;) {
        siginfo_t info{};
        const int r = waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT | WNOHANG);
        if (r == 0 && info.si_pid == pid)
            break;
        if (r != 0 && errno != EINTR)
            break; // not waitable: waitpid below reports the failure
        if (std::chrono::steady_clock::now() >= askAt)
            terminateChild();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    int status = 0;
    pid_t reaped;
    {
        std::lock_guard guard(m_lock);
        m_exited = true;
        while ((reaped = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        m_pid = -1;
    }
    m_childChanged.notify_all();
    if (reaped != pid)
        return -1; // an exit we could not observe is no success
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

int ScreenSession::waitForChild(bool *stopped, QString *errors)
{
    const int status = reapChild();
    if (m_errorReader.joinable())
        m_errorReader.join();
    std::lock_guard guard(m_lock);
    *stopped = m_stopped;
    *errors = QString::fromUtf8(m_errors);
    return status;
}

void ScreenSession::finish(const QString &error)
{
    terminateChild();
    bool stopped;
    QString errors;
    waitForChild(&stopped, &errors);
    endWith(stopped ? std::nullopt : std::optional<QString>(endMessage(error, errors)));
}

void ScreenSession::endWith(const std::optional<QString> &message)
{
    {
        std::lock_guard guard(m_lock);
        if (m_ended)
            return;
        m_ended = true;
        m_writerQuit = true;
    }
    m_recordsChanged.notify_all();
    post([this, message] {
        if (const auto callback = onEnd)
            callback(message);
    });
}

void ScreenSession::keepDiagnostic(const char *data, qsizetype size)
{
    m_errors.append(data, size);
    if (m_errors.size() > errorsLimit)
        m_errors.remove(0, m_errors.size() - errorsLimit);
}

void ScreenSession::readErrors()
{
    nameThreadAndBlockSigpipe("vantler-stderr");
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(m_error, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        std::lock_guard guard(m_lock);
        if (n <= 0) {
            // An unfinished last line is a diagnostic unless it is a status line cut short.
            const QString last = QString::fromUtf8(m_stderrLine);
            if (!isStatusLine(last) && !isLaunchReport(last))
                keepDiagnostic(m_stderrLine.constData(), m_stderrLine.size());
            m_stderrLine.clear();
            return;
        }
        m_stderrLine.append(buffer, n);
        qsizetype newline;
        while ((newline = m_stderrLine.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(m_stderrLine.constData(), newline);
            if (isStatusLine(line))
                classify(line);
            else if (!isLaunchReport(line))
                keepDiagnostic(m_stderrLine.constData(), newline + 1);
            m_stderrLine.remove(0, newline + 1);
        }
        // No status line is this long: whatever it is, it is a diagnostic.
        if (m_stderrLine.size() > lineLimit) {
            keepDiagnostic(m_stderrLine.constData(), m_stderrLine.size());
            m_stderrLine.clear();
        }
    }
}

void ScreenSession::classify(const QString &line)
{
    if (auto lamps = MPCLamps::fromLine(line)) {
        post([this, lamps] {
            if (const auto callback = onLamps)
                callback(lamps);
        });
    } else if (line == u"ZQ_MPC_CONTROLS_UNAVAILABLE") {
        post([this] {
            if (const auto callback = onLamps)
                callback(std::nullopt);
        });
    } else if (line == u"ZQ_MPC_SHIFT 0" || line == u"ZQ_MPC_SHIFT 1") {
        const bool held = line.endsWith(u'1');
        post([this, held] {
            if (const auto callback = onShift)
                callback(held);
        });
    } else if (line == u"ZQ_MPC_SHIFT_UNAVAILABLE") {
        post([this] {
            if (const auto callback = onShift)
                callback(std::nullopt);
        });
    } else if (auto packet = MPCSequencePacket::fromLine(line)) {
        post([this, packet] {
            if (const auto callback = onSequence)
                callback(packet);
        });
    } else if (MPCSequencePacket::isUnavailable(line)) {
        post([this] {
            if (const auto callback = onSequence)
                callback(std::nullopt);
        });
    } else if (auto readout = MPCTransportReadout::fromTimelineLine(line)) {
        post([this, readout] {
            if (const auto callback = onTransport)
                callback(readout);
        });
    } else if (line == u"ZQ_MPC_TIMELINE_UNAVAILABLE") {
        post([this] {
            if (const auto callback = onTransport)
                callback(std::nullopt);
        });
    }
}

void ScreenSession::sendTouch(TouchPhase phase, int x, int y)
{
    if (x < 0 || x >= 2048 || y < 0 || y >= 2048)
        return;
    sendInput({phase.rawValue(), quint8(x & 0xFF), quint8(x >> 8), quint8(y & 0xFF), quint8(y >> 8)},
              phase == TouchPhase::move);
}

void ScreenSession::scroll(int x, int y, int distance)
{
    if (x < 0 || x >= 2048 || y < 0 || y >= 2048)
        return;
    quint8 type;
    if (distance >= -80 && distance <= -48)
        type = 4;
    else if (distance >= 48 && distance <= 80)
        type = 5;
    else
        return;
    const int magnitude = distance < 0 ? -distance : distance;
    sendInput({type, quint8(x & 0xFF), quint8((x >> 8) | (magnitude & 0xF8)), quint8(y & 0xFF), quint8(y >> 8)},
              true);
}

void ScreenSession::sendControl(MPCControl control)
{
    sendInput(control.packet(false), false);
}

void ScreenSession::sendInput(const Record &record, bool droppable)
{
    {
        std::lock_guard guard(m_lock);
        if (m_stopped || m_pid <= 0 || m_exited)
            return;
        if (m_touchPending > 1 && droppable)
            return;
        m_touchPending++;
        m_records.push_back(record);
    }
    m_recordsChanged.notify_one();
}

void ScreenSession::writeRecords()
{
    nameThreadAndBlockSigpipe("vantler-touch");
    std::unique_lock guard(m_lock);
    for (;;) {
        m_recordsChanged.wait(guard, [this] { return m_writerQuit || !m_records.empty(); });
        if (m_writerQuit)
            return;
        const Record record = m_records.front();
        m_records.pop_front();
        if (!m_stopped && m_pid > 0 && !m_exited) {
            guard.unlock();
            const bool written = writeAll(m_input, reinterpret_cast<const char *>(record.data()), qsizetype(record.size()));
            guard.lock();
            if (!written) {
                m_stopped = true;
                if (m_pid > 0 && !m_exited)
                    ::kill(m_pid, SIGTERM);
            }
        }
        m_touchPending--;
    }
}
