// The installer handoff against real files, permissions and the real kernel:
// the command line, the request's name, the protection of the folder and the
// request, its consumption, its content, the import and its roll-back, and
// the acknowledgement. Password logins need a keyring and are tested in
// ManagerHandoffKeyringTest.cpp; everything here uses key login.
#include "HandoffFixture.h"

#include "devices/MPCDevice.h"
#include "devices/MPCDeviceStore.h"
#include "devices/UUIDText.h"
#include "handoff/ManagerHandoff.h"

#include "QtPrinters.h"
#include "Thrown.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <ostream>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/fanotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

constexpr uid_t otherUser = 12345;

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

struct stat statusOf(const QString &path)
{
    struct stat status{};
    ::lstat(QFile::encodeName(path).constData(), &status);
    return status;
}

QJsonObject jsonOf(const QString &path)
{
    return QJsonDocument::fromJson(contentOf(path)).object();
}

// Runs `call` on this thread; should it still run after three seconds (a
// FIFO opened for reading waits for a writer), opens `path` for writing
// once, which lets such an open return, and reports that it had to.
bool blocksOn(const QString &path, const std::function<void()> &call)
{
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool blocked = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (finished.wait_for(lock, std::chrono::seconds(3), [&] { return done; }))
            return;
        blocked = true;
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
    });
    call();
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    finished.notify_one();
    watchdog.join();
    return blocked;
}

// Holds the first read of one file in the kernel (a fanotify permission
// event) until `during` has run on another thread: a file swapped between
// the reader's checks, exactly when the reader is between them.
class ReadHold
{
public:
    ReadHold(const QString &path, std::function<void()> during) : m_during(std::move(during))
    {
        if (::geteuid() != 0) {
            m_unavailable = "fanotify permission events need root";
            return;
        }
        m_fanotify = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
        if (m_fanotify < 0
            || ::fanotify_mark(m_fanotify, FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD, QFile::encodeName(path).constData())
                   != 0
            || ::pipe2(m_stop, O_CLOEXEC) != 0) {
            m_unavailable = std::string("no fanotify permission events: ") + std::strerror(errno);
            return;
        }
        m_thread = std::thread([this] { answer(); });
    }

    ~ReadHold()
    {
        if (m_thread.joinable()) {
            (void)!::write(m_stop[1], "x", 1);
            m_thread.join();
        }
        for (const int fd : {m_fanotify, m_stop[0], m_stop[1]}) {
            if (fd >= 0)
                ::close(fd);
        }
    }

    ReadHold(const ReadHold &) = delete;
    ReadHold &operator=(const ReadHold &) = delete;

