// The armhf agent itself, run under qemu-user with Debian's armhf C library.
#include "Subprocess.h"

#include <gtest/gtest.h>

#include <filesystem>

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

} // namespace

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
