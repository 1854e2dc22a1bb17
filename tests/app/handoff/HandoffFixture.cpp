#include "HandoffFixture.h"

#include "core/SL.h"
#include "devices/MPCHostKey.h"
#include "devices/UUIDText.h"
#include "handoff/ManagerHandoff.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const QString HandoffTest::genericMessage = QStringLiteral("Не удалось получить подключение из Orrastel.");
const QString HandoffTest::keyChangedMessage =
    QStringLiteral("Ключ MPC изменился. Проверь устройство и его адрес в списке MPC.");
const QString HandoffTest::addressMessage = QStringLiteral("Проверь адрес MPC, порт и частоту кадров");

namespace {

// Removes whatever is at the path: a symbolic link itself, a file, a folder with its content.
void removeEntry(const QString &path)
{
    struct stat status{};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return;
    if (S_ISDIR(status.st_mode))
        QDir(path).removeRecursively();
    else
        ::unlink(QFile::encodeName(path).constData());
}

} // namespace

void HandoffTest::SetUpTestSuite()
{
    static QTemporaryDir *dataHome = [] {
        auto *folder = new QTemporaryDir; // for the whole run: the handoff folder is fixed once read
        qputenv("XDG_DATA_HOME", QFile::encodeName(folder->path()));
        return folder;
    }();
    ASSERT_TRUE(dataHome->isValid());
    SL::set(QStringLiteral("ru"));
}

void HandoffTest::SetUp()
{
    ASSERT_TRUE(scratch.isValid());
    const QString folder = ManagerHandoff::directory();
    ASSERT_TRUE(folder.startsWith(qEnvironmentVariable("XDG_DATA_HOME") + u'/')) << folder.toStdString();
    // A folder a test left closed must be emptied first (by anyone but root).
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    removeEntry(QFileInfo(MPCDeviceStore::directory()).path()); // Tessarine, with Vantler and Orrastel
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0700), 0);

    keyFile = QDir(scratch.path()).filePath(QStringLiteral("client_ed25519"));
    QFile key(keyFile);
    ASSERT_TRUE(key.open(QIODevice::WriteOnly));
    key.write("-----BEGIN OPENSSH PRIVATE KEY-----\n");
    key.close();
    ASSERT_EQ(::chmod(QFile::encodeName(keyFile).constData(), 0600), 0);

    settings = std::make_unique<QSettings>(QDir(scratch.path()).filePath(QStringLiteral("Vantler.conf")),
                                           QSettings::IniFormat);
    store = std::make_unique<MPCDeviceStore>(settings.get());
}

QString HandoffTest::freshName()
{
    QByteArray digits(16, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(digits.data()), 4);
    return QStringLiteral("connection-") + QString::fromLatin1(digits.toHex()) + QStringLiteral(".json");
}

QString HandoffTest::requestPath(const QString &name)
{
    return ManagerHandoff::directory() + u'/' + name;
}

void HandoffTest::writeFile(const QString &path, const QByteArray &content, mode_t mode)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << path.toStdString();
    EXPECT_EQ(::write(fd, content.constData(), size_t(content.size())), ssize_t(content.size()));
    EXPECT_EQ(::fchmod(fd, mode), 0);
    ::close(fd);
}

QString HandoffTest::writeRequest(const QByteArray &content, mode_t mode)
{
    const QString path = requestPath(freshName());
    writeFile(path, content, mode);
    return path;
}

QString HandoffTest::writeRequest(const QJsonObject &request)
{
    return writeRequest(encoded(request));
}

QByteArray HandoffTest::encoded(const QJsonObject &request)
{
    return QJsonDocument(request).toJson(QJsonDocument::Indented);
}

QString HandoffTest::ed25519Key()
{
    QByteArray key(32, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(key.data()), 8);
    return publicKey(QByteArray::fromHex("0000000b") + "ssh-ed25519" + QByteArray::fromHex("00000020") + key);
}

QString HandoffTest::publicKey(const QByteArray &blob, const QString &type)
{
    return type + u' ' + QString::fromLatin1(blob.toBase64());
}

QString HandoffTest::fingerprintOf(const QString &publicKey)
{
    return MPCHostKey(publicKey).fingerprint();
}

QJsonObject HandoffTest::keyLoginRequest() const
{
    const QString key = ed25519Key();
    return QJsonObject{
        {QStringLiteral("schema"), 1},
        {QStringLiteral("profile"),
         QJsonObject{
             {QStringLiteral("id"), UUIDText::upper(QUuid::createUuid())},
             {QStringLiteral("name"), QStringLiteral("Studio MPC")},
             {QStringLiteral("host"), QStringLiteral("192.168.1.20")},
             {QStringLiteral("port"), 22},
             {QStringLiteral("username"), QStringLiteral("root")},
             {QStringLiteral("hostFingerprint"), fingerprintOf(key)},
             {QStringLiteral("rememberPassword"), true},
             {QStringLiteral("keyPath"), keyFile},
         }},
        {QStringLiteral("publicKey"), key},
        {QStringLiteral("password"), QString()},
    };
}

QJsonObject HandoffTest::passwordRequest(const QString &password, bool remember) const
{
    QJsonObject request = keyLoginRequest();
    setProfile(request, QStringLiteral("keyPath"), QJsonValue(QJsonValue::Undefined));
    setProfile(request, QStringLiteral("rememberPassword"), remember);
    request.insert(QStringLiteral("password"), password);
    return request;
}

QJsonObject HandoffTest::profileOf(const QJsonObject &request)
{
    return request.value(QStringLiteral("profile")).toObject();
}

void HandoffTest::setProfile(QJsonObject &request, const QString &key, const QJsonValue &value)
{
    QJsonObject profile = profileOf(request);
    if (value.isUndefined())
        profile.remove(key);
    else
        profile.insert(key, value);
    request.insert(QStringLiteral("profile"), profile);
}

void HandoffTest::resetStore()
{
    store.reset();
    settings->clear();
    settings->sync();
    store = std::make_unique<MPCDeviceStore>(settings.get());
}

void HandoffTest::useUnwritableSettings()
{
    const QString blocker = QDir(scratch.path()).filePath(QStringLiteral("blocker"));
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    store.reset();
    settings = std::make_unique<QSettings>(blocker + QStringLiteral("/Vantler.conf"), QSettings::IniFormat);
    store = std::make_unique<MPCDeviceStore>(settings.get());
}

void HandoffTest::expectNothingImported() const
{
    EXPECT_TRUE(store->devices().isEmpty());
    EXPECT_EQ(store->selectedID(), std::nullopt);
    const MPCDeviceStore reloaded(settings.get());
    EXPECT_TRUE(reloaded.devices().isEmpty());
    EXPECT_EQ(reloaded.selectedID(), std::nullopt);
    EXPECT_TRUE(QDir(MPCDeviceStore::directory()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                            | QDir::NoDotAndDotDot)
                    .isEmpty());
}

bool HandoffTest::exists(const QString &path)
{
    struct stat status{};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}
