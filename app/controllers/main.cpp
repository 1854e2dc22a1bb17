#include "LiveReport.h"
#include "VantlerApplication.h"
#include "ui/DarkAppearance.h"
#include "core/AppResources.h"
#include "core/AppSettings.h"
#include "core/SL.h"
#include "devices/MPCPassword.h"
#include "handoff/ManagerHandoff.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>

#include <cstdio>

namespace {

void describe(QCommandLineParser &parser)
{
    parser.setApplicationDescription(SL::tr("Экран MPC через защищённое соединение."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption({QStringLiteral("all-desktops"), SL::tr("Показывать окно на всех рабочих столах.")});
    parser.addOption({QStringLiteral("single-desktop"),
                      SL::tr("Показывать окно только на его рабочем столе (по умолчанию; важнее --all-desktops).")});
    parser.addOption({QStringLiteral("manager-connection"), SL::tr("Подключение, подготовленное установщиком."),
                      SL::tr("ФАЙЛ")});
    parser.addOption({QStringLiteral("print-state"), SL::tr("Раз в секунду печатать состояние окна.")});
    parser.addOption({QStringLiteral("print-controls"),
                      SL::tr("Печатать, где на экране кнопки окна и картинка MPC, когда это меняется.")});
    parser.addOption({QStringLiteral("screenshot"), SL::tr("Каждые несколько секунд сохранять снимок окна в ФАЙЛ.png."),
                      SL::tr("ФАЙЛ")});
}

} // namespace

int main(int argc, char *argv[])
{
    // Before anything else: when ssh started this executable as its askpass
    // program, this answers and ends the process.
    MPCPassword::answerPasswordRequest();

    // Avahi's Bonjour-compatible library would print a warning to every user.
    qputenv("AVAHI_COMPAT_NOWARN", "1");
    AppSettings::configure();
    QApplication::setApplicationVersion(QStringLiteral(VANTLER_VERSION));
    // --help and --version answer without a display.
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument == "-h" || argument == "--help" || argument == "--help-all" || argument == "-v"
            || argument == "--version") {
            QCoreApplication core(argc, argv);
            QCommandLineParser parser;
            describe(parser);
            parser.process(core);
            return 0;
        }
    }

    QApplication application(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Vantler"));
    QGuiApplication::setDesktopFileName(QStringLiteral("vantler"));
    QApplication::setWindowIcon(QIcon(AppResources::path(QStringLiteral("vantler-256.png"))));
    // Closing the window goes through the application's own quit rules.
    QApplication::setQuitOnLastWindowClosed(false);

    // The installer's option is read from the arguments as they are (a
    // missing path is the handoff's own error, shown in the window), so the
    // parser sees the rest only.
    const QStringList arguments = QApplication::arguments();
    QStringList parsed;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String(ManagerHandoff::option)) {
            ++i;
            continue;
        }
        parsed.append(arguments[i]);
    }
    QCommandLineParser parser;
    describe(parser);
    parser.process(parsed);
    if (parser.isSet(QStringLiteral("manager-connection"))) {
        std::fprintf(stderr, "%s\n",
                     SL::tr("Путь к запросу установщика указывается отдельным аргументом: {0} ФАЙЛ",
                            QString::fromLatin1(ManagerHandoff::option))
                         .toLocal8Bit()
                         .constData());
        return 2;
    }

    DarkAppearance::apply();
    VantlerApplication vantler;
    LiveReport report(vantler);
    if (parser.isSet(QStringLiteral("print-state")))
        report.printState();
    if (parser.isSet(QStringLiteral("print-controls")))
        report.printControls();
    if (parser.isSet(QStringLiteral("screenshot"))) {
        const QString path = parser.value(QStringLiteral("screenshot"));
        report.saveScreenshotsTo(path);
        std::fprintf(stderr, "%s\n", SL::tr("Снимок окна сохраняется в {0} каждые 3 с.", path).toLocal8Bit().constData());
    }
    vantler.launch(arguments);
    return application.exec();
}
