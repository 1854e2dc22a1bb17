#include "RecordingFlow.h"

#include "core/SL.h"
#include "stream/ScreenError.h"
#include "window/MainWindow.h"
#include "window/ViewportStatusLabel.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QUuid>

#include <cerrno>
#include <filesystem>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

RecordingFlow::RecordingFlow(MainWindow &window, QObject *parent) : QObject(parent), m_window(window) {}

void RecordingFlow::stopRecording(const std::function<void()> &completion)
{
    if (completion)
        completion();
}

void RecordingFlow::feed(const QImage &, quint64) {}

QString RecordingFlow::outputDirectory() const
{
    QString path = outputFolder;
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/")))
        path = QDir::homePath() + path.mid(1);
    if (!path.startsWith(u'/'))
        throw ScreenError::invalid(SL::tr("Укажи полный путь к папке записей"));
    std::error_code error;
    std::filesystem::create_directories(QFile::encodeName(path).toStdString(), error);
    if (error)
        throw ScreenError::invalid(QStringLiteral("%1: %2").arg(path, QString::fromStdString(error.message())));
    return path;
}

QString RecordingFlow::stamp()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
}

QString RecordingFlow::tag()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).left(6).toUpper();
}

void RecordingFlow::saveSnapshot()
{
    const auto png = latestPNG ? latestPNG() : std::nullopt;
    if (!png)
        return;
    try {
        const QString path = QDir(outputDirectory()).filePath(QStringLiteral("MPC-%1-%2.png").arg(stamp(), tag()));
        // O_EXCL: an existing file is never replaced.
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0)
            throw ScreenError::invalid(QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(strerror(errno))));
        QFile file;
        if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle) || file.write(*png) != png->size()
            || !file.flush()) {
            const QString error = file.errorString();
            file.close();
            QFile::remove(path);
            throw ScreenError::invalid(QStringLiteral("%1: %2").arg(path, error));
        }
        file.close();
        m_window.messageLabel()->setText(SL::tr("Снимок сохранён: {0}", QFileInfo(path).fileName()));
        m_window.messageLabel()->setToolTip(path);
    } catch (const ScreenError &error) {
        m_window.showAlert(error.message());
    }
}

void RecordingFlow::toggleRecord() {}

void RecordingFlow::openOutputFolder()
{
    try {
        QDesktopServices::openUrl(QUrl::fromLocalFile(outputDirectory()));
    } catch (const ScreenError &error) {
        m_window.showAlert(error.message());
    }
}
