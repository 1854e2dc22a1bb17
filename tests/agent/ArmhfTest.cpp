// The armhf agent itself, run under qemu-user with Debian's armhf C library.
#include "AgentStream.h"
#include "PngCheck.h"
#include "Subprocess.h"

#include "png_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

namespace fs = std::filesystem;

namespace {

const char *const armhfLibraries = "/usr/lib/arm-linux-gnueabihf";

SubprocessResult runUnderQemu(const std::string &binary, std::vector<std::string> args,
                              const std::string &sysroot = {})
{
    SubprocessOptions options;
    options.argv = {"/usr/bin/qemu-arm"};
    if (!sysroot.empty()) {
        options.argv.push_back("-L");
        options.argv.push_back(sysroot);
    }
    options.argv.push_back(binary);
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    return runSubprocess(options);
}

// A root holding the armhf C library (loader, libc, libpthread, libdl) and nothing else.
struct Sysroot {
    fs::path root;
    Sysroot()
    {
        root = fs::temp_directory_path() / ("vantler-sysroot-" + std::to_string(getpid()));
        fs::create_directories(root / "lib");
        for (const char *name : {"ld-linux-armhf.so.3", "libc.so.6", "libpthread.so.0", "libdl.so.2"})
            fs::copy_file(fs::path(armhfLibraries) / name, root / "lib" / name,
                          fs::copy_options::overwrite_existing);
    }
    ~Sysroot() { fs::remove_all(root); }
};

// A scratch folder of the test's own, removed afterwards.
struct Scratch {
    fs::path root;
    explicit Scratch(const std::string &name)
    {
        root = fs::temp_directory_path() / ("vantler-" + name + "-" + std::to_string(getpid()));
        fs::remove_all(root);
        fs::create_directories(root);
    }
    ~Scratch() { fs::remove_all(root); }
};

// A folder with the armhf zlib: this machine's, or the one unpacked from
// Debian's package the simulated instrument's image is made of.
std::optional<fs::path> armhfZlib(const fs::path &scratch)
{
    if (fs::exists(fs::path(armhfLibraries) / "libz.so.1"))
        return fs::path(armhfLibraries);
    std::ifstream packages(SIM_PACKAGE_LIST);
    std::string deb;
    while (std::getline(packages, deb)) {
        if (fs::path(deb).filename().string().rfind("zlib1g_", 0) != 0)
            continue;
        SubprocessOptions unpack;
        unpack.argv = {"/usr/bin/dpkg-deb", "-x", deb, scratch.string()};
        if (runSubprocess(unpack).exitStatus != 0)
            return std::nullopt;
        for (const char *dir : {"lib/arm-linux-gnueabihf", "usr/lib/arm-linux-gnueabihf"})
            if (fs::exists(scratch / dir / "libz.so.1"))
                return scratch / dir;
    }
    return std::nullopt;
}

// Address-space system calls per capture, from a qemu-arm system-call log
// whose captures are marked by access("VANTLER_TEST_CAPTURE"): element 0 is
// start-up, element k the k-th capture up to the next one.
std::vector<std::map<std::string, int>> memoryCallsPerCapture(const fs::path &log)
{
    static const std::regex call(R"(^\d+ (mmap2|mmap|munmap|mremap|brk|madvise)\()");
    std::vector<std::map<std::string, int>> captures(1);
    std::ifstream in(log);
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
        if (line.find("\"VANTLER_TEST_CAPTURE\"") != std::string::npos)
            captures.emplace_back();
        else if (std::regex_search(line, m, call))
            captures.back()[m[1]]++;
    }
    return captures;
}

} // namespace

TEST(ArmhfAgent, SteadyFramesLeaveTheAddressSpaceAlone)
{
    // A new 1280 x 800 picture every frame: PNG blocks of a few MiB, far above
    // the mmap threshold, with mallopt refusing what the instrument's glibc
    // refuses. Once the first frame has sized the blocks, no frame may map,
    // unmap or move the heap.
    Scratch scratch("armhf-heap");
    auto zlib = armhfZlib(scratch.root);
    ASSERT_TRUE(zlib) << "no armhf zlib: neither " << armhfLibraries << "/libz.so.1 nor a zlib1g package in "
                      << SIM_PACKAGE_LIST << " (built with the sim_image target)";
    const fs::path log = scratch.root / "syscalls.log";
    SubprocessOptions options;
    options.argv = {"/usr/bin/qemu-arm", "-E", "LD_LIBRARY_PATH=" + zlib->string(), "-strace", "-D", log.string(),
                    AGENT_ARMHF_HARNESS, "--fps", "5", "--duration", "3"};
    options.environment = {"VANTLER_TEST_SIZE=1280x800", "VANTLER_TEST_CHANGE_EVERY=1",
                           "VANTLER_TEST_MARK_CAPTURES=1", "VANTLER_TEST_OLD_MALLOPT=1"};
    options.timeout = std::chrono::seconds(90);
    auto r = runSubprocess(options);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    auto lines = splitLines(r.err);
    ASSERT_FALSE(lines.empty());
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines.back(), m, std::regex(R"(ZQ_STREAM frames=(\d+) changed=(\d+) .*)")))
        << lines.back();
    EXPECT_EQ(m[1], m[2]) << "every frame is a new picture";

    auto captures = memoryCallsPerCapture(log);
    // Start-up, the first frame, at least five steady ones, and the last (which also ends the run).
    ASSERT_GE(captures.size(), 1u + 1 + 5 + 1) << "too few captures in the log";
    for (size_t k = 2; k + 1 < captures.size(); ++k)
        EXPECT_TRUE(captures[k].empty()) << "capture " << k << ": " << ::testing::PrintToString(captures[k]);
}

