#include "LiveReport.h"
#include "VantlerApplication.h"
#include "core/AppResources.h"
#include "core/AppSettings.h"
#include "core/SL.h"
#include "devices/MPCPassword.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>

#include <cstdio>

int main(int argc, char *argv[])
{
    // Before anything else: when ssh started this executable as its askpass
    // program, this answers and ends the process.
    MPCPassword::answerPasswordRequest();

    AppSettings::configure();
    QApplication application(argc, argv);
    QApplication::setApplicationVersion(QStringLiteral(VANTLER_VERSION));
    QApplication::setApplicationDisplayName(QStringLiteral("Vantler"));
    QGuiApplication::setDesktopFileName(QStringLiteral("vantler"));
    QApplication::setWindowIcon(QIcon(AppResources::path(QStringLiteral("vantler-256.png"))));
    // Closing the window goes through the application's own quit rules.
    QApplication::setQuitOnLastWindowClosed(false);

    QCommandLineParser parser;
    parser.setApplicationDescription(SL::tr("Экран MPC через защищённое соединение."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption({QStringLiteral("all-desktops"), SL::tr("Показывать окно на всех рабочих столах.")});
    parser.addOption({QStringLiteral("single-desktop"),
                      SL::tr("Показывать окно только на его рабочем столе (по умолчанию; важнее --all-desktops).")});
    parser.addOption({QStringLiteral("manager-connection"), SL::tr("Подключение, подготовленное установщиком."),
                      SL::tr("ФАЙЛ")});
    parser.addOption({QStringLiteral("print-state"), SL::tr("Раз в секунду печатать состояние окна.")});
    parser.addOption({QStringLiteral("screenshot"), SL::tr("Каждые несколько секунд сохранять снимок окна в ФАЙЛ.png."),
                      SL::tr("ФАЙЛ")});
    parser.process(application);

    VantlerApplication::applyDarkAppearance();
    VantlerApplication vantler;
    LiveReport report(vantler);
    if (parser.isSet(QStringLiteral("print-state")))
        report.printState();
    if (parser.isSet(QStringLiteral("screenshot"))) {
        report.saveScreenshotsTo(parser.value(QStringLiteral("screenshot")));
        std::fprintf(stderr, "%s\n",
                     SL::tr("Снимок окна сохраняется в {0} каждые 3 с.", parser.value(QStringLiteral("screenshot")))
                         .toLocal8Bit()
                         .constData());
    }
    vantler.launch(QApplication::arguments());
    return application.exec();
}
