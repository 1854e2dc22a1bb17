// The sequencer reader against a real second process, through the real
// system-call layer: /proc/<pid>/maps and /proc/<pid>/mem are read for real.
// Only what makes the stand-in pass for the instrument application is
// translated, by wrapping the layer's calls at link time: its executable's
// link and image (a supported ARM build's header), and its image's path in
// the memory map. 64-bit mappings, which a 32-bit reader cannot name, are
// left out of the map it sees.
#include "SequencerLayout.h"

#include "sequencer.h"
#include "sys.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {
pid_t target = -1;
std::string imagePath;      // the stand-in's mapped image file
std::string supportedPath;  // what its /proc/<pid>/exe reads as

std::string procPath(const char *what)
{
    return "/proc/" + std::to_string(target) + "/" + what;
}
} // namespace

extern "C" {
ssize_t __real_sys_readlink(const char *path, char *buffer, size_t size);
int __real_sys_open(const char *path, int flags);
FILE *__real_sys_fopen(const char *path, const char *mode);

ssize_t __wrap_sys_readlink(const char *path, char *buffer, size_t size)
{
    if (target > 0 && path == procPath("exe")) {
        const char link[] = "/usr/bin/MPC";
        size_t n = std::min(size, sizeof link - 1);
        memcpy(buffer, link, n);
        return ssize_t(n);
    }
    return __real_sys_readlink(path, buffer, size);
}

int __wrap_sys_open(const char *path, int flags)
{
    if (target > 0 && path == procPath("exe"))
        return __real_sys_open(supportedPath.c_str(), flags);
    return __real_sys_open(path, flags);
}

FILE *__wrap_sys_fopen(const char *path, const char *mode)
{
    FILE *real = __real_sys_fopen(path, mode);
    if (!real || target <= 0 || path != procPath("maps"))
        return real;
    FILE *seen = tmpfile();
    char line[1024];
    while (fgets(line, sizeof line, real)) {
        unsigned long long start, end;
        if (sscanf(line, "%llx-%llx", &start, &end) != 2 || end > 0xFFFFFFFFull)
            continue;
        std::string text = line;
        size_t at = text.find(imagePath);
        if (at != std::string::npos)
            text.replace(at, imagePath.size(), "/usr/bin/MPC");
        fputs(text.c_str(), seen);
    }
    fclose(real);
    rewind(seen);
    return seen;
}
}

namespace {

class SequencerProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("vantler-seq-" + std::to_string(getpid()));
        fs::create_directories(dir);
        imagePath = (dir / "MPC").string();
        supportedPath = (dir / "supported").string();
        std::ofstream(supportedPath, std::ios::binary) << supportedImage(VANTLER_MPC_BUILD_ID);

        int in[2], out[2];
        ASSERT_EQ(pipe(in), 0);
        ASSERT_EQ(pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char *argv[] = {const_cast<char *>(SEQUENCER_TARGET), imagePath.data(), nullptr};
        ASSERT_EQ(posix_spawn(&target, SEQUENCER_TARGET, &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        commands = fdopen(in[1], "w");
        replies = fdopen(out[0], "r");
        ASSERT_EQ(reply(), "ready");
        sequencer_reset(1);
    }

    void TearDown() override
    {
        sequencer_reset(0);
        fclose(commands);
        waitpid(target, nullptr, 0);
        target = -1;
        fclose(replies);
        fs::remove_all(dir);
    }

    std::string reply()
    {
        char line[64] = {};
        if (!fgets(line, sizeof line, replies))
            return "";
        line[strcspn(line, "\n")] = 0;
        return line;
    }

    void setPosition(int64_t ticks)
    {
        fprintf(commands, "p %lld\n", static_cast<long long>(ticks));
        fflush(commands);
        ASSERT_EQ(reply(), "ok");
    }

    fs::path dir;
    FILE *commands = nullptr;
    FILE *replies = nullptr;
};

} // namespace

TEST_F(SequencerProcess, TheRealReaderFindsAndFollowsTheRunningApplication)
{
    ASSERT_EQ(sequencer_search(), 0);
    sequencer_snapshot s{};
    ASSERT_EQ(sequencer_read(&s), 0);
    EXPECT_EQ(s.generation, 0x21000000u + SequencerLayout::offE);
    EXPECT_EQ(s.bar, 1);
    EXPECT_EQ(s.meter, 404);
    EXPECT_EQ(s.tempo, 12000);
    EXPECT_EQ(s.loop_start, 5);

    setPosition(5 * 3840 + 960 + 10);
    ASSERT_EQ(sequencer_read(&s), 0);
    EXPECT_EQ(s.bar, 6);
    EXPECT_EQ(s.beat, 2);
    EXPECT_EQ(s.tick, 1);

    // A position the objects cannot hold: no snapshot, and nothing written to the process.
    setPosition(-5);
    EXPECT_NE(sequencer_read(&s), 0);
}
