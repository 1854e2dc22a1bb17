#include "MPCDevice.h"

#include "MPCDeviceStore.h"
#include "UUIDText.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <limits>

namespace {

QJsonObject toJson(const MPCDevice &device)
{
    QJsonObject object{
        {QStringLiteral("id"), UUIDText::upper(device.id)},
        {QStringLiteral("name"), device.name},
        {QStringLiteral("host"), device.host},
        {QStringLiteral("port"), device.port},
        {QStringLiteral("username"), device.username},
        {QStringLiteral("fingerprint"), device.fingerprint},
        {QStringLiteral("remembersPassword"), device.remembersPassword},
    };
    if (device.discoveryID)
        object.insert(QStringLiteral("discoveryID"), *device.discoveryID);
    if (device.keyPath)
        object.insert(QStringLiteral("keyPath"), *device.keyPath);
    if (device.passwordID)
        object.insert(QStringLiteral("passwordID"), UUIDText::upper(*device.passwordID));
    return object;
}

bool readText(const QJsonObject &object, const QString &key, QString &out)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return false;
    out = value.toString();
    return true;
}

// A missing key or null reads as absent; any other non-text value is an error.
bool readOptionalText(const QJsonObject &object, const QString &key, std::optional<QString> &out)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull()) {
        out.reset();
        return true;
    }
    if (!value.isString())
        return false;
    out = value.toString();
    return true;
}

bool readID(const QJsonObject &object, const QString &key, QUuid &out)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return false;
    const std::optional<QUuid> id = UUIDText::parse(value.toString());
    if (!id)
        return false;
    out = *id;
    return true;
}

bool readPort(const QJsonObject &object, int &out)
{
    const QJsonValue value = object.value(QStringLiteral("port"));
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    if (std::trunc(number) != number || number < std::numeric_limits<int>::min()
        || number > std::numeric_limits<int>::max())
        return false;
    out = int(number);
    return true;
}

std::optional<MPCDevice> fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    MPCDevice device;
    const QJsonValue remembers = object.value(QStringLiteral("remembersPassword"));
    if (!readID(object, QStringLiteral("id"), device.id)
        || !readText(object, QStringLiteral("name"), device.name)
        || !readText(object, QStringLiteral("host"), device.host)
        || !readPort(object, device.port)
        || !readText(object, QStringLiteral("username"), device.username)
        || !readOptionalText(object, QStringLiteral("discoveryID"), device.discoveryID)
        || !readText(object, QStringLiteral("fingerprint"), device.fingerprint)
        || !readOptionalText(object, QStringLiteral("keyPath"), device.keyPath)
        || !remembers.isBool())
        return std::nullopt;
    device.remembersPassword = remembers.toBool();
    const QJsonValue passwordID = object.value(QStringLiteral("passwordID"));
    if (!passwordID.isUndefined() && !passwordID.isNull()) {
        QUuid id;
        if (!readID(object, QStringLiteral("passwordID"), id))
            return std::nullopt;
        device.passwordID = id;
    }
    return device;
}

} // namespace

QString MPCDevice::alias() const
{
    return QStringLiteral("zq-mpc-") + UUIDText::lower(id);
}

QString MPCDevice::endpoint() const
{
    return host + u':' + QString::number(port);
}

QString MPCDevice::knownHosts() const
{
    return QDir(MPCDeviceStore::directory()).filePath(UUIDText::upper(id) + QStringLiteral(".known_hosts"));
}

QByteArray MPCDevice::encode(const QList<MPCDevice> &devices)
{
    QJsonArray array;
    for (const MPCDevice &device : devices)
        array.append(toJson(device));
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::optional<QList<MPCDevice>> MPCDevice::decode(const QByteArray &data)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QList<MPCDevice> devices;
    for (const QJsonValue &value : document.array()) {
        std::optional<MPCDevice> device = fromJson(value);
        if (!device)
            return std::nullopt;
        devices.append(std::move(*device));
    }
    return devices;
}
