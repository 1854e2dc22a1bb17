#include "SSHErrorMessage.h"

#include "core/SL.h"

namespace {

bool names(const QString &diagnostics, SSHErrorMessage::Cause cause)
{
    auto has = [&](const char *text) { return diagnostics.contains(QLatin1String(text)); };
    switch (cause) {
    case SSHErrorMessage::Cause::hostKeyChanged:
        return has("Host key verification failed") || has("REMOTE HOST IDENTIFICATION");
    case SSHErrorMessage::Cause::accessDenied:
        return has("Permission denied");
    case SSHErrorMessage::Cause::unsupportedInstrument:
        return has("Unsupported MPC");
    case SSHErrorMessage::Cause::unreachable:
        return has("timed out") || has("No route to host") || has("Connection refused") || has("Host is down")
            || has("Network is unreachable");
    }
    return false;
}

} // namespace

std::optional<SSHErrorMessage::Cause> SSHErrorMessage::recognise(const QString &diagnostics,
                                                                 std::initializer_list<Cause> order)
{
    for (const Cause cause : order) {
        if (names(diagnostics, cause))
            return cause;
    }
    return std::nullopt;
}

QString SSHErrorMessage::forSession(const QString &error, const QString &diagnostics)
{
    const auto cause = recognise(
        diagnostics, {Cause::hostKeyChanged, Cause::accessDenied, Cause::unsupportedInstrument, Cause::unreachable});
    if (cause == Cause::hostKeyChanged)
        return SL::tr("Ключ MPC изменился. Проверь устройство и его адрес в списке MPC.");
    if (cause == Cause::accessDenied)
        return SL::tr("MPC отклонил пароль или ключ. Открой список MPC → ⓘ → Изменить и проверь данные входа.");
    if (cause == Cause::unsupportedInstrument)
        return SL::tr("Эта модель или версия системы MPC пока не поддерживается захватом экрана.");
    if (cause == Cause::unreachable)
        return SL::tr(
            "MPC не отвечает. Проверь, что он включён, находится в той же сети и разрешает SSH-подключение.");
    if (diagnostics.isEmpty() || error.trimmed() == diagnostics.trimmed())
        return error;
    return error + u'\n' + diagnostics;
}

QString SSHErrorMessage::forConnectionTest(const QString &diagnostics)
{
    const auto cause = recognise(diagnostics, {Cause::accessDenied, Cause::hostKeyChanged});
    if (cause == Cause::accessDenied)
        return SL::tr(QStringLiteral("MPC отклонил пароль или ключ. Проверь SSH-доступ и введи пароль ещё раз "
                                     "через настройки устройства."));
    if (cause == Cause::hostKeyChanged)
        return SL::tr(QStringLiteral("Ключ MPC изменился. Проверь устройство и его адрес."));
    return SL::tr(
        QStringLiteral("Не удалось подключиться к совместимому MPC. Проверь адрес, SSH-доступ и версию системы."));
}
