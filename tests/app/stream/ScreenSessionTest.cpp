// The screen session against a scripted stand-in for ssh (fake_ssh.py): what
// it starts, uploads and sends, how it turns the stream and status lines into
// callbacks, and how it ends.
#include "EventLoop.h"
#include "StreamRecords.h"
#include "devices/MPCDevice.h"
#include "devices/SSHConfiguration.h"
#include "png_writer.h"
#include "core/SL.h"
#include "stream/ScreenSession.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

namespace {

QByteArray png(int width, int height)
{
    std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3);
    for (size_t i = 0; i < rgb.size(); i++)
        rgb[i] = uint8_t(i * 7);
    size_t length = 0;
    uint8_t *bytes = png_encode(rgb.data(), width, height, 1, &length);
    QByteArray result(reinterpret_cast<const char *>(bytes), qsizetype(length));
    free(bytes);
    return result;
}

QByteArray frameRecord(quint64 sequence, quint64 micros, const QByteArray &picture)
{
    return StreamRecords::frame(sequence, micros, picture);
}
using StreamRecords::heartbeat;

struct Ended {
    std::optional<QString> message;
};

class Session : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        qputenv("XDG_DATA_HOME", dir.filePath("data").toLocal8Bit());
        qputenv("VANTLER_FAKE_SSH", dir.filePath("scenario.json").toLocal8Bit());
        qputenv("VANTLER_FAKE_SSH_LOG", dir.path().toLocal8Bit());
        QDir().mkpath(dir.filePath("resources"));
        agent = QByteArray("\x7f" "ELF fake agent ") + QByteArray(3000, 'a');
        writeResources(agent, QCryptographicHash::hash(agent, QCryptographicHash::Sha256).toHex());

        device.id = QUuid::createUuid();
        device.name = QStringLiteral("Test MPC");
        device.host = QStringLiteral("127.0.0.1");
        device.port = 2222;
        device.username = QStringLiteral("root");
        device.fingerprint = QStringLiteral("SHA256:test");
        device.keyPath = dir.filePath("key");
        QDir().mkpath(QFileInfo(device.knownHosts()).path());
        QFile knownHosts(device.knownHosts());
        ASSERT_TRUE(knownHosts.open(QIODevice::WriteOnly));
        knownHosts.write(device.alias().toUtf8() + " ssh-ed25519 AAAA\n");
    }

    void writeResources(const QByteArray &agentBytes, const QByteArray &digest)
    {
        QFile file(dir.filePath("resources/vantler-capture"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(agentBytes);
        file.close();
        QFile info(dir.filePath("resources/Info.json"));
        ASSERT_TRUE(info.open(QIODevice::WriteOnly));
        info.write(QJsonDocument(QJsonObject{{"ZQHelperSHA256", QString::fromLatin1(digest)}}).toJson());
    }

    QString file(const QString &name, const QByteArray &content)
    {
        QFile f(dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(content);
        return f.fileName();
    }

    void scenario(const QJsonArray &steps) { file("scenario.json", QJsonDocument(steps).toJson()); }

    QJsonObject stdoutBytes(const QByteArray &bytes)
    {
        static int n = 0;
        return {{"stdout", file(QStringLiteral("stdout-%1").arg(n++), bytes)}};
    }

    std::unique_ptr<ScreenSession> makeSession()
    {
        auto session = std::make_unique<ScreenSession>(SSHConfiguration(device.host, device.port, 10, false, device),
                                                       QStringLiteral(FAKE_SSH), dir.filePath("resources"));
        session->onFrame = [this](const FramePacket &packet, const std::optional<QImage> &image,
                                  const std::optional<QByteArray> &bytes, double) {
            frames.push_back({packet, image, bytes});
        };
        session->onEnd = [this](const std::optional<QString> &message) { ends.push_back({message}); };
        session->onShift = [this](std::optional<bool> v) { shifts.push_back(v); };
        session->onLamps = [this](std::optional<MPCLamps> v) { lamps.push_back(v); };
        session->onSequence = [this](std::optional<MPCSequencePacket> v) { sequences.push_back(v); };
        session->onTransport = [this](std::optional<MPCTransportReadout> v) { transports.push_back(v); };
        return session;
    }

    std::optional<QString> runToEnd(const QJsonArray &steps)
    {
        scenario(steps);
        auto session = makeSession();
        session->start();
        EXPECT_TRUE(runUntil([&] { return !ends.empty(); }));
        // Exactly once, however long we wait.
        runUntil([] { return false; }, 100);
        EXPECT_EQ(ends.size(), 1u);
        return ends.empty() ? std::nullopt : ends.front().message;
    }

    bool sshStarted() { return QFile::exists(dir.filePath("arguments")); }
    QByteArray logged(const QString &name)
    {
        QFile f(dir.filePath(name));
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }

    struct Frame {
        FramePacket packet;
        std::optional<QImage> image;
        std::optional<QByteArray> png;
    };

    QTemporaryDir dir;
    QByteArray agent;
    MPCDevice device;
    std::vector<Frame> frames;
    std::vector<Ended> ends;
    std::vector<std::optional<bool>> shifts;
    std::vector<std::optional<MPCLamps>> lamps;
    std::vector<std::optional<MPCSequencePacket>> sequences;
    std::vector<std::optional<MPCTransportReadout>> transports;
};

const QJsonObject upload{{"upload", true}};

} // namespace

TEST_F(Session, UploadsTheAgentAndDeliversEveryRecordThenEndsCleanly)
{
    const QByteArray picture = png(64, 40);
    auto message = runToEnd({upload, stdoutBytes("VANTLER 1\n" + frameRecord(0, 0, picture) + heartbeat(1, 100000)),
                             QJsonObject{{"exit", 0}}});
    EXPECT_EQ(message, SL::tr("Поток завершён. Нажми «Подключить»."));
    EXPECT_EQ(logged("upload"), agent);

    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].packet.sequence, 0u);
    ASSERT_TRUE(frames[0].image);
    EXPECT_EQ(frames[0].image->size(), QSize(64, 40));
    EXPECT_EQ(frames[0].png, picture);
    EXPECT_EQ(frames[1].packet.microseconds, 100000u);
    EXPECT_FALSE(frames[1].image); // a heartbeat: no picture, no PNG
    EXPECT_FALSE(frames[1].png);

    // The trusted arguments, then the launch script with the agent's digest and size.
    auto arguments = QJsonDocument::fromJson(logged("arguments")).array();
    QStringList expected = SSHConfiguration(device.host, device.port, 10, false, device).trustedArguments();
    ASSERT_EQ(arguments.size(), expected.size() + 1);
    for (int i = 0; i < expected.size(); i++)
        EXPECT_EQ(arguments[i].toString(), expected[i]);
    const QString script = arguments.last().toString();
    EXPECT_TRUE(script.contains(QStringLiteral("count=%1").arg(agent.size())));
    EXPECT_TRUE(script.contains(QString::fromLatin1(QCryptographicHash::hash(agent, QCryptographicHash::Sha256).toHex())));
    EXPECT_TRUE(script.contains(QRegularExpression("WORK=/run/vantler-[0-9a-f]{32}\n")));
}

