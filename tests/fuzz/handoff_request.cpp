// The installer handoff's request checks on any bytes (another program
// writes them): nothing but a ScreenError comes out of a refusal, and a
// request that passes describes a record that keeps every rule the checks
// stand for. Written again as the installer would write it, that record
// passes unchanged.
//
// Input: see HandoffRequests.h.
#include "HandoffRequests.h"

#include "devices/MPCHostKey.h"
#include "handoff/ManagerHandoff.h"
#include "core/ScreenError.h"

#include <arpa/inet.h>

#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

bool hasControlCharacter(const QString &text)
{
    for (const char32_t c : text.toUcs4()) {
        const QChar::Category category = QChar::category(c);
        if (category == QChar::Other_Control || category == QChar::Other_Format)
            return true;
    }
    return false;
}

bool isAccountName(const QString &name)
{
    if (name.isEmpty() || name.size() > 32)
        return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
        const bool other = (c >= u'0' && c <= u'9') || c == u'-';
        if (!(letter || (i > 0 && other)))
            return false;
    }
    return true;
}

bool isIPv6(const QString &host)
{
    unsigned char address[16];
    return !host.contains(QChar(u'\0')) && ::inet_pton(AF_INET6, host.toUtf8().constData(), address) == 1;
}

const QList<MPCDevice> &saved()
{
    static const QList<MPCDevice> list =
        HandoffRequests::savedList(MPCHostKey(HandoffRequests::ed25519Key('A')).fingerprint());
    return list;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QList<MPCDevice> list = (data[0] & 1) ? saved() : QList<MPCDevice>{};
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    std::optional<ManagerHandoff::CheckedRequest> checked;
    try {
        checked = ManagerHandoff::checkRequest(bytes, list);
    } catch (const ScreenError &) {
        return 0;
    }
    const MPCDevice &device = checked->device;

    check(!device.name.isEmpty() && device.name == device.name.trimmed() && !hasControlCharacter(device.name));
    check(isAccountName(device.username));
    check(device.port >= 1 && device.port <= 65535);
    check(!device.host.isEmpty() && !hasControlCharacter(device.host));
    check(!device.host.contains(u':') || isIPv6(device.host));

    // Only an Ed25519 key, and the fingerprint is that key's.
    const QStringList key = checked->publicKey.split(u' ');
    check(key.size() == 2 && key[0] == QLatin1String("ssh-ed25519"));
    const QByteArray blob = QByteArray::fromBase64(key[1].toLatin1());
    check(blob.size() == 51 && blob.toBase64() == key[1].toLatin1());
    check(MPCHostKey(checked->publicKey).fingerprint() == device.fingerprint);

    // A key file or a password that cannot break a line, never both.
    if (device.keyPath) {
        check(device.keyPath->startsWith(u'/') && !checked->password && !device.remembersPassword);
    } else {
        check(checked->password && !checked->password->contains(QChar(u'\0')) && !checked->password->contains(u'\n')
              && !checked->password->contains(u'\r'));
    }
    check(!device.passwordID);

    // Never another key at a saved address, nor a saved record moved.
    bool known = false;
    for (const MPCDevice &other : list) {
        if (other.id == device.id) {
            known = true;
            check(other.port == device.port && other.username == device.username
                  && other.discoveryID == device.discoveryID);
        }
        if (other.port == device.port && other.host.compare(device.host, Qt::CaseInsensitive) == 0)
            check(other.fingerprint == device.fingerprint);
    }
    check(known || !device.discoveryID);

    // What passed, written again by the installer, passes as the same record.
    const QByteArray again = HandoffRequests::request(device, checked->publicKey, checked->password.value_or(QString()),
                                                      device.remembersPassword);
    const ManagerHandoff::CheckedRequest second = ManagerHandoff::checkRequest(again, list);
    check(second.device == device && second.publicKey == checked->publicKey && second.password == checked->password);
    return 0;
}
