// Input records on their own: their wire form, and the writer's order,
// dropping and failure against a real pipe.
#include "stream/InputWriter.h"

#include <QByteArray>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

QByteArray hex(const std::optional<InputRecord::Bytes> &record)
{
    if (!record)
        return "nothing";
    return QByteArray(reinterpret_cast<const char *>(record->data()), qsizetype(record->size())).toHex();
}

// A pipe the writer writes into and the test reads from.
struct Pipe
{
    int read = -1, write = -1;
    Pipe()
    {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        read = fds[0];
        write = fds[1];
    }
    ~Pipe()
    {
        closeRead();
        if (write >= 0)
            ::close(write);
    }
    void closeRead()
    {
        if (read >= 0)
            ::close(read);
        read = -1;
    }
    // What arrived within the time, `count` bytes at most.
    QByteArray take(qsizetype count)
    {
        QByteArray data;
        ::fcntl(read, F_SETFL, O_NONBLOCK);
        for (int i = 0; i < 200 && data.size() < count; i++) {
            char buffer[4096];
            const ssize_t n = ::read(read, buffer, sizeof buffer);
            if (n > 0)
                data.append(buffer, n);
            else
                std::this_thread::sleep_for(5ms);
        }
        return data;
    }
};

bool settles(InputWriter &writer)
{
    for (int i = 0; i < 400 && writer.pending() > 0; i++)
        std::this_thread::sleep_for(5ms);
    return writer.pending() == 0;
}

} // namespace

TEST(InputRecord, WireForms)
{
    using InputRecord::swipe;
    using InputRecord::touch;
    const std::pair<std::optional<InputRecord::Bytes>, const char *> cases[] = {
        {touch(TouchPhase::down, 0x123, 0x45), "0123014500"},
        {touch(TouchPhase::move, 2047, 2047), "02ff07ff07"},
        {touch(TouchPhase::up, 0, 0), "0300000000"},
        {touch(TouchPhase::down, 2048, 5), "nothing"},
        {touch(TouchPhase::down, 5, 2048), "nothing"},
        {touch(TouchPhase::down, -1, 5), "nothing"},
        {touch(TouchPhase::down, 5, -1), "nothing"},
        // The magnitude's upper five bits share x's high byte.
        {swipe(0x3FF, 700, -48), "04ff33bc02"},
        {swipe(1100, 9, 80), "054c540900"},
        {swipe(10, 10, -80), "040a500a00"},
        {swipe(10, 10, 55), "050a300a00"},
        {swipe(10, 10, 47), "nothing"},
        {swipe(10, 10, -47), "nothing"},
        {swipe(10, 10, 81), "nothing"},
        {swipe(10, 10, -81), "nothing"},
        {swipe(10, 10, 0), "nothing"},
        {swipe(2048, 10, 64), "nothing"},
        {InputRecord::control(MPCControl::play), "0605000000"},
        {InputRecord::control(MPCControl::shiftDown), "0612000000"},
    };
    for (const auto &[record, expected] : cases)
        EXPECT_EQ(hex(record), QByteArray(expected)) << expected;
}

TEST(InputWriter, WritesInOrderAndDropsOnlyMovesWhileWritesArePending)
{
    Pipe pipe;
    InputWriter writer([] { return true; }, [] { ADD_FAILURE() << "no write fails here"; });
    const auto move = *InputRecord::touch(TouchPhase::move, 10, 10);
    const auto up = *InputRecord::touch(TouchPhase::up, 10, 10);
    const auto swipe = *InputRecord::swipe(10, 10, 64);
    const auto play = InputRecord::control(MPCControl::play);

    // Queued before writing begins, as while the agent is still uploading:
    // two moves fit, a third does not; presses and ups always go.
    writer.send(move, true);
    writer.send(move, true);
    writer.send(move, true);
    writer.send(swipe, true);
    writer.send(play, false);
    writer.send(up, false);
    EXPECT_EQ(writer.pending(), 4);
    writer.start(pipe.write);
    ASSERT_TRUE(settles(writer));
    EXPECT_EQ(pipe.take(20).toHex(), QByteArray("020a000a00" "020a000a00" "0605000000" "030a000a00"));

    // Once the pipe has taken them, moves go again.
    writer.send(move, true);
    ASSERT_TRUE(settles(writer));
    writer.send(swipe, true);
    ASSERT_TRUE(settles(writer));
    EXPECT_EQ(pipe.take(10).toHex(), QByteArray("020a000a00" "050a400a00"));
    writer.stop();
}

TEST(InputWriter, NothingGoesWhileNotWritableAndAFailedWriteIsReportedOnce)
{
    Pipe pipe;
    std::atomic<bool> writable = false;
    std::atomic<int> failures = 0;
    InputWriter writer([&] { return writable.load(); }, [&] {
        ++failures;
        writable = false; // as the session does: stopped
    });
    writer.start(pipe.write);
    writer.send(InputRecord::control(MPCControl::stop), false);
    EXPECT_EQ(writer.pending(), 0);

    writable = true;
    pipe.closeRead(); // the program went away: writing fails with EPIPE, not SIGPIPE
    for (int i = 0; i < 3; i++)
        writer.send(InputRecord::control(MPCControl::stop), false);
    ASSERT_TRUE(settles(writer));
    EXPECT_EQ(failures, 1);
    writer.stop();
}
