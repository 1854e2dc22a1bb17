#include "devices/MPCDevice.h"
#include "devices/MPCDeviceStore.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace {

MPCDevice full()
{
    return MPCDevice{QUuid::fromString(QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")),
                     QStringLiteral("Студия"),
                     QStringLiteral("192.168.1.20"),
                     22,
                     QStringLiteral("root"),
                     QStringLiteral("MPC Key 61._ssh._tcp.local."),
                     QStringLiteral("SHA256:abc"),
                     QStringLiteral("/home/u/.ssh/id_ed25519"),
                     true,
                     QUuid::fromString(QStringLiteral("0b5c6a3e-9f0d-4c1e-8a2b-3c4d5e6f7a8b"))};
}

} // namespace

TEST(MPCDevice, DerivedNames)
{
    const MPCDevice device = full();
    EXPECT_EQ(device.alias(), QStringLiteral("zq-mpc-e621e1f8-c36c-495a-93fc-0c247a3e6e5f"));
    EXPECT_EQ(device.endpoint(), QStringLiteral("192.168.1.20:22"));
    EXPECT_EQ(device.knownHosts(),
              QDir(MPCDeviceStore::directory()).filePath("E621E1F8-C36C-495A-93FC-0C247A3E6E5F.known_hosts"));
    EXPECT_TRUE(MPCDeviceStore::directory().endsWith(QStringLiteral("/Tessarine/Vantler")));
    EXPECT_TRUE(MPCDeviceStore::legacyDirectory().endsWith(QStringLiteral("/Tessarine/Lindqvel")));
}

TEST(MPCDevice, JsonRoundTripWithAndWithoutOptionalFields)
{
    const MPCDevice device = full();
    MPCDevice bare = device;
    bare.id = QUuid::createUuid();
    bare.discoveryID.reset();
    bare.keyPath.reset();
    bare.passwordID.reset();
    bare.remembersPassword = false;

    const QByteArray data = MPCDevice::encode({device, bare});
    EXPECT_FALSE(data.contains('\n'));
    const QJsonArray array = QJsonDocument::fromJson(data).array();
    ASSERT_EQ(array.size(), 2);
    const QJsonObject first = array[0].toObject();
    EXPECT_EQ(first.value("id").toString(), QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
    EXPECT_EQ(first.value("passwordID").toString(), QStringLiteral("0B5C6A3E-9F0D-4C1E-8A2B-3C4D5E6F7A8B"));
    EXPECT_TRUE(first.value("port").isDouble());
    EXPECT_EQ(first.keys().size(), 10);
    const QJsonObject second = array[1].toObject();
    EXPECT_EQ(second.keys(), QStringList({"fingerprint", "host", "id", "name", "port", "remembersPassword",
                                          "username"}));

    const std::optional<QList<MPCDevice>> decoded = MPCDevice::decode(data);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, QList<MPCDevice>({device, bare}));
}

TEST(MPCDevice, OneBadRecordRejectsTheWholeArray)
{
    const QJsonObject good = QJsonDocument::fromJson(MPCDevice::encode({full()})).array()[0].toObject();
    const auto withChange = [&](const std::function<void(QJsonObject &)> &change) {
        QJsonObject broken = good;
        change(broken);
        return QJsonDocument(QJsonArray{good, broken}).toJson();
    };
    EXPECT_TRUE(MPCDevice::decode(withChange([](QJsonObject &) {})));
    // A missing optional key, or null, reads as absent.
    EXPECT_TRUE(MPCDevice::decode(withChange([](QJsonObject &o) { o.remove("keyPath"); })));
    EXPECT_TRUE(MPCDevice::decode(withChange([](QJsonObject &o) { o["passwordID"] = QJsonValue::Null; })));

    const std::pair<const char *, std::function<void(QJsonObject &)>> broken[] = {
        {"no remembersPassword", [](QJsonObject &o) { o.remove("remembersPassword"); }},
        {"no fingerprint", [](QJsonObject &o) { o.remove("fingerprint"); }},
        {"port as text", [](QJsonObject &o) { o["port"] = "22"; }},
        {"fractional port", [](QJsonObject &o) { o["port"] = 22.5; }},
        {"remembersPassword as number", [](QJsonObject &o) { o["remembersPassword"] = 1; }},
        {"id not a UUID", [](QJsonObject &o) { o["id"] = "E621E1F8"; }},
        {"id in braces", [](QJsonObject &o) { o["id"] = "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}"; }},
        {"passwordID not a UUID", [](QJsonObject &o) { o["passwordID"] = "x"; }},
        {"keyPath as number", [](QJsonObject &o) { o["keyPath"] = 3; }},
    };
    for (const auto &[what, change] : broken)
        EXPECT_FALSE(MPCDevice::decode(withChange(change))) << what;
    EXPECT_FALSE(MPCDevice::decode("{}"));
    EXPECT_FALSE(MPCDevice::decode("[1]"));
    EXPECT_FALSE(MPCDevice::decode("[{"));
    EXPECT_TRUE(MPCDevice::decode("[]"));
}
