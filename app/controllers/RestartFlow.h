#pragma once

#include "devices/MPCApplicationRestart.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class MainWindow;

// Restarting the instrument's application from the window: confirmation,
// the restart over ssh, watching for the new invocation, then asking for the
// connection again, retrying while the application comes up. The connection
// itself is the application's: this flow says when it goes and comes back.
class RestartFlow : public QObject
{
    Q_OBJECT

public:
    // After the service restarted: the first attempt and this many retries.
    static constexpr int captureRetries = 8;

    explicit RestartFlow(MainWindow &window, QObject *parent = nullptr);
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

    // The restart button; `recordingBusy`: a recording is starting, running
    // or being saved, and the restart is refused.
    void confirm(bool recordingBusy);
    // Restarts the application of the instrument `configuration` reaches.
    void start(const SSHConfiguration &configuration);
    void finish();
    void showStatus(const QString &text);
    // A session ended while restarting: true when another attempt is
    // scheduled and the end is not to be shown.
    bool sessionEnded();
    // The restarted application's screen arrived.
    void connected();

signals:
    // The user asked for the restart.
    void confirmed();
    void restartingChanged(bool restarting);
    // The live view goes before the restart: no end of it is shown.
    void dropConnection();
    // The restarted application is to be reached again.
    void openConnection();

private:
    struct Work;
    void restarted();
    void failed(const QString &message);

    MainWindow &m_window;
    bool m_restarting = false;
    int m_attempts = 0;
    std::shared_ptr<Work> m_work;
};
