#include "AskpassRequest.h"

#include "core/DecimalText.h"
#include "OpenSSH.h"
#include "UUIDText.h"

#include <QFile>

#include <cstdlib>
#include <unistd.h>

bool AskpassRequest::requested(const Context &context)
{
    const std::optional<QByteArray> flag = context.variable("ZQ_MPC_ASKPASS");
    return flag && *flag == "1";
}

AskpassRequest::Answer AskpassRequest::answer(const Context &context)
{
    if (!requested(context))
        return {};
    const Answer refused{Outcome::Refused, {}};

    const std::optional<QByteArray> ownerText = context.variable("ZQ_MPC_REQUEST_OWNER");
    if (!ownerText || ownerText->isEmpty())
        return refused;
    const std::optional<qint32> owner = DecimalText::parse(*ownerText);
    if (!owner || *owner <= 1)
        return refused;

    // ssh is our parent, and the owner started that ssh.
    const std::optional<pid_t> grandparent = context.parentOf(context.parent);
    if (!grandparent || *grandparent != pid_t(*owner))
        return refused;
    if (context.executableOf(context.parent) != QString::fromLatin1(OpenSSH::ssh))
        return refused;

    // The owner is this very program, at this very path.
    const std::optional<QString> ownerExecutable = context.executableOf(pid_t(*owner));
    if (!context.ownExecutable || context.ownExecutable->isEmpty() || !ownerExecutable
        || *ownerExecutable != *context.ownExecutable)
        return refused;

    const std::optional<QByteArray> idText = context.variable("ZQ_MPC_PASSWORD_ID");
    if (!idText)
        return refused;
    const std::optional<QUuid> id = UUIDText::parse(QString::fromUtf8(*idText));
    if (!id)
        return refused;

    const std::optional<QString> password = context.password(*id);
    if (!password || password->contains(u'\n') || password->contains(u'\r'))
        return refused;
    return {Outcome::Answered, password->toUtf8() + '\n'};
}

std::optional<pid_t> AskpassRequest::parentOfProcess(pid_t pid)
{
    if (pid <= 0)
        return std::nullopt;
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray stat = file.readAll();
    // "pid (comm) state ppid ...": comm may hold spaces and parentheses, so
    // the fields start after the last ')'.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = stat.mid(close + 1).simplified().split(' ');
    if (fields.size() < 2)
        return std::nullopt;
    const std::optional<qint32> parent = DecimalText::parse(fields[1]);
    if (!parent || *parent < 0)
        return std::nullopt;
    return pid_t(*parent);
}

std::optional<QString> AskpassRequest::executableOfProcess(pid_t pid)
{
    if (pid <= 0)
        return std::nullopt;
    char buffer[4096];
    const QByteArray link = QByteArray("/proc/") + QByteArray::number(pid) + "/exe";
    const ssize_t length = ::readlink(link.constData(), buffer, sizeof buffer);
    if (length <= 0 || size_t(length) >= sizeof buffer)
        return std::nullopt;
    return QFile::decodeName(QByteArray(buffer, length));
}

AskpassRequest::Context AskpassRequest::systemContext()
{
    Context context;
    context.variable = [](const char *name) -> std::optional<QByteArray> {
        const char *value = std::getenv(name);
        if (!value)
            return std::nullopt;
        return QByteArray(value);
    };
    context.parent = ::getppid();
    context.parentOf = parentOfProcess;
    context.executableOf = executableOfProcess;
    context.ownExecutable = executableOfProcess(::getpid());
    return context;
}
