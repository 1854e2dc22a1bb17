#pragma once

#include "core/StoredSettings.h"
#include "PendingHandoff.h"

#include <QUuid>

#include <QObject>
#include <QStringList>

#include <memory>
#include <optional>

struct MPCDevice;
class AudioDeviceWatch;
class AutoReconnect;
class ConnectionController;
class MainWindow;
class MPCDevicePanel;
class QSettings;
class RecordingFlow;
class RemoteControls;
class RestartFlow;
class SettingsFlow;
class TerminationSignals;
class TransportDisplay;

// The application: builds the window and its collaborators (connection,
// remote strip, transport display, restart, recording, device panel), wires
// them to one another, runs the launch sequence and decides how the
// application quits and the window closes.
class VantlerApplication : public QObject
{
    Q_OBJECT

public:
    // `settings`: the store to use (the application's own when none is given).
    explicit VantlerApplication(QSettings *settings = nullptr, QObject *parent = nullptr);
    ~VantlerApplication() override;

    // Shows the window and connects to the selected instrument when it can.
    void launch(const QStringList &arguments);
    // The quit command: true when the application may end now; false when it
    // ends later by itself (a recording is saved first) or refuses (one is
    // being saved).
    bool requestQuit();

    MainWindow &window() { return *m_window; }
    ConnectionController &connection() { return *m_connection; }
    MPCDevicePanel &panel() { return *m_panel; }
    RemoteControls &remote() { return *m_remote; }
    TransportDisplay &transport() { return *m_transport; }
    RestartFlow &restart() { return *m_restart; }
    RecordingFlow &recording() { return *m_recording; }
    SettingsFlow &settingsFlow() { return *m_settingsFlow; }
    AudioDeviceWatch &audioDevices() { return *m_audioDevices; }
    AutoReconnect &autoReconnect() { return *m_reconnect; }
    const StoredSettings &settings() const { return m_settings; }
    // The device button's title: the connected instrument, else the selected one.
    void updateDeviceButton();

signals:
    // Where the installer's pending request would be answered: a failure
    // with its message, or the first picture of `device`. Nothing is
    // answered while none is pending.
    void handoffFails(const QString &message);
    void handoffSucceeds(const std::optional<QUuid> &device);

public:
    void about();

private:
    void wireConnection();
    void wireRestart();
    void wireWindow();
    void wireReconnect();
    // The settings sheet: what it shows and what its saving changes.
    void wireSettings();
    StoredSettings currentSettings() const;
    void applySettings(const StoredSettings &chosen, bool agentChanged);
    // VantlerApplicationPanel.cpp: the device panel and the connection.
    void wirePanel();
    // Opens the device list under its button, or closes it when open.
    void showDevices();
    // The selected instrument is connected anew (none: the list opens).
    void connectSelected();
    // The connection opens now, with the selected instrument's login.
    void openSelected();
    // Stores the choice of an instrument; false when it could not be and
    // the selection stays on another one (nothing is to change then).
    bool selectDevice(const MPCDevice &device);
    // The user's own choice ends any waiting for another attempt.
    void setAutoReconnect(bool on);
    // The header buttons from the connection's, the recording's and a restart's state.
    void updateButtons();
    // The user's disconnect: a recording is saved first.
    void disconnectDevice();
    // Everything shown in a language, in the one now chosen.
    void relabel();
    bool windowShouldClose();
    void importHandoff(const QString &path);
    void failManagerHandoff(const QString &message);
    void handoffConnected(const std::optional<QUuid> &device);
    void quitNow();
    void chooseFirstSoundSource();

    // The settings store given (none: the application's own).
    QSettings *m_store;
    StoredSettings m_settings;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<AudioDeviceWatch> m_audioDevices;
    std::unique_ptr<MPCDevicePanel> m_panel;
    std::unique_ptr<RemoteControls> m_remote;
    std::unique_ptr<TransportDisplay> m_transport;
    std::unique_ptr<RecordingFlow> m_recording;
    std::unique_ptr<ConnectionController> m_connection;
    std::unique_ptr<RestartFlow> m_restart;
    std::unique_ptr<SettingsFlow> m_settingsFlow;
    std::unique_ptr<AutoReconnect> m_reconnect;
    PendingHandoff m_handoff;
    std::unique_ptr<TerminationSignals> m_signals;
    bool m_quitting = false;
};
