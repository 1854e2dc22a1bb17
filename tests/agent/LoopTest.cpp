// The capture loop and stream writer, run as a real process with a test
// picture source in place of the framebuffer.
#include "AgentStream.h"
#include "PngCheck.h"
#include "Subprocess.h"

#include "png_writer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <regex>

using namespace std::chrono_literals;

namespace {

// Sanitizer builds run the agent without its address-space limit (their shadow
// memory takes terabytes of it), so there it never runs out of memory.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool addressSpaceLimited = false;
#else
constexpr bool addressSpaceLimited = true;
#endif

SubprocessResult runHarness(std::vector<std::string> args, std::vector<std::string> env = {},
                            SubprocessOptions options = {})
{
    options.argv = {AGENT_HARNESS};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.environment = env;
    return runSubprocess(options);
}

struct Statistics {
    unsigned long long frames = 0, changed = 0, elapsedMs = 0;
    std::string mean;
};

std::optional<Statistics> statisticsLine(const std::string &line)
{
    static const std::regex pattern(
        R"(ZQ_STREAM frames=(\d+) changed=(\d+) elapsed_ms=(\d+) capture_mean_ms=(\d+\.\d))");
    std::smatch m;
    if (!std::regex_match(line, m, pattern))
        return std::nullopt;
    return Statistics{std::stoull(m[1]), std::stoull(m[2]), std::stoull(m[3]), m[4]};
}

Statistics lastStatistics(const SubprocessResult &r)
{
    auto lines = splitLines(r.err);
    if (lines.empty())
        return {};
    auto s = statisticsLine(lines.back());
    EXPECT_TRUE(s) << "last status line: " << lines.back();
    return s.value_or(Statistics{});
}

// A picture whose CRC-32 is 0: the test picture with its last four bytes
// chosen. The CRC is affine in those 32 bits, crc(x) = crc(0) ^ L(x), with L
// invertible, so x solves L(x) = crc(0) over GF(2).
std::vector<uint8_t> pictureWithCrcZero(int width, int height)
{
    std::vector<uint8_t> rgb = testPicture(width, height, 9);
    const size_t at = rgb.size() - 4;
    auto crcWith = [&](uint32_t x) {
        for (int i = 0; i < 4; i++)
            rgb[at + size_t(i)] = uint8_t(x >> (8 * i));
        return uint32_t(crc32(0, rgb.data(), uInt(rgb.size())));
    };
    const uint32_t target = crcWith(0);
    uint32_t basis[32] = {}, made[32] = {}; // by leading bit: a combination of columns, and which
    for (int i = 0; i < 32; i++) {
        uint32_t v = crcWith(1u << i) ^ target, m = 1u << i;
        for (int b = 31; b >= 0 && v; b--) {
            if (!(v >> b & 1))
                continue;
            if (!basis[b]) {
                basis[b] = v, made[b] = m;
                break;
            }
            v ^= basis[b], m ^= made[b];
        }
    }
    uint32_t x = 0, rest = target;
    for (int b = 31; b >= 0; b--)
        if (rest >> b & 1)
            rest ^= basis[b], x ^= made[b];
    crcWith(x);
    return rgb;
}

std::string hex(const std::vector<uint8_t> &bytes)
{
    std::string text;
    char digits[3];
    for (uint8_t b : bytes) {
        snprintf(digits, sizeof digits, "%02x", b);
        text += digits;
    }
    return text;
}

} // namespace

TEST(AgentOptions, BadCommandLinesEndWithStatusOneAndWriteNothing)
{
    const std::vector<std::vector<std::string>> cases = {
        {"--fps", "7"},          {"--fps", "0"},
        {"--fps", ""},           {"--fps", "10x"},
        {"--duration", "0"},     {"--duration", "43201"},
        {"--show-touches", "2"}, {"--show-touches", "01"},
        {"--control", "0"},      {"--control", "2"},
        {"--bogus", "1"},        {"--fps"},
        {"--fps", "10", "--duration"},
    };
    for (const auto &args : cases) {
        auto r = runHarness(args);
        std::string shown;
        for (const auto &a : args)
            shown += "'" + a + "' ";
        EXPECT_EQ(r.exitStatus, 1) << shown;
        EXPECT_EQ(r.out, "") << shown;
        EXPECT_EQ(r.err, "") << shown;
    }
}

