#include "MPCHostKey.h"

#include "MPCCommand.h"
#include "OpenSSH.h"
#include "core/SL.h"
#include "SSHConfiguration.h"
#include "core/ScreenError.h"

#include <QCryptographicHash>

namespace {

[[noreturn]] void invalidKey()
{
    throw ScreenError::invalid(SL::tr(QStringLiteral("MPC вернул некорректный ключ подключения.")));
}

[[noreturn]] void noAnswer()
{
    throw ScreenError::invalid(
        SL::tr(QStringLiteral("MPC не ответил по SSH. Проверь адрес, порт и доступ к SSH на инструменте.")));
}

bool isBase64Character(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Standard padded Base64 with nothing ignored: a whole number of quads,
// padding only at the very end.
std::optional<QByteArray> strictBase64(const QByteArray &text)
{
    if (text.isEmpty() || text.size() % 4 != 0)
        return std::nullopt;
    qsizetype padding = 0;
    while (padding < 2 && text[text.size() - 1 - padding] == '=')
        ++padding;
    for (qsizetype i = 0; i < text.size() - padding; ++i) {
        if (!isBase64Character(text[i]))
            return std::nullopt;
    }
    auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

} // namespace

const QStringList &MPCHostKey::acceptedTypes()
{
    static const QStringList types{QStringLiteral("ssh-ed25519"), QStringLiteral("ecdsa-sha2-nistp256"),
                                   QStringLiteral("ssh-rsa")};
    return types;
}

MPCHostKey::MPCHostKey(const QString &publicKey)
{
    const QStringList pieces = publicKey.split(u' ', Qt::SkipEmptyParts);
    if (pieces.size() != 2 || !acceptedTypes().contains(pieces[0]))
        invalidKey();
    const std::optional<QByteArray> data = strictBase64(pieces[1].toLatin1());
    if (!data || data->size() < minimumBytes || data->size() > maximumBytes)
        invalidKey();
    const QByteArray digest = QCryptographicHash::hash(*data, QCryptographicHash::Sha256);
    m_publicKey = publicKey;
    m_fingerprint = QStringLiteral("SHA256:") + QString::fromLatin1(digest.toBase64(QByteArray::OmitTrailingEquals));
}

std::optional<QString> MPCHostKey::firstKeyLine(const QString &output)
{
    for (const QString &line : output.split(u'\n', Qt::SkipEmptyParts)) {
        if (!line.startsWith(u'#'))
            return line;
    }
    return std::nullopt;
}

MPCHostKey MPCHostKey::fromScanOutput(const QString &output)
{
    const std::optional<QString> line = firstKeyLine(output);
    if (!line)
        noAnswer();
    const QStringList fields = line->split(u' ', Qt::SkipEmptyParts);
    if (fields.size() != 3)
        throw ScreenError::invalid(SL::tr(QStringLiteral("Не удалось прочитать ключ MPC.")));
    return MPCHostKey(fields[1] + u' ' + fields[2]);
}

MPCHostKey MPCHostKey::scan(const QString &host, int port)
{
    // Host and port reach ssh-keyscan only once they pass the same checks as
    // every connection: no option can be smuggled in as a host.
    const SSHConfiguration checked(host, port, 10, true);
    const MPCCommandResult result = MPCCommand::run(
        QString::fromLatin1(OpenSSH::keyscan),
        {QStringLiteral("-T"), QStringLiteral("4"), QStringLiteral("-p"), QString::number(checked.port()),
         QStringLiteral("-t"), QStringLiteral("ed25519"), checked.host()});
    if (result.code != 0)
        noAnswer();
    return fromScanOutput(result.output);
}
