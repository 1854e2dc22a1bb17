#include "devices/AskpassRequest.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>

#include "QtPrinters.h"

#include <gtest/gtest.h>

using AskpassRequest::Outcome;

namespace {

const QUuid passwordID = QUuid::fromString(QStringLiteral("0B5C6A3E-9F0D-4C1E-8A2B-3C4D5E6F7A8B"));
const QString application = QStringLiteral("/opt/vantler/bin/vantler");

// ssh (pid 300) was started by the application (pid 200), and ssh started us.
struct World
{
    QHash<QByteArray, QByteArray> environment{
        {"ZQ_MPC_ASKPASS", "1"},
        {"ZQ_MPC_REQUEST_OWNER", "200"},
        {"ZQ_MPC_PASSWORD_ID", "0B5C6A3E-9F0D-4C1E-8A2B-3C4D5E6F7A8B"},
    };
    pid_t parent = 300;
    QHash<pid_t, pid_t> parents{{300, 200}, {200, 1}};
    QHash<pid_t, QString> executables{{300, QStringLiteral("/usr/bin/ssh")}, {200, application}};
    std::optional<QString> own = application;
    QHash<QUuid, QString> passwords{{passwordID, QStringLiteral("s3cret pass")}};

    AskpassRequest::Answer answer() const
    {
        AskpassRequest::Context context;
        context.variable = [this](const char *name) -> std::optional<QByteArray> {
            const auto it = environment.constFind(name);
            return it == environment.constEnd() ? std::nullopt : std::optional<QByteArray>(*it);
        };
        context.parent = parent;
        context.parentOf = [this](pid_t pid) -> std::optional<pid_t> {
            const auto it = parents.constFind(pid);
            return it == parents.constEnd() ? std::nullopt : std::optional<pid_t>(*it);
        };
        context.executableOf = [this](pid_t pid) -> std::optional<QString> {
            const auto it = executables.constFind(pid);
            return it == executables.constEnd() ? std::nullopt : std::optional<QString>(*it);
        };
        context.ownExecutable = own;
        context.password = [this](const QUuid &id) -> std::optional<QString> {
            const auto it = passwords.constFind(id);
            return it == passwords.constEnd() ? std::nullopt : std::optional<QString>(*it);
        };
        return AskpassRequest::answer(context);
    }
};

} // namespace

TEST(AskpassRequest, AnswersItsOwnersSsh)
{
    World world;
    AskpassRequest::Answer answer = world.answer();
    EXPECT_EQ(answer.outcome, Outcome::Answered);
    EXPECT_EQ(answer.output, QByteArray("s3cret pass\n"));

    world.environment["ZQ_MPC_REQUEST_OWNER"] = "+200";
    world.environment["ZQ_MPC_PASSWORD_ID"] = "0b5c6a3e-9f0d-4c1e-8a2b-3c4d5e6f7a8b";
    world.passwords[passwordID] = QString();
    answer = world.answer();
    EXPECT_EQ(answer.outcome, Outcome::Answered);
    EXPECT_EQ(answer.output, QByteArray("\n"));
}

TEST(AskpassRequest, OnlyExactlyOneMeansAskpass)
{
    for (const char *value : {"0", "yes", "", "1 ", " 1", "01"}) {
        World world;
        world.environment["ZQ_MPC_ASKPASS"] = value;
        EXPECT_EQ(world.answer().outcome, Outcome::NotRequested) << value;
    }
    World world;
    world.environment.remove("ZQ_MPC_ASKPASS");
    EXPECT_EQ(world.answer().outcome, Outcome::NotRequested);
}

