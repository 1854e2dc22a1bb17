#include "MPCDiscovery.h"

#include "core/PlatformTexts.h"
#include "core/SL.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QStringDecoder>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

const char *const searching = SL::noop("Ищем MPC в локальной сети…");
const char *const choose = SL::noop("Выбери MPC для подключения");

// Numeric host text of an address record, or nothing when it is not one.
std::optional<QString> numericAddress(const DNSServiceRequest::Record &record)
{
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (record.type == kDNSServiceType_A && record.data.size() == 4) {
        auto *address = reinterpret_cast<sockaddr_in *>(&storage);
        address->sin_family = AF_INET;
        std::memcpy(&address->sin_addr, record.data.constData(), 4);
        length = sizeof(sockaddr_in);
    } else if (record.type == kDNSServiceType_AAAA && record.data.size() == 16) {
        auto *address = reinterpret_cast<sockaddr_in6 *>(&storage);
        address->sin6_family = AF_INET6;
        std::memcpy(&address->sin6_addr, record.data.constData(), 16);
        // A link-local address means something only with its interface.
        if (IN6_IS_ADDR_LINKLOCAL(&address->sin6_addr))
            address->sin6_scope_id = record.interface;
        length = sizeof(sockaddr_in6);
    } else {
        return std::nullopt;
    }
    char text[1025];
    if (getnameinfo(reinterpret_cast<const sockaddr *>(&storage), length, text, sizeof text, nullptr, 0,
                    NI_NUMERICHOST) != 0)
        return std::nullopt;
    return QString::fromLatin1(text);
}

} // namespace

// A service seen by a browser, with its resolution while it runs.
struct MPCDiscovery::Service
{
    QString name, type, domain;
    std::uint32_t interface = 0;
    // Browsers report a service once per interface and protocol it is seen on.
    int sightings = 0;
    DNSServiceRequest::Pointer resolving;
    std::vector<DNSServiceRequest::Pointer> addressQueries;
    QTimer resolveLimit;
    // Resolved: listed in `found` at once; its addresses follow as they come.
    std::optional<MPCDiscovered> entry;
};

MPCDiscovery::MPCDiscovery() : MPCDiscovery(Timing{}) {}

MPCDiscovery::MPCDiscovery(Timing timing)
    : m_timing(timing), m_message(searching), m_generation(QUuid::createUuid())
{
    m_timer.setInterval(m_timing.passInterval);
    connect(&m_timer, &QTimer::timeout, this, [this] { availabilityPass(); });
    queryAddress = [](std::uint32_t interface, const QByteArray &host, std::uint16_t type,
                      std::function<void(const DNSServiceRequest::Record &)> reply) {
        return DNSServiceRequest::queryRecord(interface, host, type, std::move(reply), nullptr);
    };
}

MPCDiscovery::~MPCDiscovery()
{
    m_timer.stop();
    m_checks.clear();
    m_services.clear();
    m_browsers.clear();
}

QString MPCDiscovery::message() const
{
    return SL::tr(QString::fromUtf8(m_message));
}

void MPCDiscovery::start(const QList<MPCDevice> &saved)
{
    m_saved = saved;
    if (m_running) {
        availabilityPass();
        return;
    }
    m_running = true;
    for (const char *type : {instrumentType, sshType}) {
        DNSServiceErrorType error = kDNSServiceErr_NoError;
        DNSServiceRequest::Pointer browser = DNSServiceRequest::browse(
            type, domain, [this](const DNSServiceRequest::Browsed &reply) { browsed(reply); }, &error);
        if (browser)
            m_browsers.push_back(std::move(browser));
        else
            couldNotSearch();
    }
    availabilityPass();
    m_timer.start();
}

void MPCDiscovery::refresh(const QList<MPCDevice> &saved)
{
    m_saved = saved;
    availabilityPass();
}

void MPCDiscovery::stop()
{
    m_timer.stop();
    m_browsers.clear();
    m_services.clear();
    cancelChecks();
    m_generation = QUuid::createUuid();
    m_running = false;
}

bool MPCDiscovery::match(const MPCDiscovered &found, const MPCDevice &device)
{
    return device.discoveryID == found.id || found.host.compare(device.host, Qt::CaseInsensitive) == 0
        || found.addresses.contains(device.host);
}

QString MPCDiscovery::identifier(const QString &domain, const QString &type, const QString &name)
{
    return QString::fromLatin1(
        QCryptographicHash::hash((domain + type + name).toUtf8(), QCryptographicHash::Sha256).toHex());
}

