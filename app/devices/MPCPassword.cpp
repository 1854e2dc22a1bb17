#include "MPCPassword.h"

#include "AskpassRequest.h"
#include "core/PlatformTexts.h"
#include "core/SL.h"
#include "core/ScreenError.h"
#include "UUIDText.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

// GLib names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

namespace {

// The item's base query is its two attributes; the schema name is not matched,
// so an item is found by service and account alone.
const SecretSchema &schema()
{
    static const SecretSchema value = {
        MPCPassword::service,
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return value;
}

struct ErrorHolder
{
    GError *error = nullptr;
    ~ErrorHolder() { g_clear_error(&error); }
    QString text() const { return error ? QString::fromUtf8(error->message) : QStringLiteral("0"); }
};

struct ItemList
{
    GList *items = nullptr;
    ~ItemList() { g_list_free_full(items, g_object_unref); }
};

struct Value
{
    SecretValue *value = nullptr;
    ~Value()
    {
        if (value)
            secret_value_unref(value);
    }
};

// A lookup either finds bytes, finds nothing, or fails with the backend's text.
struct Lookup
{
    std::optional<QByteArray> data;
    std::optional<QString> failure;
};

Lookup lookup(const QUuid &id, bool allowUI)
{
    const QByteArray account = UUIDText::upper(id).toLatin1();
    ErrorHolder error;
    // Without SECRET_SEARCH_UNLOCK a locked collection is never unlocked, so
    // no unlock prompt can appear.
    const auto flags = allowUI ? SECRET_SEARCH_UNLOCK : SECRET_SEARCH_NONE;
    ItemList found{secret_password_search_sync(&schema(), flags, nullptr, &error.error, "service",
                                               MPCPassword::service, "account", account.constData(),
                                               nullptr)};
    if (error.error)
        return {std::nullopt, error.text()};
    if (!found.items)
        return {};
    Value secret{secret_retrievable_retrieve_secret_sync(SECRET_RETRIEVABLE(found.items->data), nullptr,
                                                         &error.error)};
    if (!secret.value)
        return {std::nullopt, error.text()};
    gsize length = 0;
    const gchar *bytes = secret_value_get(secret.value, &length);
    return {QByteArray(bytes, qsizetype(length)), std::nullopt};
}

std::optional<QString> utf8Text(const QByteArray &bytes)
{
    QString text = QString::fromUtf8(bytes);
    if (text.toUtf8() != bytes)
        return std::nullopt;
    return text;
}

// True when this session cannot have a Secret Service at all: the bus says
// nothing owns the service's name and no service file starts one, or there is
// no session bus to ask. A service that is there but locked, refuses or fails
// to start is a real error.
bool isNoService(const GError *error)
{
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN)
        || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER))
        return true;
    if (error->domain != G_IO_ERROR)
        return false;
    // libsecret passes the bus connection's own I/O error on; whether the bus
    // itself is out of reach is asked directly.
    GError *probe = nullptr;
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &probe);
    if (bus) {
        g_object_unref(bus);
        return false;
    }
    g_clear_error(&probe);
    return true;
}

[[noreturn]] void fail(const QString &text)
{
    throw ScreenError::invalid(SL::tr(QString::fromUtf8(PlatformTexts::keychainError), text));
}

} // namespace

std::optional<QString> MPCPassword::read(const QUuid &id, bool allowUI)
{
    const Lookup found = lookup(id, allowUI);
    if (found.failure)
        fail(*found.failure);
    if (!found.data)
        return std::nullopt;
    std::optional<QString> text = utf8Text(*found.data);
    if (!text)
        fail(QStringLiteral("0"));
    return text;
}

void MPCPassword::save(const QString &password, const QUuid &id)
{
    const QByteArray account = UUIDText::upper(id).toLatin1();
    const QByteArray bytes = password.toUtf8();
    ErrorHolder error;
    ItemList found{secret_password_search_sync(&schema(), SECRET_SEARCH_UNLOCK, nullptr, &error.error,
                                               "service", service, "account", account.constData(),
                                               nullptr)};
    if (error.error)
        fail(error.text());
    if (found.items && SECRET_IS_ITEM(found.items->data)) {
        // Overwrite: only the secret changes, the label stays.
        Value value{secret_value_new(bytes.constData(), bytes.size(), "text/plain")};
        if (!secret_item_set_secret_sync(SECRET_ITEM(found.items->data), value.value, nullptr, &error.error))
            fail(error.text());
        return;
    }
    const QByteArray label = SL::tr(QStringLiteral("Vantler — пароль MPC")).toUtf8();
    // Replaces an item with the same attributes rather than adding a second.
    if (!secret_password_store_sync(&schema(), SECRET_COLLECTION_DEFAULT, label.constData(), bytes.constData(),
                                    nullptr, &error.error, "service", service, "account", account.constData(),
                                    nullptr))
        fail(error.text());
}

void MPCPassword::remove(const QUuid &id, NoService noService)
{
    const QByteArray account = UUIDText::upper(id).toLatin1();
    ErrorHolder error;
    // Locked items are searched for too: clearing by attributes alone skips
    // them and reports nothing found, which would leave the password behind.
    const auto flags = SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK);
    ItemList found{secret_password_search_sync(&schema(), flags, nullptr, &error.error, "service", service, "account",
                                               account.constData(), nullptr)};
    if (error.error) {
        if (noService == NoService::Ignored && isNoService(error.error))
            return;
        fail(error.text());
    }
    bool otherBackend = false;
    for (GList *item = found.items; item; item = item->next) {
        if (!SECRET_IS_ITEM(item->data)) {
            otherBackend = true;
            continue;
        }
        // An item that stayed locked is refused here by the service itself.
        if (!secret_item_delete_sync(SECRET_ITEM(item->data), nullptr, &error.error))
            fail(error.text());
    }
    // Items of a backend other than the Secret Service are not item objects.
    if (otherBackend) {
        secret_password_clear_sync(&schema(), nullptr, &error.error, "service", service, "account",
                                   account.constData(), nullptr);
        if (error.error)
            fail(error.text());
    }
}

void MPCPassword::answerPasswordRequest()
{
    AskpassRequest::Context context = AskpassRequest::systemContext();
    if (!AskpassRequest::requested(context))
        return;
    // From here on the only output is the password on standard output: the
    // keyring library's warnings must not reach ssh's terminal or log.
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDERR_FILENO);
        ::close(null);
    }
    context.password = [](const QUuid &id) -> std::optional<QString> {
        const Lookup found = lookup(id, false);
        if (found.failure || !found.data)
            return std::nullopt;
        return utf8Text(*found.data);
    };
    const AskpassRequest::Answer answer = AskpassRequest::answer(context);
    if (answer.outcome != AskpassRequest::Outcome::Answered)
        ::_exit(1);
    const char *data = answer.output.constData();
    qsizetype left = answer.output.size();
    while (left > 0) {
        const ssize_t written = ::write(STDOUT_FILENO, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            ::_exit(1);
        }
        data += written;
        left -= written;
    }
    ::_exit(0);
}
