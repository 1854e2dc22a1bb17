#include "VantlerApplication.h"

#include "AutoReconnect.h"
#include "ConnectionController.h"
#include "MPCDevicePanel.h"
#include "RecordingFlow.h"
#include "RemoteControls.h"
#include "RestartFlow.h"
#include "SettingsFlow.h"
#include "core/TerminationSignals.h"
#include "TransportDisplay.h"
#include "core/AppResources.h"
#include "core/SL.h"
#include "recording/AudioDeviceWatch.h"
#include "core/ScreenError.h"
#include "stream/ScreenSession.h"
#include "ui/MPCCompanionWindowPolicy.h"
#include "ui/MainWindow.h"
#include "ui/WindowColors.h"
#include "WindowButtons.h"

#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QPalette>
#include <QPointer>
#include <QStyleFactory>
#include <QTimer>

#include <csignal>

VantlerApplication::VantlerApplication(QSettings *settings, QObject *parent)
    : QObject(parent), m_store(settings), m_settings(StoredSettings::read(settings))
{
    m_window = std::make_unique<MainWindow>();
    m_audioDevices = std::make_unique<AudioDeviceWatch>();
    m_panel = std::make_unique<MPCDevicePanel>(settings);
    m_remote = std::make_unique<RemoteControls>(*m_window);
    m_transport = std::make_unique<TransportDisplay>(*m_window);
    m_recording = std::make_unique<RecordingFlow>(*m_window, *m_audioDevices);
    m_connection = std::make_unique<ConnectionController>(*m_window);
    m_restart = std::make_unique<RestartFlow>(*m_window);
    m_connection->settings = settings;
    m_reconnect = std::make_unique<AutoReconnect>();
    m_reconnect->enabled = m_settings.autoReconnect;
    m_window->setAutoReconnect(m_settings.autoReconnect);
    m_settingsFlow = std::make_unique<SettingsFlow>(*m_window, *m_audioDevices, settings);

    m_remote->send = [this](MPCControl control) {
        if (ScreenSession *session = m_connection->session())
            session->sendControl(control);
    };
    m_remote->onUnavailable = [this](bool clear) {
        m_transport->setTransport(QStringLiteral("—"));
        if (clear)
            m_transport->clear();
    };
    m_remote->onLamps = [this](const std::optional<MPCLamps> &lamps) { m_transport->setLamps(lamps); };
    m_recording->outputFolder = m_settings.outputFolder;
    m_recording->audioUID = m_settings.audioUID;
    m_recording->audioLeft = m_settings.audioLeft;
    m_recording->audioRight = m_settings.audioRight;
    m_recording->audioOutputUID = m_settings.audioOutputUID;
    m_recording->monitorAudio = m_settings.monitorAudio;

    wireConnection();
    wireRestart();
    wireWindow();
    wireReconnect();
    wireSettings();
    wirePanel();
    connect(m_recording.get(), &RecordingFlow::phaseChanged, this, &VantlerApplication::updateButtons);

    updateButtons();

    // Every way out (the menu, Ctrl+Q, a signal, the end of a recording
    // saved at quit) ends in the application's quit.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        if (m_window->isVisible())
            m_window->savePlacement();
    });

    m_signals = std::make_unique<TerminationSignals>();
    m_signals->onSignal = [this](int) {
        if (requestQuit())
            quitNow();
    };
}

