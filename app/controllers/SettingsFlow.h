#pragma once

#include "recording/AudioDeviceWatch.h"
#include "ui/SettingsSheet.h"

#include <QList>
#include <QObject>
#include <QPointer>

class ConnectionController;
class MainWindow;
class MPCDevicePanel;
class QSettings;
class RecordingFlow;
class RestartFlow;


// The settings sheet: fills it from the current settings, stores what the
// user saves, applies sound changes at once, re-labels the window when the
// language changes, and reconnects when something the capture agent depends
// on (address, rate, touch display) changed.
class SettingsFlow : public QObject
{
    Q_OBJECT

public:
    // `devices`: the sound server's devices as the window knows them.
    SettingsFlow(MainWindow &window, ConnectionController &connection, RecordingFlow &recording, RestartFlow &restart,
                 MPCDevicePanel &panel, const AudioDeviceWatch &devices, QSettings *settings,
                 QObject *parent = nullptr);

    // The settings button.
    void showSettings();
    // The open sheet, while it is open.
    SettingsSheet *sheet() const { return m_sheet; }
    // Everything shown in a language, in the one now chosen.
    void relabel();

private:
    // The source and output lists from the device watch, with these devices chosen.
    void fillDevices(const QString &inputUID, const QString &outputUID);
    void devicesChanged();
    void audioDeviceChanged();
    void chooseOutputDirectory();
    void save();

    MainWindow &m_window;
    ConnectionController &m_connection;
    RecordingFlow &m_recording;
    RestartFlow &m_restart;
    MPCDevicePanel &m_panel;
    const AudioDeviceWatch &m_watch;
    QSettings *m_settings;
    QPointer<SettingsSheet> m_sheet;
    // What the sheet's source and output lists show, item by item.
    QList<AudioInputDevice> m_devices;
    QList<AudioOutputDevice> m_outputs;
    // Whether the sheet shows the extra "saved device disconnected" items.
    bool m_missingInput = false;
    bool m_missingOutput = false;
};
