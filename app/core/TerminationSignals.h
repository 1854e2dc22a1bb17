#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

// SIGINT, SIGTERM and SIGHUP end the application the way its quit command
// does (a terminal's Ctrl-C, a session logging out), delivered on the main
// thread through a pipe written by the signal handler.
class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

    std::function<void(int signal)> onSignal;

private:
    QSocketNotifier *m_notifier = nullptr;
};
