#pragma once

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
class LiveRun
{
public:
    bool begin(const std::optional<QString> &wanted);
    int run();
    // Ends the session; `done` says whether the command achieved its goal.
    void stop(bool done);

    std::unique_ptr<ScreenSession> session;
    // The agent's frame rate this run asked for.
    int fps = 10;
    bool succeeded = false;
    bool stoppedByUs = false;
    std::function<void()> onInterrupt;

private:
    QTimer m_interruptPoll;
};

}
