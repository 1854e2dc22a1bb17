#include "ManagerHandoff.h"

#include "core/SL.h"
#include "devices/MPCHostKey.h"
#include "devices/SSHConfiguration.h"
#include "devices/UUIDText.h"
#include "core/ScreenError.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <arpa/inet.h>
#include <cmath>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

// The request's content: decoding and every check that needs neither the
// handoff folder nor a write, apart from the file work so that it can be
// exercised on bytes alone.

namespace {

[[noreturn]] void failRequest()
{
    throw ScreenError::invalid(SL::tr(QStringLiteral("Не удалось получить подключение из Orrastel.")));
}

[[noreturn]] void keyChanged()
{
    throw ScreenError::invalid(
        SL::tr(QStringLiteral("Ключ MPC изменился. Проверь устройство и его адрес в списке MPC.")));
}

struct Request
{
    struct Profile
    {
        QUuid id;
        QString name;
        QString host;
        int port = 0;
        QString username;
        QString hostFingerprint;
        bool rememberPassword = false;
        std::optional<QString> keyPath;
    };

    int schema = 0;
    Profile profile;
    QString publicKey;
    QString password;
};

// Text values must be whole Unicode text; an unpaired surrogate from a JSON
// escape is not.
std::optional<QString> text(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString() || !value.toString().isValidUtf16())
        return std::nullopt;
    return value.toString();
}