TEST(AgentStream, RecordsArePngFramesOrHeartbeatsWithConsecutiveSequences)
{
    // The picture changes on every third capture.
    auto r = runHarness({"--fps", "15", "--duration", "1"}, {"VANTLER_TEST_CHANGE_EVERY=3"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    auto stream = parseAgentStream(r.out);
    ASSERT_EQ(stream.error, "");
    ASSERT_GE(stream.records.size(), 6u);

    uint64_t lastMicros = 0;
    for (size_t i = 0; i < stream.records.size(); ++i) {
        const auto &record = stream.records[i];
        SCOPED_TRACE("record " + std::to_string(i));
        EXPECT_EQ(record.sequence, i);
        EXPECT_GE(record.micros, lastMicros);
        lastMicros = record.micros;
        if (i % 3 != 0) {
            EXPECT_EQ(record.kind, 'H');
            continue;
        }
        ASSERT_EQ(record.kind, 'F');
        ASSERT_GE(record.png.size(), 57u);
        EXPECT_EQ(record.png.substr(record.png.size() - 8), std::string("IEND\xAE\x42\x60\x82", 8));
        auto picture = decodePng(record.png);
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->width, 64);
        EXPECT_EQ(picture->height, 40);
        EXPECT_TRUE(picture->rgb == testPicture(64, 40, long(i / 3)));
    }

    auto lines = splitLines(r.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "ZQ_TOUCH off");
    auto stats = lastStatistics(r);
    EXPECT_EQ(stats.frames, stream.records.size());
    EXPECT_EQ(stats.changed, (stream.records.size() + 2) / 3);
}

TEST(AgentStream, UnchangedPictureGivesOneFrameThenOnlyHeartbeats)
{
    auto r = runHarness({"--duration", "1"}, {"VANTLER_TEST_CHANGE_EVERY=0"});
    ASSERT_EQ(r.exitStatus, 0);
    auto stream = parseAgentStream(r.out);
    ASSERT_EQ(stream.error, "");
    ASSERT_GE(stream.records.size(), 2u);
    EXPECT_EQ(stream.records[0].kind, 'F');
    EXPECT_EQ(stream.records[0].sequence, 0u);
    for (size_t i = 1; i < stream.records.size(); ++i) {
        EXPECT_EQ(stream.records[i].kind, 'H');
        EXPECT_EQ(stream.records[i].sequence, i);
    }
    EXPECT_EQ(lastStatistics(r).changed, 1u);
}

TEST(AgentStream, WithoutZlibsCombineFunctionsEveryPictureIsCompress2OfTheWholePicture)
{
    // 64 x 40 pictures are three bands. With this machine's zlib the frames are band files;
    // with a zlib that lacks adler32_combine and crc32_combine, as an old one does, each is
    // byte for byte what compress2 of the whole picture makes. Both pass the strict check.
    for (bool combine : {true, false}) {
        SCOPED_TRACE(combine ? "zlib with the combine functions" : "zlib without them");
        std::vector<std::string> env = {"VANTLER_TEST_CHANGE_EVERY=2"};
        if (!combine) {
            env.push_back("LD_LIBRARY_PATH=" ZLIB_WITHOUT_COMBINE_DIR);
            env.push_back("VANTLER_TEST_REAL_ZLIB=" REAL_ZLIB);
        }
        auto r = runHarness({"--fps", "15", "--duration", "1"}, env);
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
            EXPECT_EQ(record.png == std::string(reinterpret_cast<char *>(whole), length), !combine);
            free(whole);
        }
        EXPECT_GE(frames, 5);
    }
}

TEST(AgentStream, APictureWhoseCrcIsZeroStillOpensTheStreamAsAFrame)
{
    // The last sent CRC starts at 0; only the first record being a frame
    // keeps this picture from being taken for one already sent.
    const auto picture = pictureWithCrcZero(4, 3);
    ASSERT_EQ(crc32(0, picture.data(), uInt(picture.size())), 0u);
    auto r = runHarness({"--duration", "1"}, {"VANTLER_TEST_SIZE=4x3", "VANTLER_TEST_PICTURE=" + hex(picture)});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    auto stream = parseAgentStream(r.out);
    ASSERT_EQ(stream.error, "");
    ASSERT_GE(stream.records.size(), 2u);
    ASSERT_EQ(stream.records[0].kind, 'F');
    auto decoded = decodePng(stream.records[0].png);
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->rgb == picture);
    for (size_t i = 1; i < stream.records.size(); ++i)
        EXPECT_EQ(stream.records[i].kind, 'H') << i;
    EXPECT_EQ(lastStatistics(r).changed, 1u);
}

TEST(AgentLoop, DurationAndRateShapeTheRunAndItsStatistics)
{
    struct Case {
        std::vector<std::string> args;
        unsigned long long minFrames, maxFrames;
    };
    // A repeated option takes its last value.
    const Case cases[] = {
        {{"--duration", "1"}, 9, 11},
        {{"--fps", "10", "--fps", "15", "--duration", "1"}, 14, 16},
        {{"--fps", "5", "--duration", "1"}, 4, 6},
    };
    for (const auto &c : cases) {
        auto r = runHarness(c.args, {"VANTLER_TEST_CAPTURE_MS=3"});
        ASSERT_EQ(r.exitStatus, 0);
        auto stats = lastStatistics(r);
        EXPECT_GE(stats.frames, c.minFrames);
        EXPECT_LE(stats.frames, c.maxFrames);
        EXPECT_GE(stats.elapsedMs, 1000u);
        EXPECT_LT(stats.elapsedMs, 1500u);
        EXPECT_EQ(stats.mean, "3.0");
        EXPECT_EQ(parseAgentStream(r.out).records.size(), stats.frames);
    }
}

