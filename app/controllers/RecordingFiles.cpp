#include "RecordingFiles.h"

#include "core/HomePath.h"
#include "core/SL.h"
#include "core/ScreenError.h"
#include "recording/HiddenRecording.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

QString RecordingFiles::folderPath(const QString &typed)
{
    const QString path = expandHome(typed);
    if (!path.startsWith(u'/'))
        throw ScreenError::invalid(SL::tr("Укажи полный путь к папке записей"));
    return path;
}

QString RecordingFiles::createdFolder(const QString &typed)
{
    const QString path = folderPath(typed);
    std::error_code error;
    std::filesystem::create_directories(QFile::encodeName(path).toStdString(), error);
    if (error)
        throw ScreenError::invalid(QStringLiteral("%1: %2").arg(path, QString::fromStdString(error.message())));
    return path;
}

QString RecordingFiles::stamp()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
}

QString RecordingFiles::tag()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).left(6).toUpper();
}

QString RecordingFiles::newPath(const QString &folder, const char *extension)
{
    return QDir(folder).filePath(QStringLiteral("MPC-%1-%2.%3").arg(stamp(), tag(), QLatin1String(extension)));
}

QString RecordingFiles::hiddenPath(const QString &final)
{
    return HiddenRecording::newPath(QFileInfo(final).path());
}

QString RecordingFiles::writeSnapshot(const QString &folder, const QByteArray &png)
{
    const QString path = newPath(folder, "png");
    // O_EXCL: an existing file is never replaced.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        throw ScreenError::invalid(QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(strerror(errno))));
    QFile file;
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle) || file.write(png) != png.size()
        || !file.flush()) {
        const QString error = file.errorString();
        file.close();
        QFile::remove(path);
        throw ScreenError::invalid(QStringLiteral("%1: %2").arg(path, error));
    }
    file.close();
    return path;
}

std::optional<QString> RecordingFiles::settle(const QString &temporary, const QString &final)
{
    // rename() replaces a file of the final name in one step.
    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(final).constData()) != 0)
        return SL::tr("Не удалось переместить готовое видео. Оно сохранено здесь: {0}. {1}", temporary,
                      QString::fromLocal8Bit(strerror(errno)));
    HiddenRecording::syncFolder(QFileInfo(final).absolutePath());
    return std::nullopt;
}

QString RecordingFiles::progressText(bool paused, qint64 seconds, const QString &fileName)
{
    return SL::fillConversions(paused ? SL::tr("Пауза  %02d:%02d  ·  %@") : SL::tr("Запись  %02d:%02d  ·  %@"),
                               {QStringLiteral("%1").arg(seconds / 60, 2, 10, QLatin1Char('0')),
                                QStringLiteral("%1").arg(seconds % 60, 2, 10, QLatin1Char('0')), fileName});
}
