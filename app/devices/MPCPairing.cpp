#include "MPCPairing.h"

#include "core/DecimalText.h"
#include "MPCConnectionTest.h"
#include "MPCDeviceStore.h"
#include "MPCHostKey.h"
#include "MPCPassword.h"
#include "core/SL.h"
#include "core/ThreadHandoff.h"
#include "SSHConfiguration.h"
#include "core/ScreenError.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>

namespace {

// Runs `work` on the global pool and `done` with its outcome on the main
// thread: the error message, or nothing on success.
void inBackground(QObject *owner, std::function<void()> work, std::function<void(std::optional<QString>)> done)
{
    QPointer<QObject> guard(owner);
    QThreadPool::globalInstance()->start(handedOff([guard, work = std::move(work), done = std::move(done)] {
        std::optional<QString> failure;
        try {
            work();
        } catch (const ScreenError &error) {
            failure = error.message();
        }
        postToThread(QCoreApplication::instance(), [guard, done, failure] {
            if (guard)
                done(failure);
        });
    }));
}

void removeQuietly(const QUuid &id)
{
    try {
        MPCPassword::remove(id);
    } catch (const ScreenError &) {
    }
}

} // namespace

MPCLoginForm MPCLoginForm::initial(const std::optional<MPCDevice> &record)
{
    MPCLoginForm form;
    if (!record) {
        form.name = SL::tr(QStringLiteral("Мой MPC"));
        form.port = QStringLiteral("22");
        return form;
    }
    form.name = record->name;
    form.host = record->host;
    form.port = QString::number(record->port);
    form.remembersPassword = record->remembersPassword;
    form.keyPath = record->keyPath;
    return form;
}

MPCPairing::MPCPairing(MPCDeviceStore &store, QObject *parent) : QObject(parent), m_store(store) {}

std::pair<MPCDevice, QString> MPCPairing::recordFromLogin(const MPCLoginForm &form,
                                                          const std::optional<MPCDevice> &record,
                                                          const std::optional<QString> &discoveryID)
{
    const QString host = form.host.trimmed();
    const int port = DecimalText::parse(form.port.toUtf8()).value_or(0);
    SSHConfiguration(host, port, 10, true);
    const QString name = form.name.trimmed();
    // A control character would break the list's rows and the client's tab-separated listing.
    const bool controlInName =
        std::any_of(name.cbegin(), name.cend(), [](QChar c) { return c.category() == QChar::Other_Control; });
    if (name.isEmpty() || controlInName || form.password.contains(u'\n') || form.password.contains(u'\r'))
        throw ScreenError::invalid(SL::tr(QStringLiteral("Проверь имя MPC и пароль.")));
    MPCDevice device = record.value_or(MPCDevice{QUuid::createUuid(), QString(), QString(), 22,
                                                 QStringLiteral("root"), discoveryID, QString(), std::nullopt,
                                                 false, std::nullopt});
    device.name = name;
    device.host = host;
    device.port = port;
    device.keyPath = form.keyPath;
    device.remembersPassword = form.keyPath ? false : form.remembersPassword;
    return {device, form.password};
}

bool MPCPairing::choose(const MPCDevice &record)
{
    if (m_busy)
        return false;
    if (record.keyPath || record.remembersPassword)
        return test(record);
    return login(record, MPCLoginForm::initial(record));
}

bool MPCPairing::login(const std::optional<MPCDevice> &record, const MPCLoginForm &initial,
                       const std::optional<QString> &discoveryID)
{
    if (m_busy || !requestLogin)
        return false;
    QPointer<MPCPairing> self(this);
    requestLogin(initial, [self, record, discoveryID](std::optional<MPCLoginForm> form) {
        if (!self || !form)
            return;
        try {
            const auto [device, password] = recordFromLogin(*form, record, discoveryID);
            self->pair(device, password);
        } catch (const ScreenError &error) {
            if (self->onError)
                self->onError(error.message());
        }
    });
    return true;
}

void MPCPairing::begin(const QUuid &id)
{
    m_busy = true;
    m_pendingID = id;
    if (onChanged)
        onChanged();
}

bool MPCPairing::pair(const MPCDevice &record, const QString &password)
{
    if (m_busy)
        return false;
    begin(record.id);
    auto key = std::make_shared<std::optional<MPCHostKey>>();
    QPointer<MPCPairing> self(this);
    inBackground(
        this, [key, host = record.host, port = record.port] { key->emplace(MPCHostKey::scan(host, port)); },
        [self, key, record, password](std::optional<QString> failure) {
            if (failure)
                self->fail(*failure);
            else
                self->scanned(record, password, (*key)->publicKey(), (*key)->fingerprint());
        });
    return true;
}

