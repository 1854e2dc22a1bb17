#include "HiddenRecording.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

QString HiddenRecording::newPath(const QString &folder)
{
    return QDir(folder).filePath(
        QStringLiteral(".ZQ-MPC-%1.mp4").arg(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()));
}

std::optional<QUuid> HiddenRecording::idOf(const QString &fileName)
{
    static const QRegularExpression name(QStringLiteral(
        "^\\.ZQ-MPC-([0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12})\\.mp4$"));
    const QRegularExpressionMatch match = name.match(fileName);
    if (!match.hasMatch())
        return std::nullopt;
    const QUuid id = QUuid::fromString(match.captured(1));
    return id.isNull() ? std::nullopt : std::optional<QUuid>(id);
}

QString HiddenRecording::rewritePath(const QString &hiddenPath)
{
    return hiddenPath + QStringLiteral(".finishing");
}

int HiddenRecording::openLocked(const QString &path, int flags, bool lockRequired)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return fd;
    const int error = errno;
    const bool noLocks = error == ENOLCK || error == EINVAL || error == EOPNOTSUPP;
    if (noLocks && !lockRequired)
        return fd;
    ::close(fd);
    errno = noLocks ? EWOULDBLOCK : error;
    return -1;
}

void HiddenRecording::syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}
