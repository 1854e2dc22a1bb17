// Forgetting instruments where the keyring cannot simply be used. Each suite
// needs its own session and runs as its own test (see CMakeLists.txt):
// LockedKeyring inside with-keyring.sh, where it locks the keyring for good;
// WithoutSecretService inside without-keyring.sh, with a bus that has no
// Secret Service and with no session bus at all.
#include "devices/MPCDeviceStore.h"
#include "devices/MPCPassword.h"
#include "devices/UUIDText.h"
#include "core/PlatformTexts.h"

#include "KeyringItems.h"
#include "QtPrinters.h"
#include "Thrown.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString publicKey =
    QStringLiteral("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIFFJvRDc2K8UrUZzsf6B4awHBnkF1IomSyt5b3LwCqO5");

MPCDevice passwordLogin()
{
    return MPCDevice{QUuid::createUuid(), QStringLiteral("P"), QStringLiteral("192.168.1.20"), 22,
                     QStringLiteral("root"), std::nullopt, QStringLiteral("SHA256:abc"), std::nullopt, true,
                     std::nullopt};
}

MPCDevice keyLogin()
{
    MPCDevice device = passwordLogin();
    device.name = QStringLiteral("K");
    device.keyPath = QStringLiteral("/home/user/.ssh/id_ed25519");
    device.remembersPassword = false;
    return device;
}

QString keyringPrefix()
{
    return QString::fromUtf8(PlatformTexts::keychainError).remove(QStringLiteral("{0}"));
}

class KeyringStates : public testing::Test
{
protected:
    void SetUp() override
    {
        QDir(QFileInfo(MPCDeviceStore::directory()).path()).removeRecursively();
        settings = std::make_unique<QSettings>(folder.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    }

    // Saved, pinned and selected.
    void add(MPCDeviceStore &store, const MPCDevice &device)
    {
        store.save(device);
        store.pin(publicKey, device);
        store.setSelectedID(device.id);
    }

    // A refused forget leaves record, selection and known-hosts file alone.
    void expectRefused(MPCDeviceStore &store, const MPCDevice &device)
    {
        const QList<MPCDevice> before = store.devices();
        const std::optional<QUuid> selection = store.selectedID();
        const QString message = thrownMessage([&] { store.forget(device); });
        EXPECT_TRUE(message.startsWith(keyringPrefix()) && message.size() > keyringPrefix().size())
            << message.toStdString();
        EXPECT_EQ(store.devices(), before);
        EXPECT_EQ(store.selectedID(), selection);
        EXPECT_EQ(MPCDeviceStore(settings.get()).devices(), before);
        EXPECT_EQ(settings->value(MPCDeviceStore::selectionKey).toString(), UUIDText::upper(*selection));
        EXPECT_TRUE(QFileInfo::exists(device.knownHosts()));
    }

    QTemporaryDir folder;
    std::unique_ptr<QSettings> settings;
};

using LockedKeyring = KeyringStates;
using WithoutSecretService = KeyringStates;

} // namespace

TEST_F(LockedKeyring, ALockedItemStopsForgettingAnyRecord)
{
    KeyringItems::clear();
    MPCDeviceStore store(settings.get());
    const MPCDevice password = passwordLogin();
    // A key login whose record once had a password.
    const MPCDevice key = keyLogin();
    const MPCDevice keyWithoutItem = keyLogin();
    MPCPassword::save(QStringLiteral("pw"), password.id);
    MPCPassword::save(QStringLiteral("old"), key.id);
    add(store, keyWithoutItem);
    add(store, key);
    add(store, password);
    KeyringItems::lockDefaultCollection();

    expectRefused(store, password);
    store.setSelectedID(key.id);
    expectRefused(store, key);
    QStringList stillStored{UUIDText::upper(password.id), UUIDText::upper(key.id)};
    stillStored.sort();
    EXPECT_EQ(KeyringItems::accounts(), stillStored);

    // Nothing of this record is in the keyring: there is nothing to unlock.
    store.forget(keyWithoutItem);
    EXPECT_EQ(store.devices(), QList<MPCDevice>({key, password}));
    EXPECT_FALSE(QFileInfo::exists(keyWithoutItem.knownHosts()));
}

TEST_F(WithoutSecretService, AKeyLoginIsForgotten)
{
    MPCDeviceStore store(settings.get());
    const MPCDevice other = keyLogin();
    const MPCDevice key = keyLogin();
    add(store, other);
    add(store, key);

    store.forget(key);
    EXPECT_EQ(store.devices(), QList<MPCDevice>({other}));
    EXPECT_EQ(store.selectedID(), std::nullopt);
    EXPECT_FALSE(settings->contains(MPCDeviceStore::selectionKey));
    EXPECT_FALSE(QFileInfo::exists(key.knownHosts()));
    EXPECT_TRUE(QFileInfo::exists(other.knownHosts()));
    EXPECT_EQ(MPCDeviceStore(settings.get()).devices(), QList<MPCDevice>({other}));
}

TEST_F(WithoutSecretService, APasswordLoginIsNotForgotten)
{
    // Its password may be in a keyring that only does not run here.
    MPCDeviceStore store(settings.get());
    const MPCDevice password = passwordLogin();
    add(store, password);
    expectRefused(store, password);
    // The password's own removal reports the missing service too.
    EXPECT_TRUE(thrownMessage([&] { MPCPassword::remove(password.id); }).startsWith(keyringPrefix()));
}
