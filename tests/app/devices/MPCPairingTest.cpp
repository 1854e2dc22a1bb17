// The pairing flow end to end: a real sshd that looks like the instrument, the
// real keyring, and this test executable as ssh's askpass program.
#include "devices/MPCDeviceStore.h"
#include "devices/MPCHostKey.h"
#include "devices/MPCPairing.h"
#include "devices/MPCPassword.h"
#include "devices/UUIDText.h"

#include "EventLoop.h"
#include "KeyringItems.h"
#include "QtPrinters.h"
#include "SshServer.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

const QString password = QString::fromLatin1(SshServer::rootPassword);

} // namespace

class MPCPairingTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        instrument = new SshServer(SshServer::Options{true});
        instrument->start();
    }
    static void TearDownTestSuite() { delete instrument; }

    void SetUp() override
    {
        KeyringItems::clear();
        QDir(MPCDeviceStore::directory()).removeRecursively();
        pairing.requestLogin = [this](const MPCLoginForm &initial,
                                      std::function<void(std::optional<MPCLoginForm>)> reply) {
            ++loginRequests;
            std::optional<MPCLoginForm> form = initial;
            if (answerLogin)
                answerLogin(*form);
            else
                form.reset();
            reply(form);
        };
        pairing.confirmFingerprint = [this](const MPCDevice &, const QString &fingerprint,
                                            std::function<void(bool)> reply) {
            shownFingerprints.append(fingerprint);
            reply(trust);
        };
        pairing.onConnect = [this](const MPCDevice &device) { connected.append(device); };
        pairing.onError = [this](const QString &message) { errors.append(message); };
    }

    void TearDown() override { pairing.stop(); }

    // Runs until the model is idle again.
    void settle() { ASSERT_TRUE(runUntil([this] { return !pairing.busy(); })); }

    MPCLoginForm newInstrument(const QString &typed = password)
    {
        MPCLoginForm form = MPCLoginForm::initial(std::nullopt);
        form.host = QStringLiteral(" 127.0.0.1\n");
        form.port = QString::number(instrument->port());
        form.password = typed;
        form.remembersPassword = false;
        return form;
    }

    // Pairs a new instrument whose password is remembered.
    void pairRemembering()
    {
        answerLogin = [this](MPCLoginForm &form) {
            form = newInstrument();
            form.remembersPassword = true;
        };
        pairing.login(std::nullopt, {});
        settle();
    }

    QString serverFingerprint() const { return MPCHostKey(instrument->hostPublicKey()).fingerprint(); }

    static SshServer *instrument;
    QTemporaryDir folder;
    QSettings settings{folder.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat};
    MPCDeviceStore store{&settings};
    MPCPairing pairing{store};

    std::function<void(MPCLoginForm &)> answerLogin;
    bool trust = true;
    int loginRequests = 0;
    QStringList shownFingerprints;
    QList<MPCDevice> connected;
    QStringList errors;
};

SshServer *MPCPairingTest::instrument = nullptr;