bool MPCDiscovery::accepts(const QString &type, const QString &name)
{
    return type == QLatin1StringView(instrumentType) || name.toLower().contains(QLatin1StringView("mpc"));
}

QString MPCDiscovery::nameSource(const QString &serviceName, const QByteArray &txt)
{
    std::uint8_t length = 0;
    const void *value =
        TXTRecordGetValuePtr(std::uint16_t(qMin(txt.size(), qsizetype(0xffff))), txt.constData(), "device-name",
                             &length);
    if (!value)
        return serviceName;
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString name = utf8(QByteArrayView(static_cast<const char *>(value), length));
    return utf8.hasError() ? serviceName : name;
}

std::optional<QString> MPCDiscovery::displayName(const QString &nameSource, const QString &host)
{
    if (!(nameSource + host).toLower().contains(QLatin1StringView("mpc")))
        return std::nullopt;
    static const QRegularExpression serial(QStringLiteral(R"(\s+[A-Za-z]?\d{8,}.*$)"));
    QString name = nameSource;
    if (const QRegularExpressionMatch found = serial.match(name); found.hasMatch())
        name.remove(found.capturedStart(), found.capturedLength());
    if (name.startsWith(QLatin1StringView("MPC")))
        return name;
    return QString(host).remove(QLatin1StringView(".local")).replace(u'-', u' ').toUpper();
}

QString MPCDiscovery::unresolvedDetail(const MPCDiscovered &entry)
{
    return SL::tr(QStringLiteral("{0} · система не находит это имя, подключись по IP-адресу"), entry.host);
}

void MPCDiscovery::browsed(const DNSServiceRequest::Browsed &reply)
{
    // The browser lost the daemon (or never had it).
    if (reply.error != kDNSServiceErr_NoError) {
        couldNotSearch();
        return;
    }
    const QString key = reply.type + reply.name;
    const auto existing = m_services.find(key);
    if (!reply.added) {
        if (existing == m_services.end() || --existing->second->sightings > 0)
            return;
        const QString id = identifier(existing->second->domain, existing->second->type, existing->second->name);
        m_services.erase(existing);
        m_found.remove(id);
        changed();
        return;
    }
    if (!accepts(reply.type, reply.name))
        return;
    if (existing != m_services.end()) {
        ++existing->second->sightings;
        return;
    }
    auto service = std::make_unique<Service>();
    service->name = reply.name;
    service->type = reply.type;
    service->domain = reply.domain;
    service->interface = reply.interface;
    service->sightings = 1;
    service->resolveLimit.setSingleShot(true);
    service->resolveLimit.setInterval(m_timing.resolveLimit);
    QObject::connect(&service->resolveLimit, &QTimer::timeout, this, [this, key] {
        if (const auto it = m_services.find(key); it != m_services.end() && !it->second->entry)
            stopResolving(*it->second);
    });
    m_services.emplace(key, std::move(service));
    resolve(key);
}

void MPCDiscovery::resolve(const QString &key)
{
    Service &service = *m_services.at(key);
    service.resolving = DNSServiceRequest::resolve(
        service.interface, service.name.toUtf8(), service.type.toUtf8(), service.domain.toUtf8(),
        [this, key](const DNSServiceRequest::Resolved &reply) { resolved(key, reply); }, nullptr);
    if (service.resolving)
        service.resolveLimit.start();
}

void MPCDiscovery::resolved(const QString &key, const DNSServiceRequest::Resolved &reply)
{
    const auto it = m_services.find(key);
    if (it == m_services.end())
        return;
    Service &service = *it->second;
    service.resolving.reset();
    QString host = QString::fromUtf8(reply.host);
    if (host.endsWith(u'.'))
        host.chop(1);
    if (reply.error != kDNSServiceErr_NoError || host.isEmpty()) {
        stopResolving(service);
        return;
    }
    const std::optional<QString> name = displayName(nameSource(service.name, reply.txt), host);
    if (!name) {
        stopResolving(service);
        return;
    }
    service.entry.emplace();
    service.entry->id = identifier(service.domain, service.type, service.name);
    service.entry->name = *name;
    service.entry->host = host;
    service.resolveLimit.stop();
    // Listed now: its host name is enough to probe and to connect. The
    // addresses (only for matching a saved instrument saved by address)
    // fill in as they arrive, however late.
    const MPCDiscovered entry = *service.entry;
    m_found.insert(entry.id, entry);
    // The dns_sd library reports the target host, not its addresses: ask for
    // those records on the interface the service was resolved on.
    for (const std::uint16_t type : {std::uint16_t(kDNSServiceType_A), std::uint16_t(kDNSServiceType_AAAA)}) {
        DNSServiceRequest::Pointer query = queryAddress(
            reply.interface, reply.host, type,
            [this, key](const DNSServiceRequest::Record &record) { addressChanged(key, record); });
        if (query)
            service.addressQueries.push_back(std::move(query));
    }
    probeEntry(entry.id, entry.host);
    m_message = choose;
    changed();
}

