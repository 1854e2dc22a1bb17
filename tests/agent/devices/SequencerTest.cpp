// The sequencer reader against laid-out object graphs in a fake process.
#include "FakeSys.h"
#include "SequencerLayout.h"
#include "StderrCapture.h"

#include "sequencer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

namespace {

constexpr long pid = 4242;

std::string mapsFor(const SequencerLayout &layout, const std::string &objectsPath = "")
{
    char text[512];
    snprintf(text, sizeof text,
             "%08x-%08x r-xp 00000000 08:01 1234 /usr/bin/MPC\n"
             "%08x-%08x rw-p 00010000 08:01 1234 /usr/bin/MPC\n"
             "%08x-%08x rw-p 00000000 00:00 0 %s\n",
             layout.base, layout.base + 0x10000, layout.base + 0x10000, layout.base + 0x11000, layout.at,
             layout.at + SequencerLayout::size, objectsPath.c_str());
    return text;
}

fake::Process &install(const SequencerLayout &layout, long processId = pid)
{
    auto &p = fake::world().processes[processId];
    p.image = supportedImage(VANTLER_MPC_BUILD_ID);
    p.maps = mapsFor(layout);
    p.mem[layout.at] = layout.build();
    p.mem[layout.base + 0x10000] = std::vector<uint8_t>(0x1000, 0);
    return p;
}

class Sequencer : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake::reset();
        sequencer_reset(1);
    }
    void TearDown() override { sequencer_reset(0); }

    std::optional<sequencer_snapshot> read(const SequencerLayout &layout)
    {
        fake::reset();
        sequencer_reset(1);
        install(layout);
        if (sequencer_search() != 0)
            return std::nullopt;
        sequencer_snapshot s{};
        if (sequencer_read(&s) != 0)
            return std::nullopt;
        return s;
    }
};

std::vector<int> values(const sequencer_snapshot &s)
{
    return {s.bar, s.beat, s.tick, s.meter, s.tempo, s.playing, s.loop, s.loop_start, s.loop_end, s.bars};
}

} // namespace