void VantlerApplication::wireConnection()
{
    ConnectionController *connection = m_connection.get();
    connect(connection, &ConnectionController::phaseChanged, this, &VantlerApplication::updateButtons);
    connect(connection, &ConnectionController::sessionChanged, this, [this](bool open) {
        m_remote->setSessionOpen(open);
        m_transport->setSessionOpen(open);
        m_recording->setSessionOpen(open);
    });
    connect(connection, &ConnectionController::newestChanged, m_recording.get(), &RecordingFlow::setNewest);
    connect(connection, &ConnectionController::pictureChanged, this, &VantlerApplication::updateButtons);
    connect(connection, &ConnectionController::opened, this, [this] {
        m_transport->reset();
        m_transport->refresh();
    });
    connect(connection, &ConnectionController::openFailed, this, [this](const QString &message) {
        failManagerHandoff(message);
        m_reconnect->cancel();
        // A restart waiting for this connection is over.
        if (m_restart->restarting())
            m_restart->finish();
    });
    connect(connection, &ConnectionController::sequenceReported, this,
            [this](const std::optional<MPCSequencePacket> &packet) { m_transport->sequence(packet); });
    connect(connection, &ConnectionController::shiftReported, this,
            [this](const std::optional<bool> &held) { m_remote->shiftReported(held); });
    connect(connection, &ConnectionController::lampsReported, this, [this](const std::optional<MPCLamps> &lamps) {
        m_remote->update(lamps.has_value());
        if (!lamps)
            return;
        m_remote->applyLamps(*lamps);
        m_transport->refresh();
    });
    connect(connection, &ConnectionController::firstRecord, this,
            [this](const std::optional<QUuid> &device, bool picture) {
                if (picture)
                    handoffConnected(device);
                m_recording->startAudioMonitorIfNeeded();
                // The bridge answers soon after the picture, or the user hears why the strip stays dark.
                QPointer<ScreenSession> session(m_connection->session());
                QTimer::singleShot(ConnectionController::controlsCheckMilliseconds, this, [this, session] {
                    if (session && m_connection->session() == session.data() && !m_remote->available()
                        && !m_restart->restarting())
                        m_window->setMessage(SL::tr("Транспорт недоступен. Проверь мост управления на MPC."));
                });
                m_restart->connected();
                m_reconnect->connected();
            });
    connect(connection, &ConnectionController::recordShown, m_recording.get(), &RecordingFlow::recordShown);
    connect(connection, &ConnectionController::closed, this, [this] {
        m_transport->reset();
        m_recording->stopAudioMonitor();
        m_recording->releaseAudioCaptureIfIdle();
        m_remote->update(false);
    });
    connect(connection, &ConnectionController::ended, this,
            [this](const std::optional<QString> &reason, const std::optional<QUuid> &device, SessionEnd end) {
                failManagerHandoff(reason.value_or(SL::tr("Соединение закрыто")));
                if (m_restart->restarting() && m_restart->sessionEnded())
                    return;
                m_connection->showEnd(reason, device);
                m_recording->stopRecording({});
                m_reconnect->sessionEnded(end, m_connection->host, m_connection->port);
            });
}

void VantlerApplication::wireRestart()
{
    RestartFlow *restart = m_restart.get();
    connect(restart, &RestartFlow::confirmed, this, [this] {
        try {
            m_restart->start(m_connection->connectionConfiguration(m_panel->connectionDevice()));
        } catch (const ScreenError &error) {
            m_window->showAlert(error.message());
        }
    });
    connect(restart, &RestartFlow::dropConnection, this, [this] {
        m_reconnect->cancel();
        m_connection->dropForRestart();
        m_remote->update(false);
    });
    connect(restart, &RestartFlow::openConnection, this, &VantlerApplication::openSelected);
    connect(restart, &RestartFlow::restartingChanged, this, [this](bool restarting) {
        m_remote->setRestarting(restarting);
        m_recording->setRestarting(restarting);
        m_remote->update(!restarting && m_remote->available());
        updateButtons();
    });
}

void VantlerApplication::wireWindow()
{
    MainWindow *window = m_window.get();
    connect(window, &MainWindow::keyPressed, this, [this](MPCControl control) { m_remote->press(control); });
    connect(window, &MainWindow::shiftPressed, this, [this] { m_remote->toggleShift(); });
    connect(window, &MainWindow::playOrStopRequested, this, [this] { m_remote->pressPlayOrStop(); });
    connect(window, &MainWindow::connectRequested, this, [this] {
        if (m_restart->restarting())
            return;
        if (m_reconnect->waiting()) {
            m_reconnect->cancel();
            m_window->setState(SL::tr("●  НЕТ СОЕДИНЕНИЯ"), WindowColors::muted());
            return;
        }
        m_reconnect->cancel();
        if (m_connection->toggleConnection(m_panel->store().selected())) {
            failManagerHandoff(SL::tr("Соединение закрыто"));
            disconnectDevice();
        }
    });
    connect(window, &MainWindow::devicesRequested, this, [this] {
        if (!m_restart->restarting())
            showDevices();
    });
    connect(window, &MainWindow::snapshotRequested, this, [this] { m_recording->saveSnapshot(); });
    connect(window, &MainWindow::recordRequested, this, [this] { m_recording->toggleRecord(); });
    connect(window, &MainWindow::pauseRequested, this, [this] { m_recording->togglePause(); });
    connect(window, &MainWindow::folderRequested, this, [this] { m_recording->openOutputFolder(); });
    connect(window, &MainWindow::restartRequested, this,
            [this] { m_restart->confirm(m_recording->phase() != RecordingPhase::idle); });
    connect(window, &MainWindow::settingsRequested, this, [this] { m_settingsFlow->showSettings(currentSettings()); });
    connect(window, &MainWindow::aboutRequested, this, &VantlerApplication::about);
    connect(window, &MainWindow::quitRequested, this, [this] {
        if (requestQuit())
            quitNow();
    });
    window->onCloseRequest = [this] { return windowShouldClose(); };
    window->onDeactivated = [this] { m_connection->releaseHeldTouch(); };
}

