// Password logins handed over by the installer: against a real Secret Service
// (ManagerHandoffKeyring, run through with-keyring.sh) and where there is
// none (ManagerHandoffWithoutKeyring, through without-keyring.sh).
#include "HandoffFixture.h"

#include "devices/MPCDevice.h"
#include "devices/MPCDeviceStore.h"
#include "devices/MPCPassword.h"
#include "devices/UUIDText.h"
#include "handoff/ManagerHandoff.h"

#include "KeyringItems.h"
#include "QtPrinters.h"
#include "Thrown.h"

#include <QDir>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

QUuid idOf(const QJsonObject &request)
{
    return *UUIDText::parse(HandoffTest::profileOf(request).value(QStringLiteral("id")).toString());
}

} // namespace

class ManagerHandoffKeyring : public HandoffTest
{
protected:
    void SetUp() override
    {
        HandoffTest::SetUp();
        KeyringItems::clear();
    }

    void TearDown() override { KeyringItems::clear(); }
};

TEST_F(ManagerHandoffKeyring, KeepsThePasswordUnderTheRecordOrATemporaryItem)
{
    const QJsonValue absent(QJsonValue::Undefined);
    struct Case
    {
        const char *label;
        QJsonValue keyPath;
        bool remember;
        QString password;
    };
    const Case cases[] = {
        {"remembered", absent, true, QStringLiteral("secret")},
        {"not remembered", absent, false, QStringLiteral("secret")},
        {"empty key path, remembered", QString(), true, QStringLiteral("secret")},
        {"empty key path, not remembered", QString(), false, QStringLiteral("secret")},
        {"null key path", QJsonValue::Null, false, QStringLiteral("secret")},
        {"empty password", absent, false, QString()},
        {"spaces and letters beyond ASCII", absent, true, QStringLiteral(" pässwörd ✓ ")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        resetStore();
        KeyringItems::clear();
        QJsonObject request = passwordRequest(c.password, c.remember);
        if (!c.keyPath.isUndefined())
            setProfile(request, QStringLiteral("keyPath"), c.keyPath);

        const MPCDevice device = ManagerHandoff::importConnection(writeRequest(request), *store);
        EXPECT_EQ(device.keyPath, std::nullopt);
        EXPECT_EQ(device.remembersPassword, c.remember);
        // Not remembered: under an identifier of its own, which only the
        // returned record names; the device panel removes it later.
        EXPECT_EQ(device.passwordID.has_value(), !c.remember);
        const QUuid item = device.passwordID.value_or(device.id);
        EXPECT_NE(device.passwordID, std::optional(device.id));
        EXPECT_EQ(KeyringItems::accounts(), QStringList{UUIDText::upper(item)});
        EXPECT_EQ(MPCPassword::read(item), c.password);

        MPCDevice stored = device;
        stored.passwordID.reset();
        EXPECT_EQ(store->devices(), QList<MPCDevice>{stored});
        EXPECT_EQ(MPCDeviceStore(settings.get()).devices(), QList<MPCDevice>{stored});
        EXPECT_EQ(store->selectedID(), device.id);
    }
}

// Saving the record fails after the password is stored: the temporary item
// and the new known-hosts file go, a password under the record's own id stays.
TEST_F(ManagerHandoffKeyring, ARecordThatCannotBeSavedTakesItsTemporaryPasswordAlong)
{
    useUnwritableSettings();
    for (const bool remember : {false, true}) {
        SCOPED_TRACE(remember ? "remembered" : "not remembered");
        KeyringItems::clear();
        const QJsonObject request = passwordRequest(QStringLiteral("secret"), remember);
        const QString message =
            thrownMessage([&] { ManagerHandoff::importConnection(writeRequest(request), *store); });
        EXPECT_TRUE(message.startsWith(QStringLiteral("Не удалось сохранить настройки"))) << message.toStdString();
        MPCDevice device;
        device.id = idOf(request);
        EXPECT_FALSE(exists(device.knownHosts()));
        EXPECT_EQ(KeyringItems::accounts(), remember ? QStringList{UUIDText::upper(device.id)} : QStringList());
        expectNothingImported();
    }
}

class ManagerHandoffWithoutKeyring : public HandoffTest
{
};

TEST_F(ManagerHandoffWithoutKeyring, APasswordThatCannotBeStoredLeavesOnlyAnEarlierKnownHostsFile)
{
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "known-hosts file there before" : "new known-hosts file");
        QDir(MPCDeviceStore::directory()).removeRecursively();
        const QJsonObject request = passwordRequest(QStringLiteral("secret"), false);
        MPCDevice device;
        device.id = idOf(request);
        if (earlier) {
            ASSERT_TRUE(QDir().mkpath(MPCDeviceStore::directory()));
            writeFile(device.knownHosts(), "zq-mpc-earlier\n");
        }
        const QString message =
            thrownMessage([&] { ManagerHandoff::importConnection(writeRequest(request), *store); });
        // The keyring's own error.
        EXPECT_TRUE(message.startsWith(QStringLiteral("Системная связка ключей: "))) << message.toStdString();
        EXPECT_EQ(exists(device.knownHosts()), earlier);
        EXPECT_TRUE(store->devices().isEmpty());
        EXPECT_EQ(store->selectedID(), std::nullopt);
    }

    // A key login needs no keyring at all.
    const MPCDevice device = ManagerHandoff::importConnection(writeRequest(keyLoginRequest()), *store);
    EXPECT_EQ(store->devices(), QList<MPCDevice>{device});
}
