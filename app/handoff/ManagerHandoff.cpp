#include "ManagerHandoff.h"

#include "core/SL.h"
#include "devices/MPCDeviceStore.h"
#include "devices/MPCPassword.h"
#include "devices/UUIDText.h"
#include "core/ScreenError.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

[[noreturn]] void failHandoff()
{
    throw ScreenError::invalid(SL::tr(QStringLiteral("Не удалось получить подключение из Orrastel.")));
}

// Owns one open file descriptor.
class Descriptor
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(Descriptor &&other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    Descriptor &operator=(Descriptor &&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }

private:
    int m_fd;
};

bool isPrivate(const struct stat &status, mode_t permissions)
{
    return status.st_uid == ::getuid() && (status.st_mode & 07777) == permissions;
}

// The folder, opened without following a final symbolic link and accepted
// only when it is the user's own and closed to everyone else.
Descriptor openDirectory()
{
    const QString folder = ManagerHandoff::directory();
    if (folder.isEmpty())
        failHandoff();
    Descriptor handle(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status{};
    if (!handle.valid() || ::fstat(handle.get(), &status) != 0 || !S_ISDIR(status.st_mode) || !isPrivate(status, 0700))
        failHandoff();
    return handle;
}

QString validatedFilename(const QString &path)
{
    static const QRegularExpression requestName(
        QRegularExpression::anchoredPattern(QStringLiteral("connection-[0-9a-f]{32}\\.json")));
    if (path.contains(QChar(u'\0')))
        failHandoff();
    const QStringList pieces = path.split(u'/', Qt::SkipEmptyParts);
    const QString name = pieces.isEmpty() ? QString() : pieces.last();
    // Character for character, so no "//", ".", ".." or trailing "/" can
    // lead anywhere else.
    const QString folder = ManagerHandoff::directory();
    if (folder.isEmpty() || path != folder + u'/' + name || !requestName.match(name).hasMatch())
        failHandoff();
    return name;
}

// Reads to the end in bounded pieces, never more than one byte beyond the
// largest request, so a file that grew shows as a size mismatch.
bool readBounded(int fd, QByteArray &bytes)
{
    const qsizetype limit = ManagerHandoff::largestRequest + 1;
    bytes.resize(limit);
    qsizetype total = 0;
    while (total < limit) {
        const ssize_t count =
            ::read(fd, bytes.data() + total, size_t(std::min(ManagerHandoff::readPiece, limit - total)));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (count == 0)
            break;
        total += count;
    }
    bytes.truncate(total);
    return true;
}

// Opens, checks, reads and removes the request `name` in the folder. A file
// refused before it was read, or replaced after it was opened, stays; any
// other outcome consumes it.
QByteArray consumeRequest(const QString &name)
{
    const Descriptor folder = openDirectory();
    const QByteArray file = QFile::encodeName(name);

    // Nothing but a regular file is even opened: opening a device can act on it.
    struct stat named{};
    if (::fstatat(folder.get(), file.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode))
        failHandoff();
    // Non-blocking, so a FIFO swapped in meanwhile cannot hang the launch.
    const Descriptor request(
        ::openat(folder.get(), file.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    struct stat opened{};
    if (!request.valid() || ::fstat(request.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_nlink != 1
        || !isPrivate(opened, 0600))
        failHandoff();

    QByteArray bytes;
    const bool sized = opened.st_size >= 1 && opened.st_size <= ManagerHandoff::largestRequest;
    const bool complete = sized && readBounded(request.get(), bytes);

    struct stat again{};
    if (::fstatat(folder.get(), file.constData(), &again, AT_SYMLINK_NOFOLLOW) != 0 || again.st_dev != opened.st_dev
        || again.st_ino != opened.st_ino)
        failHandoff();
    // From here on the request is used up, read or not.
    const bool removed = ::unlinkat(folder.get(), file.constData(), 0) == 0;
    if (!removed || !complete || bytes.size() != opened.st_size)
        failHandoff();
    return bytes;
}

// The first non-empty line, cut to the longest message without splitting a
// character made of two UTF-16 units.
std::optional<QString> acknowledgedLine(const QString &message)
{
    static const QRegularExpression breaks(QStringLiteral("[\\n\\x{000B}\\f\\r\\x{0085}\\x{2028}\\x{2029}]"));
    const QStringList lines = message.split(breaks, Qt::SkipEmptyParts);
    if (lines.isEmpty())
        return std::nullopt;
    const QString &line = lines.first();
    qsizetype end = 0;
    for (qsizetype characters = 0; characters < ManagerHandoff::longestMessage && end < line.size(); ++characters) {
        const bool pair = line[end].isHighSurrogate() && end + 1 < line.size() && line[end + 1].isLowSurrogate();
        end += pair ? 2 : 1;
    }
    return line.left(end);
}

[[noreturn]] void failWithErrno(const QString &path, int error)
{
    throw ScreenError::invalid(QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(error))));
}

// 0 or the errno of the failed write; the data also reaches the disk before
// the file takes its final name.
int writeAll(int fd, const QByteArray &bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        written += count;
    }
    return ::fsync(fd) == 0 ? 0 : errno;
}

} // namespace