TEST(ArmhfAgent, BadCommandLinesEndWithStatusOneAndWriteNothing)
{
    const std::vector<std::vector<std::string>> cases = {
        {"--fps", "7"}, {"--duration", "43201"}, {"--show-touches", "01"}, {"--control", "0"}, {"--fps"}, {"-x", "1"},
    };
    for (const auto &args : cases) {
        auto r = runUnderQemu(AGENT_ARMHF, args);
        EXPECT_EQ(r.exitStatus, 1) << args[0];
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
    }
}

TEST(ArmhfAgent, WithoutADisplayEndsWithStatusThree)
{
    if (fs::exists("/dev/dri"))
        GTEST_SKIP() << "this machine has /dev/dri";
    auto r = runUnderQemu(AGENT_ARMHF, {"--fps", "5", "--duration", "2", "--show-touches", "1", "--control", "1"});
    EXPECT_EQ(r.exitStatus, 3);
    EXPECT_EQ(r.err, "capture: no lit display found under /dev/dri (0x0)\n");
    EXPECT_EQ(r.out, "");
}

TEST(ArmhfAgent, WithoutZlibEndsWithStatusFourBeforeTheHeader)
{
    Sysroot sysroot;
    std::vector<std::string> qemu = {"/usr/bin/qemu-arm", "-L", sysroot.root.string(), AGENT_ARMHF_HARNESS,
                                     "--fps", "5", "--duration", "1"};
    SubprocessOptions options;
    const fs::path zlib = fs::path(armhfLibraries) / "libz.so.1";
    if (fs::exists(zlib)) {
        // qemu falls back to this machine's files for what the root lacks:
        // hide the armhf zlib in a mount namespace of the test's own.
        std::string script = "mount --bind /dev/null \"$1\" || exit 90; shift; exec \"$@\"";
        options.argv = {"/usr/bin/unshare", "-m", "/bin/sh", "-c", script, "sh", fs::canonical(zlib).string()};
    }
    options.argv.insert(options.argv.end(), qemu.begin(), qemu.end());
    auto r = runSubprocess(options);
    if (r.exitStatus == 90 || (r.exitStatus == 1 && r.err.find("unshare") != std::string::npos))
        GTEST_SKIP() << "cannot hide this machine's armhf zlib: " << r.err;
    EXPECT_EQ(r.exitStatus, 4);
    EXPECT_EQ(r.err, "PNG: libz.so.1 unavailable\n");
    EXPECT_EQ(r.out, "");
}

TEST(ArmhfAgent, PictureChecksPassOnArm)
{
    // PictureChecks.h on ARM, where the capture's NEON paths and NEON comparison run.
    Scratch scratch("armhf-pictures");
    auto zlib = armhfZlib(scratch.root);
    ASSERT_TRUE(zlib) << "no armhf zlib (built with the sim_image target)";
    SubprocessOptions options;
    options.argv = {"/usr/bin/qemu-arm", "-cpu", "cortex-a15", "-E", "LD_LIBRARY_PATH=" + zlib->string(),
                    AGENT_ARMHF_PICTURE_CHECK};
    options.timeout = std::chrono::seconds(110);
    auto r = runSubprocess(options);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, "picture checks ok\n") << r.err;
}

TEST(ArmhfAgent, WithoutZlibsCombineFunctionsEveryPictureIsCompress2OfTheWholePicture)
{
    // The armhf agent with an armhf zlib lacking adler32_combine and crc32_combine: every frame
    // passes the strict check and is byte for byte compress2's file of the whole picture (the
    // simulated instrument's zlib is this machine's version, so compress2 makes the same bytes).
    Scratch scratch("armhf-old-zlib");
    auto zlib = armhfZlib(scratch.root);
    ASSERT_TRUE(zlib) << "no armhf zlib (built with the sim_image target)";
    SubprocessOptions options;
    options.argv = {"/usr/bin/qemu-arm", "-E", "LD_LIBRARY_PATH=" ARMHF_ZLIB_WITHOUT_COMBINE_DIR, "-E",
                    "VANTLER_TEST_REAL_ZLIB=" + (*zlib / "libz.so.1").string(), AGENT_ARMHF_HARNESS, "--fps", "15",
                    "--duration", "1"};
    options.environment = {"VANTLER_TEST_CHANGE_EVERY=2"};
    options.timeout = std::chrono::seconds(60);
    auto r = runSubprocess(options);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    auto stream = parseAgentStream(r.out);
    ASSERT_EQ(stream.error, "");
    int frames = 0;
    for (const auto &record : stream.records) {
        if (record.kind != 'F')
            continue;
        SCOPED_TRACE("record " + std::to_string(record.sequence));
        frames++;
        const auto picture = testPicture(64, 40, long(record.sequence / 2));
        auto checked = checkPng(record.png);
        ASSERT_EQ(checked.error, "");
        EXPECT_TRUE(checked.rgb == picture);
        size_t length = 0;
        uint8_t *whole = png_encode(picture.data(), 64, 40, 1, &length);
        ASSERT_NE(whole, nullptr);
        EXPECT_EQ(record.png, std::string(reinterpret_cast<char *>(whole), length));
        free(whole);
    }
    EXPECT_GE(frames, 4);
}
