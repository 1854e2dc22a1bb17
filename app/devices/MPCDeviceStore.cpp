#include "MPCDeviceStore.h"

#include "MPCCommand.h"
#include "MPCHostKey.h"
#include "MPCPassword.h"
#include "OpenSSH.h"
#include "stream/ScreenError.h"
#include "UUIDText.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

QString dataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

[[noreturn]] void failWithErrno(const QString &path, int error)
{
    throw ScreenError::invalid(QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(error))));
}

// Creates the folder and any missing parents, each new one private to the
// user; folders that already exist are left as they are.
void makePrivateDirectory(const QString &path)
{
    QStringList missing;
    QString current = QDir::cleanPath(path);
    while (!QFileInfo(current).isDir()) {
        missing.prepend(current);
        const QString parent = QFileInfo(current).path();
        if (parent == current)
            break;
        current = parent;
    }
    for (const QString &folder : missing) {
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
            failWithErrno(folder, errno);
    }
}

// Replaces the file's content in one step, readable by the user alone.
void writePrivateFile(const QString &path, const QByteArray &content)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw ScreenError::invalid(file.errorString());
    // The temporary file gets the final permissions before it takes the name.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(content) != content.size() || !file.commit())
        throw ScreenError::invalid(file.errorString());
    if (::chmod(QFile::encodeName(path).constData(), 0600) != 0)
        failWithErrno(path, errno);
}

} // namespace

MPCDeviceStore::MPCDeviceStore(QSettings *defaults)
    : m_ownedSettings(defaults ? nullptr : std::make_unique<QSettings>()),
      m_settings(defaults ? defaults : m_ownedSettings.get())
{
    if (const auto devices = MPCDevice::decode(m_settings->value(QLatin1String(devicesKey)).toByteArray()))
        m_devices = *devices;
    m_selectedID = UUIDText::parse(m_settings->value(QLatin1String(selectionKey)).toString());
}

MPCDeviceStore::~MPCDeviceStore() = default;

void MPCDeviceStore::setSelectedID(const std::optional<QUuid> &id)
{
    m_selectedID = id;
    if (id)
        m_settings->setValue(QLatin1String(selectionKey), UUIDText::upper(*id));
    else
        m_settings->remove(QLatin1String(selectionKey));
    m_settings->sync();
}

std::optional<MPCDevice> MPCDeviceStore::selected() const
{
    if (!m_selectedID)
        return std::nullopt;
    for (const MPCDevice &device : m_devices) {
        if (device.id == *m_selectedID)
            return device;
    }
    return std::nullopt;
}

void MPCDeviceStore::store(const QList<MPCDevice> &devices)
{
    m_settings->setValue(QLatin1String(devicesKey), MPCDevice::encode(devices));
    m_settings->sync();
    m_devices = devices;
}

void MPCDeviceStore::save(const MPCDevice &device)
{
    QList<MPCDevice> devices;
    for (const MPCDevice &existing : m_devices) {
        if (existing.id != device.id)
            devices.append(existing);
    }
    devices.append(device);
    store(devices);
}

void MPCDeviceStore::forget(const MPCDevice &device)
{
    MPCPassword::remove(device.id);
    QList<MPCDevice> devices;
    for (const MPCDevice &existing : m_devices) {
        if (existing.id != device.id)
            devices.append(existing);
    }
    store(devices);
    if (m_selectedID == device.id)
        setSelectedID(std::nullopt);
    QFile::remove(device.knownHosts());
}

void MPCDeviceStore::pin(const QString &publicKey, const MPCDevice &device)
{
    makePrivateDirectory(directory());
    writePrivateFile(device.knownHosts(), (device.alias() + u' ' + publicKey + u'\n').toUtf8());
}

void MPCDeviceStore::migrateLegacy(const QString &host, int port)
{
    if (!m_devices.isEmpty())
        return;
    const QDir legacy(legacyDirectory());
    const QString key = legacy.filePath(QStringLiteral("client_ed25519"));
    const QString knownHosts = legacy.filePath(QStringLiteral("known_hosts"));
    if (!QFileInfo::exists(key) || !QFileInfo::exists(knownHosts))
        return;

    const QString name = port == 22 ? host : QStringLiteral("[%1]:%2").arg(host).arg(port);
    const MPCCommandResult lookup = MPCCommand::run(QString::fromLatin1(OpenSSH::keygen),
                                                    {QStringLiteral("-F"), name, QStringLiteral("-f"), knownHosts});
    if (lookup.code != 0)
        return;
    const std::optional<QString> line = MPCHostKey::firstKeyLine(lookup.output);
    if (!line)
        return;
    const QStringList fields = line->split(u' ', Qt::SkipEmptyParts);
    if (fields.size() < 3)
        return;
    const MPCHostKey hostKey(fields[1] + u' ' + fields[2]);

    const MPCDevice device{
        QUuid::createUuid(), QStringLiteral("MPC Key 61"), host, port, QStringLiteral("root"), std::nullopt,
        hostKey.fingerprint(), QFileInfo(key).absoluteFilePath(), false, std::nullopt,
    };
    pin(hostKey.publicKey(), device);
    save(device);
    setSelectedID(device.id);
}

QString MPCDeviceStore::directory()
{
    return QDir(dataFolder()).filePath(QStringLiteral("Tessarine/Vantler"));
}

QString MPCDeviceStore::legacyDirectory()
{
    return QDir(dataFolder()).filePath(QStringLiteral("Tessarine/Lindqvel"));
}
