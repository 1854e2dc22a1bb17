#pragma once

#include "devices/MPCDevice.h"
#include "devices/MPCDeviceStore.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <sys/types.h>

#include <gtest/gtest.h>

// A handoff folder made fresh for each test under the test run's own data
// folder, the way the installer leaves it (0700, the user's), a private
// settings file with its store, and valid requests to change case by case.
class HandoffTest : public testing::Test
{
public:
    // What the import throws for a refused request.
    static const QString genericMessage;
    static const QString keyChangedMessage;
    static const QString addressMessage;

    // Points the data folder at a temporary one before anything reads it.
    static void SetUpTestSuite();
    void SetUp() override;

    // "connection-", 32 random lower-case hex digits, ".json".
    static QString freshName();
    static QString requestPath(const QString &name);
    // Creates the file with exactly these permission bits.
    static void writeFile(const QString &path, const QByteArray &content, mode_t mode = 0600);
    // Writes a new request with exactly these permission bits; returns its path.
    static QString writeRequest(const QByteArray &content, mode_t mode = 0600);
    static QString writeRequest(const QJsonObject &request);
    static QByteArray encoded(const QJsonObject &request);

    // "ssh-ed25519" and a random key in its SSH wire form.
    static QString ed25519Key();
    static QString publicKey(const QByteArray &blob, const QString &type = QStringLiteral("ssh-ed25519"));
    static QString fingerprintOf(const QString &publicKey);

    // A valid request for key login with `keyFile`, and one for password login.
    QJsonObject keyLoginRequest() const;
    QJsonObject passwordRequest(const QString &password, bool remember) const;
    static QJsonObject profileOf(const QJsonObject &request);
    // Sets a profile key; an undefined value removes it.
    static void setProfile(QJsonObject &request, const QString &key, const QJsonValue &value);

    // An empty list and selection, as at the first start.
    void resetStore();
    // Settings whose every write fails: their folder is a regular file.
    void useUnwritableSettings();
    // Nothing of a request reached the list, the selection, the settings
    // file or the known-hosts folder.
    void expectNothingImported() const;
    static bool exists(const QString &path);

    QTemporaryDir scratch;
    QString keyFile;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<MPCDeviceStore> store;
};