TEST(AskpassRequest, RefusesEverythingElseSilently)
{
    const std::pair<const char *, std::function<void(World &)>> cases[] = {
        {"owner missing", [](World &w) { w.environment.remove("ZQ_MPC_REQUEST_OWNER"); }},
        {"owner empty", [](World &w) { w.environment["ZQ_MPC_REQUEST_OWNER"] = ""; }},
        {"owner 0", [](World &w) { w.environment["ZQ_MPC_REQUEST_OWNER"] = "0"; }},
        {"owner 1", [](World &w) { w.environment["ZQ_MPC_REQUEST_OWNER"] = "1"; w.parents[300] = 1; }},
        {"owner negative", [](World &w) { w.environment["ZQ_MPC_REQUEST_OWNER"] = "-200"; }},
        {"owner with a letter", [](World &w) { w.environment["ZQ_MPC_REQUEST_OWNER"] = "200a"; }},
        {"owner with a space", [](World &w) { w.environment["ZQ_MPC_REQUEST_OWNER"] = " 200"; }},
        // 2^32 + 200 would wrap around to the real owner.
        {"owner beyond 32 bits", [](World &w) { w.environment["ZQ_MPC_REQUEST_OWNER"] = "4294967496"; }},
        {"owner just beyond 32 bits", [](World &w) { w.environment["ZQ_MPC_REQUEST_OWNER"] = "2147483648"; }},
        {"parent not started by the owner", [](World &w) { w.parents[300] = 250; }},
        {"parent unknown", [](World &w) { w.parents.remove(300); }},
        {"parent is a shell", [](World &w) { w.executables[300] = QStringLiteral("/bin/sh"); }},
        {"parent is ssh elsewhere", [](World &w) { w.executables[300] = QStringLiteral("/usr/local/bin/ssh"); }},
        {"parent path unknown", [](World &w) { w.executables.remove(300); }},
        {"owner is another program", [](World &w) { w.executables[200] = QStringLiteral("/usr/bin/python3"); }},
        {"owner is a copy elsewhere", [](World &w) { w.executables[200] = QStringLiteral("/tmp/vantler"); }},
        {"owner path unknown", [](World &w) { w.executables.remove(200); }},
        {"own path unknown", [](World &w) { w.own.reset(); }},
        {"own path empty", [](World &w) { w.own = QString(); w.executables[200] = QString(); }},
        {"no identifier", [](World &w) { w.environment.remove("ZQ_MPC_PASSWORD_ID"); }},
        {"identifier not a UUID", [](World &w) { w.environment["ZQ_MPC_PASSWORD_ID"] = "password"; }},
        {"identifier in braces",
         [](World &w) { w.environment["ZQ_MPC_PASSWORD_ID"] = "{0B5C6A3E-9F0D-4C1E-8A2B-3C4D5E6F7A8B}"; }},
        {"no stored password", [](World &w) { w.passwords.clear(); }},
        {"password with a line feed", [](World &w) { w.passwords[passwordID] = QStringLiteral("a\nb"); }},
        {"password with a carriage return", [](World &w) { w.passwords[passwordID] = QStringLiteral("ab\r"); }},
    };
    for (const auto &[what, change] : cases) {
        World world;
        change(world);
        const AskpassRequest::Answer answer = world.answer();
        EXPECT_EQ(answer.outcome, Outcome::Refused) << what;
        EXPECT_TRUE(answer.output.isEmpty()) << what;
    }
}

TEST(AskpassRequest, ReadsTheRealProcessTree)
{
    EXPECT_EQ(AskpassRequest::parentOfProcess(::getpid()), ::getppid());
    EXPECT_EQ(AskpassRequest::executableOfProcess(::getpid()), QCoreApplication::applicationFilePath());
    EXPECT_FALSE(AskpassRequest::parentOfProcess(0));
    EXPECT_FALSE(AskpassRequest::executableOfProcess(-1));

    // A process name with spaces and parentheses does not shift the fields.
    QTemporaryDir folder;
    const QString oddName = QDir(folder.path()).filePath(QStringLiteral("x) 1 (y"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/bin/sleep"), oddName));
    QProcess child;
    child.start(oddName, {QStringLiteral("5")});
    ASSERT_TRUE(child.waitForStarted());
    EXPECT_EQ(AskpassRequest::parentOfProcess(pid_t(child.processId())), ::getpid());
    child.kill();
    child.waitForFinished();
}
