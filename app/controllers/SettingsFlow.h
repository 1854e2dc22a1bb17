#pragma once

#include "core/StoredSettings.h"
#include "recording/AudioDeviceWatch.h"
#include "ui/SettingsSheet.h"

#include <QList>
#include <QObject>
#include <QPointer>

class MainWindow;
class QSettings;


// The settings sheet: fills it from the settings it is given, stores what
// the user saves and hands the saved settings back; the application gives
// them to the connection and the recording. It knows neither of them.
class SettingsFlow : public QObject
{
    Q_OBJECT

public:
    // `devices`: the sound server's devices as the window knows them.
    SettingsFlow(MainWindow &window, const AudioDeviceWatch &devices, QSettings *settings,
                 QObject *parent = nullptr);

    // The settings button: the sheet shows `current`, the settings the
    // connection and the recording work with now.
    void showSettings(const StoredSettings &current);
    // The open sheet, while it is open.
    SettingsSheet *sheet() const { return m_sheet; }

signals:
    // The interface language changed: everything shown in one follows.
    void languageChanged();
    // Whether a lost connection is tried again by itself, as saved.
    void autoReconnectChanged(bool on);
    // The sheet was saved and stored: the connection and the recording take
    // `chosen`. `agentChanged`: something the capture agent depends on (rate,
    // touch display) changed, so a connection under way starts again.
    void saved(const StoredSettings &chosen, bool agentChanged);

private:
    // The source and output lists from the device watch, with these devices chosen.
    void fillDevices(const QString &inputUID, const QString &outputUID);
    void devicesChanged();
    void audioDeviceChanged();
    void chooseOutputDirectory();
    void save();

    MainWindow &m_window;
    const AudioDeviceWatch &m_watch;
    // What the open sheet started from.
    StoredSettings m_current;
    QSettings *m_settings;
    QPointer<SettingsSheet> m_sheet;
    // What the sheet's source and output lists show, item by item.
    QList<AudioInputDevice> m_devices;
    QList<AudioOutputDevice> m_outputs;
    // Whether the sheet shows the extra "saved device disconnected" items.
    bool m_missingInput = false;
    bool m_missingOutput = false;
};
