#include "AppResources.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QString AppResources::executablePath()
{
    // Works before any application object exists (the askpass mode).
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

QString AppResources::directory()
{
#ifdef VANTLER_RESOURCES_FROM_ENVIRONMENT
    // The test programs' copy only: the folder chooses the agent that runs as
    // root on the instrument and the digest it is checked against, so what
    // the shipped programs use never comes from the environment.
    const QByteArray overridden = qgetenv("VANTLER_RESOURCES");
    if (!overridden.isEmpty())
        return QString::fromLocal8Bit(overridden);
#endif
    const QDir exeDir = QFileInfo(executablePath()).absoluteDir();
    const QString beside = exeDir.filePath(QStringLiteral("resources"));
    if (QFileInfo(beside).isDir())
        return beside;
    return QDir::cleanPath(exeDir.filePath(QStringLiteral("../share/vantler")));
}

QString AppResources::path(const QString &name)
{
    return QDir(directory()).filePath(name);
}