std::optional<int> integer(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (std::trunc(number) != number || number < std::numeric_limits<int>::min()
        || number > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(number);
}

// Every key but keyPath is required; a wrong type anywhere refuses the whole
// request. Other keys are ignored.
std::optional<Request> decodeRequest(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue profileValue = object.value(QLatin1String("profile"));
    if (!profileValue.isObject())
        return std::nullopt;
    const QJsonObject profile = profileValue.toObject();

    const auto schema = integer(object, "schema");
    const auto publicKey = text(object, "publicKey");
    const auto password = text(object, "password");
    const auto idText = text(profile, "id");
    const auto id = idText ? UUIDText::parse(*idText) : std::nullopt;
    const auto name = text(profile, "name");
    const auto host = text(profile, "host");
    const auto port = integer(profile, "port");
    const auto username = text(profile, "username");
    const auto hostFingerprint = text(profile, "hostFingerprint");
    const QJsonValue remember = profile.value(QLatin1String("rememberPassword"));
    if (!schema || !publicKey || !password || !id || !name || !host || !port || !username || !hostFingerprint
        || !remember.isBool())
        return std::nullopt;

    Request request;
    request.schema = *schema;
    request.publicKey = *publicKey;
    request.password = *password;
    request.profile = {*id, *name, *host, *port, *username, *hostFingerprint, remember.toBool(), std::nullopt};
    const QJsonValue keyPath = profile.value(QLatin1String("keyPath"));
    if (!keyPath.isUndefined() && !keyPath.isNull()) {
        const auto path = text(profile, "keyPath");
        if (!path)
            return std::nullopt;
        if (!path->isEmpty())
            request.profile.keyPath = *path;
    }
    return request;
}

// Format characters count too: a right-to-left override in a name would
// make it read as another.
bool hasControlCharacter(const QString &value)
{
    for (const char32_t c : value.toUcs4()) {
        const QChar::Category category = QChar::category(c);
        if (category == QChar::Other_Control || category == QChar::Other_Format)
            return true;
    }
    return false;
}

std::optional<QString> canonicalAddress(int family, const QString &host)
{
    if (host.contains(QChar(u'\0')))
        return std::nullopt;
    unsigned char address[16];
    if (::inet_pton(family, host.toUtf8().constData(), address) != 1)
        return std::nullopt;
    char printed[INET6_ADDRSTRLEN];
    if (!::inet_ntop(family, address, printed, sizeof printed))
        return std::nullopt;
    return QString::fromLatin1(printed);
}

// Equal for the same address however it is written; a name is compared
// without letter case and without its trailing dots.
QString canonicalHost(const QString &host)
{
    if (const auto v4 = canonicalAddress(AF_INET, host))
        return *v4;
    if (const auto v6 = canonicalAddress(AF_INET6, host))
        return *v6;
    QString name = host.toLower();
    while (name.endsWith(u'.'))
        name.chop(1);
    return name;
}

// "ssh-ed25519", one space and canonical Base64 of the SSH wire form of an
// Ed25519 key: string "ssh-ed25519", then a 32-byte string.
bool isEd25519Key(const QString &publicKey)
{
    static const QByteArray prefix = QByteArray::fromHex("0000000b") + QByteArray("ssh-ed25519")
                                     + QByteArray::fromHex("00000020");
    const QStringList pieces = publicKey.split(u' ');
    if (pieces.size() != 2 || pieces[0] != QLatin1String("ssh-ed25519"))
        return false;
    // A character outside Latin-1 turns into "?", which is no Base64.
    const auto blob = QByteArray::fromBase64Encoding(pieces[1].toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return blob && QString::fromLatin1(blob.decoded.toBase64()) == pieces[1] && blob.decoded.size() == 51
           && blob.decoded.startsWith(prefix);
}

void checkKeyFile(const QString &path)
{
    if (!path.startsWith(u'/') || path.contains(QChar(u'\0')))
        failRequest();
    const QByteArray file = QFile::encodeName(path);
    struct stat status{};
    if (::access(file.constData(), R_OK) != 0 || ::stat(file.constData(), &status) != 0 || !S_ISREG(status.st_mode))
        failRequest();
}

} // namespace

ManagerHandoff::CheckedRequest ManagerHandoff::checkRequest(const QByteArray &bytes, const QList<MPCDevice> &saved)
{
    static const QRegularExpression user(
        QRegularExpression::anchoredPattern(QStringLiteral("[a-zA-Z_][a-zA-Z0-9_-]{0,31}")));
    const std::optional<Request> decoded = decodeRequest(bytes);
    if (!decoded)
        failRequest();
    const Request &request = *decoded;
    const Request::Profile &profile = request.profile;
    if (request.schema != 1)
        failRequest();
    const QString name = profile.name.trimmed();
    if (name.isEmpty() || hasControlCharacter(name))
        failRequest();
    if (!user.match(profile.username).hasMatch())
        failRequest();
    if (profile.host.contains(u':') && !canonicalAddress(AF_INET6, profile.host))
        failRequest();
    if (hasControlCharacter(profile.host))
        failRequest();
    // Throws the address message of its own.
    (void)SSHConfiguration(profile.host, profile.port, 10, true);
    if (!isEd25519Key(request.publicKey))
        failRequest();
    const MPCHostKey key(request.publicKey);
    if (key.fingerprint() != profile.hostFingerprint)
        keyChanged();

    // A handoff never trusts a second key for an address already known,
    // nor moves a saved record to another address or user.
    const QString host = canonicalHost(profile.host);
    std::optional<QString> discoveryID;
    for (const MPCDevice &device : saved) {
        const bool sameAddress = device.port == profile.port && canonicalHost(device.host) == host;
        if (sameAddress && device.fingerprint != key.fingerprint())
            keyChanged();
        if (device.id == profile.id) {
            if (!sameAddress || device.username != profile.username)
                keyChanged();
            discoveryID = device.discoveryID;
        }
    }

    if (profile.keyPath) {
        checkKeyFile(*profile.keyPath);
    } else if (request.password.contains(QChar(u'\0')) || request.password.contains(u'\n')
               || request.password.contains(u'\r')) {
        failRequest();
    }

    const bool keyLogin = profile.keyPath.has_value();
    return CheckedRequest{MPCDevice{profile.id,
                                    name,
                                    profile.host,
                                    profile.port,
                                    profile.username,
                                    discoveryID,
                                    key.fingerprint(),
                                    profile.keyPath,
                                    !keyLogin && profile.rememberPassword,
                                    std::nullopt},
                          key.publicKey(),
                          keyLogin ? std::nullopt : std::optional(request.password)};
}
