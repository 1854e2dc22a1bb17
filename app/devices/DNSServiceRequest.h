#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <dns_sd.h>

#include <cstdint>
#include <functional>
#include <memory>

class QSocketNotifier;

// One outstanding dns_sd request: a service browse, a service resolve or a
// record query. Its replies are read when the request's socket becomes
// readable, so they arrive through the event loop of the thread that made it,
// never from another thread. Release it through its pointer: a request may be
// released from inside one of its own replies, and then goes away once that
// reply has returned; no reply is delivered after the release.
class DNSServiceRequest : public QObject
{
public:
    struct Release
    {
        void operator()(DNSServiceRequest *request) const { request->release(); }
    };
    using Pointer = std::unique_ptr<DNSServiceRequest, Release>;

    // An error, or a service that appeared (`added`) or went away. Type and
    // domain end with a dot, as in "_ssh._tcp." and "local.".
    struct Browsed
    {
        DNSServiceErrorType error = kDNSServiceErr_NoError;
        bool added = false;
        std::uint32_t interface = 0;
        QString name, type, domain;
    };
    // An error, or the target host (as reported, with its trailing dot) and the
    // TXT record's bytes.
    struct Resolved
    {
        DNSServiceErrorType error = kDNSServiceErr_NoError;
        std::uint32_t interface = 0;
        QByteArray host;
        QByteArray txt;
    };
    // An error, or a record that appeared (`added`) or went away.
    struct Record
    {
        DNSServiceErrorType error = kDNSServiceErr_NoError;
        bool added = false;
        std::uint32_t interface = 0;
        std::uint16_t type = 0;
        QByteArray data;
    };

    // Each returns nothing and sets `error` when the library refuses the
    // request (for example when no mDNS daemon can be reached).
    static Pointer browse(const QByteArray &type, const QByteArray &domain, std::function<void(const Browsed &)> reply,
                          DNSServiceErrorType *error);
    static Pointer resolve(std::uint32_t interface, const QByteArray &name, const QByteArray &type,
                           const QByteArray &domain, std::function<void(const Resolved &)> reply,
                           DNSServiceErrorType *error);
    static Pointer queryRecord(std::uint32_t interface, const QByteArray &fullName, std::uint16_t type,
                               std::function<void(const Record &)> reply, DNSServiceErrorType *error);

    ~DNSServiceRequest() override;

private:
    DNSServiceRequest();
    static Pointer watch(DNSServiceRequest *request, DNSServiceRef ref, DNSServiceErrorType status,
                         DNSServiceErrorType *error);
    void readReplies();
    void release();
    void failed(DNSServiceErrorType error);

    static void DNSSD_API browsed(DNSServiceRef, DNSServiceFlags flags, std::uint32_t interface,
                                  DNSServiceErrorType error, const char *name, const char *type, const char *domain,
                                  void *context);
    static void DNSSD_API resolved(DNSServiceRef, DNSServiceFlags, std::uint32_t interface, DNSServiceErrorType error,
                                   const char *fullName, const char *host, std::uint16_t port, std::uint16_t txtLength,
                                   const unsigned char *txt, void *context);
    static void DNSSD_API recorded(DNSServiceRef, DNSServiceFlags flags, std::uint32_t interface,
                                   DNSServiceErrorType error, const char *fullName, std::uint16_t type,
                                   std::uint16_t recordClass, std::uint16_t length, const void *data,
                                   std::uint32_t ttl, void *context);

    DNSServiceRef m_ref = nullptr;
    QSocketNotifier *m_notifier = nullptr;
    std::function<void(const Browsed &)> m_browsed;
    std::function<void(const Resolved &)> m_resolved;
    std::function<void(const Record &)> m_recorded;
    bool m_reading = false;
    bool m_released = false;
};