TEST_F(Sequencer, SnapshotsFollowThePositionThroughTheSignatures)
{
    struct Case {
        const char *name;
        std::function<void(SequencerLayout &)> arrange;
        std::vector<int> expected; // bar beat tick meter tempo playing loop loopStart loopEnd bars
    };
    const Case cases[] = {
        {"4/4 at tick 0", [](SequencerLayout &) {}, {1, 1, 0, 404, 12000, 1, 1, 5, 8, 16}},
        {"4/4 mid-beat", [](SequencerLayout &l) { l.position = 3 * 3840 + 960 * 2 + 479; },
         {4, 3, 47, 404, 12000, 1, 1, 5, 8, 16}},
        {"7/8 from bar 8",
         [](SequencerLayout &l) {
             l.signatures = {{4, 960, 0}, {7, 480, 8}};
             l.position = 30720 + 480;
         },
         {9, 2, 0, 708, 12000, 1, 1, 5, 8, 16}},
        {"still 4/4 just before the change",
         [](SequencerLayout &l) {
             l.signatures = {{4, 960, 0}, {7, 480, 8}};
             l.position = 30719;
         },
         {8, 4, 95, 404, 12000, 1, 1, 5, 8, 16}},
        {"one bar past the end is allowed", [](SequencerLayout &l) { l.position = 16 * 3840 + 3840; },
         {18, 1, 0, 404, 12000, 1, 1, 5, 8, 16}},
        {"tempo 3.9 is unknown", [](SequencerLayout &l) { l.tempo = 3.9; }, {1, 1, 0, 404, -1, 1, 1, 5, 8, 16}},
        {"tempo NaN is unknown", [](SequencerLayout &l) { l.tempo = std::nan(""); },
         {1, 1, 0, 404, -1, 1, 1, 5, 8, 16}},
        {"tempo 999 is the highest", [](SequencerLayout &l) { l.tempo = 999; },
         {1, 1, 0, 404, 99900, 1, 1, 5, 8, 16}},
        {"tempo 4 is the lowest", [](SequencerLayout &l) { l.tempo = 4; }, {1, 1, 0, 404, 400, 1, 1, 5, 8, 16}},
        {"tempo just below 4 is unknown", [](SequencerLayout &l) { l.tempo = std::nextafter(4.0, 0.0); },
         {1, 1, 0, 404, -1, 1, 1, 5, 8, 16}},
        {"tempo just above 999 is unknown", [](SequencerLayout &l) { l.tempo = std::nextafter(999.0, 1000.0); },
         {1, 1, 0, 404, -1, 1, 1, 5, 8, 16}},
        {"tempo rounds half up", [](SequencerLayout &l) { l.tempo = 4.125; }, {1, 1, 0, 404, 413, 1, 1, 5, 8, 16}},
        {"loop 8 to 8 is no range", [](SequencerLayout &l) { l.loopA = 8, l.loopB = 8; },
         {1, 1, 0, 404, 12000, 1, 1, -1, -1, 16}},
        {"loop end beyond the bars", [](SequencerLayout &l) { l.loopB = 17; },
         {1, 1, 0, 404, 12000, 1, 1, -1, -1, 16}},
        {"odd flags are unknown", [](SequencerLayout &l) { l.playing = 2, l.loop = 7; },
         {1, 1, 0, 404, 12000, -1, -1, 5, 8, 16}},
        {"stopped, loop off", [](SequencerLayout &l) { l.playing = 0, l.loop = 0; },
         {1, 1, 0, 404, 12000, 0, 0, 5, 8, 16}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SequencerLayout layout;
        c.arrange(layout);
        auto s = read(layout);
        ASSERT_TRUE(s);
        EXPECT_EQ(values(*s), c.expected);
        EXPECT_EQ(s->generation, layout.address(SequencerLayout::offE));
    }
}

TEST_F(Sequencer, InconsistentObjectsGiveNoSnapshot)
{
    struct Case {
        const char *name;
        std::function<void(SequencerLayout &)> arrange;
        std::function<void(std::vector<uint8_t> &)> damage;
    };
    auto nothing = [](SequencerLayout &) {};
    auto intact = [](std::vector<uint8_t> &) {};
    auto word = [](uint32_t offset, uint32_t value) {
        return [=](std::vector<uint8_t> &m) { fake::put32(m, offset, value); };
    };
    const uint32_t E = SequencerLayout::offE, N = SequencerLayout::offNodes;
    const Case cases[] = {
        {"more than one bar past the end", [](SequencerLayout &l) { l.position = 16 * 3840 + 3841; }, intact},
        {"negative position", [](SequencerLayout &l) { l.position = -1; }, intact},
        {"length disagrees", [](SequencerLayout &l) { l.length = 61441; }, intact},
        {"no bars", [](SequencerLayout &l) { l.bars = 0, l.length = 1; }, intact},
        {"10000 bars", [](SequencerLayout &l) { l.bars = 10000; }, intact},
        {"ticks per beat not a divisor", [](SequencerLayout &l) { l.signatures = {{4, 100, 0}}; }, intact},
        {"denominator 64", [](SequencerLayout &l) { l.signatures = {{4, 60, 0}}; }, intact},
        {"numerator 33", [](SequencerLayout &l) { l.signatures = {{33, 960, 0}}; }, intact},
        {"first node not at bar 0", [](SequencerLayout &l) { l.signatures = {{4, 960, 1}}; }, intact},
        {"nodes out of order", [](SequencerLayout &l) { l.signatures = {{4, 960, 0}, {3, 960, 8}, {5, 960, 8}}; },
         intact},
        {"no nodes", [](SequencerLayout &l) { l.signatures.clear(), l.length = 1; }, intact},
        {"back pointer broken", nothing, word(N + 4, 0x00400000)},
        {"tail pointer broken", nothing, word(E + 0x2D8, 0x00400010)},
        {"count longer than the list", nothing, word(E + 0x2DC, 2)},
        {"wrong transport type", nothing, word(SequencerLayout::offC, 0x1234)},
        {"wrong sequence marker", nothing, word(E + 0x270, 0)},
        {"P not idle", nothing, word(SequencerLayout::offP + 0x210, 1)},
        {"pointer outside mapped memory", nothing, word(SequencerLayout::offD + 0x30, 0x00900000)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SequencerLayout layout;
        c.arrange(layout);
        fake::reset();
        sequencer_reset(1);
        auto &p = install(layout);
        c.damage(p.mem[layout.at]);
        EXPECT_NE(sequencer_search(), 0);
    }
}

TEST_F(Sequencer, AnObjectReplacedDuringTheReadFailsTheSnapshot)
{
    SequencerLayout layout;
    auto &p = install(layout);
    ASSERT_EQ(sequencer_search(), 0);
    sequencer_snapshot s{};
    ASSERT_EQ(sequencer_read(&s), 0);

    // A second, valid sequence object; the current one is swapped in midway.
    auto &memory = p.mem[layout.at];
    std::vector<uint8_t> copy(memory.begin() + SequencerLayout::offE, memory.begin() + SequencerLayout::offE + 0x300);
    const uint32_t otherE = 0x7000;
    std::copy(copy.begin(), copy.end(), memory.begin() + otherE);
    const int start = p.reads;
    p.onRead = [&, start](int reads) {
        if (reads == start + 10)
            fake::put32(p.mem[layout.at], SequencerLayout::offD + 0x30, layout.address(otherE));
    };
    EXPECT_NE(sequencer_read(&s), 0);
}

TEST_F(Sequencer, OnlyOneProcessOfTheSupportedBuildIsRead)
{
    struct Case {
        const char *name;
        std::function<void()> arrange;
        bool attaches;
    };
    SequencerLayout layout;
    const Case cases[] = {
        {"the supported build", [&] { install(layout); }, true},
        {"objects on the heap", [&] { install(layout).maps = mapsFor(layout, "[heap]"); }, true},
        {"no process", [] {}, false},
        {"two processes", [&] { install(layout), install(layout, pid + 1); }, false},
        {"executable deleted", [&] { install(layout).exeLink = "/usr/bin/MPC (deleted)"; }, false},
        {"another program", [&] { install(layout).exeLink = "/usr/bin/MPCX"; }, false},
        {"another build", [&] { install(layout).image = supportedImage("00112233445566778899aabbccddeeff00112233"); },
         false},
        {"not ARM", [&] { install(layout).image = supportedImage(VANTLER_MPC_BUILD_ID, 0x3E); }, false},
        {"objects in a library's memory", [&] { install(layout).maps = mapsFor(layout, "/usr/lib/libx.so"); },
         false},
        {"a second anchor elsewhere",
         [&] {
             auto &p = install(layout);
             fake::put32(p.mem[layout.at], 0x7F00, layout.base + 0x6E08B58);
         },
         false},
        {"2047 map lines",
         [&] {
             auto &p = install(layout);
             for (int i = 0; i < 2044; i++)
                 p.maps += "a0000000-a0001000 r--p 00000000 00:00 0 \n";
         },
         true},
        {"2048 map lines",
         [&] {
             auto &p = install(layout);
             for (int i = 0; i < 2045; i++)
                 p.maps += "a0000000-a0001000 r--p 00000000 00:00 0 \n";
         },
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fake::reset();
        sequencer_reset(1);
        c.arrange();
        EXPECT_EQ(sequencer_search() == 0, c.attaches);
        sequencer_detach();
        EXPECT_EQ(fake::world().openDescriptors, 0);
    }
}

TEST_F(Sequencer, StatusLinesReportSnapshotsAndEachLossOnce)
{
    StderrCapture capture;
    auto iterate = [&](int times) {
        for (int i = 0; i < times; i++) {
            sequencer_iteration();
            fake::advanceMs(100);
        }
        return capture.take();
    };

    // No instrument application: one line, however long it lasts.
    EXPECT_EQ(iterate(40), std::vector<std::string>{"ZQ_MPC_SEQUENCE_UNAVAILABLE"});

    // It starts: found by the next search (every 3 s), then a line every iteration.
    SequencerLayout layout;
    auto &p = install(layout);
    auto lines = iterate(31);
    ASSERT_FALSE(lines.empty());
    char expected[128];
    snprintf(expected, sizeof expected, " %u 1 1 0 404 12000 1 1 5 8 16", layout.address(SequencerLayout::offE));
    for (const auto &line : lines) {
        ASSERT_EQ(line.rfind("ZQ_MPC_SEQUENCE ", 0), 0u) << line;
        EXPECT_NE(line.find(expected), std::string::npos) << line;
        unsigned long long stamp = std::stoull(line.substr(16));
        EXPECT_LE(stamp, fake::nowNs() / 1000000);
    }

    // Lost: reported once, searched again a second later.
    fake::put32(p.mem[layout.at], SequencerLayout::offE, 0);
    EXPECT_EQ(iterate(5), std::vector<std::string>{"ZQ_MPC_SEQUENCE_UNAVAILABLE"});
    fake::put32(p.mem[layout.at], SequencerLayout::offE, layout.base + 0x6EA1F68);
    lines = iterate(7);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("ZQ_MPC_SEQUENCE ", 0), 0u);
}
