#include "core/AppSettings.h"
#include "devices/MPCPassword.h"

#include <QCommandLineParser>
#include <QCoreApplication>

int main(int argc, char *argv[])
{
    // Before anything else: when ssh started this executable as its askpass
    // program, this answers and ends the process.
    MPCPassword::answerPasswordRequest();

    AppSettings::configure();
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(VANTLER_VERSION));

    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addVersionOption();
    parser.process(application);
    parser.showHelp(0);
}
