#pragma once

#include "stream/SessionEnd.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class NetworkProbe;

// Trying a lost connection again by itself, when the user has asked for it:
// after 1 s, 2 s and 4 s, then every 10 s, each attempt only once a probe of
// the instrument's SSH port answers. Only a lost connection is tried again;
// a refusal, the user's own disconnect and another instrument end it.
class AutoReconnect : public QObject
{
    Q_OBJECT

public:
    explicit AutoReconnect(QObject *parent = nullptr);
    ~AutoReconnect() override;

    // The wait before attempt `attempt` (1, 2, …), in milliseconds.
    static int delayBefore(int attempt);

    // How probes are made; tests stand in their own.
    std::function<std::unique_ptr<NetworkProbe>()> makeProbe;
    // Whether a lost connection is tried again (the stored setting).
    bool enabled = false;
    // Scales every wait; tests shorten them.
    double timeScale = 1.0;

    // Waiting for the next attempt, or probing before it.
    bool waiting() const { return m_attempt > 0 && !m_attempting; }
    // The attempt under way or waited for; 0 when none.
    int attempt() const { return m_attempt; }

    // A session to host:port ended: true when another attempt follows.
    bool sessionEnded(SessionEnd end, const QString &host, int port);
    // The connection is back: the next loss starts from the first wait.
    void connected();
    // The user's disconnect, another instrument, or the setting switched off.
    void cancel();

signals:
    // Time for attempt `attempt`: the instrument's SSH port answered.
    void attemptDue(int attempt);
    // Waiting began or ended, or the attempt count changed.
    void changed();

private:
    void schedule();
    void probe();
    void probeEnded(bool answered);

    QString m_host;
    int m_port = 22;
    int m_attempt = 0;
    // The attempt's session is under way: its end decides what follows.
    bool m_attempting = false;
    QTimer m_timer;
    std::unique_ptr<NetworkProbe> m_probe;
};
