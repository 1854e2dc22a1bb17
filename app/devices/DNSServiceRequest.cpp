#include "DNSServiceRequest.h"

#include <QSocketNotifier>

DNSServiceRequest::DNSServiceRequest() = default;

DNSServiceRequest::~DNSServiceRequest()
{
    // The notifier goes first: deallocating closes the socket it watches.
    delete m_notifier;
    m_notifier = nullptr;
    if (m_ref)
        DNSServiceRefDeallocate(m_ref);
}

DNSServiceRequest::Pointer DNSServiceRequest::browse(const QByteArray &type, const QByteArray &domain,
                                                     std::function<void(const Browsed &)> reply,
                                                     DNSServiceErrorType *error)
{
    auto *request = new DNSServiceRequest;
    request->m_browsed = std::move(reply);
    DNSServiceRef ref = nullptr;
    const DNSServiceErrorType status = DNSServiceBrowse(&ref, 0, kDNSServiceInterfaceIndexAny, type.constData(),
                                                        domain.constData(), &DNSServiceRequest::browsed, request);
    return watch(request, ref, status, error);
}

DNSServiceRequest::Pointer DNSServiceRequest::resolve(std::uint32_t interface, const QByteArray &name,
                                                      const QByteArray &type, const QByteArray &domain,
                                                      std::function<void(const Resolved &)> reply,
                                                      DNSServiceErrorType *error)
{
    auto *request = new DNSServiceRequest;
    request->m_resolved = std::move(reply);
    DNSServiceRef ref = nullptr;
    const DNSServiceErrorType status =
        DNSServiceResolve(&ref, 0, interface, name.constData(), type.constData(), domain.constData(),
                          &DNSServiceRequest::resolved, request);
    return watch(request, ref, status, error);
}

DNSServiceRequest::Pointer DNSServiceRequest::queryRecord(std::uint32_t interface, const QByteArray &fullName,
                                                          std::uint16_t type, std::function<void(const Record &)> reply,
                                                          DNSServiceErrorType *error)
{
    auto *request = new DNSServiceRequest;
    request->m_recorded = std::move(reply);
    DNSServiceRef ref = nullptr;
    const DNSServiceErrorType status =
        DNSServiceQueryRecord(&ref, 0, interface, fullName.constData(), type, kDNSServiceClass_IN,
                              &DNSServiceRequest::recorded, request);
    return watch(request, ref, status, error);
}

DNSServiceRequest::Pointer DNSServiceRequest::watch(DNSServiceRequest *request, DNSServiceRef ref,
                                                    DNSServiceErrorType status, DNSServiceErrorType *error)
{
    const int socket = status == kDNSServiceErr_NoError ? DNSServiceRefSockFD(ref) : -1;
    if (status == kDNSServiceErr_NoError && socket < 0) {
        DNSServiceRefDeallocate(ref);
        status = kDNSServiceErr_Unknown;
    }
    if (error)
        *error = status;
    if (status != kDNSServiceErr_NoError) {
        delete request;
        return {};
    }
    request->m_ref = ref;
    request->m_notifier = new QSocketNotifier(socket, QSocketNotifier::Read, request);
    connect(request->m_notifier, &QSocketNotifier::activated, request, [request] { request->readReplies(); });
    return Pointer(request);
}

void DNSServiceRequest::readReplies()
{
    m_reading = true;
    const DNSServiceErrorType status = DNSServiceProcessResult(m_ref);
    if (status != kDNSServiceErr_NoError && !m_released) {
        // The library's link to the daemon broke; its socket would stay readable.
        m_notifier->setEnabled(false);
        failed(status);
    }
    m_reading = false;
    // Released by one of its replies: this still runs inside the notifier's signal.
    if (m_released)
        deleteLater();
}

void DNSServiceRequest::release()
{
    if (m_released)
        return;
    m_released = true;
    if (m_notifier)
        m_notifier->setEnabled(false);
    if (!m_reading)
        delete this;
}

void DNSServiceRequest::failed(DNSServiceErrorType error)
{
    if (m_browsed) {
        Browsed reply;
        reply.error = error;
        m_browsed(reply);
    } else if (m_resolved) {
        Resolved reply;
        reply.error = error;
        m_resolved(reply);
    } else if (m_recorded) {
        Record reply;
        reply.error = error;
        m_recorded(reply);
    }
}

void DNSSD_API DNSServiceRequest::browsed(DNSServiceRef, DNSServiceFlags flags, std::uint32_t interface,
                                          DNSServiceErrorType error, const char *name, const char *type,
                                          const char *domain, void *context)
{
    auto *self = static_cast<DNSServiceRequest *>(context);
    if (self->m_released)
        return;
    Browsed reply;
    reply.error = error;
    reply.added = (flags & kDNSServiceFlagsAdd) != 0;
    reply.interface = interface;
    if (error == kDNSServiceErr_NoError) {
        reply.name = QString::fromUtf8(name ? name : "");
        reply.type = QString::fromUtf8(type ? type : "");
        reply.domain = QString::fromUtf8(domain ? domain : "");
    }
    self->m_browsed(reply);
}

void DNSSD_API DNSServiceRequest::resolved(DNSServiceRef, DNSServiceFlags, std::uint32_t interface,
                                           DNSServiceErrorType error, const char *, const char *host, std::uint16_t,
                                           std::uint16_t txtLength, const unsigned char *txt, void *context)
{
    auto *self = static_cast<DNSServiceRequest *>(context);
    if (self->m_released)
        return;
    Resolved reply;
    reply.error = error;
    reply.interface = interface;
    if (error == kDNSServiceErr_NoError) {
        reply.host = QByteArray(host ? host : "");
        if (txt)
            reply.txt = QByteArray(reinterpret_cast<const char *>(txt), txtLength);
    }
    self->m_resolved(reply);
}

void DNSSD_API DNSServiceRequest::recorded(DNSServiceRef, DNSServiceFlags flags, std::uint32_t interface,
                                           DNSServiceErrorType error, const char *, std::uint16_t type,
                                           std::uint16_t, std::uint16_t length, const void *data, std::uint32_t,
                                           void *context)
{
    auto *self = static_cast<DNSServiceRequest *>(context);
    if (self->m_released)
        return;
    Record reply;
    reply.error = error;
    reply.added = (flags & kDNSServiceFlagsAdd) != 0;
    reply.interface = interface;
    reply.type = type;
    if (error == kDNSServiceErr_NoError && data)
        reply.data = QByteArray(static_cast<const char *>(data), length);
    self->m_recorded(reply);
}
