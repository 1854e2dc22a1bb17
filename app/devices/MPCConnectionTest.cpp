#include "MPCConnectionTest.h"

#include "MPCCommand.h"
#include "OpenSSH.h"
#include "SSHConfiguration.h"
#include "SSHErrorMessage.h"
#include "core/ScreenError.h"

QString MPCConnectionTest::failureMessage(const QString &error)
{
    return SSHErrorMessage::forConnectionTest(error);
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
