// The control bridge: lamps, presses, shift hold and the transport state file.
#include "FakeSys.h"
#include "StderrCapture.h"

#include "bridge.h"

#include <gtest/gtest.h>

namespace {

using Lines = std::vector<std::string>;

class Bridge : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake::reset();
        bridge_reset(&state);
        fake::world().bridgePresent = true;
        fake::world().bridge = [this](uint8_t code) -> std::optional<std::string> {
            if (code == BRIDGE_LAMP_QUERY)
                return lamps;
            return pressReply;
        };
    }
    void TearDown() override { bridge_close(&state); }

    Lines tick()
    {
        bridge_tick(&state);
        return capture.take();
    }

    Lines control(uint8_t code, uint8_t b2 = 0, uint8_t b3 = 0, uint8_t b4 = 0)
    {
        const uint8_t rec[5] = {6, code, b2, b3, b4};
        bridge_control_record(&state, rec);
        return capture.take();
    }

    // A fresh transport state stamped ageMs before now.
    void transport(uint64_t ageMs, const std::string &fields = "5 2 48 404 12000 1 4 8")
    {
        uint64_t nowMs = fake::nowNs() / 1000000;
        fake::world().transport = std::to_string(nowMs - ageMs) + " " + fields + "\n";
    }

    // A fresh transport state of exactly `bytes` bytes, its newline included.
    void transportOfSize(size_t bytes)
    {
        const std::string stamp = std::to_string(fake::nowNs() / 1000000);
        transport(0, std::string(bytes - stamp.size() - 2, '7'));
        ASSERT_EQ(fake::world().transport->size(), bytes);
    }

    bridge_state state;
    StderrCapture capture;
    std::optional<std::string> lamps = std::string("\x01\x00\x02\x00\x00\x04", 6);
    std::optional<std::string> pressReply = std::string("\x01");
};

} // namespace

TEST_F(Bridge, WithoutABridgeLampsStaySilentAndPressesFail)
{
    fake::world().bridgePresent = false;
    EXPECT_EQ(tick(), Lines{});
    EXPECT_EQ(control(3), Lines{"ZQ_MPC_CONTROL_FAILED"});
    EXPECT_EQ(control(18), Lines{"ZQ_MPC_SHIFT_UNAVAILABLE"});
}

TEST_F(Bridge, LampsAreReportedOnChangeAndTheirLossOnce)
{
    auto requests = [] { return fake::world().bridgeRequests.size(); };
    EXPECT_EQ(tick(), Lines{"ZQ_MPC_LEDS 1 0 2 0 0 4"});
    EXPECT_EQ(fake::world().bridgeRequests, (std::vector<uint8_t>{255}));
    // The interval follows the state before the query: unavailable then, so 600 ms.
    fake::advanceMs(55);
    EXPECT_EQ(tick(), Lines{});
    EXPECT_EQ(requests(), 1u);
    fake::advanceMs(545);
    EXPECT_EQ(tick(), Lines{}); // unchanged
    EXPECT_EQ(requests(), 2u);

    lamps = std::string("\x01\x00\x02\x00\x00\x00", 6);
    fake::advanceMs(55);
    EXPECT_EQ(tick(), Lines{"ZQ_MPC_LEDS 1 0 2 0 0 0"});

    lamps = std::string("\x01\x00\x02\x00\x00", 5); // a short answer counts as no answer
    fake::advanceMs(55);
    EXPECT_EQ(tick(), Lines{"ZQ_MPC_CONTROLS_UNAVAILABLE"});
    EXPECT_EQ(requests(), 4u);
    fake::advanceMs(55);
    EXPECT_EQ(tick(), Lines{}); // the loss is not repeated
    EXPECT_EQ(requests(), 5u);
    fake::advanceMs(100);
    tick();
    EXPECT_EQ(requests(), 5u); // unavailable: next try after 600 ms

    lamps = std::string("\x01\x00\x02\x00\x00\x00", 6); // back: reported even though unchanged
    fake::advanceMs(500);
    EXPECT_EQ(tick(), Lines{"ZQ_MPC_LEDS 1 0 2 0 0 0"});
}

TEST_F(Bridge, PressesAreConfirmedByAOneByteOne)
{
    EXPECT_EQ(control(3), Lines{});
    EXPECT_EQ(control(0x80 | 3), Lines{}); // a shifted press passes unchanged
    EXPECT_EQ(fake::world().bridgeRequests, (std::vector<uint8_t>{3, 0x83}));

    pressReply = std::string("\x00", 1);
    EXPECT_EQ(control(3), Lines{"ZQ_MPC_CONTROL_FAILED"});
    pressReply = std::string("\x01\x01");
    EXPECT_EQ(control(3), Lines{"ZQ_MPC_CONTROL_FAILED"});
    pressReply.reset();
    EXPECT_EQ(control(3), Lines{"ZQ_MPC_CONTROL_FAILED"});

    // Records with anything in bytes 2 to 4 are dropped without a word.
    size_t before = fake::world().bridgeRequests.size();
    EXPECT_EQ(control(3, 0, 1, 0), Lines{});
    EXPECT_EQ(control(18, 1, 0, 0), Lines{});
    EXPECT_EQ(fake::world().bridgeRequests.size(), before);
}