void MPCDiscovery::addressChanged(const QString &key, const DNSServiceRequest::Record &reply)
{
    const auto it = m_services.find(key);
    if (it == m_services.end() || !it->second->entry || reply.error != kDNSServiceErr_NoError)
        return;
    Service &service = *it->second;
    const std::optional<QString> address = numericAddress(reply);
    if (!address)
        return;
    QStringList &addresses = service.entry->addresses;
    if (reply.added == addresses.contains(*address))
        return;
    if (reply.added)
        addresses.append(*address);
    else
        addresses.removeAll(*address);
    // Keep what the probes learnt; only the addresses changed.
    if (const auto entry = m_found.find(service.entry->id); entry != m_found.end())
        entry->addresses = addresses;
    changed();
}

void MPCDiscovery::stopResolving(Service &service)
{
    service.resolveLimit.stop();
    service.resolving.reset();
    service.addressQueries.clear();
}

void MPCDiscovery::couldNotSearch()
{
    m_refused = true;
    m_message = PlatformTexts::localNetworkRefused;
    changed();
}

void MPCDiscovery::availabilityPass()
{
    m_generation = QUuid::createUuid();
    cancelChecks();
    const QUuid generation = m_generation;
    // Copies: a result may come at once, and `onChange` may change either list.
    const QList<MPCDevice> saved = m_saved;
    for (const MPCDevice &device : saved) {
        const QUuid id = device.id;
        probe(device.host, {device.port}, generation, false, [this, id](std::optional<int> port, bool) {
            if (port)
                m_online.insert(id);
            else
                m_online.remove(id);
            changed();
        });
    }
    const QList<MPCDiscovered> found = m_found.values();
    for (const MPCDiscovered &entry : found)
        probeEntry(entry.id, entry.host);
    changed();
}

void MPCDiscovery::probeEntry(const QString &id, const QString &host)
{
    probe(host, {std::begin(sshPorts), std::end(sshPorts)}, m_generation, false,
          [this, id](std::optional<int> port, bool hostUnresolved) {
              const auto entry = m_found.find(id);
              if (entry == m_found.end())
                  return;
              entry->port = port;
              entry->hostUnresolved = hostUnresolved;
              changed();
          });
}

void MPCDiscovery::probe(const QString &host, QList<int> ports, QUuid generation, bool hostUnresolved,
                         Completion completion)
{
    if (generation != m_generation)
        return;
    if (ports.isEmpty()) {
        completion(std::nullopt, hostUnresolved);
        return;
    }
    const int port = ports.takeFirst();
    if (port < 0 || port > 0xffff) {
        probe(host, ports, generation, hostUnresolved, std::move(completion));
        return;
    }
    auto check = std::make_unique<TcpProbe>(m_timing.attemptLimit, this);
    TcpProbe *started = check.get();
    m_checks.push_back(std::move(check));
    auto ended = [this, started, host, port, ports, generation, hostUnresolved,
                  completion](TcpProbe::End end, bool hostNotFound) {
        const auto it = std::find_if(m_checks.begin(), m_checks.end(),
                                     [started](const std::unique_ptr<TcpProbe> &check) { return check.get() == started; });
        if (it != m_checks.end())
            m_checks.erase(it);
        if (generation != m_generation)
            return;
        if (end == TcpProbe::End::connected)
            completion(port, false);
        else
            probe(host, ports, generation, hostUnresolved || hostNotFound, completion);
    };
    started->start(host, port, std::move(ended));
}

void MPCDiscovery::cancelChecks()
{
    // Moved out first: cancelling runs no handler, but keep the list whole meanwhile.
    std::vector<std::unique_ptr<TcpProbe>> checks = std::move(m_checks);
    m_checks.clear();
}

void MPCDiscovery::changed()
{
    if (onChange) {
        const std::function<void()> callback = onChange;
        callback();
    }
}