void MPCPairing::scanned(MPCDevice record, const QString &password, const QString &publicKey,
                         const QString &fingerprint)
{
    if (!record.fingerprint.isEmpty()) {
        if (record.fingerprint == fingerprint)
            finish(record, password, publicKey, fingerprint);
        else
            fail(SL::tr(QStringLiteral("Ключ MPC изменился. Проверь адрес и устройство перед новым подключением.")));
        return;
    }
    if (!confirmFingerprint) {
        cancel();
        return;
    }
    QPointer<MPCPairing> self(this);
    auto answered = std::make_shared<bool>(false);
    confirmFingerprint(record, fingerprint, [self, answered, record, password, publicKey, fingerprint](bool trust) {
        if (!self || std::exchange(*answered, true))
            return;
        if (trust)
            self->finish(record, password, publicKey, fingerprint);
        else
            self->cancel();
    });
}

void MPCPairing::finish(MPCDevice record, const QString &password, const QString &publicKey,
                        const QString &fingerprint)
{
    try {
        record.fingerprint = fingerprint;
        m_store.pin(publicKey, record);
        if (!record.keyPath) {
            // The test login's askpass reads the password from here.
            const QUuid id = QUuid::createUuid();
            MPCPassword::save(password, id);
            record.passwordID = id;
            m_pendingPasswordID = id;
        }
    } catch (const ScreenError &error) {
        fail(error.message());
        return;
    }
    startTest(record);
}

bool MPCPairing::test(const MPCDevice &record)
{
    if (m_busy)
        return false;
    startTest(record);
    return true;
}

void MPCPairing::startTest(const MPCDevice &record)
{
    begin(record.id);
    QPointer<MPCPairing> self(this);
    inBackground(
        this, [record] { MPCConnectionTest::run(record); },
        [self, record](std::optional<QString> failure) {
            if (failure)
                self->fail(*failure);
            else
                self->tested(record);
        });
}

void MPCPairing::tested(MPCDevice record)
{
    try {
        if (record.passwordID) {
            const std::optional<QString> password = MPCPassword::read(*record.passwordID, true);
            if (!password)
                throw ScreenError::invalid(SL::tr(QStringLiteral("Введи пароль MPC повторно.")));
            MPCPassword::save(*password, record.id);
            MPCPassword::remove(*record.passwordID);
            m_pendingPasswordID.reset();
            record.passwordID.reset();
            if (!record.remembersPassword)
                m_temporaryPasswords.insert(record.id);
        }
        // A key login keeps no password; an unreachable keyring (no Secret
        // Service in this session) must not undo a pairing that needs none.
        if (record.keyPath)
            removeQuietly(record.id);
        m_store.save(record);
        m_store.setSelectedID(record.id);
    } catch (const ScreenError &error) {
        fail(error.message());
        return;
    }
    if (const auto imported = m_importedPasswords.constFind(record.id); imported != m_importedPasswords.constEnd()) {
        const QUuid id = *imported;
        m_importedPasswords.erase(imported);
        removeQuietly(id);
    }
    end();
    if (onConnect)
        onConnect(record);
}

void MPCPairing::cancel()
{
    end();
}

void MPCPairing::fail(const QString &message)
{
    if (m_pendingPasswordID) {
        removeQuietly(*m_pendingPasswordID);
        m_pendingPasswordID.reset();
    }
    end();
    if (onError)
        onError(message);
}

void MPCPairing::end()
{
    m_busy = false;
    m_pendingID.reset();
    if (onChanged)
        onChanged();
}

std::optional<MPCDevice> MPCPairing::connectionDevice() const
{
    std::optional<MPCDevice> device = m_store.selected();
    if (!device)
        return std::nullopt;
    const auto imported = m_importedPasswords.constFind(device->id);
    device->passwordID = imported != m_importedPasswords.constEnd() ? std::optional<QUuid>(*imported) : std::nullopt;
    return device;
}

void MPCPairing::adoptImportedPassword(const MPCDevice &device)
{
    if (device.passwordID)
        m_importedPasswords.insert(device.id, *device.passwordID);
    else
        m_importedPasswords.remove(device.id);
}

void MPCPairing::releaseTemporaryPassword(const std::optional<QUuid> &id)
{
    if (!id)
        return;
    if (const auto imported = m_importedPasswords.constFind(*id); imported != m_importedPasswords.constEnd()) {
        const QUuid passwordID = *imported;
        m_importedPasswords.erase(imported);
        removeQuietly(passwordID);
    }
    if (m_temporaryPasswords.remove(*id))
        removeQuietly(*id);
}

void MPCPairing::cleanUpStalePasswords()
{
    for (const MPCDevice &device : m_store.devices()) {
        if (!device.remembersPassword && !device.keyPath)
            removeQuietly(device.id);
    }
}

void MPCPairing::stop()
{
    if (m_pendingPasswordID)
        removeQuietly(*m_pendingPasswordID);
    m_pendingPasswordID.reset();
    for (const QUuid &id : std::as_const(m_temporaryPasswords))
        removeQuietly(id);
    for (const QUuid &id : std::as_const(m_importedPasswords))
        removeQuietly(id);
    m_temporaryPasswords.clear();
    m_importedPasswords.clear();
}