TEST_F(Bridge, ShiftIsHeldByOneConnectionUntilReleased)
{
    EXPECT_EQ(control(18), Lines{"ZQ_MPC_SHIFT 1"});
    EXPECT_EQ(control(18), Lines{"ZQ_MPC_SHIFT 1"});
    EXPECT_EQ(fake::world().bridgeRequests, (std::vector<uint8_t>{18}));
    EXPECT_EQ(fake::world().openDescriptors, 1);
    EXPECT_EQ(control(19), Lines{"ZQ_MPC_SHIFT 0"});
    EXPECT_EQ(fake::world().openDescriptors, 0);
    EXPECT_EQ(control(19), Lines{"ZQ_MPC_SHIFT 0"}); // even with nothing held

    // The bridge may end the hold; the next tick says so.
    control(18);
    fake::world().bridgeEndsShift = true;
    fake::world().bridgePresent = false; // keep the lamp poll out of the way
    EXPECT_EQ(tick(), Lines{"ZQ_MPC_SHIFT 0"});
    EXPECT_EQ(fake::world().openDescriptors, 0);

    // A refused hold; and the run's end releases a hold silently.
    fake::world().bridgePresent = true;
    fake::world().bridgeEndsShift = false;
    pressReply = std::string("\x00", 1);
    EXPECT_EQ(control(18), Lines{"ZQ_MPC_SHIFT_UNAVAILABLE"});
    EXPECT_EQ(fake::world().openDescriptors, 0);
    pressReply = std::string("\x01");
    control(18);
    bridge_close(&state);
    EXPECT_EQ(fake::world().openDescriptors, 0);
    EXPECT_EQ(capture.take(), Lines{});
}

TEST_F(Bridge, OnlyAFreshTransportStateOwnedByUsIsReported)
{
    fake::world().bridgePresent = false;
    struct Case {
        const char *name;
        std::function<void()> arrange;
        bool reported;
    };
    const Case cases[] = {
        {"fresh", [&] { transport(0); }, true},
        {"799 ms old", [&] { transport(799); }, true},
        {"800 ms old", [&] { transport(800); }, false},
        {"stamped in the future",
         [&] { fake::world().transport = std::to_string(fake::nowNs() / 1000000 + 1) + " 1\n"; }, false},
        {"another owner", [&] { transport(0), fake::world().transportOwner = 1000; }, false},
        {"a symbolic link", [&] { transport(0), fake::world().transportSymlink = true; }, false},
        {"not a regular file", [&] { transport(0), fake::world().transportRegular = false; }, false},
        {"no newline", [&] { fake::world().transport = std::to_string(fake::nowNs() / 1000000) + " 1 2 3"; }, false},
        {"newline beyond 127 bytes", [&] { transport(0, std::string(130, '7')); }, false},
        {"exactly 127 bytes", [&] { transportOfSize(127); }, true},
        {"128 bytes", [&] { transportOfSize(128); }, false},
        {"no stamp", [&] { fake::world().transport = std::string("x 1 2\n"); }, false},
        {"empty", [&] { fake::world().transport = std::string(); }, false},
        {"missing", [&] { fake::world().transport.reset(); }, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fake::world().transportOwner = 0;
        fake::world().transportSymlink = false;
        fake::world().transportRegular = true;
        bridge_reset(&state);
        c.arrange();
        auto lines = tick();
        if (c.reported) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0], "ZQ_MPC_TIMELINE " + fake::world().transport->substr(0, fake::world().transport->size() - 1));
        } else {
            EXPECT_EQ(lines, Lines{});
        }
        fake::advanceMs(1000);
    }
}

TEST_F(Bridge, TimelineIsReportedOncePerStampAndItsLossOnce)
{
    fake::world().bridgePresent = false;
    transport(0);
    EXPECT_EQ(tick().size(), 1u);
    fake::advanceMs(40);
    EXPECT_EQ(tick(), Lines{}); // polled at most every 80 ms
    fake::advanceMs(40);
    fake::world().transport = std::to_string(fake::nowNs() / 1000000 - 80) + " 5 2 48 404 12000 1 4 8\n";
    EXPECT_EQ(tick(), Lines{}); // same stamp rewritten
    transport(0, "5 3 0 404 12000 1 4 8");
    fake::advanceMs(80);
    transport(0, "5 3 0 404 12000 1 4 8");
    auto lines = tick();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" 5 3 0 404 12000 1 4 8"), std::string::npos);

    fake::advanceMs(800);
    EXPECT_EQ(tick(), Lines{"ZQ_MPC_TIMELINE_UNAVAILABLE"});
    fake::advanceMs(80);
    EXPECT_EQ(tick(), Lines{});
}