QString ManagerHandoff::directory()
{
    static const QString folder = [] {
#ifdef Q_OS_MACOS
        const QString base = QDir::homePath() + QStringLiteral("/Library/Application Support");
#else
        const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
#endif
        if (base.isEmpty() || !QDir::isAbsolutePath(base))
            return QString();
        return QDir::cleanPath(base + QStringLiteral("/Tessarine/Orrastel/screen-handoff"));
    }();
    return folder;
}

std::optional<QString> ManagerHandoff::path(const QStringList &arguments)
{
    const QString name = QLatin1String(option);
    const qsizetype first = arguments.indexOf(name);
    if (first < 0)
        return std::nullopt;
    if (arguments.count(name) != 1 || first + 1 >= arguments.size())
        failHandoff();
    return arguments[first + 1];
}

ManagerHandoff::Acknowledgement ManagerHandoff::acknowledgement(const QString &path)
{
    return Acknowledgement(validatedFilename(path));
}

MPCDevice ManagerHandoff::importConnection(const QString &path, MPCDeviceStore &store)
{
    const CheckedRequest request = checkRequest(consumeRequest(validatedFilename(path)), store.devices());
    MPCDevice device = request.device;
    const bool keyLogin = device.keyPath.has_value();
    // A password not to be remembered goes under an identifier of its own,
    // which the device panel removes when the connection ends.
    const std::optional<QUuid> temporaryID =
        !keyLogin && !device.remembersPassword ? std::optional(QUuid::createUuid()) : std::nullopt;
    const QByteArray knownHosts = QFile::encodeName(device.knownHosts());
    struct stat existing{};
    const bool hadKnownHosts = ::lstat(knownHosts.constData(), &existing) == 0;
    const std::optional<QUuid> previousSelection = store.selectedID();
    bool selected = false;

    try {
        store.pin(request.publicKey, device);
        if (request.password)
            MPCPassword::save(*request.password, temporaryID.value_or(device.id));
        // Selecting first: a selection naming no record selects nothing,
        // while a saved record whose known-hosts file is rolled back below
        // could not connect.
        store.setSelectedID(device.id);
        selected = true;
        store.save(device);
    } catch (...) {
        if (temporaryID) {
            try {
                MPCPassword::remove(*temporaryID, MPCPassword::NoService::Ignored);
            } catch (...) {
            }
        }
        if (!hadKnownHosts)
            ::unlink(knownHosts.constData());
        if (selected) {
            try {
                store.setSelectedID(previousSelection);
            } catch (...) {
            }
        }
        throw;
    }
    device.passwordID = temporaryID;
    return device;
}

void ManagerHandoff::Acknowledgement::confirmConnected() const
{
    write(QStringLiteral("connected"), std::nullopt);
}

void ManagerHandoff::Acknowledgement::confirmError(const QString &message) const
{
    write(QStringLiteral("error"), message);
}

void ManagerHandoff::Acknowledgement::write(const QString &status, const std::optional<QString> &message) const
{
    QJsonObject reply{{QStringLiteral("status"), status}};
    if (const std::optional<QString> line = message ? acknowledgedLine(*message) : std::nullopt)
        reply.insert(QStringLiteral("message"), *line);
    const QByteArray json = QJsonDocument(reply).toJson(QJsonDocument::Compact);

    const Descriptor folder = openDirectory();
    const QByteArray temporary =
        QFile::encodeName(u'.' + UUIDText::upper(QUuid::createUuid()) + QStringLiteral(".ack"));
    const QString finalName = m_requestName + QStringLiteral(".ack");
    const Descriptor file(
        ::openat(folder.get(), temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid())
        failHandoff();
    const auto discard = [&] { ::unlinkat(folder.get(), temporary.constData(), 0); };
    // Whatever the process's file-creation mask took away.
    if (::fchmod(file.get(), 0600) != 0) {
        discard();
        failHandoff();
    }
    if (const int error = writeAll(file.get(), json)) {
        discard();
        failWithErrno(QDir(ManagerHandoff::directory()).filePath(finalName), error);
    }
    // Readers see the earlier answer or this one, never a part of it.
    if (::renameat(folder.get(), temporary.constData(), folder.get(), QFile::encodeName(finalName).constData()) != 0) {
        discard();
        failHandoff();
    }
}
