#include "devices/MPCDeviceStore.h"
#include "devices/MPCHostKey.h"
#include "devices/MPCPassword.h"
#include "devices/UUIDText.h"

#include "KeyringItems.h"
#include "QtPrinters.h"
#include "Thrown.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

MPCDevice record(const QString &name)
{
    return MPCDevice{QUuid::createUuid(), name, QStringLiteral("192.168.1.20"), 22, QStringLiteral("root"),
                     std::nullopt, QStringLiteral("SHA256:abc"), std::nullopt, true, std::nullopt};
}

mode_t modeOf(const QString &path)
{
    struct stat info{};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString makeKey(const QString &folder, const QString &name)
{
    const QString path = QDir(folder).filePath(name);
    QProcess::execute(QStringLiteral("/usr/bin/ssh-keygen"),
                      {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"),
                       QString(), QStringLiteral("-f"), path});
    return QString::fromLatin1(contentOf(path + QStringLiteral(".pub")).trimmed().split(' ').mid(0, 2).join(' '));
}

// Makes writing into a folder fail for real. Root ignores permissions, so as
// root this thread moves into a mount namespace of its own and mounts over
// the folder there: the folder itself, read-only, or a small tmpfs that is
// then filled to the last page. Otherwise the folder loses its write
// permission; a full disk needs root.
class FailingFolder
{
public:
    enum class Cause { ReadOnly, Full };

    FailingFolder(const QString &path, Cause cause) : m_path(QFile::encodeName(path)), m_cause(cause)
    {
        QDir().mkpath(path);
        if (::geteuid() != 0) {
            if (cause == Cause::Full)
                m_unavailable = "a full disk needs root for a tmpfs of its own";
            return;
        }
        // Only the calling thread moves; private propagation keeps the mounts
        // out of the namespace everything else lives in.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            m_unavailable = std::string("no mount namespace: ") + std::strerror(errno);
            return;
        }
        const int mounted = cause == Cause::ReadOnly
                                ? ::mount(m_path.constData(), m_path.constData(), nullptr, MS_BIND, nullptr)
                                : ::mount("tmpfs", m_path.constData(), "tmpfs", 0, "size=64k,mode=0700");
        if (mounted != 0) {
            m_unavailable = std::string("cannot mount: ") + std::strerror(errno);
            return;
        }
        m_mounted = true;
    }

    ~FailingFolder()
    {
        if (m_mounted)
            ::umount2(m_path.constData(), MNT_DETACH);
        else
            ::chmod(m_path.constData(), 0700);
    }

    FailingFolder(const FailingFolder &) = delete;
    FailingFolder &operator=(const FailingFolder &) = delete;

    // Empty when the folder is ready, otherwise why it cannot be here.
    const std::string &unavailable() const { return m_unavailable; }

    // Writing fails from now on.
    void fail()
    {
        if (!m_mounted) {
            ASSERT_EQ(::chmod(m_path.constData(), 0500), 0);
        } else if (m_cause == Cause::ReadOnly) {
            ASSERT_EQ(::mount(nullptr, m_path.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
                << std::strerror(errno);
        } else {
            const int fd = ::open(filler().constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            const char page[4096] = {};
            while (::write(fd, page, sizeof page) > 0) {
            }
            ::close(fd);
        }
    }

    // And works again.
    void recover()
    {
        if (!m_mounted)
            ::chmod(m_path.constData(), 0700);
        else if (m_cause == Cause::ReadOnly)
            ::mount(nullptr, m_path.constData(), nullptr, MS_REMOUNT | MS_BIND, nullptr);
        else
            ::unlink(filler().constData());
    }

private:
    QByteArray filler() const { return m_path + "/filler"; }

    QByteArray m_path;
    Cause m_cause;
    bool m_mounted = false;
    std::string m_unavailable;
};

} // namespace

class MPCDeviceStoreTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The data folder is the test run's own (see TestMain).
        QDir(QFileInfo(MPCDeviceStore::directory()).path()).removeRecursively();
        KeyringItems::clear();
        settings = std::make_unique<QSettings>(folder.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    }

    QTemporaryDir folder;
    std::unique_ptr<QSettings> settings;
};

TEST_F(MPCDeviceStoreTest, SavesInOrderAndPersists)
{
    MPCDeviceStore store(settings.get());
    EXPECT_TRUE(store.devices().isEmpty());
    MPCDevice a = record(QStringLiteral("A"));
    const MPCDevice b = record(QStringLiteral("B"));
    store.save(a);
    store.save(b);
    a.name = QStringLiteral("A2");
    store.save(a);
    EXPECT_EQ(store.devices(), QList<MPCDevice>({b, a}));
    EXPECT_EQ(store.selectedID(), std::nullopt);

    store.setSelectedID(b.id);
    EXPECT_EQ(settings->value(MPCDeviceStore::selectionKey).toString(), UUIDText::upper(b.id));
    EXPECT_TRUE(settings->value(MPCDeviceStore::devicesKey).typeId() == QMetaType::QByteArray);

    MPCDeviceStore reloaded(settings.get());
    EXPECT_EQ(reloaded.devices(), QList<MPCDevice>({b, a}));
    EXPECT_EQ(reloaded.selected(), b);

    reloaded.setSelectedID(std::nullopt);
    EXPECT_FALSE(settings->contains(MPCDeviceStore::selectionKey));
}

TEST_F(MPCDeviceStoreTest, LoadingIsForgivingAndWritesNothing)
{
    const MPCDevice a = record(QStringLiteral("A"));
    // One record without remembersPassword empties the whole list.
    QJsonArray array = QJsonDocument::fromJson(MPCDevice::encode({a, record(QStringLiteral("B"))})).array();
    QJsonObject second = array[1].toObject();
    second.remove(QStringLiteral("remembersPassword"));
    array[1] = second;
    const QByteArray data = QJsonDocument(array).toJson(QJsonDocument::Compact);
    settings->setValue(MPCDeviceStore::devicesKey, data);
    settings->setValue(MPCDeviceStore::selectionKey, QStringLiteral("not-a-uuid"));
    {
        MPCDeviceStore store(settings.get());
        EXPECT_TRUE(store.devices().isEmpty());
        EXPECT_EQ(store.selectedID(), std::nullopt);
    }
    EXPECT_EQ(settings->value(MPCDeviceStore::devicesKey).toByteArray(), data);

    // A selection naming a record that is gone selects nothing, not the first one.
    settings->setValue(MPCDeviceStore::devicesKey, MPCDevice::encode({a}));
    settings->setValue(MPCDeviceStore::selectionKey, UUIDText::lower(QUuid::createUuid()));
    MPCDeviceStore store(settings.get());
    EXPECT_EQ(store.devices().size(), 1);
    EXPECT_TRUE(store.selectedID().has_value());
    EXPECT_EQ(store.selected(), std::nullopt);
}

TEST_F(MPCDeviceStoreTest, ForgetRemovesPasswordRecordSelectionAndKnownHosts)
{
    MPCDeviceStore store(settings.get());
    const MPCDevice a = record(QStringLiteral("A"));
    const MPCDevice b = record(QStringLiteral("B"));
    store.save(a);
    store.save(b);
    store.pin(QStringLiteral("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIFFJvRDc2K8UrUZzsf6B4awHBnkF1IomSyt5b3LwCqO5"), a);
    MPCPassword::save(QStringLiteral("pw-a"), a.id);
    MPCPassword::save(QStringLiteral("pw-b"), b.id);
    store.setSelectedID(a.id);

    // Forgetting another record leaves the selection.
    store.forget(b);
    EXPECT_EQ(store.selectedID(), a.id);
    EXPECT_EQ(MPCPassword::read(b.id), std::nullopt);

    store.forget(a);
    EXPECT_TRUE(store.devices().isEmpty());
    EXPECT_EQ(store.selectedID(), std::nullopt);
    EXPECT_FALSE(settings->contains(MPCDeviceStore::selectionKey));
    EXPECT_FALSE(QFileInfo::exists(a.knownHosts()));
    EXPECT_TRUE(KeyringItems::accounts().isEmpty());
    EXPECT_TRUE(MPCDeviceStore(settings.get()).devices().isEmpty());

    // Nothing left to delete is fine.
    store.save(a);
    EXPECT_NO_THROW(store.forget(a));
}

TEST_F(MPCDeviceStoreTest, PinWritesOnePrivateLine)
{
    MPCDeviceStore store(settings.get());
    const MPCDevice device = record(QStringLiteral("A"));
    const QString first = QStringLiteral("ssh-ed25519  AAAAC3NzaC1lZDI1NTE5AAAAIFFJvRDc2K8UrUZzsf6B4awHBnkF1IomSyt5b3LwCqO5");
    const QString second = makeKey(folder.path(), QStringLiteral("second"));
    store.pin(first, device);
    store.pin(second, device);
    EXPECT_EQ(contentOf(device.knownHosts()), (device.alias() + u' ' + second + u'\n').toUtf8());
    EXPECT_EQ(modeOf(device.knownHosts()), 0600u);
    EXPECT_EQ(modeOf(MPCDeviceStore::directory()), 0700u);
    EXPECT_EQ(modeOf(QFileInfo(MPCDeviceStore::directory()).path()), 0700u); // Tessarine, also new
    EXPECT_EQ(QDir(MPCDeviceStore::directory()).entryList(QDir::Files | QDir::Hidden),
              QStringList({UUIDText::upper(device.id) + QStringLiteral(".known_hosts")}));

    // ssh reads it as the only key for the alias.
    QProcess keygen;
    keygen.start(QStringLiteral("/usr/bin/ssh-keygen"),
                 {QStringLiteral("-F"), device.alias(), QStringLiteral("-f"), device.knownHosts()});
    ASSERT_TRUE(keygen.waitForFinished());
    EXPECT_EQ(keygen.exitCode(), 0);

    // An existing folder keeps its permissions.
    ::chmod(QFile::encodeName(MPCDeviceStore::directory()).constData(), 0750);
    store.pin(first, device);
    EXPECT_EQ(modeOf(MPCDeviceStore::directory()), 0750u);
}

class MPCDeviceStoreLegacyTest : public MPCDeviceStoreTest
{
protected:
    void SetUp() override
    {
        MPCDeviceStoreTest::SetUp();
        QDir().mkpath(MPCDeviceStore::legacyDirectory());
        const QDir legacy(MPCDeviceStore::legacyDirectory());
        makeKey(legacy.path(), QStringLiteral("client_ed25519"));
        keyOn2222 = makeKey(folder.path(), QStringLiteral("on2222"));
        keyOn22 = makeKey(folder.path(), QStringLiteral("on22"));
        QFile knownHosts(legacy.filePath(QStringLiteral("known_hosts")));
        ASSERT_TRUE(knownHosts.open(QIODevice::WriteOnly));
        knownHosts.write(("10.0.0.9 " + keyOn22 + "\n[10.0.0.9]:2222 " + keyOn2222 + "\n").toUtf8());
    }

    QString keyOn2222;
    QString keyOn22;
};

TEST_F(MPCDeviceStoreLegacyTest, ImportsTheInstrumentOnItsPort)
{
    MPCDeviceStore store(settings.get());
    store.migrateLegacy(QStringLiteral("10.0.0.9"), 2222);
    ASSERT_EQ(store.devices().size(), 1);
    const MPCDevice device = store.devices().first();
    EXPECT_EQ(device.name, QStringLiteral("MPC Key 61"));
    EXPECT_EQ(device.host, QStringLiteral("10.0.0.9"));
    EXPECT_EQ(device.port, 2222);
    EXPECT_EQ(device.username, QStringLiteral("root"));
    EXPECT_EQ(device.discoveryID, std::nullopt);
    EXPECT_EQ(device.fingerprint, MPCHostKey(keyOn2222).fingerprint());
    EXPECT_EQ(device.keyPath, QDir(MPCDeviceStore::legacyDirectory()).filePath(QStringLiteral("client_ed25519")));
    EXPECT_FALSE(device.remembersPassword);
    EXPECT_EQ(device.passwordID, std::nullopt);
    EXPECT_EQ(store.selectedID(), device.id);
    EXPECT_EQ(contentOf(device.knownHosts()), (device.alias() + u' ' + keyOn2222 + u'\n').toUtf8());

    // Never while a record exists...
    store.migrateLegacy(QStringLiteral("10.0.0.9"), 22);
    EXPECT_EQ(store.devices().size(), 1);
    // ...but again once every record is forgotten; port 22 looks the bare host up.
    store.forget(device);
    store.migrateLegacy(QStringLiteral("10.0.0.9"), 22);
    ASSERT_EQ(store.devices().size(), 1);
    EXPECT_EQ(store.devices().first().fingerprint, MPCHostKey(keyOn22).fingerprint());
}

TEST_F(MPCDeviceStoreLegacyTest, DoesNothingWithoutAMatch)
{
    MPCDeviceStore store(settings.get());
    store.migrateLegacy(QStringLiteral("10.0.0.10"), 22);
    store.migrateLegacy(QStringLiteral("10.0.0.9"), 2200);
    EXPECT_TRUE(store.devices().isEmpty());

    QFile::remove(QDir(MPCDeviceStore::legacyDirectory()).filePath(QStringLiteral("client_ed25519")));
    store.migrateLegacy(QStringLiteral("10.0.0.9"), 2222);
    EXPECT_TRUE(store.devices().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(MPCDeviceStore::directory()));
}

class MPCDeviceStoreWriteFailureTest : public MPCDeviceStoreTest,
                                       public testing::WithParamInterface<FailingFolder::Cause>
{
protected:
    void SetUp() override
    {
        MPCDeviceStoreTest::SetUp();
        failing.emplace(folder.filePath(QStringLiteral("settings")), GetParam());
        if (!failing->unavailable().empty())
            GTEST_SKIP() << failing->unavailable();
        settings = std::make_unique<QSettings>(folder.filePath(QStringLiteral("settings/Vantler.conf")),
                                               QSettings::IniFormat);
    }

    void TearDown() override
    {
        settings.reset();
        failing.reset();
    }

    std::optional<FailingFolder> failing;
};

TEST_P(MPCDeviceStoreWriteFailureTest, ChangesNothingAndSaysWhy)
{
    MPCDeviceStore store(settings.get());
    const MPCDevice a = record(QStringLiteral("A"));
    const MPCDevice b = record(QStringLiteral("B"));
    store.save(a);
    store.pin(QStringLiteral("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIFFJvRDc2K8UrUZzsf6B4awHBnkF1IomSyt5b3LwCqO5"), a);
    store.setSelectedID(a.id);
    const QByteArray written = contentOf(settings->fileName());

    failing->fail();
    const QString expected = QStringLiteral("Не удалось сохранить настройки в %1. Проверь, что папка доступна для "
                                            "записи и на диске есть место.")
                                 .arg(settings->fileName());
    EXPECT_EQ(thrownMessage([&] { store.save(b); }), expected);
    EXPECT_EQ(thrownMessage([&] { store.setSelectedID(b.id); }), expected);
    EXPECT_EQ(thrownMessage([&] { store.setSelectedID(std::nullopt); }), expected);
    EXPECT_EQ(thrownMessage([&] { store.forget(a); }), expected);
    EXPECT_EQ(store.devices(), QList<MPCDevice>({a}));
    EXPECT_EQ(store.selectedID(), a.id);
    EXPECT_TRUE(QFileInfo::exists(a.knownHosts()));
    // What everything else reading these settings sees is unchanged too.
    EXPECT_EQ(MPCDeviceStore(settings.get()).devices(), QList<MPCDevice>({a}));
    EXPECT_EQ(MPCDeviceStore(settings.get()).selectedID(), a.id);
    EXPECT_EQ(contentOf(settings->fileName()), written);

    // Once writing works again, none of the refused changes reaches the file
    // with the next one.
    failing->recover();
    store.save(b);
    EXPECT_EQ(store.devices(), QList<MPCDevice>({a, b}));
    EXPECT_EQ(store.selectedID(), a.id);
    const QString file = QString::fromUtf8(contentOf(settings->fileName()));
    EXPECT_TRUE(file.contains(QStringLiteral("selectedMPC=") + UUIDText::upper(a.id))) << file.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Causes, MPCDeviceStoreWriteFailureTest,
                         testing::Values(FailingFolder::Cause::ReadOnly, FailingFolder::Cause::Full),
                         [](const testing::TestParamInfo<FailingFolder::Cause> &info) {
                             return info.param == FailingFolder::Cause::ReadOnly ? "ReadOnlyFolder" : "FullDisk";
                         });
