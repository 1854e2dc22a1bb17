// What a service on the local network can put into the device list: its
// name, its host name and its TXT record, through the acceptance, the TXT
// decoding and the naming rules.
//
// Input: one flag byte (bit 0: the instrument type, else SSH), the service
// name, NUL, the host name, NUL, then the TXT record's bytes. Names reach the
// rules as C strings from the mDNS library, so they never hold a NUL.
#include "devices/MPCDiscovery.h"

#include <QStringList>

#include <cstdlib>
#include <cstring>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// The next NUL-terminated piece of the input, or the rest of it.
QByteArray piece(const uint8_t *&data, size_t &size)
{
    const auto *end = static_cast<const uint8_t *>(std::memchr(data, 0, size));
    const size_t length = end ? size_t(end - data) : size;
    QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(length));
    const size_t used = end ? length + 1 : length;
    data += used;
    size -= used;
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QString type = QString::fromLatin1((data[0] & 1) ? MPCDiscovery::instrumentType : MPCDiscovery::sshType);
    ++data;
    --size;
    const QString serviceName = QString::fromUtf8(piece(data, size));
    QString host = QString::fromUtf8(piece(data, size));
    if (host.endsWith(u'.'))
        host.chop(1);
    const QByteArray txt(reinterpret_cast<const char *>(data), qsizetype(size));

    const bool accepted = MPCDiscovery::accepts(type, serviceName);
    check(accepted == (type == QLatin1StringView(MPCDiscovery::instrumentType)
                       || serviceName.toLower().contains(QLatin1StringView("mpc"))));

    // The TXT name, decoded whole, or the service's own name.
    const QString source = MPCDiscovery::nameSource(serviceName, txt);
    check(source == serviceName || txt.contains(source.toUtf8()));

    const std::optional<QString> name = MPCDiscovery::displayName(source, host);
    check(name.has_value() == (source + host).toLower().contains(QLatin1StringView("mpc")));
    if (name) {
        // Either the name source with at most its tail removed, or the host's name.
        const bool fromSource = name->startsWith(QLatin1StringView("MPC")) && source.startsWith(*name);
        const bool fromHost = !name->contains(u'-') && !name->contains(QLatin1StringView(".local"));
        check(fromSource || fromHost);
    }

    const QString id = MPCDiscovery::identifier(QStringLiteral("local."), type, serviceName);
    check(id.size() == 64);
    for (const QChar c : id)
        check((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'));
    return 0;
}
