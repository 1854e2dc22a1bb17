#pragma once

#include "devices/TcpProbe.h"
#include "stream/ScreenSession.h"

#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace Cli {

// The chosen instrument's live connection with the stored frame rate and
// touch display, ended by stop() or by the instrument. Exits the event loop
// with the command's status once the session has ended. Ctrl-C (or SIGTERM)
// calls onInterrupt, which stops the session unless a command sets its own.
// With `reconnect`, a lost connection is tried again by itself, each attempt
// after a probe of the SSH port, in a new session wired by onSession.
class LiveRun
{
public:
    bool begin(const std::optional<QString> &wanted);
    int run();
    // Ends the session (or the wait for the next attempt); `done` says
    // whether the command achieved its goal.
    void stop(bool done);

    std::unique_ptr<ScreenSession> session;
    // Wires each session, the first and every reconnected one.
    std::function<void(ScreenSession &)> onSession;
    bool reconnect = false;
    // The agent's frame rate this run asked for.
    int fps = 10;
    bool succeeded = false;
    bool stoppedByUs = false;
    std::function<void()> onInterrupt;

private:
    void open();
    void ended(const std::optional<QString> &message);
    void waitForAttempt();
    void probe();

    std::optional<SSHConfiguration> m_configuration;
    QTimer m_interruptPoll;
    QTimer m_wait;
    std::unique_ptr<TcpProbe> m_probe;
    // The attempt waited for or under way; 0 while connected.
    int m_attempt = 0;
};

}
