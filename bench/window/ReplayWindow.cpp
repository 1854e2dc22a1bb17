#include "ReplayWindow.h"

#include "core/ScreenError.h"
#include "stream/FrameDecoder.h"

#include "controllers/ConnectionController.h"
#include "controllers/VantlerApplication.h"
#include "devices/MPCDevice.h"
#include "devices/MPCDeviceStore.h"
#include "stream/ScreenSession.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <algorithm>
#include <cmath>

namespace ReplayWindow {

double clockSeconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double residentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() * 1024;
    return 0;
}

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    const size_t rank = size_t(std::ceil(fraction * double(values.size())));
    return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

std::vector<StreamRecord> readStream(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The recording is the agent's own stream: read as the session reads it.
    std::vector<StreamRecord> records;
    try {
        FrameDecoder decoder;
        const QByteArray data = file.readAll();
        // In pieces the size of a pipe's reads, as the session gets them.
        for (qsizetype at = 0; at < data.size(); at += 65536)
            for (FramePacket &packet : decoder.append(QByteArrayView(data).sliced(at, std::min<qsizetype>(65536, data.size() - at))))
                records.push_back({packet.png.has_value(), packet.sequence, packet.microseconds,
                                   packet.png.value_or(QByteArray())});
        decoder.finish();
    } catch (const ScreenError &) {
        return {};
    }
    return records;
}

QString defaultStream()
{
    return QStringLiteral(VANTLER_SOURCE_DIR "/build/bench/sim-15fps.stream");
}

std::map<quint64, double> readReplayLog(const QString &path)
{
    std::map<quint64, double> written;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        for (const QByteArray &line : file.readAll().split('\n'))
            if (const QList<QByteArray> fields = line.split(' '); fields.size() == 2)
                written[fields[0].toULongLong()] = fields[1].toDouble();
    return written;
}

void useHome(const QTemporaryDir &home)
{
    const QDir folder(home.path());
    folder.mkdir(QStringLiteral("config"));
    folder.mkdir(QStringLiteral("data"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder.filePath(QStringLiteral("config"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(folder.filePath(QStringLiteral("data"))));
    folder.mkdir(QStringLiteral("runtime"));
    QFile::setPermissions(folder.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(folder.filePath(QStringLiteral("runtime"))));
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(folder.filePath(QStringLiteral("no-bus"))));
}

std::unique_ptr<QSettings> prepareInstrument(const QTemporaryDir &home)
{
    // The agent the session uploads, with its digest as the packaged one has.
    const QDir folder(home.path());
    folder.mkpath(QStringLiteral("resources"));
    const QByteArray agent = QByteArray("\x7f" "ELF stand-in agent ") + QByteArray(3000, 'a');
    QFile file(folder.filePath(QStringLiteral("resources/vantler-capture")));
    if (!file.open(QIODevice::WriteOnly) || file.write(agent) != agent.size())
        return nullptr;
    file.close();
    QFile info(folder.filePath(QStringLiteral("resources/Info.json")));
    if (!info.open(QIODevice::WriteOnly))
        return nullptr;
    info.write(QJsonDocument(QJsonObject{{"ZQHelperSHA256", QString::fromLatin1(QCryptographicHash::hash(
                                                                agent, QCryptographicHash::Sha256).toHex())}})
                   .toJson());
    info.close();

    // A saved, selected instrument with key login and its known-hosts file.
    MPCDevice device;
    device.id = QUuid::createUuid();
    device.name = QStringLiteral("Bench MPC");
    device.host = QStringLiteral("127.0.0.1");
    device.port = 2222;
    device.username = QStringLiteral("root");
    device.fingerprint = QStringLiteral("SHA256:bench");
    device.keyPath = folder.filePath(QStringLiteral("key"));
    QDir().mkpath(QFileInfo(device.knownHosts()).path());
    QFile knownHosts(device.knownHosts());
    if (!knownHosts.open(QIODevice::WriteOnly))
        return nullptr;
    knownHosts.write(device.alias().toUtf8() + " ssh-ed25519 AAAA\n");
    knownHosts.close();
    auto settings =
        std::make_unique<QSettings>(folder.filePath(QStringLiteral("config/settings.ini")), QSettings::IniFormat);
    MPCDeviceStore store(settings.get());
    store.save(device);
    store.setSelectedID(device.id);
    return settings;
}

void replaySessions(VantlerApplication &application, const QTemporaryDir &home)
{
    ConnectionController &connection = application.connection();
    const QString resources = QDir(home.path()).filePath(QStringLiteral("resources"));
    connection.makeSession = [resources](const SSHConfiguration &configuration) {
        return std::make_unique<ScreenSession>(configuration, QStringLiteral(VANTLER_REPLAY_SSH), resources);
    };
    connection.makeProbe = [] { return std::unique_ptr<NetworkProbe>(new SilentProbe); };
}

}