TEST_F(MPCPairingTest, NewInstrumentWithTypedPassword)
{
    answerLogin = [this](MPCLoginForm &form) { form = newInstrument(); };
    ASSERT_TRUE(pairing.login(std::nullopt, MPCLoginForm::initial(std::nullopt)));
    EXPECT_TRUE(pairing.busy());
    settle();

    ASSERT_EQ(errors, QStringList());
    ASSERT_EQ(connected.size(), 1);
    const MPCDevice device = connected.first();
    EXPECT_EQ(shownFingerprints, QStringList({serverFingerprint()}));
    EXPECT_EQ(device.fingerprint, serverFingerprint());
    EXPECT_EQ(device.host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(device.name, QStringLiteral("Мой MPC"));
    EXPECT_EQ(device.passwordID, std::nullopt);
    EXPECT_EQ(store.devices(), QList<MPCDevice>({device}));
    EXPECT_EQ(store.selectedID(), device.id);

    // The password moved to the instrument's own item, for this run only.
    EXPECT_EQ(KeyringItems::accounts(), QStringList({UUIDText::upper(device.id)}));
    EXPECT_EQ(MPCPassword::read(device.id), password);
    EXPECT_EQ(pairing.pendingPasswordID(), std::nullopt);
    EXPECT_EQ(pairing.temporaryPasswords(), QSet<QUuid>({device.id}));
    pairing.releaseTemporaryPassword(device.id);
    EXPECT_TRUE(KeyringItems::accounts().isEmpty());
    EXPECT_TRUE(pairing.temporaryPasswords().isEmpty());

    // Without a remembered password, choosing it asks again and compares the
    // key silently with the pinned one.
    answerLogin = [](MPCLoginForm &form) { form.password = password; };
    ASSERT_TRUE(pairing.choose(device));
    settle();
    EXPECT_EQ(loginRequests, 2);
    EXPECT_EQ(shownFingerprints.size(), 1);
    ASSERT_EQ(connected.size(), 2);
    EXPECT_EQ(errors, QStringList());
}

TEST_F(MPCPairingTest, RememberedPasswordConnectsWithoutQuestions)
{
    pairRemembering();
    ASSERT_EQ(connected.size(), 1);
    EXPECT_TRUE(pairing.temporaryPasswords().isEmpty());

    ASSERT_TRUE(pairing.choose(connected.first()));
    settle();
    EXPECT_EQ(loginRequests, 1);
    EXPECT_EQ(connected.size(), 2);
    EXPECT_EQ(MPCPassword::read(connected.first().id), password);
}

TEST_F(MPCPairingTest, DecliningTheFingerprintStoresNothing)
{
    trust = false;
    answerLogin = [this](MPCLoginForm &form) { form = newInstrument(); };
    pairing.login(std::nullopt, {});
    settle();
    EXPECT_EQ(shownFingerprints.size(), 1);
    EXPECT_TRUE(connected.isEmpty());
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_TRUE(store.devices().isEmpty());
    EXPECT_TRUE(QDir(MPCDeviceStore::directory()).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(KeyringItems::accounts().isEmpty());
    EXPECT_EQ(pairing.pendingID(), std::nullopt);
}

TEST_F(MPCPairingTest, WrongPasswordLeavesNoPasswordAndNoRecord)
{
    answerLogin = [this](MPCLoginForm &form) { form = newInstrument(QStringLiteral("wrong")); };
    pairing.login(std::nullopt, {});
    settle();
    EXPECT_EQ(errors, QStringList({QStringLiteral("MPC отклонил пароль или ключ. Проверь SSH-доступ и введи пароль "
                                                  "ещё раз через настройки устройства.")}));
    EXPECT_TRUE(connected.isEmpty());
    EXPECT_TRUE(store.devices().isEmpty());
    EXPECT_TRUE(KeyringItems::accounts().isEmpty());
    EXPECT_EQ(pairing.pendingPasswordID(), std::nullopt);
    // The key was pinned before the test login.
    EXPECT_EQ(QDir(MPCDeviceStore::directory()).entryList(QDir::Files).size(), 1);
}

TEST_F(MPCPairingTest, ChangedKeyIsRefusedBeforeAnyPasswordIsStored)
{
    MPCDevice record = MPCPairing::recordFromLogin(newInstrument(), std::nullopt, std::nullopt).first;
    record.fingerprint = QStringLiteral("SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU");
    ASSERT_TRUE(pairing.pair(record, password));
    settle();
    EXPECT_TRUE(shownFingerprints.isEmpty());
    EXPECT_EQ(errors, QStringList({QStringLiteral(
                          "Ключ MPC изменился. Проверь адрес и устройство перед новым подключением.")}));
    EXPECT_TRUE(KeyringItems::accounts().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(record.knownHosts()));
}

TEST_F(MPCPairingTest, KeyFileLoginDropsAnyStoredPassword)
{
    MPCLoginForm form = newInstrument();
    form.keyPath = instrument->clientKey();
    form.remembersPassword = true;
    const MPCDevice record = MPCPairing::recordFromLogin(form, std::nullopt, std::nullopt).first;
    EXPECT_FALSE(record.remembersPassword);
    MPCPassword::save(QStringLiteral("old"), record.id);

    ASSERT_TRUE(pairing.pair(record, QString()));
    settle();
    ASSERT_EQ(connected.size(), 1);
    EXPECT_EQ(connected.first().keyPath, instrument->clientKey());
    EXPECT_TRUE(KeyringItems::accounts().isEmpty());

    // A saved record with a key goes straight to the connection test.
    ASSERT_TRUE(pairing.choose(connected.first()));
    settle();
    EXPECT_EQ(loginRequests, 0);
    EXPECT_EQ(connected.size(), 2);
}

TEST_F(MPCPairingTest, OneThingAtATime)
{
    const MPCDevice record = MPCPairing::recordFromLogin(newInstrument(), std::nullopt, std::nullopt).first;
    ASSERT_TRUE(pairing.pair(record, password));
    EXPECT_EQ(pairing.pendingID(), record.id);
    EXPECT_FALSE(pairing.pair(record, password));
    EXPECT_FALSE(pairing.test(record));
    EXPECT_FALSE(pairing.choose(record));
    EXPECT_FALSE(pairing.login(std::nullopt, {}));
    settle();
    EXPECT_EQ(connected.size(), 1);
}

TEST_F(MPCPairingTest, ImportedPasswordIsUsedThenDropped)
{
    pairRemembering();
    ASSERT_EQ(connected.size(), 1);
    MPCDevice device = connected.first();
    MPCPassword::remove(device.id);

    // The installer hands over a password under its own identifier.
    const QUuid handedOver = QUuid::createUuid();
    MPCPassword::save(password, handedOver);
    device.passwordID = handedOver;
    pairing.adoptImportedPassword(device);
    EXPECT_EQ(pairing.connectionDevice()->passwordID, handedOver);

    device.passwordID.reset();
    ASSERT_TRUE(pairing.test(pairing.connectionDevice().value()));
    settle();
    ASSERT_EQ(connected.size(), 2);
    EXPECT_TRUE(pairing.importedPasswords().isEmpty());
    EXPECT_EQ(KeyringItems::accounts(), QStringList({UUIDText::upper(device.id)}));
    EXPECT_EQ(pairing.connectionDevice()->passwordID, std::nullopt);
}

TEST_F(MPCPairingTest, PasswordsKeptForOneRunAreDeleted)
{
    MPCDevice remembers = MPCPairing::recordFromLogin(newInstrument(), std::nullopt, std::nullopt).first;
    remembers.remembersPassword = true;
    MPCDevice forgets = remembers;
    forgets.id = QUuid::createUuid();
    forgets.remembersPassword = false;
    MPCDevice keyed = forgets;
    keyed.id = QUuid::createUuid();
    keyed.keyPath = QStringLiteral("/keys/id");
    for (const MPCDevice &device : {remembers, forgets, keyed}) {
        store.save(device);
        MPCPassword::save(QStringLiteral("pw"), device.id);
    }
    pairing.cleanUpStalePasswords();
    QStringList kept{UUIDText::upper(remembers.id), UUIDText::upper(keyed.id)};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(KeyringItems::accounts(), kept);

    // Imported items go at the end of the run, as does one of a release.
    const QUuid imported = QUuid::createUuid();
    MPCPassword::save(QStringLiteral("pw"), imported);
    MPCDevice handedOver = remembers;
    handedOver.passwordID = imported;
    pairing.adoptImportedPassword(handedOver);
    pairing.releaseTemporaryPassword(std::nullopt);
    EXPECT_EQ(MPCPassword::read(imported), QStringLiteral("pw"));
    pairing.releaseTemporaryPassword(remembers.id);
    EXPECT_EQ(MPCPassword::read(imported), std::nullopt);
    EXPECT_EQ(MPCPassword::read(remembers.id), QStringLiteral("pw")); // remembered: kept

    MPCPassword::save(QStringLiteral("pw"), imported);
    pairing.adoptImportedPassword(handedOver);
    pairing.stop();
    EXPECT_EQ(MPCPassword::read(imported), std::nullopt);
    EXPECT_TRUE(pairing.importedPasswords().isEmpty());
}
