// The settings sheet's wiring: the sheet starts from the connection's and the
// recording's settings, and its saving hands them the chosen ones.
#include "VantlerApplication.h"

#include "AutoReconnect.h"
#include "ConnectionController.h"
#include "RecordingFlow.h"
#include "RestartFlow.h"
#include "SettingsFlow.h"

void VantlerApplication::wireSettings()
{
    SettingsFlow *flow = m_settingsFlow.get();
    connect(flow, &SettingsFlow::languageChanged, this, [this] { relabel(); });
    connect(flow, &SettingsFlow::autoReconnectChanged, this, &VantlerApplication::setAutoReconnect);
    connect(flow, &SettingsFlow::saved, this, &VantlerApplication::applySettings);
}

StoredSettings VantlerApplication::currentSettings() const
{
    StoredSettings current;
    current.host = m_connection->host;
    current.port = m_connection->port;
    current.fps = m_connection->fps;
    current.showTouches = m_connection->showTouches;
    current.outputFolder = m_recording->outputFolder;
    current.audioUID = m_recording->audioUID;
    current.audioLeft = m_recording->audioLeft;
    current.audioRight = m_recording->audioRight;
    current.audioOutputUID = m_recording->audioOutputUID;
    current.monitorAudio = m_recording->monitorAudio;
    current.autoReconnect = StoredSettings::read(m_store).autoReconnect;
    return current;
}

void VantlerApplication::applySettings(const StoredSettings &chosen, bool agentChanged)
{
    // The monitor and an idle capture let go of the devices chosen before.
    m_recording->stopAudioMonitor();
    m_recording->releaseAudioCaptureIfIdle();
    m_connection->fps = chosen.fps;
    m_connection->showTouches = chosen.showTouches;
    m_recording->fps = chosen.fps;
    m_recording->outputFolder = chosen.outputFolder;
    m_recording->audioUID = chosen.audioUID;
    m_recording->audioLeft = chosen.audioLeft;
    m_recording->audioRight = chosen.audioRight;
    m_recording->audioOutputUID = chosen.audioOutputUID;
    m_recording->monitorAudio = chosen.monitorAudio;
    m_recording->updateAudioInfo();
    if (!agentChanged) {
        m_recording->startAudioMonitorIfNeeded();
        return;
    }
    // A connection under way (its probe pending, or live) starts again with
    // the new settings; a restart reconnects by itself.
    if (m_restart->restarting())
        m_connection->dropForRestart();
    else if (m_connection->closeToReconnect())
        connectSelected();
}
