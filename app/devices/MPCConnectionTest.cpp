#include "MPCConnectionTest.h"

#include "MPCCommand.h"
#include "OpenSSH.h"
#include "core/SL.h"
#include "SSHConfiguration.h"
#include "core/ScreenError.h"

QString MPCConnectionTest::failureMessage(const QString &error)
{
    if (error.contains(QLatin1String("Permission denied")))
        return SL::tr(QStringLiteral("MPC отклонил пароль или ключ. Проверь SSH-доступ и введи пароль ещё раз "
                                     "через настройки устройства."));
    if (error.contains(QLatin1String("Host key verification failed"))
        || error.contains(QLatin1String("REMOTE HOST IDENTIFICATION")))
        return SL::tr(QStringLiteral("Ключ MPC изменился. Проверь устройство и его адрес."));
    return SL::tr(
        QStringLiteral("Не удалось подключиться к совместимому MPC. Проверь адрес, SSH-доступ и версию системы."));
}

void MPCConnectionTest::run(const MPCDevice &record)
{
    const SSHConfiguration configuration(record.host, record.port, 10, true, record);
    const QStringList arguments = configuration.trustedArguments() << QString::fromLatin1(command);
    const MPCCommandResult result =
        MPCCommand::run(QString::fromLatin1(OpenSSH::ssh), arguments, configuration.environment());
    if (result.code != 0 || !result.output.contains(QLatin1String(marker)))
        throw ScreenError::invalid(failureMessage(result.error));
}
