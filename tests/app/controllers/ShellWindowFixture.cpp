#include "ShellWindowFixture.h"
#include "WindowButtonsByName.h"

#include "ui/MPCDeviceListPopover.h"

#include "controllers/AutoReconnect.h"
#include "controllers/ConnectionController.h"
#include "devices/MPCDeviceStore.h"
#include "png_writer.h"
#include "stream/ScreenSession.h"
#include "ui/HardwareButton.h"
#include "ui/MPCRemoteButton.h"
#include "ui/MainWindow.h"
#include "ui/RemoteStrip.h"
#include "ui/ViewportStatusLabel.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>

#include <cstdlib>
#include <vector>

void ScriptedProbe::start(const QString &host, int port)
{
    ++m_log.started;
    m_log.host = host;
    m_log.port = port;
    m_log.last = this;
    // Like a socket: the answer comes from the event loop, never inside start().
    if (m_answers)
        QTimer::singleShot(0, this, [this] { report(State::ready); });
}

void ScriptedProbe::cancel()
{
    ++m_log.cancelled;
    m_answers = false;
}

void ScriptedProbe::report(State state)
{
    if (onState)
        onState(state);
}

void ShellWindow::SetUp()
{
    ASSERT_TRUE(dir.isValid());
    qputenv("VANTLER_FAKE_SSH", QFile::encodeName(dir.filePath(QStringLiteral("scenario.json"))));
    qputenv("VANTLER_FAKE_SSH_LOG", QFile::encodeName(dir.path()));
    // No Secret Service here: forgetting a one-run password at launch fails
    // at once instead of reaching a keyring of the machine.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(dir.filePath(QStringLiteral("no-bus"))));

    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("resources")));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("config")));
    const QByteArray agent = QByteArray("\x7f" "ELF fake agent ") + QByteArray(3000, 'a');
    QFile file(dir.filePath(QStringLiteral("resources/vantler-capture")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(agent);
    file.close();
    QFile info(dir.filePath(QStringLiteral("resources/Info.json")));
    ASSERT_TRUE(info.open(QIODevice::WriteOnly));
    info.write(QJsonDocument(QJsonObject{{"ZQHelperSHA256", QString::fromLatin1(QCryptographicHash::hash(
                                                                agent, QCryptographicHash::Sha256).toHex())}})
                   .toJson());
    info.close();

    settings = std::make_unique<QSettings>(dir.filePath(QStringLiteral("config/settings.ini")), QSettings::IniFormat);
}

void ShellWindow::TearDown()
{
    app.reset();
    // Sessions and probes released from the event loop go now, not in the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    settings.reset();
}

MPCDevice ShellWindow::instrument(const QString &name, const QString &host, int port, bool key)
{
    MPCDevice device;
    device.id = QUuid::createUuid();
    device.name = name;
    device.host = host;
    device.port = port;
    device.username = QStringLiteral("root");
    device.fingerprint = QStringLiteral("SHA256:test");
    if (key)
        device.keyPath = dir.filePath(QStringLiteral("key"));
    QDir().mkpath(QFileInfo(device.knownHosts()).path());
    QFile knownHosts(device.knownHosts());
    EXPECT_TRUE(knownHosts.open(QIODevice::WriteOnly));
    knownHosts.write(device.alias().toUtf8() + " ssh-ed25519 AAAA\n");
    return device;
}

void ShellWindow::save(const MPCDevice &device, bool select)
{
    MPCDeviceStore store(settings.get());
    store.save(device);
    if (select)
        store.setSelectedID(device.id);
}

VantlerApplication &ShellWindow::make()
{
    app = std::make_unique<VantlerApplication>(settings.get());
    ConnectionController &connection = app->connection();
    const QString resources = dir.filePath(QStringLiteral("resources"));
    connection.makeSession = [this, resources](const SSHConfiguration &configuration) {
        ++sessionsMade;
        configurations.push_back(configuration);
        if (!scripts.empty()) {
            QFile file(dir.filePath(QStringLiteral("scenario.json")));
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QJsonDocument(scripts.front()).toJson());
            if (scripts.size() > 1)
                scripts.pop_front();
        }
        return std::make_unique<ScreenSession>(configuration, QStringLiteral(FAKE_SSH), resources);
    };
    connection.makeProbe = [this] { return std::unique_ptr<NetworkProbe>(new ScriptedProbe(probes, probesAnswer)); };
    app->autoReconnect().makeProbe = [this] {
        return std::unique_ptr<NetworkProbe>(new ScriptedProbe(reconnectProbes, reconnectProbesAnswer));
    };
    // Attempts follow each other in a hundredth of their real waits.
    app->autoReconnect().timeScale = 0.01;
    QObject::connect(app.get(), &VantlerApplication::handoffSucceeds,
                     [this](const std::optional<QUuid> &device) { handoffs.push_back(device); });
    QObject::connect(app.get(), &VantlerApplication::handoffFails,
                     [this](const QString &message) { handoffFailures.push_back(message); });
    return *app;
}

