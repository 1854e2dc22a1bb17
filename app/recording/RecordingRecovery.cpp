#include "RecordingRecovery.h"

#include "HiddenRecording.h"
#include "Mp4Rewrite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// When the file was last written, in UTC.
QDateTime modified(const QString &path)
{
    struct stat info{};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return QDateTime::currentDateTimeUtc();
    return QDateTime::fromSecsSinceEpoch(info.st_mtim.tv_sec, QTimeZone::utc());
}

} // namespace

QString RecordingRecovery::recoveredName(const QString &stamp, const QString &tag, int attempt)
{
    return attempt <= 1 ? QStringLiteral("MPC-%1-%2-recovered.mp4").arg(stamp, tag)
                        : QStringLiteral("MPC-%1-%2-recovered-%3.mp4").arg(stamp, tag).arg(attempt);
}

RecordingRecovery::Report RecordingRecovery::recover(const QString &folder)
{
    Report report;
    const QDir dir(folder);
    const QStringList names = dir.entryList({QStringLiteral(".ZQ-MPC-*.mp4")}, QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString &name : names) {
        const std::optional<QUuid> id = HiddenRecording::idOf(name);
        if (!id)
            continue;
        const QString hidden = dir.filePath(name);
        // Held: a recording still being written, here or by another Vantler.
        const int lock = HiddenRecording::openLocked(hidden, O_RDONLY, true);
        if (lock < 0) {
            if (errno != EWOULDBLOCK && errno != ENOENT)
                report.failed.append({hidden, systemError(errno)});
            continue;
        }
        const QString target = HiddenRecording::rewritePath(hidden);
        const int targetLock = HiddenRecording::openLocked(target, O_WRONLY | O_CREAT | O_TRUNC, false);
        if (targetLock < 0) {
            report.failed.append({hidden, systemError(errno)});
            ::close(lock);
            continue;
        }
        const Mp4Rewrite::Result result = Mp4Rewrite::toOrdinary(hidden, target);
        const auto giveUp = [&](const std::optional<QString> &reason) {
            ::unlink(QFile::encodeName(target).constData());
            ::close(targetLock);
            ::close(lock);
            if (reason)
                report.failed.append({hidden, *reason});
        };
        if (result.outcome == Mp4Rewrite::Outcome::nothingToRead) {
            // Killed before its first second was out: nothing to save, and
            // nothing is removed that was not recovered.
            giveUp(std::nullopt);
            continue;
        }
        if (result.outcome != Mp4Rewrite::Outcome::written || ::fdatasync(targetLock) != 0) {
            giveUp(result.outcome == Mp4Rewrite::Outcome::written ? systemError(errno) : result.reason);
            continue;
        }

        // In the system's time zone by Qt's own zone data: the C library's
        // local time is not for threads like this one.
        QDateTime start = result.created.isValid() ? result.created.toUTC() : modified(hidden);
        const QString stamp =
            start.toTimeZone(QTimeZone::systemTimeZone()).toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
        const QString tag = id->toString(QUuid::WithoutBraces).left(6).toUpper();
        QString path;
        for (int attempt = 1; attempt < 100 && path.isEmpty(); ++attempt) {
            const QString candidate = dir.filePath(recoveredName(stamp, tag, attempt));
            if (!QFileInfo::exists(candidate))
                path = candidate;
        }
        if (path.isEmpty() || ::rename(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()) != 0) {
            giveUp(systemError(path.isEmpty() ? EEXIST : errno));
            continue;
        }
        HiddenRecording::syncFolder(folder);
        // The recording is safe under its new name: now the hidden file may go.
        ::unlink(QFile::encodeName(hidden).constData());
        HiddenRecording::syncFolder(folder);
        ::close(targetLock);
        ::close(lock);
        report.recovered.append({hidden, path, result.seconds});
    }
    return report;
}
