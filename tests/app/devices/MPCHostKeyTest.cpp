#include "devices/MPCHostKey.h"
#include "core/ScreenError.h"

#include <QCryptographicHash>

#include "QtPrinters.h"
#include "Thrown.h"

#include <gtest/gtest.h>

namespace {

const QString invalidKey = QStringLiteral("MPC вернул некорректный ключ подключения.");

QString keyData(qsizetype bytes)
{
    QByteArray data(bytes, '\0');
    for (qsizetype i = 0; i < bytes; ++i)
        data[i] = char(i * 7 + 3);
    return QString::fromLatin1(data.toBase64());
}

} // namespace

TEST(MPCHostKey, FingerprintIsUnpaddedSha256OfTheKeyData)
{
    // A real ed25519 public key and the fingerprint ssh-keygen -l gives for it.
    const QString key =
        QStringLiteral("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIFFJvRDc2K8UrUZzsf6B4awHBnkF1IomSyt5b3LwCqO5");
    const MPCHostKey hostKey(key);
    EXPECT_EQ(hostKey.publicKey(), key);
    const QByteArray digest = QCryptographicHash::hash(
        QByteArray::fromBase64("AAAAC3NzaC1lZDI1NTE5AAAAIFFJvRDc2K8UrUZzsf6B4awHBnkF1IomSyt5b3LwCqO5"),
        QCryptographicHash::Sha256);
    EXPECT_EQ(hostKey.fingerprint(),
              QStringLiteral("SHA256:") + QString::fromLatin1(digest.toBase64()).remove(u'='));
    EXPECT_EQ(hostKey.fingerprint().size(), 7 + 43);
    EXPECT_FALSE(hostKey.fingerprint().endsWith(u'='));
}

TEST(MPCHostKey, AcceptsTheThreeTypesAndSaneLengths)
{
    for (const QString &type : MPCHostKey::acceptedTypes()) {
        EXPECT_NO_THROW(MPCHostKey(type + u' ' + keyData(32))) << type.toStdString();
        EXPECT_NO_THROW(MPCHostKey(type + u' ' + keyData(16384))) << type.toStdString();
    }
    // Two spaces are fine, and kept.
    const QString spaced = QStringLiteral("ssh-ed25519  ") + keyData(51);
    EXPECT_EQ(MPCHostKey(spaced).publicKey(), spaced);
}

TEST(MPCHostKey, RefusesMalformedKeys)
{
    const QString good = keyData(51);
    const QString cases[] = {
        QStringLiteral("ssh-dss ") + good,
        QStringLiteral("ecdsa-sha2-nistp384 ") + good,
        QStringLiteral("SSH-ED25519 ") + good,
        QStringLiteral("ssh-ed25519 ") + keyData(31),
        QStringLiteral("ssh-ed25519 ") + keyData(16385),
        QStringLiteral("ssh-ed25519 ") + good + QStringLiteral(" comment"),
        QStringLiteral("ssh-ed25519"),
        QString(),
        QStringLiteral("ssh-ed25519 ") + good.left(good.size() - 1),
        QStringLiteral("ssh-ed25519 ") + good.left(8) + u'*' + good.mid(9),
        QStringLiteral("ssh-ed25519 ") + good.left(8) + u'\n' + good.mid(9),
        QStringLiteral("ssh-ed25519\t") + good,
    };
    for (const QString &key : cases)
        EXPECT_EQ(thrownMessage([&] { MPCHostKey{key}; }), invalidKey) << key.left(40).toStdString();
}

TEST(MPCHostKey, ReadsKeyscanOutput)
{
    const QString data = keyData(51);
    const MPCHostKey key = MPCHostKey::fromScanOutput(
        QStringLiteral("# 127.0.0.1:22 SSH-2.0-OpenSSH_9.2\n\n#another\n[127.0.0.1]:2222 ssh-ed25519 ") + data +
        QStringLiteral("\nmpc ssh-rsa ") + keyData(40) + u'\n');
    EXPECT_EQ(key.publicKey(), QStringLiteral("ssh-ed25519 ") + data);

    EXPECT_EQ(thrownMessage([&] { MPCHostKey::fromScanOutput(QStringLiteral("mpc ssh-ed25519 ") + data + " extra\n"); }),
              QStringLiteral("Не удалось прочитать ключ MPC."));
    EXPECT_EQ(thrownMessage([&] { MPCHostKey::fromScanOutput(QStringLiteral("ssh-ed25519 ") + data); }),
              QStringLiteral("Не удалось прочитать ключ MPC."));
    const QString noAnswer = QStringLiteral("MPC не ответил по SSH. Проверь адрес, порт и доступ к SSH на инструменте.");
    EXPECT_EQ(thrownMessage([] { MPCHostKey::fromScanOutput(QStringLiteral("# only a comment\n\n")); }), noAnswer);
    EXPECT_EQ(thrownMessage([] { MPCHostKey::fromScanOutput(QString()); }), noAnswer);
    EXPECT_EQ(thrownMessage([] { MPCHostKey::fromScanOutput(QStringLiteral("mpc ssh-dss AAAA\n")); }), invalidKey);
}

TEST(MPCHostKey, ScanChecksTheAddressFirst)
{
    const QString message = QStringLiteral("Проверь адрес MPC, порт и частоту кадров");
    EXPECT_EQ(thrownMessage([] { MPCHostKey::scan(QStringLiteral("-oProxyCommand=touch /tmp/x"), 22); }), message);
    EXPECT_EQ(thrownMessage([] { MPCHostKey::scan(QStringLiteral("mpc"), 0); }), message);
}
