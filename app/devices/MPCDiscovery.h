#pragma once

#include "devices/DNSServiceRequest.h"
#include "devices/MPCDevice.h"
#include "devices/TcpProbe.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUuid>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

// An instrument found on the local network. Plain value, compared field by field.
struct MPCDiscovered
{
    // 64 lower-case hexadecimal digits: SHA-256 of the service's domain, type
    // and name joined without separators, e.g. "local._ssh._tcp.MPC Live".
    QString id;
    // What the list shows: see MPCDiscovery::displayName.
    QString name;
    // The resolved host name without its trailing dot, e.g. "mpc-live.local".
    QString host;
    // Numeric addresses (dotted IPv4, IPv6 with its zone when link-local), in
    // the order they were reported.
    QStringList addresses;
    // The first SSH port (22, then 2222) that accepted a TCP connection at
    // the latest probe; absent before it answers and when none did.
    std::optional<int> port;
    // The system resolver could not find `host` at the latest probe (as on a
    // machine without nss-mdns): the instrument is reachable by an address.
    bool hostUnresolved = false;

    bool operator==(const MPCDiscovered &) const = default;
};

// Finds instruments on the local network by DNS service discovery (the
// dns_sd.h API: Avahi's compatible library here) and keeps two kinds of
// availability fresh with plain TCP connections, sending nothing over them:
// which SSH port each found instrument answers on, and whether each saved
// instrument's own host and port answer. Everything, replies from the mDNS
// daemon included, is handled on the thread that owns it, through its event
// loop; `onChange` is called there after every change and at the end of
// every availability pass.
class MPCDiscovery : public QObject
{
public:
    struct Timing
    {
        // A found service that has not resolved by then is not listed; its
        // addresses may come later.
        std::chrono::milliseconds resolveLimit{5000};
        // One TCP connection attempt.
        std::chrono::milliseconds attemptLimit{2000};
        // Between two availability passes while running.
        std::chrono::milliseconds passInterval{12000};
    };

    // The browsed service types, both in the domain "local.".
    static constexpr char instrumentType[] = "_inmusic-device._tcp.";
    static constexpr char sshType[] = "_ssh._tcp.";
    static constexpr char domain[] = "local.";
    static constexpr int sshPorts[] = {22, 2222};

    // Idle: nothing browsed, nothing probed.
    MPCDiscovery();
    explicit MPCDiscovery(Timing timing);
    ~MPCDiscovery() override;

    // Begins browsing (only the first time after construction or a stop) and
    // the periodic availability pass, with these saved instruments.
    void start(const QList<MPCDevice> &saved);
    // Replaces the saved instruments and runs an availability pass now.
    void refresh(const QList<MPCDevice> &saved);
    // Stops browsing, resolving, probing and the periodic pass; results still
    // on their way are dropped. What was found and known stays readable.
    void stop();

    // Whether a found entry is the same instrument as a saved one: the same
    // discovery identifier, the same host ignoring letter case, or the saved
    // host is one of the entry's addresses (exactly as written).
    static bool match(const MPCDiscovered &found, const MPCDevice &device);

    // Found entries by `id`.
    const QMap<QString, MPCDiscovered> &found() const { return m_found; }
    // Saved instruments whose own host and port answered their latest probe.
    const QSet<QUuid> &online() const { return m_online; }
    // The status sentence for the list, in the interface language.
    QString message() const;
    // The mDNS daemon refused browsing (on Linux: no Avahi daemon to reach);
    // instruments can still be added by address, and saved ones are probed.
    bool refused() const { return m_refused; }

    std::function<void()> onChange;
    // Asks for a resolved host's addresses of one record type (A or AAAA);
    // DNSServiceRequest::queryRecord unless a test withholds the answers.
    std::function<DNSServiceRequest::Pointer(std::uint32_t interface, const QByteArray &host, std::uint16_t type,
                                             std::function<void(const DNSServiceRequest::Record &)> reply)>
        queryAddress;

    // The rules, on their own.
    static QString identifier(const QString &domain, const QString &type, const QString &name);
    // Whether a service seen by the browser is worth resolving: every
    // instrument service, and SSH services whose name contains "mpc" in any case.
    static bool accepts(const QString &type, const QString &name);
    // The TXT record's "device-name" when present and valid UTF-8, otherwise
    // the service name.
    static QString nameSource(const QString &serviceName, const QByteArray &txt);
    // Nothing unless nameSource + host contains "mpc" in any case. The name
    // source without a trailing serial number (white space, an optional
    // letter, eight digits or more and the rest) when that begins with "MPC";
    // otherwise the host name without ".local", hyphens as spaces, upper case.
    static std::optional<QString> displayName(const QString &nameSource, const QString &host);
    // The second line for an entry whose host name does not resolve here.
    static QString unresolvedDetail(const MPCDiscovered &entry);

private:
    struct Service;
    using Completion = std::function<void(std::optional<int> port, bool hostUnresolved)>;

    void browsed(const DNSServiceRequest::Browsed &reply);
    void resolve(const QString &key);
    void resolved(const QString &key, const DNSServiceRequest::Resolved &reply);
    void addressChanged(const QString &key, const DNSServiceRequest::Record &reply);
    void stopResolving(Service &service);
    void couldNotSearch();
    void availabilityPass();
    void probeEntry(const QString &id, const QString &host);
    void probe(const QString &host, QList<int> ports, QUuid generation, bool hostUnresolved,
               Completion completion);
    void cancelChecks();
    void changed();

    Timing m_timing;
    QMap<QString, MPCDiscovered> m_found;
    QSet<QUuid> m_online;
    const char *m_message;
    bool m_refused = false;
    bool m_running = false;
    std::vector<DNSServiceRequest::Pointer> m_browsers;
    // Services seen, by type followed by name.
    std::map<QString, std::unique_ptr<Service>> m_services;
    QTimer m_timer;
    // Probe connections in flight.
    std::vector<std::unique_ptr<TcpProbe>> m_checks;
    // A probe's result counts only under the generation it started in.
    QUuid m_generation;
    QList<MPCDevice> m_saved;
};