    const std::string &unavailable() const { return m_unavailable; }
    bool held() const { return m_held; }

private:
    void answer()
    {
        pollfd watched[2] = {{m_fanotify, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
        while (::poll(watched, 2, 10000) > 0 && !(watched[1].revents & POLLIN)) {
            alignas(fanotify_event_metadata) char buffer[4096];
            ssize_t length = ::read(m_fanotify, buffer, sizeof buffer);
            if (length <= 0)
                return;
            for (auto *event = reinterpret_cast<fanotify_event_metadata *>(buffer); FAN_EVENT_OK(event, length);
                 event = FAN_EVENT_NEXT(event, length)) {
                if (event->mask & FAN_ACCESS_PERM) {
                    if (!m_held.exchange(true))
                        m_during();
                    const fanotify_response response{event->fd, FAN_ALLOW};
                    (void)!::write(m_fanotify, &response, sizeof response);
                }
                if (event->fd >= 0)
                    ::close(event->fd);
            }
        }
    }

    std::function<void()> m_during;
    int m_fanotify = -1;
    int m_stop[2] = {-1, -1};
    std::atomic<bool> m_held{false};
    std::thread m_thread;
    std::string m_unavailable;
};

} // namespace

// --- The command line and the request's name -------------------------------

class ManagerHandoffPath : public HandoffTest
{
};

TEST_F(ManagerHandoffPath, TakesTheValueOfTheOnlyOption)
{
    const QString option = QString::fromLatin1(ManagerHandoff::option);
    struct Case
    {
        const char *label;
        QStringList arguments;
        std::optional<QString> path;
        bool refused;
    };
    const Case cases[] = {
        {"no option", {"vantler"}, std::nullopt, false},
        {"other options", {"vantler", "--print-state", "/tmp/a.json"}, std::nullopt, false},
        {"option with value", {"vantler", option, "/tmp/a.json", "--print-state"}, "/tmp/a.json", false},
        {"option in the program's place", {option, "/tmp/a.json"}, "/tmp/a.json", false},
        {"empty value", {"vantler", option, ""}, QString(), false},
        {"joined with =, another argument", {"vantler", option + "=/tmp/a.json"}, std::nullopt, false},
        {"last", {"vantler", option}, std::nullopt, true},
        {"alone", {option}, std::nullopt, true},
        {"twice", {"vantler", option, "/tmp/a.json", option, "/tmp/b.json"}, std::nullopt, true},
        {"twice in a row", {"vantler", option, option}, std::nullopt, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        if (c.refused)
            EXPECT_EQ(thrownMessage([&] { ManagerHandoff::path(c.arguments); }), genericMessage);
        else
            EXPECT_EQ(ManagerHandoff::path(c.arguments), c.path);
    }
}

class ManagerHandoffName : public HandoffTest
{
};

TEST_F(ManagerHandoffName, OnlyARequestNameDirectlyInTheFolder)
{
    const QString folder = ManagerHandoff::directory();
    EXPECT_EQ(folder, qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Tessarine/Orrastel/screen-handoff"));
    const QString written = writeRequest(keyLoginRequest());
    const QString name = QFileInfo(written).fileName();
    const QString hex = QStringLiteral("0123456789abcdef0123456789abcdef");
    const auto named = [&](const QString &file) { return folder + u'/' + file; };

    EXPECT_EQ(ManagerHandoff::acknowledgement(written).requestName(), name);
    const QString fixed = QStringLiteral("connection-") + hex + QStringLiteral(".json");
    EXPECT_EQ(ManagerHandoff::acknowledgement(named(fixed)).requestName(), fixed);

    struct Case
    {
        const char *label;
        QString path;
    };
    const Case refused[] = {
        {"empty", QString()},
        {"name alone", name},
        {"doubled slash", folder + QStringLiteral("//") + name},
        {"doubled slash before the folder", u'/' + folder + u'/' + name},
        {"single dot", folder + QStringLiteral("/./") + name},
        {"double dot", folder + QStringLiteral("/../screen-handoff/") + name},
        {"trailing slash", written + u'/'},
        {"parent folder", QFileInfo(folder).path() + u'/' + name},
        {"no slash", folder + name},
        {"upper-case digits", named(QStringLiteral("connection-") + hex.toUpper() + QStringLiteral(".json"))},
        {"31 digits", named(QStringLiteral("connection-") + hex.left(31) + QStringLiteral(".json"))},
        {"33 digits", named(QStringLiteral("connection-") + hex + u'0' + QStringLiteral(".json"))},
        {"non-ASCII digits",
         named(QStringLiteral("connection-") + QString(32, QChar(0x0663)) + QStringLiteral(".json"))},
        {"upper-case extension", named(QStringLiteral("connection-") + hex + QStringLiteral(".JSON"))},
        {"acknowledgement name", named(fixed + QStringLiteral(".ack"))},
        {"longer prefix", named(u'x' + fixed)},
        {"line feed after the name", written + u'\n'},
        {"NUL after the name", written + QChar(u'\0')},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(thrownMessage([&] { ManagerHandoff::acknowledgement(c.path); }), genericMessage);
        // Several of these lead to the written request: it is not touched.
        EXPECT_EQ(thrownMessage([&] { ManagerHandoff::importConnection(c.path, *store); }), genericMessage);
        EXPECT_TRUE(exists(written));
    }
    expectNothingImported();
}

// --- Protection of the folder and of the request ----------------------------

struct FolderCase
{
    const char *label;
    // Spoils the folder holding `request`; returns where the request is now
    // (empty when it is gone with the folder).
    std::function<QString(const QString &folder, const QString &request, const QString &scratch)> spoil;
    bool needsRoot = false;
};

void PrintTo(const FolderCase &c, std::ostream *out)
{
    *out << c.label;
}

class ManagerHandoffFolder : public HandoffTest, public testing::WithParamInterface<FolderCase>
{
};

TEST_P(ManagerHandoffFolder, IsRefusedForRequestAndAcknowledgement)
{
    if (GetParam().needsRoot && ::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    const QString folder = ManagerHandoff::directory();
    const QString written = writeRequest(keyLoginRequest());
    const QString request = GetParam().spoil(folder, written, scratch.path());

    EXPECT_EQ(thrownMessage([&] { ManagerHandoff::importConnection(written, *store); }), genericMessage);
    const ManagerHandoff::Acknowledgement acknowledgement = ManagerHandoff::acknowledgement(written);
    EXPECT_EQ(thrownMessage([&] { acknowledgement.confirmError(QStringLiteral("Соединение закрыто")); }),
              genericMessage);
    if (!request.isEmpty()) {
        EXPECT_TRUE(exists(request));
        EXPECT_EQ(entriesOf(QFileInfo(request).path()), QStringList{QFileInfo(request).fileName()});
    }
    expectNothingImported();
}

namespace {

QString chmodded(const QString &folder, const QString &request, mode_t mode)
{
    EXPECT_EQ(::chmod(QFile::encodeName(folder).constData(), mode), 0);
    return request;
}

QString movedAway(const QString &folder, const QString &scratch)
{
    const QString moved = scratch + QStringLiteral("/real");
    EXPECT_EQ(::rename(QFile::encodeName(folder).constData(), QFile::encodeName(moved).constData()), 0);
    return moved;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(
    Rules, ManagerHandoffFolder,
    testing::Values(
        FolderCase{"Mode0755", [](auto folder, auto request, auto) { return chmodded(folder, request, 0755); }},
        FolderCase{"Mode0750", [](auto folder, auto request, auto) { return chmodded(folder, request, 0750); }},
        FolderCase{"Mode0500", [](auto folder, auto request, auto) { return chmodded(folder, request, 0500); }},
        FolderCase{"StickyBit", [](auto folder, auto request, auto) { return chmodded(folder, request, 01700); }},
        FolderCase{"SetGroupID", [](auto folder, auto request, auto) { return chmodded(folder, request, 02700); }},
        FolderCase{"Missing",
                   [](auto folder, auto, auto scratch) {
                       movedAway(folder, scratch);
                       return QString();
                   }},
        FolderCase{"SymbolicLink",
                   [](auto folder, auto request, auto scratch) {
                       const QString moved = movedAway(folder, scratch);
                       EXPECT_EQ(::symlink(QFile::encodeName(moved).constData(), QFile::encodeName(folder).constData()),
                                 0);
                       return moved + u'/' + QFileInfo(request).fileName();
                   }},
        FolderCase{"RegularFile",
                   [](auto folder, auto, auto scratch) {
                       movedAway(folder, scratch);
                       HandoffTest::writeFile(folder, "{}", 0700);
                       return QString();
                   }},
        FolderCase{"ForeignOwner",
                   [](auto folder, auto request, auto) {
                       EXPECT_EQ(::chown(QFile::encodeName(folder).constData(), otherUser, otherUser), 0);
                       return request;
                   },
                   true}),
    [](const testing::TestParamInfo<FolderCase> &info) { return std::string(info.param.label); });

struct RequestCase
{
    const char *label;
    // Makes the entry at `path` from a valid request's bytes.
    std::function<void(const QString &path, const QByteArray &request, const QString &scratch)> make;
    bool needsRoot = false;
};

void PrintTo(const RequestCase &c, std::ostream *out)
{
    *out << c.label;
}

class ManagerHandoffRequestFile : public HandoffTest, public testing::WithParamInterface<RequestCase>
{
};

TEST_P(ManagerHandoffRequestFile, IsRefusedAndLeftInPlace)
{
    if (GetParam().needsRoot && ::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    const QString path = requestPath(freshName());
    GetParam().make(path, encoded(keyLoginRequest()), scratch.path());
    const struct stat before = statusOf(path);

    QString message;
    const auto attempt = [&] { ManagerHandoff::importConnection(path, *store); };
    EXPECT_FALSE(blocksOn(path, [&] { message = thrownMessage(attempt); }));
    EXPECT_EQ(message, genericMessage);
    const struct stat after = statusOf(path);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    expectNothingImported();
}

namespace {

void linkTo(const QString &target, const QString &path)
{
    EXPECT_EQ(::link(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()), 0);
}

void symlinkTo(const QString &target, const QString &path)
{
    EXPECT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()), 0);
}

RequestCase withMode(const char *label, mode_t mode)
{
    return {label, [mode](auto path, auto request, auto) { HandoffTest::writeFile(path, request, mode); }};
}

} // namespace

INSTANTIATE_TEST_SUITE_P(
    Rules, ManagerHandoffRequestFile,
    testing::Values(
        withMode("Mode0644", 0644), withMode("Mode0640", 0640), withMode("Mode0400", 0400), withMode("Mode0700", 0700),
        withMode("SetUserID", 04600),
        RequestCase{"SecondHardLinkInTheFolder",
                    [](auto path, auto request, auto) {
                        HandoffTest::writeFile(path, request);
                        linkTo(path, HandoffTest::requestPath(HandoffTest::freshName()));
                    }},
        RequestCase{"HardLinkElsewhere",
                    [](auto path, auto request, auto scratch) {
                        HandoffTest::writeFile(path, request);
                        linkTo(path, scratch + QStringLiteral("/copy.json"));
                    }},
        RequestCase{"SymbolicLinkToARequestElsewhere",
                    [](auto path, auto request, auto scratch) {
                        HandoffTest::writeFile(scratch + QStringLiteral("/target.json"), request);
                        symlinkTo(scratch + QStringLiteral("/target.json"), path);
                    }},
        RequestCase{"SymbolicLinkToARequestInTheFolder",
                    [](auto path, auto request, auto) {
                        const QString other = HandoffTest::freshName();
                        HandoffTest::writeFile(HandoffTest::requestPath(other), request);
                        symlinkTo(other, path);
                    }},
        RequestCase{"FIFO",
                    [](auto path, auto, auto) { EXPECT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); }},
        RequestCase{"Folder",
                    [](auto path, auto, auto) { EXPECT_EQ(::mkdir(QFile::encodeName(path).constData(), 0700), 0); }},
        RequestCase{"Missing", [](auto, auto, auto) {}},
        RequestCase{"ForeignOwner",
                    [](auto path, auto request, auto) {
                        HandoffTest::writeFile(path, request);
                        EXPECT_EQ(::chown(QFile::encodeName(path).constData(), otherUser, otherUser), 0);
                    },
                    true}),
    [](const testing::TestParamInfo<RequestCase> &info) { return std::string(info.param.label); });

class ManagerHandoffConsumption : public HandoffTest
{
};

TEST_F(ManagerHandoffConsumption, SizesOutsideOneTo65535BytesAreRemovedAndRefused)
{
    struct Case
    {
        const char *label;
        qsizetype size;
        bool imported;
    };
    const Case cases[] = {
        {"empty", 0, false},
        {"one byte", 1, false},
        {"largest", ManagerHandoff::largestRequest, true},
        {"one byte more", ManagerHandoff::largestRequest + 1, false},
        {"far larger", 200000, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        resetStore();
        // The same valid request, filled up with white space to the size.
        const QByteArray request = c.size > 1 ? encoded(keyLoginRequest()) : QByteArray("{").left(c.size);
        const QString path = writeRequest(request + QByteArray(c.size - request.size(), ' '));
        ASSERT_EQ(QFileInfo(path).size(), c.size);
        if (c.imported) {
            const MPCDevice device = ManagerHandoff::importConnection(path, *store);
            EXPECT_EQ(store->devices(), QList<MPCDevice>{device});
        } else {
            EXPECT_EQ(thrownMessage([&] { ManagerHandoff::importConnection(path, *store); }), genericMessage);
            EXPECT_TRUE(store->devices().isEmpty());
        }
        EXPECT_FALSE(exists(path));
    }
}

TEST_F(ManagerHandoffConsumption, ARequestIsImportedOnce)
{
    const QString path = writeRequest(keyLoginRequest());
    ManagerHandoff::importConnection(path, *store);
    EXPECT_FALSE(exists(path));
    EXPECT_EQ(thrownMessage([&] { ManagerHandoff::importConnection(path, *store); }), genericMessage);
    EXPECT_EQ(store->devices().size(), 1);
}

// Another process changes the request while it is being read, exactly
// between the checks: a file swapped in is refused and left for its owner;
// one that grew or shrank since its size was taken is refused and consumed.
TEST_F(ManagerHandoffConsumption, ARequestChangedWhileReadIsRefused)
{
    enum Outcome { Imported, RefusedAndConsumed, RefusedAndLeft };
    const auto append = [](const QString &path, const QByteArray &bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write(bytes);
    };
    struct Case
    {
        const char *label;
        std::function<void(const QString &path, const QString &newcomer)> during;
        Outcome outcome;
    };
    const Case cases[] = {
        {"replaced",
         [](const QString &path, const QString &newcomer) {
             ::rename(QFile::encodeName(newcomer).constData(), QFile::encodeName(path).constData());
         },
         RefusedAndLeft},
        // Still valid JSON, so only the size tells.
        {"grown",
         [&](const QString &path, const QString &) { append(path, QByteArray(100, ' ')); },
         RefusedAndConsumed},
        {"shrunk",
         [](const QString &path, const QString &) { ::truncate(QFile::encodeName(path).constData(), 10); },
         RefusedAndConsumed},
        {"left alone", [](const QString &, const QString &) {}, Imported},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        resetStore();
        const QString path = writeRequest(keyLoginRequest());
        const QString newcomer = requestPath(QStringLiteral(".newcomer"));
        const QByteArray newcomerBytes = encoded(keyLoginRequest());
        writeFile(newcomer, newcomerBytes);
        ReadHold hold(path, [&] { c.during(path, newcomer); });
        if (!hold.unavailable().empty())
            GTEST_SKIP() << hold.unavailable();

        if (c.outcome == Imported) {
            EXPECT_NO_THROW(ManagerHandoff::importConnection(path, *store));
            EXPECT_EQ(store->devices().size(), 1);
        } else {
            EXPECT_EQ(thrownMessage([&] { ManagerHandoff::importConnection(path, *store); }), genericMessage);
            EXPECT_TRUE(store->devices().isEmpty());
        }
        EXPECT_TRUE(hold.held());
        if (c.outcome == RefusedAndLeft)
            EXPECT_EQ(contentOf(path), newcomerBytes);
        else
            EXPECT_FALSE(exists(path));
        ::unlink(QFile::encodeName(newcomer).constData());
    }
}

// --- The request's content ------------------------------------------------

class ManagerHandoffContent : public HandoffTest
{
};

TEST_F(ManagerHandoffContent, BadBytesAreRefusedAndConsumed)
{
    const QByteArray valid = QJsonDocument(keyLoginRequest()).toJson(QJsonDocument::Compact);
    // The name's text, to be replaced by raw bytes.
    const auto withName = [&](const QByteArray &name) {
        QByteArray bytes = valid;
        return bytes.replace("\"Studio MPC\"", name);
    };
    struct Case
    {
        const char *label;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"not JSON", "connection"},
        {"an array", "[" + valid + "]"},
        {"null", "null"},
        {"cut short", valid.left(valid.size() / 2)},
        {"trailing garbage", valid + "x"},
        {"trailing NUL", valid + QByteArray(1, '\0')},
        {"invalid UTF-8", withName("\"Studio \xff\xfe\"")},
        {"unpaired surrogate", withName("\"Studio \\ud800\"")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const QString path = writeRequest(c.bytes);
        EXPECT_EQ(thrownMessage([&] { ManagerHandoff::importConnection(path, *store); }), genericMessage);
        EXPECT_FALSE(exists(path));
    }
    expectNothingImported();
}

TEST_F(ManagerHandoffContent, EveryFieldIsChecked)
{
    enum Outcome { Generic, Address, KeyChanged };
    using Change = std::function<void(QJsonObject &)>;
    const auto top = [](const char *key, QJsonValue value) -> Change {
        return [=](QJsonObject &request) {
            if (value.isUndefined())
                request.remove(QLatin1String(key));
            else
                request.insert(QLatin1String(key), value);
        };
    };
    const auto profile = [](const char *key, QJsonValue value) -> Change {
        return [=](QJsonObject &request) { HandoffTest::setProfile(request, QLatin1String(key), value); };
    };
    const auto key = [](const std::function<QString(const QString &)> &edit) -> Change {
        return [=](QJsonObject &request) {
            request.insert(QStringLiteral("publicKey"), edit(request.value(QStringLiteral("publicKey")).toString()));
        };
    };
    const auto blob = [](const QByteArray &bytes, const char *type = "ssh-ed25519") -> Change {
        return [=](QJsonObject &request) {
            request.insert(QStringLiteral("publicKey"), HandoffTest::publicKey(bytes, QLatin1String(type)));
        };
    };
    const auto password = [&](const QString &text) -> Change {
        return [=](QJsonObject &request) {
            HandoffTest::setProfile(request, QStringLiteral("keyPath"), QJsonValue(QJsonValue::Undefined));
            request.insert(QStringLiteral("password"), text);
        };
    };
    const QJsonValue absent(QJsonValue::Undefined);
    const QByteArray wirePrefix = QByteArray::fromHex("0000000b") + "ssh-ed25519" + QByteArray::fromHex("00000020");
    const QByteArray key32(32, '\x5a');
    const QString folderLink = scratch.filePath(QStringLiteral("folder-link"));
    ::symlink(QFile::encodeName(scratch.path()).constData(), QFile::encodeName(folderLink).constData());
    const QString danglingLink = scratch.filePath(QStringLiteral("dangling-link"));
    ::symlink("/nonexistent/key", QFile::encodeName(danglingLink).constData());
    const QString fifo = scratch.filePath(QStringLiteral("key-fifo"));
    ::mkfifo(QFile::encodeName(fifo).constData(), 0600);

    struct Case
    {
        const char *label;
        Change change;
        Outcome outcome;
    };
    const Case cases[] = {
        {"schema 2", top("schema", 2), Generic},
        {"schema 0", top("schema", 0), Generic},
        {"schema as text", top("schema", "1"), Generic},
        {"schema 1.5", top("schema", 1.5), Generic},
        {"schema missing", top("schema", absent), Generic},
        {"profile missing", top("profile", absent), Generic},
        {"profile an array", top("profile", QJsonArray()), Generic},
        {"public key missing", top("publicKey", absent), Generic},
        {"public key a number", top("publicKey", 5), Generic},
        {"password missing, even with a key file", top("password", absent), Generic},
        {"password null", top("password", QJsonValue::Null), Generic},
        {"id missing", profile("id", absent), Generic},
        {"id not a UUID", profile("id", "studio"), Generic},
        {"id in braces", profile("id", QUuid::createUuid().toString()), Generic},
        {"id a number", profile("id", 7), Generic},
        {"name missing", profile("name", absent), Generic},
        {"name a number", profile("name", 1), Generic},
        {"name of white space only", profile("name", " \n\t\u00a0 "), Generic},
        {"name with a bell", profile("name", "Studio\u0007MPC"), Generic},
        {"name with a tab inside", profile("name", "Studio\tMPC"), Generic},
        {"name with a right-to-left override", profile("name", "Studio\u202eCPM"), Generic},
        {"host missing", profile("host", absent), Generic},
        {"host null", profile("host", QJsonValue::Null), Generic},
        {"host with a colon, not IPv6", profile("host", "fe80::zz"), Generic},
        {"host with an IPv6 zone", profile("host", "fe80::1%eth0"), Generic},
        {"host with a control character", profile("host", "mpc\u0001local"), Generic},
        {"host empty", profile("host", ""), Address},
        {"host like an option", profile("host", "-oProxyCommand=touch"), Address},
        {"host with a space", profile("host", "mpc local"), Address},
        {"host of 254 characters", profile("host", QString(254, u'a')), Address},
        {"host IPv6 beginning with a colon", profile("host", "::1"), Address},
        {"port missing", profile("port", absent), Generic},
        {"port as text", profile("port", "22"), Generic},
        {"port 22.5", profile("port", 22.5), Generic},
        {"port 0", profile("port", 0), Address},
        {"port 65536", profile("port", 65536), Address},
        {"port -22", profile("port", -22), Address},
        {"port beyond 32 bits", profile("port", 4294967318.0), Generic},
        {"username missing", profile("username", absent), Generic},
        {"username empty", profile("username", ""), Generic},
        {"username of 33 characters", profile("username", QString(33, u'u')), Generic},
        {"username beginning with a digit", profile("username", "1root"), Generic},
        {"username beginning with a hyphen", profile("username", "-oroot"), Generic},
        {"username with a space", profile("username", "ro ot"), Generic},
        {"username with Cyrillic letters", profile("username", "r\u043e\u043et"), Generic},
        {"username with a line feed", profile("username", "root\n"), Generic},
        {"fingerprint missing", profile("hostFingerprint", absent), Generic},
        {"fingerprint of another key", profile("hostFingerprint", fingerprintOf(ed25519Key())), KeyChanged},
        {"fingerprint padded",
         [&](QJsonObject &request) {
             setProfile(request, QStringLiteral("hostFingerprint"),
                        profileOf(request).value(QStringLiteral("hostFingerprint")).toString() + u'=');
         },
         KeyChanged},
        {"remember missing", profile("rememberPassword", absent), Generic},
        {"remember as text", profile("rememberPassword", "true"), Generic},
        {"remember as a number", profile("rememberPassword", 1), Generic},
        {"key two spaces apart", key([](auto text) { return text.replace(u' ', QStringLiteral("  ")); }), Generic},
        {"key with a comment", key([](auto text) { return text + QStringLiteral(" root@mpc"); }), Generic},
        {"key after a space", key([](auto text) { return u' ' + text; }), Generic},
        {"key with a line feed", key([](auto text) { return text + u'\n'; }), Generic},
        {"key with padding added", key([](auto text) { return text + u'='; }), Generic},
        {"key of another type",
         key([](auto text) { return text.replace(QStringLiteral("ssh-ed25519 "), QStringLiteral("ssh-rsa ")); }),
         Generic},
        {"key of 50 bytes", blob(wirePrefix + key32.left(31)), Generic},
        {"key of 52 bytes", blob(wirePrefix + key32 + 'x'), Generic},
        {"key with another inner type", blob(QByteArray(wirePrefix).replace("ed25519", "ed25518") + key32), Generic},
        {"key with another inner length", blob(QByteArray(wirePrefix).replace('\x20', '\x1f') + key32), Generic},
        {"ECDSA key", blob(QByteArray(104, 'e'), "ecdsa-sha2-nistp256"), Generic},
        {"key path a number", profile("keyPath", 5), Generic},
        {"key path relative", profile("keyPath", "client_ed25519"), Generic},
        {"key path missing file", profile("keyPath", "/nonexistent/key"), Generic},
        {"key path a folder", profile("keyPath", scratch.path()), Generic},
        {"key path a link to a folder", profile("keyPath", folderLink), Generic},
        {"key path a dangling link", profile("keyPath", danglingLink), Generic},
        {"key path a FIFO", profile("keyPath", fifo), Generic},
        {"key path with NUL", profile("keyPath", keyFile + QChar(u'\0')), Generic},
        {"password with a line feed", password("pass\nword"), Generic},
        {"password with a carriage return", password("pass\rword"), Generic},
        {"password with NUL", password(QStringLiteral("pass") + QChar(u'\0')), Generic},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        QJsonObject request = keyLoginRequest();
        c.change(request);
        const QString path = writeRequest(request);
        const QString expected[] = {genericMessage, addressMessage, keyChangedMessage};
        EXPECT_EQ(thrownMessage([&] { ManagerHandoff::importConnection(path, *store); }), expected[c.outcome]);
        EXPECT_FALSE(exists(path));
    }

    // Root may read any file; anyone else is refused a key file they cannot read.
    if (::geteuid() != 0) {
        ::chmod(QFile::encodeName(keyFile).constData(), 0);
        const QString path = writeRequest(keyLoginRequest());
        EXPECT_EQ(thrownMessage([&] { ManagerHandoff::importConnection(path, *store); }), genericMessage);
    }
    expectNothingImported();
}

// --- The import -------------------------------------------------------------

class ManagerHandoffImport : public HandoffTest
{
};

TEST_F(ManagerHandoffImport, SavesPinsAndSelectsTheInstrument)
{
    QJsonObject request = keyLoginRequest();
    setProfile(request, QStringLiteral("host"), QStringLiteral("MPC-Studio.Local."));
    setProfile(request, QStringLiteral("port"), 2222);
    const QJsonObject profile = profileOf(request);
    const QString key = request.value(QStringLiteral("publicKey")).toString();

    const MPCDevice device = ManagerHandoff::importConnection(writeRequest(request), *store);

    const MPCDevice expected{*UUIDText::parse(profile.value(QStringLiteral("id")).toString()),
                             QStringLiteral("Studio MPC"),
                             QStringLiteral("MPC-Studio.Local."), // as given, not canonical
                             2222,
                             QStringLiteral("root"),
                             std::nullopt,
                             fingerprintOf(key),
                             keyFile,
                             false, // a key login remembers no password, whatever the request says
                             std::nullopt};
    EXPECT_EQ(device, expected);
    EXPECT_EQ(store->devices(), QList<MPCDevice>{expected});
    EXPECT_EQ(store->selectedID(), expected.id);
    const MPCDeviceStore reloaded(settings.get());
    EXPECT_EQ(reloaded.devices(), QList<MPCDevice>{expected});
    EXPECT_EQ(reloaded.selectedID(), expected.id);
    EXPECT_EQ(contentOf(device.knownHosts()), (device.alias() + u' ' + key + u'\n').toUtf8());
    EXPECT_EQ(statusOf(device.knownHosts()).st_mode & 07777, 0600u);
}

TEST_F(ManagerHandoffImport, AcceptsTheLimitsOfEachField)
{
    const QString keyLink = scratch.filePath(QStringLiteral("key-link"));
    ASSERT_EQ(::symlink(QFile::encodeName(keyFile).constData(), QFile::encodeName(keyLink).constData()), 0);
    const QString user32 = u'_' + QString(30, u'a') + u'-';
    struct Case
    {
        const char *label;
        std::function<void(QJsonObject &)> change;
        std::function<void(const MPCDevice &)> check;
    };
    const Case cases[] = {
        {"name trimmed", [](auto &r) { setProfile(r, QStringLiteral("name"), QStringLiteral("  Studio MPC \t\n")); },
         [](const MPCDevice &d) { EXPECT_EQ(d.name, QStringLiteral("Studio MPC")); }},
        {"name in any script", [](auto &r) { setProfile(r, QStringLiteral("name"), QStringLiteral("Студия · MPC ✓")); },
         [](const MPCDevice &d) { EXPECT_EQ(d.name, QStringLiteral("Студия · MPC ✓")); }},
        {"username of 32 characters", [&](auto &r) { setProfile(r, QStringLiteral("username"), user32); },
         [&](const MPCDevice &d) { EXPECT_EQ(d.username, user32); }},
        {"IPv6 host", [](auto &r) { setProfile(r, QStringLiteral("host"), QStringLiteral("fe80::1")); },
         [](const MPCDevice &d) { EXPECT_EQ(d.host, QStringLiteral("fe80::1")); }},
        {"port 65535", [](auto &r) { setProfile(r, QStringLiteral("port"), 65535); },
         [](const MPCDevice &d) { EXPECT_EQ(d.port, 65535); }},
        {"id in lower case", [](auto &r) { setProfile(r, QStringLiteral("id"), UUIDText::lower(QUuid::createUuid())); },
         [](const MPCDevice &d) { EXPECT_FALSE(d.id.isNull()); }},
        {"key file through a symbolic link, kept as given",
         [&](auto &r) { setProfile(r, QStringLiteral("keyPath"), keyLink); },
         [&](const MPCDevice &d) { EXPECT_EQ(d.keyPath, keyLink); }},
        {"password ignored with a key file",
         [](auto &r) { r.insert(QStringLiteral("password"), QStringLiteral("line\nbreak") + QChar(u'\0')); },
         [&](const MPCDevice &d) { EXPECT_EQ(d.keyPath, keyFile); }},
        {"unknown keys ignored",
         [](auto &r) {
             r.insert(QStringLiteral("installer"), QJsonObject{{QStringLiteral("version"), 3}});
             setProfile(r, QStringLiteral("model"), QStringLiteral("Key 61"));
         },
         [](const MPCDevice &d) { EXPECT_EQ(d.name, QStringLiteral("Studio MPC")); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        resetStore();
        QJsonObject request = keyLoginRequest();
        c.change(request);
        const MPCDevice device = ManagerHandoff::importConnection(writeRequest(request), *store);
        c.check(device);
        EXPECT_EQ(store->devices(), QList<MPCDevice>{device});
        EXPECT_EQ(store->selectedID(), device.id);
    }
}

// Saved records at the request's address must carry the same key, and the
// record with the request's id must stay where and whose it is.
TEST_F(ManagerHandoffImport, ChecksTheSavedList)
{
    struct Case
    {
        const char *label;
        QString requestHost;
        QString savedHost;
        int savedPort;
        QString savedUser;
        bool sameKey;
        bool sameID;
        bool imported;
    };
    const QString root = QStringLiteral("root");
    const QString local = QStringLiteral("mpc.local");
    const Case cases[] = {
        {"same address, another key", local, "mpc.local", 22, root, false, false, false},
        {"same name in other letters with a trailing dot, another key", local, "MPC.Local.", 22, root, false, false,
         false},
        {"same IPv6 address written out, another key", "fe80::1", "FE80:0:0:0:0:0:0:1", 22, root, false, false, false},
        {"same IPv4 address, another key", "10.0.0.7", "10.0.0.7", 22, root, false, false, false},
        {"same address, same key", local, "mpc.local", 22, root, true, false, true},
        {"another port, another key", local, "mpc.local", 2222, root, false, false, true},
        {"another host, another key", local, "mpc2.local", 22, root, false, false, true},
        {"same id, other user", local, "mpc.local", 22, "admin", true, true, false},
        {"same id, other port", local, "mpc.local", 2222, root, true, true, false},
        {"same id, other host", local, "mpc2.local", 22, root, true, true, false},
        {"same id, same host in other letters", local, "MPC.LOCAL..", 22, root, true, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        resetStore();
        QJsonObject request = keyLoginRequest();
        setProfile(request, QStringLiteral("host"), c.requestHost);
        const QJsonObject profile = profileOf(request);
        const QUuid id = *UUIDText::parse(profile.value(QStringLiteral("id")).toString());
        const MPCDevice saved{c.sameID ? id : QUuid::createUuid(),
                              QStringLiteral("Saved"),
                              c.savedHost,
                              c.savedPort,
                              c.savedUser,
                              std::nullopt,
                              c.sameKey ? profile.value(QStringLiteral("hostFingerprint")).toString()
                                        : fingerprintOf(ed25519Key()),
                              keyFile,
                              false,
                              std::nullopt};
        store->save(saved);
        const QString path = writeRequest(request);
        if (c.imported) {
            const MPCDevice device = ManagerHandoff::importConnection(path, *store);
            EXPECT_EQ(device.host, c.requestHost);
            EXPECT_EQ(store->devices().size(), c.sameID ? 1 : 2);
            EXPECT_EQ(store->selectedID(), id);
        } else {
            EXPECT_EQ(thrownMessage([&] { ManagerHandoff::importConnection(path, *store); }), keyChangedMessage);
            EXPECT_EQ(store->devices(), QList<MPCDevice>{saved});
            EXPECT_EQ(store->selectedID(), std::nullopt);
            EXPECT_FALSE(exists(saved.knownHosts()));
        }
    }
}

TEST_F(ManagerHandoffImport, AgainReplacesTheRecordAndKeepsItsDiscovery)
{
    const QJsonObject first = keyLoginRequest();
    MPCDevice device = ManagerHandoff::importConnection(writeRequest(first), *store);
    device.discoveryID = QStringLiteral("MPC Key 61._ssh._tcp.local.");
    store->save(device);
    const MPCDevice other{QUuid::createUuid(), QStringLiteral("Other"), QStringLiteral("10.0.0.2"), 22,
                          QStringLiteral("root"), std::nullopt, fingerprintOf(ed25519Key()), keyFile, false,
                          std::nullopt};
    store->save(other);
    store->setSelectedID(other.id);

    QJsonObject again = first;
    setProfile(again, QStringLiteral("name"), QStringLiteral("Studio MPC (renamed)"));
    const MPCDevice imported = ManagerHandoff::importConnection(writeRequest(again), *store);
    EXPECT_EQ(imported.id, device.id);
    EXPECT_EQ(imported.name, QStringLiteral("Studio MPC (renamed)"));
    EXPECT_EQ(imported.discoveryID, device.discoveryID);
    EXPECT_EQ(store->devices(), (QList<MPCDevice>{other, imported}));
    EXPECT_EQ(store->selectedID(), device.id);
}

// --- Roll-back ----------------------------------------------------------------

class ManagerHandoffRollback : public HandoffTest
{
};

TEST_F(ManagerHandoffRollback, APinThatFailsLeavesNothing)
{
    // The known-hosts folder cannot be made: a file has its name.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(MPCDeviceStore::directory()).path()));
    writeFile(MPCDeviceStore::directory(), "not a folder");
    const QString path = writeRequest(keyLoginRequest());
    const QString message = thrownMessage([&] { ManagerHandoff::importConnection(path, *store); });
    EXPECT_FALSE(message.isEmpty());
    EXPECT_NE(message, genericMessage); // the file error itself
    EXPECT_EQ(contentOf(MPCDeviceStore::directory()), "not a folder");
    EXPECT_FALSE(exists(path));
    expectNothingImported();
}

TEST_F(ManagerHandoffRollback, SettingsThatCannotBeWrittenLeaveOnlyAnEarlierKnownHostsFile)
{
    useUnwritableSettings();
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "known-hosts file there before" : "new known-hosts file");
        QDir(MPCDeviceStore::directory()).removeRecursively();
        const QJsonObject request = keyLoginRequest();
        MPCDevice device;
        device.id = *UUIDText::parse(profileOf(request).value(QStringLiteral("id")).toString());
        if (earlier) {
            ASSERT_TRUE(QDir().mkpath(MPCDeviceStore::directory()));
            writeFile(device.knownHosts(), "zq-mpc-earlier\n");
        }
        const QString message =
            thrownMessage([&] { ManagerHandoff::importConnection(writeRequest(request), *store); });
        EXPECT_TRUE(message.startsWith(QStringLiteral("Не удалось сохранить настройки"))) << message.toStdString();
        EXPECT_EQ(exists(device.knownHosts()), earlier);
        EXPECT_TRUE(store->devices().isEmpty());
        EXPECT_EQ(store->selectedID(), std::nullopt);
    }
}

// --- The acknowledgement -------------------------------------------------------

class ManagerHandoffAcknowledgement : public HandoffTest
{
protected:
    void SetUp() override
    {
        HandoffTest::SetUp();
        name = freshName();
        answer = requestPath(name + QStringLiteral(".ack"));
    }

    QString name;
    QString answer;
};

TEST_F(ManagerHandoffAcknowledgement, IsAPrivateFileOfItsOwnWhateverTheMask)
{
    const mode_t mask = ::umask(0277);
    ManagerHandoff::acknowledgement(requestPath(name)).confirmConnected();
    ::umask(mask);
    EXPECT_EQ(entriesOf(ManagerHandoff::directory()), QStringList{name + QStringLiteral(".ack")});
    const struct stat status = statusOf(answer);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(status.st_uid, ::getuid());
    EXPECT_EQ(jsonOf(answer), (QJsonObject{{QStringLiteral("status"), QStringLiteral("connected")}}));
}

TEST_F(ManagerHandoffAcknowledgement, CarriesTheFirstLineOfAnErrorCutTo1024Characters)
{
    const QString emoji = QStringLiteral("\U0001F3B9");
    struct Case
    {
        const char *label;
        QString message;
        std::optional<QString> written;
    };
    const Case cases[] = {
        {"one line", QStringLiteral("Соединение закрыто"), QStringLiteral("Соединение закрыто")},
        {"several lines", QStringLiteral("first\nsecond\nthird"), QStringLiteral("first")},
        {"empty lines first", QStringLiteral("\n\r\n  indented\r\nnext"), QStringLiteral("  indented")},
        {"Unicode line breaks", QStringLiteral("one\u2028two\u0085three"), QStringLiteral("one")},
        {"empty", QString(), std::nullopt},
        {"line breaks only", QStringLiteral("\n\r\n\n"), std::nullopt},
        {"2000 characters", QString(2000, u'x'), QString(1024, u'x')},
        {"exactly 1024 characters", QString(1024, u'y'), QString(1024, u'y')},
        {"a character of two units at the end", QString(1023, u'z') + emoji + emoji, QString(1023, u'z') + emoji},
        {"quotes and backslashes", QStringLiteral("ssh: \"x\" \\ y\tz"), QStringLiteral("ssh: \"x\" \\ y\tz")},
    };
    const ManagerHandoff::Acknowledgement acknowledgement = ManagerHandoff::acknowledgement(requestPath(name));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        acknowledgement.confirmError(c.message);
        QJsonObject expected{{QStringLiteral("status"), QStringLiteral("error")}};
        if (c.written)
            expected.insert(QStringLiteral("message"), *c.written);
        EXPECT_EQ(jsonOf(answer), expected);
        EXPECT_EQ(entriesOf(ManagerHandoff::directory()), QStringList{name + QStringLiteral(".ack")});
    }
}

TEST_F(ManagerHandoffAcknowledgement, ReplacesAnEarlierOneAndNeverFollowsALink)
{
    const QString target = scratch.filePath(QStringLiteral("elsewhere"));
    writeFile(target, "untouched");
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(answer).constData()), 0);
    const ManagerHandoff::Acknowledgement acknowledgement = ManagerHandoff::acknowledgement(requestPath(name));

    acknowledgement.confirmError(QStringLiteral("first"));
    EXPECT_TRUE(S_ISREG(statusOf(answer).st_mode));
    EXPECT_EQ(contentOf(target), "untouched");
    acknowledgement.confirmConnected();
    EXPECT_EQ(jsonOf(answer), (QJsonObject{{QStringLiteral("status"), QStringLiteral("connected")}}));
    EXPECT_EQ(entriesOf(ManagerHandoff::directory()), QStringList{name + QStringLiteral(".ack")});
}

TEST_F(ManagerHandoffAcknowledgement, ThatCannotTakeItsNameLeavesNothing)
{
    ASSERT_EQ(::mkdir(QFile::encodeName(answer).constData(), 0700), 0);
    writeFile(answer + QStringLiteral("/inside"), "x");
    EXPECT_EQ(thrownMessage([&] { ManagerHandoff::acknowledgement(requestPath(name)).confirmConnected(); }),
              genericMessage);
    EXPECT_EQ(entriesOf(ManagerHandoff::directory()), QStringList{name + QStringLiteral(".ack")});
    EXPECT_EQ(entriesOf(answer), QStringList{QStringLiteral("inside")});
}

// A full disk: a small tmpfs over the folder, in a mount namespace of this
// thread's own, filled to the last page.
TEST_F(ManagerHandoffAcknowledgement, AWriteErrorIsReportedAsItIs)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a full disk of its own needs root";
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "no mount namespace: " << std::strerror(errno);
    const QByteArray folder = QFile::encodeName(ManagerHandoff::directory());
    ASSERT_EQ(::mount("tmpfs", folder.constData(), "tmpfs", 0, "size=64k,mode=0700"), 0) << std::strerror(errno);
    const int filler = ::open((folder + "/filler").constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(filler, 0);
    const char page[4096] = {};
    while (::write(filler, page, sizeof page) > 0) {
    }
    ::close(filler);

    const QString message =
        thrownMessage([&] { ManagerHandoff::acknowledgement(requestPath(name)).confirmError(QStringLiteral("x")); });
    const QStringList left = entriesOf(ManagerHandoff::directory());
    ::umount2(folder.constData(), MNT_DETACH);
    EXPECT_EQ(message, answer + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(ENOSPC)));
    EXPECT_EQ(left, QStringList{QStringLiteral("filler")});
}