void VantlerApplication::wireReconnect()
{
    connect(m_window.get(), &MainWindow::autoReconnectToggled, this, [this](bool on) {
        StoredSettings::storeAutoReconnect(on, m_store);
        setAutoReconnect(on);
    });
    connect(m_reconnect.get(), &AutoReconnect::changed, this, [this] {
        if (m_reconnect->waiting())
            m_window->setState(SL::tr("●  ПЕРЕПОДКЛЮЧЕНИЕ · {0}", m_reconnect->attempt()), WindowColors::muted());
        updateButtons();
    });
    connect(m_reconnect.get(), &AutoReconnect::attemptDue, this, [this] {
        if (!m_connection->hasSession() && !m_connection->hasProbe())
            connectSelected();
    });
}

void VantlerApplication::setAutoReconnect(bool on)
{
    m_reconnect->enabled = on;
    m_window->setAutoReconnect(on);
    if (!on && m_reconnect->waiting()) {
        m_reconnect->cancel();
        m_window->setState(SL::tr("●  НЕТ СОЕДИНЕНИЯ"), WindowColors::muted());
    }
}

void VantlerApplication::updateButtons()
{
    m_window->applyButtons(decideWindowButtons({m_connection->phase(), m_connection->latest().has_value(),
                                                m_recording->phase(), m_restart->restarting(),
                                                m_reconnect->waiting()}));
}

void VantlerApplication::disconnectDevice()
{
    // A recording is settled first; the connection closes when its file is.
    QPointer<VantlerApplication> self(this);
    m_recording->stopRecording([self] {
        if (self)
            self->m_connection->disconnectDevice();
    });
}

void VantlerApplication::relabel()
{
    m_window->retranslate();
    updateButtons();
    if (m_connection->hasSession() && !m_restart->restarting())
        m_window->setState(SL::tr("●  ПРЯМОЙ ЭФИР"), WindowColors::green());
    else if (m_connection->phase() == ConnectionPhase::closed && !m_restart->restarting())
        m_connection->showDisconnected();
    updateDeviceButton();
    m_panel->interfaceLanguageChanged();
    m_recording->updateAudioInfo();
}

VantlerApplication::~VantlerApplication()
{
    // What the collaborators say while they go reaches nobody; the
    // connection, whose session may still call back, goes first.
    for (QObject *collaborator : std::initializer_list<QObject *>{m_connection.get(), m_restart.get(),
                                                                   m_recording.get(), m_settingsFlow.get(),
                                                                   m_reconnect.get()})
        collaborator->disconnect(this);
    m_connection.reset();
}

void VantlerApplication::launch(const QStringList &arguments)
{
    // Writing to an ssh that has gone away must fail, not end the application.
    std::signal(SIGPIPE, SIG_IGN);
    m_settings.normalise();
    m_connection->host = m_settings.host;
    m_connection->port = m_settings.port;
    m_connection->fps = m_settings.fps;
    m_connection->showTouches = m_settings.showTouches;
    m_recording->fps = m_settings.fps;
    // Never chosen: this run takes the first Universal Audio interface,
    // without storing it, once the sound server has listed its devices.
    if (!m_settings.audioDeviceStored) {
        connect(m_audioDevices.get(), &AudioDeviceWatch::changed, this, &VantlerApplication::chooseFirstSoundSource);
        chooseFirstSoundSource();
    }

    m_recording->updateAudioInfo();
    m_window->restorePlacement();
    MPCCompanionWindowPolicy::configure(m_window.get(), arguments);
    m_window->show();
    // Platforms without window stacking (offscreen) would only warn.
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
        m_window->raise();
        m_window->activateWindow();
    }
    MPCCompanionWindowPolicy::configure(m_window.get(), arguments);
    m_transport->start();
    // Recordings a crash left behind become ordinary ones, in the background.
    m_recording->recoverHiddenRecordings();

    const bool handoff = arguments.contains(QLatin1String(ManagerHandoff::option));
    m_panel->start(m_window.get(), m_connection->host, m_connection->port, !handoff);
    updateDeviceButton();

    try {
        if (const std::optional<QString> path = ManagerHandoff::path(arguments)) {
            importHandoff(*path);
            return;
        }
    } catch (const ScreenError &error) {
        failManagerHandoff(error.message());
        m_window->setPlaceholderText(SL::tr("Выбери MPC в списке устройств"));
        m_window->showAlert(error.message());
        return;
    }

    const auto selected = m_panel->store().selected();
    if (!selected) {
        m_window->setPlaceholderText(SL::tr("Выбери MPC в списке устройств"));
        QTimer::singleShot(0, this, [this] { showDevices(); });
        return;
    }
    m_connection->host = selected->host;
    m_connection->port = selected->port;
    if (selected->keyPath || selected->remembersPassword)
        m_connection->requestNetworkAndConnect(selected);
    else
        m_window->setPlaceholderText(SL::tr("Выбери MPC в списке устройств"));
}