TEST(AgentLoop, TerminationSignalEndsTheRunCleanly)
{
    SubprocessOptions options;
    options.terminateAfter = 600ms;
    auto r = runHarness({}, {}, options);
    EXPECT_EQ(r.exitStatus, 0);
    auto stream = parseAgentStream(r.out);
    EXPECT_EQ(stream.error, "");
    EXPECT_GE(stream.records.size(), 5u);
    EXPECT_EQ(lastStatistics(r).frames, stream.records.size());
}

TEST(AgentLoop, StopBeforeTheFirstIterationReportsNoFrames)
{
    auto r = runHarness({"--fps", "5"}, {"VANTLER_TEST_STOP_AT_PROBE=1"});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, "VANTLER 1\n");
    auto stats = lastStatistics(r);
    EXPECT_EQ(stats.frames, 0u);
    EXPECT_EQ(stats.changed, 0u);
    EXPECT_EQ(stats.mean, "0.0");
}

TEST(AgentLoop, ClosingStdinEndsTheRunWhenControlIsOn)
{
    SubprocessOptions options;
    options.closeInputAfter = 300ms;
    auto r = runHarness({"--control", "1"}, {}, options);
    EXPECT_EQ(r.exitStatus, 0);
    auto stats = lastStatistics(r);
    EXPECT_LT(stats.elapsedMs, 2000u);
    EXPECT_EQ(parseAgentStream(r.out).error, "");
}

TEST(AgentLoop, StdinIsNeverReadWhenControlIsOff)
{
    SubprocessOptions options;
    options.input = std::string("\x01\x10\x00\x10\x00\x03\x00\x00\x00\x00", 10);
    options.closeInput = false;
    auto r = runHarness({"--duration", "1"}, {}, options);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.unreadInput, options.input);
}

TEST(AgentLoop, FatalConditionsEndWithTheirStatusAndMessage)
{
    struct Case {
        const char *name;
        std::vector<std::string> env;
        int status;
        std::string err;       // exact stderr, or its last line when tail is set
        bool tail;
        bool header;           // whether the stream started
    };
    const Case cases[] = {
        {"probe needs root", {"VANTLER_TEST_PROBE_STATUS=-2"}, 3,
         "capture: the framebuffer can't be read (needs root) (0x0)\n", false, false},
        {"picture too wide", {"VANTLER_TEST_SIZE=2049x10"}, 3, "capture: capture failed (2049x10)\n", false, false},
        {"picture empty", {"VANTLER_TEST_SIZE=0x10"}, 3, "capture: capture failed (0x10)\n", false, false},
        {"no memory for the frame buffer", {"VANTLER_TEST_SIZE=2048x2048", "VANTLER_TEST_HOG_MB=118"}, 5, "", false,
         false},
        {"capture fails mid-run", {"VANTLER_TEST_FAIL_AT=2"}, 6,
         "capture changed or failed: the framebuffer went away", true, true},
        {"picture turns mid-run", {"VANTLER_TEST_RESIZE_AT=1"}, 6, "capture changed or failed: capture failed", true,
         true},
        {"PNG over 8 MiB", {"VANTLER_TEST_SIZE=2048x2048", "VANTLER_TEST_NOISE=1"}, 7, "ZQ_TOUCH off\n", false,
         false},
    };
    for (const auto &c : cases) {
        if (c.status == 5 && !addressSpaceLimited)
            continue;
        SCOPED_TRACE(c.name);
        auto r = runHarness({"--duration", "5"}, c.env);
        EXPECT_EQ(r.exitStatus, c.status);
        if (c.tail) {
            auto lines = splitLines(r.err);
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back(), c.err);
        } else {
            EXPECT_EQ(r.err, c.err);
        }
        EXPECT_EQ(r.err.find("ZQ_STREAM"), std::string::npos);
        if (c.header) {
            auto stream = parseAgentStream(r.out);
            EXPECT_EQ(stream.error, "");
        } else if (c.status != 7) {
            EXPECT_EQ(r.out, "");
        } else {
            // The header may reach the pipe, but never a partial record.
            EXPECT_TRUE(r.out.empty() || r.out == "VANTLER 1\n") << r.out.substr(0, 40);
        }
    }
}

TEST(AgentLoop, BrokenOutputPipeEndsWithStatusEight)
{
    SubprocessOptions options;
    options.closeOutputEarly = true;
    auto r = runHarness({"--duration", "5"}, {}, options);
    EXPECT_EQ(r.exitStatus, 8);
    EXPECT_EQ(r.err, "ZQ_TOUCH off\n");
}

TEST(AgentLoop, AddressSpaceLimitThatCannotBeSetEndsWithStatusTwo)
{
    if (!addressSpaceLimited)
        GTEST_SKIP() << "sanitizer builds run without the address-space limit";
    // A lower hard limit, without the capability to raise it again.
    SubprocessOptions options;
    options.argv = {"/usr/bin/prlimit", "--as=100000000:100000000", "/usr/bin/setpriv",
                    "--bounding-set=-sys_resource", "--inh-caps=-sys_resource", AGENT_HARNESS};
    auto r = runSubprocess(options);
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_EQ(r.err, "memory limit: Operation not permitted\n");
    EXPECT_EQ(r.out, "");
}
