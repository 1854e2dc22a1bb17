#include "ScreenSession.h"

#include "AgentPackage.h"
#include "FrameDecoder.h"
#include "MallocArenas.h"
#include "PictureDecoder.h"
#include "SessionThreads.h"
#include "core/AppResources.h"
#include "core/SL.h"
#include "core/ScreenError.h"
#include "core/SystemUptime.h"
#include "core/ThreadHandoff.h"
#include "devices/OpenSSH.h"
#include "devices/SSHErrorMessage.h"

#include <QUuid>

#include <cerrno>
#include <cstring>
#include <unistd.h>

static_assert(ScreenSession::errorsLimit == StatusLineSplitter::diagnosticsLimit);
static_assert(ScreenSession::lineLimit == StatusLineSplitter::lineLimit);

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(strerror(error));
}

// A std::visit over the status updates, one lambda per kind.
template <typename... F> struct Overloaded : F...
{
    using F::operator()...;
};
template <typename... F> Overloaded(F...) -> Overloaded<F...>;

} // namespace

ScreenSession::ScreenSession(SSHConfiguration configuration, QString sshProgram, QString resourcesDirectory,
                             QObject *parent)
    : QObject(parent), m_configuration(std::move(configuration)),
      m_sshProgram(sshProgram.isEmpty() ? QString::fromLatin1(OpenSSH::ssh) : sshProgram),
      m_resourcesDirectory(resourcesDirectory.isEmpty() ? AppResources::directory() : resourcesDirectory),
      // ssh ends the remote command when it ends; the kill follows only for a
      // child that does not.
      m_child(killGrace, SupervisedChild::TerminateScope::program),
      m_input([this] { return writable(); }, [this] { inputFailed(); })
{
}

ScreenSession::~ScreenSession()
{
    {
        std::lock_guard guard(m_lock);
        m_stopped = true;
    }
    m_input.quit();
    m_child.terminate();
    if (m_connection.joinable())
        m_connection.join();
    if (m_errorReader.joinable())
        m_errorReader.join();
    m_input.stop();
    m_newestPicture.clear();
    // What the session's pictures and records freed stays inside glibc's
    // arenas, scattered between what is still in use.
    MallocArenas::releaseFreePages();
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
    return StatusLine::isStatusLine(line);
}

void ScreenSession::start()
{
    if (onConnecting)
        onConnecting();
    m_connection = std::thread([this] { connection(); });
}

void ScreenSession::stop()
{
    {
        std::lock_guard guard(m_lock);
        m_stopped = true;
    }
    m_child.terminate();
}

void ScreenSession::connection()
{
    SessionThreads::enter("vantler-session");

    QStringList arguments;
    AgentPackage agent;
    try {
        arguments = m_configuration.trustedArguments();
        agent = AgentPackage::load(m_resourcesDirectory);
    } catch (const ScreenError &error) {
        finish(error.message(), SessionEnd::refused);
        return;
    }
    const QString session = QUuid::createUuid().toString(QUuid::Id128).toLower();
    const auto script =
        m_configuration.remoteScript(agent.digest, session, agent.bytes.size(), SSHConfiguration::defaultDuration);
    if (!script) {
        finish(AgentPackage::mismatchMessage(), SessionEnd::refused);
        return;
    }
    arguments.append(*script);

    {
        std::unique_lock guard(m_lock);
        if (m_stopped) {
            m_ended = true; // stopped before launch: no callback at all
            return;
        }
        // Started under the lock: stop() either comes first and nothing
        // starts, or finds the child to terminate.
        const int error = m_child.start(m_sshProgram, arguments, m_configuration.environment(),
                                        SupervisedChild::Input::pipe, SupervisedChild::Errors::pipe);
        if (error != 0) {
            guard.unlock();
            finish(systemError(error), SessionEnd::refused);
            return;
        }
    }
    m_errorReader = std::thread([this] { readErrors(); });

    // The agent first, in one piece; input records follow on the same pipe.
    if (!SessionThreads::writeAll(m_child.input(), agent.bytes.constData(), agent.bytes.size())) {
        // ssh ended before taking the agent: its diagnostics say why.
        finish(systemError(errno), SessionEnd::lost);
        return;
    }
    m_input.start(m_child.input());

    FrameDecoder decoder;
    if (!readStream(decoder))
        return;

    // End of the stream.
    bool stopped;
    QString errors;
    const int status = waitForChild(&stopped, &errors);
    if (stopped) {
        endWith(std::nullopt, stoppedEnd());
        return;
    }
    if (status != 0) {
        finish(errors.isEmpty() ? SL::tr("Соединение с MPC закрыто") : errors, endOfChild(status, errors));
        return;
    }
    try {
        decoder.finish();
    } catch (const ScreenError &error) {
        finish(error.message(), SessionEnd::refused);
        return;
    }
    // The agent ended its stream: it was told to, or its time ran out.
    endWith(SL::tr("Поток завершён. Нажми «Подключить»."), SessionEnd::lost);
}

