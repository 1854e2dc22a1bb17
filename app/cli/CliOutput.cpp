#include "CliCommands.h"

#include "devices/MPCDeviceStore.h"
#include "core/SL.h"

#include <cstdio>

void Cli::out(const QString &text)
{
    std::fputs(text.toUtf8().constData(), stdout);
    std::fflush(stdout);
}

void Cli::err(const QString &text)
{
    std::fputs(text.toUtf8().constData(), stderr);
    std::fflush(stderr);
}

int Cli::usageError(const QString &message, const QString &command)
{
    err(message + u'\n');
    err(SL::tr("Подробнее: vantler-cli {0} --help", command) + u'\n');
    return usage;
}

bool Cli::wantsHelp(const QStringList &arguments, const QString &help)
{
    if (!arguments.contains(QStringLiteral("--help")) && !arguments.contains(QStringLiteral("-h")))
        return false;
    out(help + u'\n');
    return true;
}

std::optional<QString> Cli::takeOption(QStringList &arguments, const QString &name, bool *bad)
{
    const qsizetype at = arguments.indexOf(name);
    if (at < 0)
        return std::nullopt;
    if (at + 1 >= arguments.size()) {
        *bad = true;
        return std::nullopt;
    }
    const QString value = arguments.at(at + 1);
    arguments.remove(at, 2);
    return value;
}

std::optional<int> Cli::secondsOption(const std::optional<QString> &value, int fallback, const QString &command)
{
    if (!value)
        return fallback;
    bool ok = false;
    const int seconds = value->toInt(&ok);
    if (ok && seconds >= 1)
        return seconds;
    usageError(SL::tr("--seconds ждёт целое число секунд больше нуля."), command);
    return std::nullopt;
}

std::optional<MPCDevice> Cli::chooseDevice(const MPCDeviceStore &store, const std::optional<QString> &wanted,
                                           QString *error)
{
    if (!wanted) {
        if (auto selected = store.selected())
            return selected;
        *error = SL::tr("Нет выбранного MPC. Добавь его: vantler-cli pair ХОСТ");
        return std::nullopt;
    }
    const QUuid id(*wanted);
    std::optional<MPCDevice> found;
    int byName = 0;
    for (const MPCDevice &device : store.devices()) {
        if (!id.isNull() && device.id == id)
            return device;
        if (device.name == *wanted) {
            found = device;
            byName++;
        }
    }
    if (byName == 1)
        return found;
    *error = byName > 1 ? SL::tr("Несколько MPC называются «{0}»: укажи его идентификатор.", *wanted)
                        : SL::tr("MPC «{0}» не найден. Список: vantler-cli devices", *wanted);
    return std::nullopt;
}
