#pragma once

#include "recording/AudioDeviceWatch.h"
#include "ui/SettingsSheet.h"

#include <QList>
#include <QObject>
#include <QPointer>

class ConnectionController;
class MainWindow;
class QSettings;
class RecordingFlow;


// The settings sheet: fills it from the current settings, stores what the
// user saves, applies sound changes at once, re-labels the window when the
// language changes, and reconnects when something the capture agent depends
// on (address, rate, touch display) changed.
class SettingsFlow : public QObject
{
    Q_OBJECT

public:
    // `devices`: the sound server's devices as the window knows them.
    // The connection's and the recording's settings are read from them and
    // saved into them; what follows a change is the application's.
    SettingsFlow(MainWindow &window, ConnectionController &connection, RecordingFlow &recording,
                 const AudioDeviceWatch &devices, QSettings *settings, QObject *parent = nullptr);

    // The settings button.
    void showSettings();
    // The open sheet, while it is open.
    SettingsSheet *sheet() const { return m_sheet; }

signals:
    // The interface language changed: everything shown in one follows.
    void languageChanged();
    // Something the capture agent depends on changed: a connection under
    // way starts again.
    void agentSettingsChanged();
    // Whether a lost connection is tried again by itself, as saved.
    void autoReconnectChanged(bool on);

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
