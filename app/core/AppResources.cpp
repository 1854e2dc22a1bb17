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
    const QByteArray overridden = qgetenv("VANTLER_RESOURCES");
    if (!overridden.isEmpty())
        return QString::fromLocal8Bit(overridden);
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