TEST_F(Session, EveryWayOfEndingHasItsMessage)
{
    struct Case {
        const char *name;
        QJsonArray steps;
        QString message;
    };
    const QString changedKey = SL::tr("Ключ MPC изменился. Проверь устройство и его адрес в списке MPC.");
    const QString refused =
        SL::tr("MPC отклонил пароль или ключ. Открой список MPC → ⓘ → Изменить и проверь данные входа.");
    const QString unsupported = SL::tr("Эта модель или версия системы MPC пока не поддерживается захватом экрана.");
    const QString silent = SL::tr(
        "MPC не отвечает. Проверь, что он включён, находится в той же сети и разрешает SSH-подключение.");
    auto failing = [](const char *stderrText, int status) {
        return QJsonArray{QJsonObject{{"stderr", stderrText}}, QJsonObject{{"exit", status}}};
    };
    const Case cases[] = {
        {"changed host key", failing("Host key verification failed.\n", 255), changedKey},
        {"changed host key warning", failing("@@@ WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED! @@@\n", 255),
         changedKey},
        {"refused login, whatever the status", failing("root@127.0.0.1: Permission denied (password).\n", 0),
         refused},
        {"unsupported firmware",
         QJsonArray{upload, QJsonObject{{"stderr", "Unsupported MPC firmware build\n"}}, QJsonObject{{"exit", 1}}},
         unsupported},
        {"timed out", failing("ssh: connect to host 10.1.1.1 port 22: Connection timed out\n", 255), silent},
        {"refused connection", failing("ssh: connect to host 10.1.1.1 port 22: Connection refused\n", 255), silent},
        {"no route", failing("ssh: connect to host 10.1.1.1 port 22: No route to host\n", 255), silent},
        {"host down", failing("ssh: connect to host 10.1.1.1 port 22: Host is down\n", 255), silent},
        {"network unreachable", failing("ssh: connect to host 10.1.1.1 port 22: Network is unreachable\n", 255),
         silent},
        {"anything else is shown as it is", failing("kex_exchange_identification: read: reset\n", 255),
         QStringLiteral("kex_exchange_identification: read: reset")},
        {"status 255 without a word", QJsonArray{QJsonObject{{"exit", 255}}}, SL::tr("Соединение с MPC закрыто")},
        {"a stream that is not the agent's", QJsonArray{upload, QJsonObject{{"stdout_text", "hello\n"}}},
         SL::tr("Неизвестный формат потока")},
        {"a stream cut inside a frame",
         QJsonArray{upload, QJsonObject{{"stdout_text", "VANTLER 1\nF 0 0 100\n\x89PNG"}}, QJsonObject{{"exit", 0}}},
         SL::tr("Поток оборвался внутри кадра")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ends.clear();
        auto message = runToEnd(c.steps);
        ASSERT_TRUE(message);
        EXPECT_EQ(message->trimmed(), c.message);
    }
}

TEST_F(Session, PicturesOutsideTheAcceptedSizeEndTheSession)
{
    auto message = runToEnd({upload, stdoutBytes("VANTLER 1\n" + frameRecord(0, 0, png(2049, 10))),
                             QJsonObject{{"exit", 0}}});
    EXPECT_EQ(message, SL::tr("Не удалось прочитать кадр MPC"));
    EXPECT_TRUE(frames.empty());
}

TEST_F(Session, StopMidStreamEndsWithoutAText)
{
    scenario({upload, stdoutBytes("VANTLER 1\n" + frameRecord(0, 0, png(8, 8))), QJsonObject{{"hang", true}}});
    auto session = makeSession();
    session->start();
    ASSERT_TRUE(runUntil([&] { return !frames.empty(); }));
    session->stop();
    ASSERT_TRUE(runUntil([&] { return !ends.empty(); }));
    EXPECT_FALSE(ends.front().message);
}

TEST_F(Session, MissingOrModifiedAgentEndsBeforeSshStarts)
{
    const QString missing = SL::tr("В приложении отсутствует помощник захвата");
    const QString modified = SL::tr("Контрольная сумма помощника не совпала. Переустанови приложение.");
    scenario({QJsonObject{{"exit", 0}}});

    writeResources(agent, QByteArray(64, 'a'));
    ends.clear();
    auto session = makeSession();
    session->start();
    ASSERT_TRUE(runUntil([&] { return !ends.empty(); }));
    EXPECT_EQ(ends.front().message, modified);

    QFile::remove(dir.filePath("resources/Info.json"));
    ends.clear();
    session = makeSession();
    session->start();
    ASSERT_TRUE(runUntil([&] { return !ends.empty(); }));
    EXPECT_EQ(ends.front().message, missing);

    writeResources(agent, "00");
    QFile::remove(dir.filePath("resources/vantler-capture"));
    ends.clear();
    session = makeSession();
    session->start();
    ASSERT_TRUE(runUntil([&] { return !ends.empty(); }));
    EXPECT_EQ(ends.front().message, missing);

    // An instrument that is not set up (no known-hosts file) stops here too.
    writeResources(agent, QCryptographicHash::hash(agent, QCryptographicHash::Sha256).toHex());
    QFile::remove(device.knownHosts());
    ends.clear();
    session = makeSession();
    session->start();
    ASSERT_TRUE(runUntil([&] { return !ends.empty(); }));
    EXPECT_EQ(ends.front().message, SL::tr("Выбери MPC и настрой подключение в списке устройств."));
    EXPECT_FALSE(sshStarted());
}

TEST_F(Session, StatusLinesBecomeValuesAndSplitLinesCountOnce)
{
    auto message = runToEnd({
        upload,
        QJsonObject{{"stderr", "ZQ_TOUCH off\nZQ_MPC_LEDS 1 0 3 0 0 4\nZQ_MPC_SH"}},
        QJsonObject{{"sleep", 0.3}},
        QJsonObject{{"stderr", "IFT 1\nZQ_MPC_SHIFT_UNAVAILABLE\nZQ_MPC_CONTROLS_UNAVAILABLE\n"
                               "ZQ_MPC_SEQUENCE 1000 4096 2 3 40 404 12000 1 1 5 8 16\n"
                               "ZQ_MPC_SEQUENCE_UNAVAILABLE\n"
                               "ZQ_MPC_TIMELINE 1000 2 3 40 404 12000 1 5 8\n"
                               "ZQ_MPC_TIMELINE_UNAVAILABLE\n"
                               "ZQ_MPC_LEDS 9 0 0 0 0 0\nsomething else\n"}},
        stdoutBytes("VANTLER 1\n" + frameRecord(0, 0, png(4, 4))),
        QJsonObject{{"exit", 0}},
    });
    EXPECT_EQ(message, SL::tr("Поток завершён. Нажми «Подключить»."));
    ASSERT_EQ(shifts.size(), 2u);
    EXPECT_EQ(shifts[0], std::optional<bool>(true));
    EXPECT_EQ(shifts[1], std::nullopt);
    ASSERT_EQ(lamps.size(), 2u); // the line with a 9 is not a lamp line
    EXPECT_TRUE(lamps[0]);
    EXPECT_FALSE(lamps[1]);
    ASSERT_EQ(sequences.size(), 2u);
    ASSERT_TRUE(sequences[0]);
    EXPECT_EQ(sequences[0]->readout.bar, 2);
    EXPECT_FALSE(sequences[1]);
    ASSERT_EQ(transports.size(), 2u);
    EXPECT_TRUE(transports[0]);
    EXPECT_FALSE(transports[1]);
}

TEST_F(Session, InputRecordsHaveTheirWireForm)
{
    scenario({upload, stdoutBytes("VANTLER 1\n" + frameRecord(0, 0, png(4, 4))), QJsonObject{{"inputs", 6}},
              QJsonObject{{"exit", 0}}});
    auto session = makeSession();
    session->start();
    ASSERT_TRUE(runUntil([&] { return !frames.empty(); }));
    // Moves and swipes may be dropped while writes are pending: give each time to go out.
    auto settle = [] { runUntil([] { return false; }, 50); };
    session->sendTouch(TouchPhase::down, 2048, 5); // outside: nothing
    session->scroll(10, 10, 47);                     // not a swipe distance: nothing
    session->scroll(10, 10, -81);
    session->sendTouch(TouchPhase::down, 0x123, 0x45);
    settle();
    session->sendTouch(TouchPhase::move, 2047, 2047);
    settle();
    session->sendTouch(TouchPhase::up, 1, 2);
    settle();
    session->scroll(0x3FF, 700, -48);
    settle();
    session->scroll(1100, 9, 80);
    settle();
    session->sendControl(MPCControl::play);
    ASSERT_TRUE(runUntil([&] { return !ends.empty(); }));
    const QByteArray expected = QByteArray::fromHex("0123014500"
                                                    "02ff07ff07"
                                                    "0301000200"
                                                    "04ff33bc02"
                                                    "054c540900"
                                                    "0605000000");
    EXPECT_EQ(logged("records").toHex(), expected.toHex());
}

TEST_F(Session, MovesAreDroppedWhileWritesBackUpButUpsAreNot)
{
    // The stand-in reads nothing for a while: the pipe fills and writes back up.
    const int controls = 14000; // 70 000 bytes, more than a pipe holds
    scenario({upload, stdoutBytes("VANTLER 1\n" + frameRecord(0, 0, png(4, 4))), QJsonObject{{"sleep", 1.0}},
              QJsonObject{{"inputs", controls + 1}}, QJsonObject{{"exit", 0}}});
    auto session = makeSession();
    session->start();
    ASSERT_TRUE(runUntil([&] { return !frames.empty(); }));
    for (int i = 0; i < controls; i++)
        session->sendControl(MPCControl::stop);
    for (int i = 0; i < 5; i++)
        session->sendTouch(TouchPhase::move, 10, 10);
    session->scroll(10, 10, 64);
    session->sendTouch(TouchPhase::up, 10, 10);
    ASSERT_TRUE(runUntil([&] { return !ends.empty(); }));
    const QByteArray records = logged("records");
    ASSERT_EQ(records.size(), (controls + 1) * 5);
    EXPECT_EQ(records.right(5).toHex(), QByteArray("030a000a00"));
    EXPECT_EQ(records.count(QByteArray::fromHex("020a000a00")), 0);
}

TEST_F(Session, EndMessagesCarryDiagnosticsButNotStatusLines)
{
    QByteArray status;
    for (int i = 0; i < 400; i++) // far more than the diagnostics keep
        status += QStringLiteral("ZQ_MPC_SEQUENCE %1 4096 2 3 40 404 12000 1 1 5 8 16\nZQ_MPC_LEDS 1 0 0 0 0 0\n")
                      .arg(1000 + i)
                      .toLatin1();
    auto message = runToEnd({upload, stdoutBytes("VANTLER 1\n" + frameRecord(0, 0, png(4, 4))),
                             QJsonObject{{"stderr", QString::fromLatin1(status)}},
                             QJsonObject{{"stderr", "ZQ_TOUCH off\nclient_loop: send disconnect: Broken pipe\n"
                                                    "ZQ_MPC_TIMELINE_UNAVAILABLE\nZQ_MPC_SEQ"}},
                             QJsonObject{{"exit", 255}}});
    ASSERT_TRUE(message);
    EXPECT_EQ(*message, QStringLiteral("client_loop: send disconnect: Broken pipe\n"));
    EXPECT_FALSE(sequences.empty()); // the status lines still became values
}

TEST_F(Session, TheLaunchChecksSuccessReportIsNeverTheReason)
{
    // The instrument's sha256sum -c says "OK" on standard error before the
    // agent runs; whatever ends the session later, that line is not why.
    const char *report = "/run/vantler-0123456789abcdef0123456789abcdef/capture: OK\n";
    struct Case {
        const char *name;
        QString later;
        QString message;
    };
    const Case cases[] = {
        {"ssh's own reason", QStringLiteral("Timeout, server 127.0.0.1 not responding.\n"),
         QStringLiteral("Timeout, server 127.0.0.1 not responding.")},
        {"no other word", QString(), SL::tr("Соединение с MPC закрыто")},
        {"the remote shell's word", QStringLiteral("Killed\n"), QStringLiteral("Killed")},
        // Only the check's own success line goes: a failed check, another
        // file's report or the line inside other text stay.
        {"a failed check", QStringLiteral("/run/vantler-0f/capture: FAILED\n"),
         QStringLiteral("/run/vantler-0f/capture: FAILED")},
        {"another file", QStringLiteral("/tmp/vantler-0f/capture: OK\n"), QStringLiteral("/tmp/vantler-0f/capture: OK")},
        {"inside other text", QStringLiteral("x /run/vantler-0f/capture: OK\n"),
         QStringLiteral("x /run/vantler-0f/capture: OK")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ends.clear();
        frames.clear();
        auto message = runToEnd({upload, QJsonObject{{"stderr", report}},
                                 stdoutBytes("VANTLER 1\n" + frameRecord(0, 0, png(4, 4))),
                                 QJsonObject{{"stderr", c.later}}, QJsonObject{{"exit", 137}}});
        ASSERT_TRUE(message);
        EXPECT_EQ(message->trimmed(), c.message);
        EXPECT_EQ(frames.size(), 1u);
    }
}

TEST_F(Session, AgentThatCannotBeReadOrIsTooLargeEndsWithItsOwnMessage)
{
    scenario({QJsonObject{{"exit", 0}}});
    QByteArray large(SSHConfiguration::maximumHelperBytes + 1, 'a');
    writeResources(large, QCryptographicHash::hash(large, QCryptographicHash::Sha256).toHex());
    auto session = makeSession();
    session->start();
    ASSERT_TRUE(runUntil([&] { return !ends.empty(); }));
    EXPECT_EQ(ends.front().message, SL::tr("Помощник захвата больше допустимого размера. Переустанови приложение."));

    // A folder in the agent's place opens but cannot be read.
    QFile::remove(dir.filePath("resources/vantler-capture"));
    ASSERT_TRUE(QDir().mkpath(dir.filePath("resources/vantler-capture")));
    ends.clear();
    session = makeSession();
    session->start();
    ASSERT_TRUE(runUntil([&] { return !ends.empty(); }));
    ASSERT_TRUE(ends.front().message);
    EXPECT_NE(ends.front().message, SL::tr("Контрольная сумма помощника не совпала. Переустанови приложение."));
    EXPECT_FALSE(ends.front().message->isEmpty());
    EXPECT_FALSE(sshStarted());
}

TEST_F(Session, InstrumentRefusingTheUploadEndsWithItsReasonNotTheBrokenPipe)
{
    // More than a pipe buffer: the write is still under way when the instrument gives up.
    agent = QByteArray("\x7f" "ELF") + QByteArray(400000, 'b');
    writeResources(agent, QCryptographicHash::hash(agent, QCryptographicHash::Sha256).toHex());
    auto message = runToEnd({QJsonObject{{"stderr", "Unsupported MPC firmware build\n"}}, QJsonObject{{"exit", 1}}});
    EXPECT_EQ(message, SL::tr("Эта модель или версия системы MPC пока не поддерживается захватом экрана."));
}

TEST_F(Session, StopBeforeStartEndsSilentlyWithoutSsh)
{
    scenario({upload, QJsonObject{{"exit", 0}}});
    auto session = makeSession();
    session->stop();
    session->start();
    runUntil([] { return false; }, 300);
    EXPECT_TRUE(ends.empty());
    EXPECT_FALSE(sshStarted());
}

TEST_F(Session, FailedInputWriteEndsTheSessionWithoutAText)
{
    scenario({upload, QJsonObject{{"close_stdin", true}}, stdoutBytes("VANTLER 1\n" + frameRecord(0, 0, png(4, 4))),
              QJsonObject{{"hang", true}}});
    auto session = makeSession();
    session->start();
    ASSERT_TRUE(runUntil([&] { return !frames.empty(); }));
    session->sendControl(MPCControl::play);
    ASSERT_TRUE(runUntil([&] { return !ends.empty(); }));
    EXPECT_FALSE(ends.front().message);
}

TEST_F(Session, ChildThatIgnoresTerminateIsKilledSoStopAndDestructionNeverHang)
{
    scenario({upload, QJsonObject{{"ignore_term", true}}, stdoutBytes("VANTLER 1\n" + frameRecord(0, 0, png(4, 4))),
              QJsonObject{{"hang", true}}});
    auto session = makeSession();
    session->start();
    ASSERT_TRUE(runUntil([&] { return !frames.empty(); }));
    session->stop();
    ASSERT_TRUE(runUntil([&] { return !ends.empty(); }, 20000));
    EXPECT_FALSE(ends.front().message);

    // Dropping a live session whose child ignores the request returns too.
    frames.clear();
    session = makeSession();
    session->start();
    ASSERT_TRUE(runUntil([&] { return !frames.empty(); }));
    QElapsedTimer elapsed;
    elapsed.start();
    session.reset();
    EXPECT_LT(elapsed.elapsed(), 15000);
}

TEST_F(Session, CallbacksMayDestroyTheirSession)
{
    // Several records queued at once: the first callback drops the session,
    // the rest must not arrive.
    scenario({upload,
              stdoutBytes("VANTLER 1\n" + frameRecord(0, 0, png(4, 4)) + heartbeat(1, 1000) + heartbeat(2, 2000)),
              QJsonObject{{"stderr", "ZQ_MPC_LEDS 1 0 0 0 0 0\n"}}, QJsonObject{{"hang", true}}});
    std::unique_ptr<ScreenSession> session = makeSession();
    int calls = 0;
    session->onFrame = [&](const FramePacket &, const std::optional<QImage> &, const std::optional<QByteArray> &,
                           double) {
        ++calls;
        session.reset();
    };
    session->start();
    ASSERT_TRUE(runUntil([&] { return !session; }));
    runUntil([] { return false; }, 300);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(ends.empty());

    // The end callback may drop it as well.
    scenario({upload, QJsonObject{{"exit", 3}}});
    session = makeSession();
    session->onEnd = [&](const std::optional<QString> &message) {
        ends.push_back({message});
        session.reset();
    };
    session->start();
    ASSERT_TRUE(runUntil([&] { return !session; }));
    EXPECT_EQ(ends.size(), 1u);
}

TEST_F(Session, AnExitThatCannotBeObservedIsNoSuccess)
{
    // With SIGCHLD ignored the kernel reaps the child itself and waiting fails.
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGCHLD, &ignore, &previous);
    auto message = runToEnd({upload, stdoutBytes("VANTLER 1\n" + frameRecord(0, 0, png(4, 4))),
                             QJsonObject{{"exit", 0}}});
    sigaction(SIGCHLD, &previous, nullptr);
    EXPECT_EQ(message, SL::tr("Соединение с MPC закрыто"));
}

TEST_F(Session, PicturesDoNotPileUpWhileTheOwnerIsBusy)
{
    QByteArray stream = "VANTLER 1\n";
    QList<QByteArray> pictures;
    for (int i = 0; i < 30; i++) {
        pictures.append(png(16 + i, 8));
        stream += frameRecord(quint64(i), quint64(i) * 66000, pictures.last());
    }
    stream += heartbeat(30, 30 * 66000);
    scenario({upload, stdoutBytes(stream), QJsonObject{{"hang", true}}});
    auto session = makeSession();
    session->start();
    // The owner is busy while the whole stream arrives and is decoded.
    QThread::msleep(3000);
    ASSERT_TRUE(runUntil([&] { return frames.size() == 31; }));

    // Every record's time arrives, in order; of the pictures only the first
    // and the newest were kept for the owner.
    int withPicture = 0;
    for (size_t i = 0; i < frames.size(); i++) {
        EXPECT_EQ(frames[i].packet.sequence, i);
        EXPECT_EQ(frames[i].packet.microseconds, i * 66000);
        EXPECT_EQ(frames[i].image.has_value(), frames[i].png.has_value());
        if (frames[i].image) {
            ++withPicture;
            EXPECT_EQ(frames[i].png, pictures[int(i)]);
            EXPECT_EQ(frames[i].image->width(), 16 + int(i));
        }
    }
    EXPECT_TRUE(frames[0].image);
    EXPECT_TRUE(frames[29].image);
    EXPECT_EQ(withPicture, 2);
    session->stop();
    ASSERT_TRUE(runUntil([&] { return !ends.empty(); }));
}
