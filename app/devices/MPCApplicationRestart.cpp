#include "MPCApplicationRestart.h"

#include "devices/MPCCommand.h"
#include "devices/OpenSSH.h"
#include "core/SL.h"
#include "core/ScreenError.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

constexpr QLatin1StringView invocationKey("ZQ_MPC_INVOCATION=");

// The service's current invocation id, read the same way by both scripts.
const QStringList statusLines{
    QStringLiteral("set -eu"),
    QStringLiteral("test -x /usr/bin/MPC"),
    QStringLiteral("/usr/bin/systemctl is-active --quiet acvs.service"),
    QStringLiteral("invocation=$(/usr/bin/systemctl show -p InvocationID --value acvs.service)"),
};
const QString printInvocation = QStringLiteral("printf 'ZQ_MPC_INVOCATION=%s\\n' \"$invocation\"");

QString restartScript()
{
    return (statusLines
            + QStringList{QStringLiteral("case \"$invocation\" in \"\"|*[!0-9a-f]*) exit 1 ;; esac"),
                          QStringLiteral("test \"${#invocation}\" -eq 32"),
                          QStringLiteral("/usr/bin/systemctl --no-block restart acvs.service"), printInvocation})
        .join(u'\n');
}

QString statusScript()
{
    return (statusLines + QStringList{printInvocation}).join(u'\n');
}

} // namespace

MPCApplicationRestart::MPCApplicationRestart(Execute execute) : m_execute(std::move(execute)) {}

MPCApplicationRestart::MPCApplicationRestart(const SSHConfiguration &configuration, const QString &sshProgram)
{
    const QStringList arguments = configuration.trustedArguments();
    const QMap<QString, QString> environment = configuration.environment();
    const QString program = sshProgram.isEmpty() ? QString::fromLatin1(OpenSSH::ssh) : sshProgram;
    m_execute = [arguments, environment, program](const QString &script) {
        const MPCCommandResult result = MPCCommand::runCombined(program, arguments + QStringList{script}, environment);
        const QString text = result.output.trimmed();
        if (result.code != 0)
            throw ScreenError::invalid(text.isEmpty() ? SL::tr(QStringLiteral("MPC не ответил на команду.")) : text);
        return text;
    };
}

std::optional<QString> MPCApplicationRestart::invocation(const QString &output)
{
    static const QRegularExpression id(QRegularExpression::anchoredPattern(QStringLiteral("[a-f0-9]{32}")));
    for (const QString &line : output.split(u'\n', Qt::SkipEmptyParts)) {
        if (!line.startsWith(invocationKey))
            continue;
        const QString value = line.mid(invocationKey.size());
        if (id.match(value).hasMatch())
            return value;
        return std::nullopt;
    }
    return std::nullopt;
}

QString MPCApplicationRestart::schedule() const
{
    const std::optional<QString> id = invocation(m_execute(restartScript()));
    if (!id)
        throw ScreenError::invalid(SL::tr(QStringLiteral("MPC не подтвердил команду перезапуска.")));
    return *id;
}

bool MPCApplicationRestart::hasRestarted(const QString &since) const
{
    try {
        const std::optional<QString> id = invocation(m_execute(statusScript()));
        return id && *id != since;
    } catch (const std::exception &) {
        return false;
    }
}
