#include "MPCDeviceStore.h"

#include "MPCCommand.h"
#include "MPCHostKey.h"
#include "MPCPassword.h"
#include "OpenSSH.h"
#include "core/SL.h"
#include "core/ScreenError.h"
#include "UUIDText.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <sys/stat.h>

namespace {

QString dataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

[[noreturn]] void failOnPath(const QString &path, int error)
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
            failOnPath(folder, errno);
    }
}

// Replaces the file's content in one step, readable by the user alone. A
// link in its place is removed first: the file is replaced, never the one
// the link leads to (where QSaveFile would write).
void writePrivateFile(const QString &path, const QByteArray &content)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat existing;
    if (::lstat(name.constData(), &existing) == 0 && S_ISLNK(existing.st_mode) && ::unlink(name.constData()) != 0)
        failOnPath(path, errno);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw ScreenError::invalid(file.errorString());
    // The temporary file gets the final permissions before it takes the name.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(content) != content.size() || !file.commit())
        throw ScreenError::invalid(file.errorString());
    if (::chmod(QFile::encodeName(path).constData(), 0600) != 0)
        failOnPath(path, errno);
}

// One key of the settings: the value to store, or nothing to remove the key.
struct Change
{
    const char *key;
    std::optional<QVariant> value;
};

void apply(QSettings &settings, const Change &change)
{
    if (change.value)
        settings.setValue(QLatin1String(change.key), *change.value);
    else
        settings.remove(QLatin1String(change.key));
}

// Writes the changes to the file behind `target` in one go, or throws and
// leaves the stored values as they were. A QSettings object reports its first
// error for the rest of its life, so each write is checked through a fresh
// object; objects on one file share their values, `target` included.
void write(const QSettings &target, std::initializer_list<Change> changes)
{
    QSettings settings(target.fileName(), target.format());
    QList<Change> previous;
    for (const Change &change : changes) {
        const QString key = QLatin1String(change.key);
        previous.append({change.key, settings.contains(key) ? std::optional(settings.value(key)) : std::nullopt});
        apply(settings, change);
    }
    settings.sync();
    // A badly formed file is reported too, but is written all the same.
    if (settings.status() != QSettings::AccessError)
        return;
    // Otherwise the values not written would still be stored by the next
    // write that succeeds.
    for (const Change &change : previous)
        apply(settings, change);
    throw ScreenError::invalid(SL::tr(
        "Не удалось сохранить настройки в {0}. Проверь, что папка доступна для записи и на диске есть место.",
        settings.fileName()));
}

QList<MPCDevice> without(const QList<MPCDevice> &devices, const QUuid &id)
{
    QList<MPCDevice> kept;
    for (const MPCDevice &device : devices) {
        if (device.id != id)
            kept.append(device);
    }
    return kept;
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
    write(*m_settings, {{selectionKey, id ? std::optional<QVariant>(UUIDText::upper(*id)) : std::nullopt}});
    m_selectedID = id;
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

void MPCDeviceStore::save(const MPCDevice &device)
{
    QList<MPCDevice> devices = without(m_devices, device.id);
    devices.append(device);
    write(*m_settings, {{devicesKey, MPCDevice::encode(devices)}});
    m_devices = devices;
}

void MPCDeviceStore::forget(const MPCDevice &device)
{
    // A key login keeps no password, and pairing with a key file works where
    // there is no Secret Service at all: there is nothing to remove then.
    MPCPassword::remove(device.id, device.keyPath ? MPCPassword::NoService::Ignored : MPCPassword::NoService::Fails);
    const QList<MPCDevice> devices = without(m_devices, device.id);
    const bool selected = m_selectedID == device.id;
    // List and selection in one write, so a failure leaves both as they were.
    if (selected)
        write(*m_settings, {{devicesKey, MPCDevice::encode(devices)}, {selectionKey, std::nullopt}});
    else
        write(*m_settings, {{devicesKey, MPCDevice::encode(devices)}});
    m_devices = devices;
    if (selected)
        m_selectedID.reset();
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