void VantlerApplication::chooseFirstSoundSource()
{
    if (!m_audioDevices->listed())
        return;
    disconnect(m_audioDevices.get(), &AudioDeviceWatch::changed, this, &VantlerApplication::chooseFirstSoundSource);
    // Unless the user has chosen in the meantime.
    if (StoredSettings::read(m_store).audioDeviceStored || !m_recording->audioUID.isEmpty())
        return;
    for (const AudioInputDevice &device : m_audioDevices->inputs())
        if (device.name.contains(QLatin1String("Universal Audio"))) {
            m_recording->audioUID = device.uid;
            m_recording->audioLeft = 0;
            m_recording->audioRight = 1;
            m_recording->updateAudioInfo();
            return;
        }
}

void VantlerApplication::importHandoff(const QString &path)
{
    m_handoff.begin(ManagerHandoff::acknowledgement(path));
    const MPCDevice device = ManagerHandoff::importConnection(path, m_panel->store());
    m_handoff.awaitDevice(device.id);
    m_panel->connectFromManager(device);
}

void VantlerApplication::failManagerHandoff(const QString &message)
{
    emit handoffFails(message);
    m_handoff.fail(message);
}

void VantlerApplication::handoffConnected(const std::optional<QUuid> &device)
{
    emit handoffSucceeds(device);
    try {
        m_handoff.connected(device);
    } catch (const ScreenError &error) {
        m_window->showAlert(error.message());
    }
}

bool VantlerApplication::requestQuit()
{
    if (m_quitting)
        return false;
    failManagerHandoff(SL::tr("Соединение закрыто"));
    if (m_recording->recording() && !m_recording->finishing()) {
        m_quitting = true;
        m_recording->stopRecording([this] {
            m_connection->dropSession();
            m_panel->stop();
            QApplication::quit();
        });
        return false;
    }
    if (m_recording->finishing())
        return false;
    m_recording->stopAudio();
    m_connection->cancelProbe();
    m_connection->dropSession();
    m_panel->stop();
    return true;
}

void VantlerApplication::quitNow()
{
    m_quitting = true;
    m_window->savePlacement();
    m_window->hide();
    QApplication::quit();
}

bool VantlerApplication::windowShouldClose()
{
    if (m_quitting)
        return true;
    if (m_recording->recording() && !m_recording->finishing()) {
        m_recording->stopRecording([this] {
            m_connection->dropSession();
            m_window->close();
        });
        return false;
    }
    if (m_recording->finishing())
        return false;
    m_connection->dropSession();
    // Closing the window ends the application, through its usual quit.
    QTimer::singleShot(0, this, [this] {
        if (requestQuit())
            quitNow();
    });
    return true;
}

void VantlerApplication::about()
{
    const QString version = QApplication::applicationVersion();
    auto *box = new QMessageBox(m_window.get());
    box->setWindowTitle(SL::tr("Об Vantler"));
    box->setIconPixmap(QPixmap(AppResources::path(QStringLiteral("vantler-128.png"))));
    box->setText(QStringLiteral("<b>Vantler</b> %1").arg(version.toHtmlEscaped()));
    box->setInformativeText(QStringLiteral("Tessarine\n") + SL::tr("Экран MPC через защищённое соединение."));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}
