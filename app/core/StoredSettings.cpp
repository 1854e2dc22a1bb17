#include "StoredSettings.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

#include <memory>

namespace {

// A value that is not a whole number (text, a fraction, out of range) reads as 0.
int integer(const QSettings &settings, const char *key)
{
    bool ok = false;
    const qlonglong value = settings.value(QLatin1String(key)).toLongLong(&ok);
    if (!ok || value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return 0;
    return int(value);
}

} // namespace

StoredSettings StoredSettings::read(QSettings *given)
{
    std::unique_ptr<QSettings> owned;
    if (!given)
        owned = std::make_unique<QSettings>();
    const QSettings &settings = given ? *given : *owned;
    StoredSettings s;
    s.fps = integer(settings, fpsKey);
    s.port = integer(settings, portKey);
    s.host = settings.value(QLatin1String(hostKey), QString::fromLatin1(defaultHost)).toString();
    const QVariant touches = settings.value(QLatin1String(showTouchesKey));
    s.showTouches = !(touches.isValid() && touches.toString() == QLatin1String("false"));
    s.outputFolder = settings.value(QLatin1String(outputFolderKey), defaultOutputFolder()).toString();
    s.audioDeviceStored = settings.contains(QLatin1String(audioDeviceKey));
    s.audioUID = settings.value(QLatin1String(audioDeviceKey)).toString();
    s.audioLeft = integer(settings, audioLeftKey);
    s.audioRight = integer(settings, audioRightKey);
    s.audioOutputUID = settings.value(QLatin1String(audioOutputKey)).toString();
    s.monitorAudio = settings.value(QLatin1String(monitorAudioKey)).toString() == QLatin1String("true");
    s.autoReconnect = settings.value(QLatin1String(autoReconnectKey)).toString() == QLatin1String("true");
    return s;
}

void StoredSettings::storeAutoReconnect(bool on, QSettings *given)
{
    std::unique_ptr<QSettings> owned;
    if (!given)
        owned = std::make_unique<QSettings>();
    QSettings &settings = given ? *given : *owned;
    settings.setValue(QLatin1String(autoReconnectKey), on);
}

void StoredSettings::normalise()
{
    if (port == 0)
        port = 22;
    if (fps != 5 && fps != 10 && fps != 15)
        fps = 10;
}

QString StoredSettings::defaultOutputFolder()
{
#ifdef Q_OS_MACOS
    return QDir::home().filePath(QStringLiteral("Movies/Vantler"));
#else
    QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    if (videos.isEmpty())
        videos = QDir::home().filePath(QStringLiteral("Videos"));
    return QDir(videos).filePath(QStringLiteral("Vantler"));
#endif
}

void StoredSettings::storeEndpoint(const QString &host, int port, QSettings *given)
{
    std::unique_ptr<QSettings> owned;
    if (!given)
        owned = std::make_unique<QSettings>();
    QSettings &settings = given ? *given : *owned;
    settings.setValue(QLatin1String(hostKey), host);
    settings.setValue(QLatin1String(portKey), port);
}
