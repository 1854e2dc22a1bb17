// vantler-cli: pair with instruments, list them, take snapshots, watch and
// press controls from a terminal; decode saved agent streams.
#include "CliCommands.h"

#include "devices/MPCPassword.h"
#include "core/AppSettings.h"
#include "core/SL.h"

#include <QCoreApplication>

#include <csignal>
#include <functional>
#include <map>

namespace {

QString usageText()
{
    return SL::tr("Использование: vantler-cli КОМАНДА [ПАРАМЕТРЫ]\n"
                  "\n"
                  "Команды:\n"
                  "  pair ХОСТ[:ПОРТ]    подключить MPC и сохранить его\n"
                  "  devices             показать сохранённые MPC\n"
                  "  discover            найти MPC в локальной сети\n"
                  "  snapshot ФАЙЛ.png   сохранить снимок экрана MPC\n"
                  "  watch               следить за состоянием MPC\n"
                  "  press КНОПКА        нажать кнопку MPC\n"
                  "  record ФАЙЛ.mp4     записать экран MPC в видео, со звуком или без\n"
                  "  audio-devices       показать аудиовходы и аудиовыходы\n"
                  "  decode ФАЙЛ         разобрать сохранённый поток помощника захвата\n"
                  "\n"
                  "«vantler-cli КОМАНДА --help» описывает команду.");
}

} // namespace

int main(int argc, char **argv)
{
    // Started by ssh as its askpass program, this answers and exits here.
    MPCPassword::answerPasswordRequest();

    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication application(argc, argv);
    AppSettings::configure();

    QStringList arguments = application.arguments().mid(1);
    if (arguments == QStringList{QStringLiteral("--version")} || arguments == QStringList{QStringLiteral("-v")}) {
        Cli::out(QStringLiteral("vantler-cli " VANTLER_VERSION "\n"));
        return Cli::success;
    }
    if (arguments.isEmpty() || arguments.first() == u"--help" || arguments.first() == u"-h"
        || arguments.first() == u"help") {
        Cli::out(usageText() + u'\n');
        return arguments.isEmpty() ? Cli::usage : Cli::success;
    }
    const std::map<QString, std::function<int(const QStringList &)>> commands{
        {QStringLiteral("pair"), Cli::pair},         {QStringLiteral("devices"), Cli::devices},
        {QStringLiteral("snapshot"), Cli::snapshot}, {QStringLiteral("watch"), Cli::watch},
        {QStringLiteral("press"), Cli::press},       {QStringLiteral("decode"), Cli::decode},
        {QStringLiteral("record"), Cli::record},     {QStringLiteral("audio-devices"), Cli::audioDevices},
        {QStringLiteral("discover"), Cli::discover},
    };
    const QString command = arguments.takeFirst();
    const auto it = commands.find(command);
    if (it == commands.end()) {
        Cli::err(SL::tr("Неизвестная команда: {0}", command) + u'\n' + usageText() + u'\n');
        return Cli::usage;
    }
    return it->second(arguments);
}
