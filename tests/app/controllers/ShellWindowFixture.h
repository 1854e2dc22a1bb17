#pragma once

#include "StreamRecords.h"

// The whole application on Qt's offscreen platform, with its outside world
// scripted: ssh is the stand-in fake_ssh.py (real ScreenSession, real pipes,
// real PNG records), the network probe reports what the test says, and the
// settings and saved instruments live in a file of the test's own.
#include "EventLoop.h"
#include "controllers/NetworkProbe.h"
#include "controllers/VantlerApplication.h"
#include "devices/MPCDevice.h"
#include "devices/SSHConfiguration.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

class HardwareButton;
class MPCRemoteButton;
class RemoteStrip;
class ViewportStatusLabel;
class QMenu;
class MPCDeviceListPopover;
class QMessageBox;

// A probe whose outcome the test decides: by default it reports "ready" from
// the event loop, as a reachable instrument would; held, it reports nothing
// until the test calls report().
class ScriptedProbe : public NetworkProbe
{
public:
    struct Log
    {
        int started = 0;
        int cancelled = 0;
        QString host;
        int port = 0;
        QPointer<ScriptedProbe> last;
    };

    ScriptedProbe(Log &log, bool answers) : m_log(log), m_answers(answers) {}

    void start(const QString &host, int port) override;
    void cancel() override;
    void report(State state);

private:
    Log &m_log;
    bool m_answers;
};

class ShellWindow : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // A saved instrument with its known-hosts file; a key login needs no keyring.
    MPCDevice instrument(const QString &name, const QString &host = QStringLiteral("127.0.0.1"), int port = 2222,
                         bool key = true);
    // Into the settings file, before make().
    void save(const MPCDevice &device, bool select = true);
    VantlerApplication &make();
    VantlerApplication &launch();

    // What the next sessions' ssh plays: each session takes the next queued
    // script; once one is left, every later session plays it too.
    void play(const QJsonArray &steps);
    void playInTurn(const std::vector<QJsonArray> &steps);
    QJsonObject stdoutBytes(const QByteArray &bytes);
    // A stream that shows a picture and then logs every input record until
    // the session ends it; `before` goes between the upload and the picture.
    QJsonArray liveStream(const QJsonArray &before = {});
    // The input records the stand-in read, all sessions of the test together.
    QByteArray records() const;
    // Waits until `count` records have arrived and a little longer, so a
    // record too many would be seen as well.
    QByteArray recordsSettled(int count);

    bool live() const;
    bool waitLive();
    QString state() const;
    QString message() const;
    QString empty() const;
    // The labels those texts are in: the placeholder over the empty screen, the message line.
    ViewportStatusLabel *placeholder() const;
    ViewportStatusLabel *messageLabel() const;
    HardwareButton *connectButton() const;
    RemoteStrip *strip() const;
    // Menus that are open under the devices button.
    // The device list, while it is shown.
    QList<MPCDeviceListPopover *> openMenus() const;
    // Open window-modal boxes on the window.
    QList<QMessageBox *> openBoxes() const;

    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings;
    ScriptedProbe::Log probes;
    bool probesAnswer = true;
    // The probes made before each attempt to reconnect by itself.
    ScriptedProbe::Log reconnectProbes;
    bool reconnectProbesAnswer = true;
    int sessionsMade = 0;
    std::vector<SSHConfiguration> configurations;
    std::vector<std::optional<QUuid>> handoffs;
    std::vector<QString> handoffFailures;
    std::deque<QJsonArray> scripts;
    std::unique_ptr<VantlerApplication> app;

private:
    int m_files = 0;
};

inline const QJsonObject upload{{"upload", true}};

// A plain grey picture as the agent encodes it.
QByteArray png(int width, int height);
inline QByteArray frameRecord(quint64 sequence, quint64 micros, const QByteArray &picture)
{
    return StreamRecords::frame(sequence, micros, picture);
}
using StreamRecords::heartbeat;
// The 5-byte records as the agent reads them.
QByteArray controlRecord(quint8 raw);
QByteArray touchRecord(quint8 phase, int x, int y);
