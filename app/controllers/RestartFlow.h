#pragma once

#include "devices/MPCApplicationRestart.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class ConnectionController;
class MainWindow;
class RecordingFlow;
class RemoteControls;

// Restarting the instrument's application from the window: confirmation,
// dropping the live view, the restart over ssh, watching for the new
// invocation, then reconnecting, retrying while the application comes up.
class RestartFlow : public QObject
{
    Q_OBJECT

public:
    // After the service restarted: the first attempt and this many retries.
    static constexpr int captureRetries = 8;

    RestartFlow(MainWindow &window, ConnectionController &connection, RemoteControls &remote,
                RecordingFlow &recording, QObject *parent = nullptr);
    ~RestartFlow() override;

    // How the remote runner is made; tests stand in their own.
    std::function<MPCApplicationRestart(const SSHConfiguration &)> makeRestart;
    // Timing: polling period, the time the restart may take, the delay
    // before each reconnection attempt.
    int pollMilliseconds = 2000;
    int deadlineMilliseconds = 60000;
    int retryMilliseconds = 3000;

    bool restarting() const { return m_restarting; }
    int captureAttempts() const { return m_attempts; }

    // The restart button.
    void confirm();
    void start();
    void finish();
    void showStatus(const QString &text);
    // A session ended while restarting: true when another attempt is
    // scheduled and the end is not to be shown.
    bool sessionEnded();

private:
    struct Work;
    void restarted();
    void failed(const QString &message);

    MainWindow &m_window;
    ConnectionController &m_connection;
    RemoteControls &m_remote;
    RecordingFlow &m_recording;
    bool m_restarting = false;
    int m_attempts = 0;
    std::shared_ptr<Work> m_work;
};
