#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// An instrument's SSH host key in OpenSSH public-key form, validated, with
// its SHA-256 fingerprint.
class MPCHostKey
{
public:
    static const QStringList &acceptedTypes(); // ssh-ed25519, ecdsa-sha2-nistp256, ssh-rsa
    static constexpr qsizetype minimumBytes = 32;
    static constexpr qsizetype maximumBytes = 16384;

    // "type data" (spaces between them are not significant; the text is kept
    // as given). Throws "MPC вернул некорректный ключ подключения." for an
    // unknown type, bad Base64, or key data of the wrong length.
    explicit MPCHostKey(const QString &publicKey);

    const QString &publicKey() const { return m_publicKey; }
    // "SHA256:" and the unpadded Base64 digest of the key data.
    const QString &fingerprint() const { return m_fingerprint; }

    // Fetches the ed25519 host key with ssh-keyscan. Blocking.
    static MPCHostKey scan(const QString &host, int port);
    // The key in ssh-keyscan's standard output.
    static MPCHostKey fromScanOutput(const QString &output);
    // The first line of ssh-keyscan or ssh-keygen -F output that is neither
    // empty nor a "#" comment.
    static std::optional<QString> firstKeyLine(const QString &output);

private:
    QString m_publicKey;
    QString m_fingerprint;
};