VantlerApplication &ShellWindow::launch()
{
    make();
    app->launch({});
    return *app;
}

void ShellWindow::play(const QJsonArray &steps)
{
    scripts = {steps};
}

void ShellWindow::playInTurn(const std::vector<QJsonArray> &steps)
{
    scripts.assign(steps.begin(), steps.end());
}

QJsonObject ShellWindow::stdoutBytes(const QByteArray &bytes)
{
    QFile file(dir.filePath(QStringLiteral("stdout-%1").arg(m_files++)));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return {{"stdout", file.fileName()}};
}

QJsonArray ShellWindow::liveStream(const QJsonArray &before)
{
    QJsonArray steps{upload};
    for (const QJsonValue &step : before)
        steps.append(step);
    steps.append(stdoutBytes("VANTLER 1\n" + frameRecord(0, 0, png(64, 40))));
    steps.append(QJsonObject{{"until_eof", true}});
    return steps;
}

QByteArray ShellWindow::records() const
{
    QFile file(dir.filePath(QStringLiteral("records")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QByteArray ShellWindow::recordsSettled(int count)
{
    runUntil([&] { return records().size() >= count * 5; }, 5000);
    spin(200);
    return records();
}

bool ShellWindow::live() const
{
    return state() == QStringLiteral("●  ПРЯМОЙ ЭФИР");
}

bool ShellWindow::waitLive()
{
    return runUntil([this] { return live(); }, 10000);
}

QString ShellWindow::state() const
{
    return windowPart<QLabel>(app->window(), "state")->text();
}

QString ShellWindow::message() const
{
    return messageLabel()->text();
}

QString ShellWindow::empty() const
{
    return placeholder()->text();
}

ViewportStatusLabel *ShellWindow::placeholder() const
{
    return windowPart<ViewportStatusLabel>(app->window(), "placeholder");
}

ViewportStatusLabel *ShellWindow::messageLabel() const
{
    return windowPart<ViewportStatusLabel>(app->window(), "message");
}

HardwareButton *ShellWindow::connectButton() const
{
    return windowButton(app->window(), "connect");
}

RemoteStrip *ShellWindow::strip() const
{
    return windowPart<RemoteStrip>(app->window(), "strip");
}

QList<MPCDeviceListPopover *> ShellWindow::openMenus() const
{
    QList<MPCDeviceListPopover *> open;
    for (MPCDeviceListPopover *list : app->window().findChildren<MPCDeviceListPopover *>())
        if (list->isVisible())
            open.append(list);
    return open;
}

QList<QMessageBox *> ShellWindow::openBoxes() const
{
    QList<QMessageBox *> open;
    for (QMessageBox *box : app->window().findChildren<QMessageBox *>(Qt::FindDirectChildrenOnly))
        if (box->isVisible())
            open.append(box);
    return open;
}

QByteArray png(int width, int height)
{
    const std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3, 0x40);
    size_t length = 0;
    uint8_t *bytes = png_encode(rgb.data(), width, height, 1, &length);
    QByteArray result(reinterpret_cast<const char *>(bytes), qsizetype(length));
    free(bytes);
    return result;
}

QByteArray controlRecord(quint8 raw)
{
    return QByteArray::fromRawData("\x06", 1) + char(raw) + QByteArray(3, '\0');
}

QByteArray touchRecord(quint8 phase, int x, int y)
{
    const char bytes[] = {char(phase), char(x & 0xFF), char(x >> 8), char(y & 0xFF), char(y >> 8)};
    return QByteArray(bytes, 5);
}
