#pragma once

#include "FramePacket.h"
#include "InputWriter.h"
#include "NewestPicture.h"
#include "SessionEnd.h"
#include "StatusLineSplitter.h"
#include "devices/SSHConfiguration.h"
#include "devices/SupervisedChild.h"
#include "instrument/MPCControl.h"
#include "instrument/MPCLamps.h"
#include "instrument/MPCSequencePacket.h"
#include "instrument/MPCTransportReadout.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

class FrameDecoder;

// One live connection to one instrument: an ssh child that uploads and runs
// the capture agent, then carries its stream, status lines and input records.
//
// Threads: the connection body (launch, upload, stdout reading and PNG
// decoding) and the standard-error reader each have a thread of their own;
// input records are written in order by a writer thread. Every callback runs
// on the thread that owns the session (the main thread), queued, and only
// while the session exists; onConnecting alone runs inside start(). A
// callback may destroy its session.
//
// The owner may fall behind (a busy window, a slow display): every record
// still reaches onFrame, in order and with its time, but only the newest
// decoded picture waits for it. A record whose picture was overtaken by a
// newer one before the owner got to it arrives without picture and PNG,
// like a heartbeat; the stream's first picture is always delivered.
//
// ssh runs in a process group of its own, so a terminal's Ctrl-C reaches the
// program that owns the session and not ssh: the owner decides how to stop.
// A child that ignores the terminate request is killed after killGrace.
//
// The session orchestrates parts that each own their state: the supervised
// ssh child, the input writer, the newest-picture slot and the standard-error
// splitter; its own lock guards only whether it was stopped and has ended.
class ScreenSession : public QObject
{
    Q_OBJECT

public:
    // The agent and its recorded digest come from resourcesDirectory; tests
    // can stand a scripted program in for ssh.
    explicit ScreenSession(SSHConfiguration configuration, QString sshProgram = QString(),
                           QString resourcesDirectory = QString(), QObject *parent = nullptr);
    // Ends the child if it still runs and waits for the session's threads
    // (at most about killGrace when the child does not end by itself).
    ~ScreenSession() override;

    std::function<void(const FramePacket &, const std::optional<QImage> &, const std::optional<QByteArray> &png,
                       double uptime)>
        onFrame;
    // No text: the session ended because stop() was called.
    std::function<void(const std::optional<QString> &)> onEnd;
    std::function<void()> onConnecting;
    std::function<void(std::optional<bool>)> onShift;
    std::function<void(std::optional<MPCLamps>)> onLamps;
    std::function<void(std::optional<MPCTransportReadout>)> onTransport;
    std::function<void(std::optional<MPCSequencePacket>)> onSequence;

    const SSHConfiguration &configuration() const { return m_configuration; }
    // What ended the session, once onEnd has been called.
    SessionEnd end() const;

    // How an ended ssh's exit status and diagnostics read: a lost connection
    // or a refusal.
    static SessionEnd endOfChild(int status, const QString &diagnostics);

    void start();
    void stop();

    void sendTouch(TouchPhase phase, int x, int y);
    // -80..-48 swipes upwards, 48..80 downwards.
    void scroll(int x, int y, int distance);
    void sendControl(MPCControl control);

    static constexpr int errorsLimit = 8192;
    static constexpr int lineLimit = 4096;
    // From the terminate request to the kill.
    static constexpr std::chrono::milliseconds killGrace{2000};
    // From the end of the stream to the terminate request, for a child that
    // closed its output but does not exit.
    static constexpr std::chrono::milliseconds exitGrace{5000};

    // Whether a standard-error line is one of the agent's status lines (they
    // are values, not diagnostics, and never part of an end message).
    static bool isStatusLine(QStringView line);

private:
    void connection();
    // Reads and decodes the stream until its end; false when it already ended the session.
    bool readStream(FrameDecoder &decoder);
    void readErrors();
    void deliver(const StatusLine::Update &update);
    void deliverFrame(const FramePacket &packet, double uptime);
    bool writable();
    void inputFailed();
    // Ends with `error` for the user; `kind` unless the diagnostics name a refusal.
    void finish(const QString &error, SessionEnd kind);
    void endWith(const std::optional<QString> &message, SessionEnd kind);
    // A session that stopped without a text: by its owner, or because its input could not be written.
    SessionEnd stoppedEnd() const;
    // Waits for the child and its standard error to end: its status (-1 when
    // it cannot be known), whether stop() was called, and the diagnostics.
    int waitForChild(bool *stopped, QString *errors);

    template <typename F> void post(F &&call);

    const SSHConfiguration m_configuration;
    const QString m_sshProgram;
    const QString m_resourcesDirectory;

    // Guards only these.
    mutable std::mutex m_lock;
    bool m_stopped = false;     // stop() was called, or writing input failed
    bool m_inputFailed = false; // writing input failed: the connection went away
    bool m_ended = false;       // the end is posted (or the session ended silently before launch)
    SessionEnd m_end = SessionEnd::stopped;

    SupervisedChild m_child;
    NewestPicture m_newestPicture;
    // Fed by the standard-error reader; read by the connection after that has ended.
    StatusLineSplitter m_statusLines;
    InputWriter m_input;

    std::thread m_connection;
    std::thread m_errorReader;
};
