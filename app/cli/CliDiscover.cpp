// discover: the instruments on the local network, as the device list finds them.
#include "CliCommands.h"

#include "core/SL.h"
#include "devices/MPCDiscovery.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>

namespace {

// Names come from anyone on the network: no control character reaches the terminal.
QString printable(QString text)
{
    for (QChar &c : text)
        if (c.category() == QChar::Other_Control)
            c = QChar::ReplacementCharacter;
    return text;
}

} // namespace

int Cli::discover(const QStringList &given)
{
    if (wantsHelp(given, SL::tr("Использование: vantler-cli discover [--seconds N]\n"
                                "\n"
                                "Ищет MPC в локальной сети N секунд (по умолчанию 6) и печатает найденные: имя,\n"
                                "хост, адреса и первый ответивший SSH-порт (22, затем 2222).")))
        return success;
    QStringList arguments = given;
    bool missing = false;
    const auto secondsText = takeOption(arguments, QStringLiteral("--seconds"), &missing);
    // A --seconds without its number is the same mistake as a wrong number.
    const auto seconds = secondsOption(missing ? std::optional<QString>(QString()) : secondsText, 6,
                                       QStringLiteral("discover"));
    if (!seconds)
        return usage;
    if (!arguments.isEmpty())
        return usageError(SL::tr("Неизвестный параметр: {0}", arguments.first()), QStringLiteral("discover"));

    // Avahi's Bonjour-compatible library would otherwise warn on every run.
    qputenv("AVAHI_COMPAT_NOWARN", "1");
    MPCDiscovery discovery;
    discovery.onChange = [&discovery] {
        if (discovery.refused())
            QCoreApplication::exit(failure);
    };
    discovery.start({});
    if (!discovery.refused()) {
        // Counted in whole seconds: any N the option takes fits.
        int left = *seconds;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&left] {
            if (--left <= 0)
                QCoreApplication::exit(success);
        });
        tick.start(1000);
        QCoreApplication::exec();
    }
    discovery.onChange = nullptr;
    discovery.stop();
    if (discovery.refused()) {
        err(discovery.message() + u'\n');
        return failure;
    }

    QList<MPCDiscovered> found = discovery.found().values();
    std::stable_sort(found.begin(), found.end(), [](const MPCDiscovered &a, const MPCDiscovered &b) {
        return a.name != b.name ? a.name < b.name : a.host < b.host;
    });
    if (found.isEmpty()) {
        out(SL::tr("MPC в локальной сети не найдены.") + u'\n');
        return success;
    }
    for (const MPCDiscovered &entry : found) {
        QString ssh;
        if (entry.port)
            ssh = SL::tr("SSH-порт {0}", *entry.port);
        else if (entry.hostUnresolved)
            ssh = SL::tr("система не находит это имя, подключись по IP-адресу");
        else
            ssh = SL::tr("SSH не ответил");
        out(QStringLiteral("%1\t%2\t%3\t%4\n")
                .arg(printable(entry.name), printable(entry.host), entry.addresses.join(QStringLiteral(", ")), ssh));
    }
    return success;
}