bool ScreenSession::readStream(FrameDecoder &decoder)
{
    QByteArray chunk(65536, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::read(m_child.output(), chunk.data(), size_t(chunk.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            finish(systemError(errno), SessionEnd::lost);
            return false;
        }
        if (n == 0)
            return true;
        QList<FramePacket> packets;
        try {
            packets = decoder.append(QByteArray(chunk.constData(), n));
        } catch (const ScreenError &error) {
            finish(error.message(), SessionEnd::refused);
            return false;
        }
        for (FramePacket &packet : packets) {
            std::optional<QImage> image;
            if (packet.png) {
                image = PictureDecoder::shared().decode(*packet.png);
                if (!image) {
                    finish(SL::tr("Не удалось прочитать кадр MPC"), SessionEnd::refused);
                    return false;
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
            m_newestPicture.put(packet.sequence, std::move(*image), std::move(*packet.png));
            packet.png.reset();
            post([this, packet = std::move(packet), uptime] { deliverFrame(packet, uptime); });
        }
    }
}

void ScreenSession::deliverFrame(const FramePacket &packet, double uptime)
{
    std::optional<QImage> image;
    std::optional<QByteArray> png;
    if (auto picture = m_newestPicture.take(packet.sequence)) {
        image = std::move(picture->image);
        png = std::move(picture->png);
    }
    FramePacket delivered = packet;
    delivered.png = png;
    if (const auto callback = onFrame)
        callback(delivered, image, png, uptime);
}

int ScreenSession::waitForChild(bool *stopped, QString *errors)
{
    // A child that closed its output but lingers is asked to end after exitGrace.
    if (!m_child.waitForExit(std::chrono::steady_clock::now() + exitGrace))
        m_child.terminate();
    const std::optional<int> status = m_child.reap();
    if (m_errorReader.joinable())
        m_errorReader.join();
    *errors = m_statusLines.diagnostics();
    std::lock_guard guard(m_lock);
    *stopped = m_stopped;
    // An exit that could not be observed is no success.
    return status.value_or(-1);
}

void ScreenSession::finish(const QString &error, SessionEnd kind)
{
    m_child.terminate();
    bool stopped;
    QString errors;
    waitForChild(&stopped, &errors);
    if (stopped) {
        endWith(std::nullopt, stoppedEnd());
        return;
    }
    // ssh's own words name a refusal even where the failure showed elsewhere first.
    if (SSHErrorMessage::recognise(errors, {SSHErrorMessage::Cause::hostKeyChanged,
                                            SSHErrorMessage::Cause::accessDenied,
                                            SSHErrorMessage::Cause::unsupportedInstrument}))
        kind = SessionEnd::refused;
    endWith(SSHErrorMessage::forSession(error, errors), kind);
}

SessionEnd ScreenSession::endOfChild(int status, const QString &diagnostics)
{
    if (SSHErrorMessage::recognise(diagnostics, {SSHErrorMessage::Cause::hostKeyChanged,
                                                 SSHErrorMessage::Cause::accessDenied,
                                                 SSHErrorMessage::Cause::unsupportedInstrument}))
        return SessionEnd::refused;
    // 255: ssh's own failure (the connection closed, reset or timed out);
    // 128 and above: the agent or its shell killed by a signal; 3: no lit
    // display yet (the application is still coming up); 8: the agent's
    // output pipe broke; -1: an exit that could not be seen. Status 1 is the
    // launch script's refusal (architecture, build, digest), the others the
    // agent's faults that another try would meet again.
    if (status == 255 || status >= 128 || status == 3 || status == 8 || status < 0)
        return SessionEnd::lost;
    return SessionEnd::refused;
}

SessionEnd ScreenSession::stoppedEnd() const
{
    std::lock_guard guard(m_lock);
    return m_inputFailed ? SessionEnd::lost : SessionEnd::stopped;
}

SessionEnd ScreenSession::end() const
{
    std::lock_guard guard(m_lock);
    return m_end;
}

void ScreenSession::endWith(const std::optional<QString> &message, SessionEnd kind)
{
    {
        std::lock_guard guard(m_lock);
        if (m_ended)
            return;
        m_ended = true;
        m_end = kind;
    }
    m_input.quit();
    post([this, message] {
        if (const auto callback = onEnd)
            callback(message);
    });
}

void ScreenSession::readErrors()
{
    SessionThreads::enter("vantler-stderr");
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(m_child.error(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_statusLines.finish();
            return;
        }
        for (const StatusLine::Update &update : m_statusLines.append(buffer, n))
            deliver(update);
    }
}

void ScreenSession::deliver(const StatusLine::Update &update)
{
    post([this, update] {
        std::visit(Overloaded{
                       [this](const StatusLine::Lamps &value) {
                           if (const auto callback = onLamps)
                               callback(value.lamps);
                       },
                       [this](const StatusLine::Shift &value) {
                           if (const auto callback = onShift)
                               callback(value.held);
                       },
                       [this](const StatusLine::Sequence &value) {
                           if (const auto callback = onSequence)
                               callback(value.packet);
                       },
                       [this](const StatusLine::Transport &value) {
                           if (const auto callback = onTransport)
                               callback(value.readout);
                       },
                   },
                   update);
    });
}

void ScreenSession::sendTouch(TouchPhase phase, int x, int y)
{
    if (const auto record = InputRecord::touch(phase, x, y))
        m_input.send(*record, phase == TouchPhase::move);
}

void ScreenSession::scroll(int x, int y, int distance)
{
    if (const auto record = InputRecord::swipe(x, y, distance))
        m_input.send(*record, true);
}

void ScreenSession::sendControl(MPCControl control)
{
    m_input.send(InputRecord::control(control), false);
}

bool ScreenSession::writable()
{
    {
        std::lock_guard guard(m_lock);
        if (m_stopped)
            return false;
    }
    return m_child.running();
}

void ScreenSession::inputFailed()
{
    {
        std::lock_guard guard(m_lock);
        m_stopped = true;
        m_inputFailed = true;
    }
    m_child.terminate();
}
