// Remote touch, wheel swipes, input-record framing and the touch indicator,
// against fake event devices.
#include "FakeSys.h"
#include "StderrCapture.h"

#include "touch.h"

#include <gtest/gtest.h>

#include <tuple>

namespace {

using Event = std::tuple<int, int, int>; // type, code, value

std::vector<Event> written(int device)
{
    std::vector<Event> events;
    for (const auto &e : fake::world().events[device].written)
        events.emplace_back(e.type, e.code, e.value);
    return events;
}

std::string record(uint8_t type, uint16_t x, uint16_t y)
{
    return std::string{char(type), char(x & 0xFF), char(x >> 8), char(y & 0xFF), char(y >> 8)};
}

std::string swipeRecord(bool up, int x, int y, int b2distance)
{
    uint8_t b2 = uint8_t(((x >> 8) & 7) | b2distance);
    return std::string{char(up ? 4 : 5), char(x & 0xFF), char(b2), char(y & 0xFF), char(y >> 8)};
}

std::vector<Event> pressAt(int id, int X, int Y)
{
    return {{EV_ABS, ABS_MT_SLOT, 0},         {EV_ABS, ABS_MT_TRACKING_ID, id}, {EV_KEY, BTN_TOUCH, 1},
            {EV_ABS, ABS_MT_POSITION_X, X},   {EV_ABS, ABS_MT_POSITION_Y, Y},  {EV_ABS, ABS_X, X},
            {EV_ABS, ABS_Y, Y},               {EV_SYN, SYN_REPORT, 0}};
}

std::vector<Event> moveTo(int X, int Y)
{
    return {{EV_ABS, ABS_MT_SLOT, 0}, {EV_ABS, ABS_MT_POSITION_X, X}, {EV_ABS, ABS_MT_POSITION_Y, Y},
            {EV_ABS, ABS_X, X},       {EV_ABS, ABS_Y, Y},             {EV_SYN, SYN_REPORT, 0}};
}

std::vector<Event> lift()
{
    return {{EV_ABS, ABS_MT_SLOT, 0}, {EV_ABS, ABS_MT_TRACKING_ID, -1}, {EV_KEY, BTN_TOUCH, 0}, {EV_SYN, SYN_REPORT, 0}};
}

std::vector<Event> operator+(std::vector<Event> a, const std::vector<Event> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Remote touch on a 1280 x 800 picture, touchscreen at event 3 with X 0..799 and Y 0..1279.
class RemoteTouch : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake::reset();
        fake::world().events[3];
        control_reset();
        control_init();
        stderrLines = capture.take();
    }
    void TearDown() override { control_reset(); }

    int tick(const std::string &input, int w = 1280, int h = 800)
    {
        fake::world().stdinBytes += input;
        return control_tick(w, h);
    }

    StderrCapture capture;
    std::vector<std::string> stderrLines;
};

} // namespace

TEST(TouchscreenSearch, OnlyASingleExactlyNamedTouchscreenWithSaneAxesCounts)
{
    struct Case {
        const char *name;
        std::function<void(fake::World &)> devices;
        const char *display;  // the touch display's line
        const char *remote;   // the remote touch writer's line
    };
    const char *none = "ZQ_TOUCH verified touchscreen unavailable or ambiguous";
    const char *noRemote = "Remote touch: verified touchscreen unavailable; transport remains enabled";
    const Case cases[] = {
        {"one touchscreen among other devices",
         [](fake::World &w) {
             w.events[0].name = "gpio-keys";
             w.events[3];
         },
         "ZQ_TOUCH read-only /dev/input/event3 name=ILI2117 Touchscreen x=0..799 y=0..1279",
         "ZQ_REMOTE_TOUCH /dev/input/event3 name=ILI2117 Touchscreen"},
        {"the highest number", [](fake::World &w) { w.events[63].x = {0, 5, 4000, 0, 0, 0}; },
         "ZQ_TOUCH read-only /dev/input/event63 name=ILI2117 Touchscreen x=5..4000 y=0..1279",
         "ZQ_REMOTE_TOUCH /dev/input/event63 name=ILI2117 Touchscreen"},
        {"two touchscreens", [](fake::World &w) { w.events[2], w.events[5]; }, none, noRemote},
        {"a longer name", [](fake::World &w) { w.events[1].name = "ILI2117 Touchscreen Pen"; }, none, noRemote},
        {"a shorter name", [](fake::World &w) { w.events[1].name = "ILI2117 Touch"; }, none, noRemote},
        {"queries fail", [](fake::World &w) { w.events[1].probeFails = true; }, none, noRemote},
        {"empty X range", [](fake::World &w) { w.events[1].x = {0, 10, 10, 0, 0, 0}; }, none, noRemote},
        {"negative Y minimum", [](fake::World &w) { w.events[1].y = {0, -1, 100, 0, 0, 0}; }, none, noRemote},
        {"Y maximum beyond 16 bits", [](fake::World &w) { w.events[1].y = {0, 0, 65536, 0, 0, 0}; }, none,
         noRemote},
        {"no devices", [](fake::World &) {}, none, noRemote},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fake::reset();
        c.devices(fake::world());
        StderrCapture capture;
        int fd = touch_display_open();
        control_reset();
        control_init();
        auto lines = capture.take();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], c.display);
        EXPECT_EQ(lines[1], c.remote);
        bool found = c.display != none;
        EXPECT_EQ(fd >= 0, found);
        // Only the two handles that were kept stay open.
        EXPECT_EQ(fake::world().openDescriptors, found ? 2 : 0);
        if (fd >= 0)
            touch_display_close(fd);
        control_close();
        EXPECT_EQ(fake::world().openDescriptors, 0);
    }
}

TEST_F(RemoteTouch, PictureCornersMapOntoTheTouchscreenAxes)
{
    struct Case {
        int x, y, X, Y;
    };
    const Case cases[] = {{0, 0, 0, 1279}, {1279, 799, 799, 0}, {1279, 0, 0, 0}, {0, 799, 799, 1279}, {640, 400, 400, 639}};
    int id = 0;
    for (const auto &c : cases) {
        fake::world().events[3].written.clear();
        tick(record(1, uint16_t(c.x), uint16_t(c.y)) + record(3, 0, 0));
        ++id;
        EXPECT_EQ(written(3), pressAt(id, c.X, c.Y) + lift()) << c.x << "," << c.y;
    }
}

TEST_F(RemoteTouch, DownMoveAndUpBecomeMultiTouchEvents)
{
    tick(record(2, 10, 10)); // a move without a finger down is ignored
    tick(record(3, 0, 0));   // so is a lift
    EXPECT_TRUE(written(3).empty());

    tick(record(1, 0, 0) + record(2, 1279, 0) + record(1, 1279, 799) + record(3, 5, 5));
    EXPECT_EQ(written(3), pressAt(1, 0, 1279) + moveTo(0, 0) + lift() + pressAt(2, 799, 0) + lift());
}

TEST_F(RemoteTouch, TrackingIdsRunFrom1To65534AndWrap)
{
    std::string downs;
    for (int i = 0; i < 65535; i++)
        downs += record(1, 1, 1);
    fake::world().stdinBytes = downs;
    while (!fake::world().stdinBytes.empty())
        control_tick(1280, 800);
    auto events = written(3);
    std::vector<int> ids;
    for (const auto &[type, code, value] : events)
        if (type == EV_ABS && code == ABS_MT_TRACKING_ID && value > 0)
            ids.push_back(value);
    ASSERT_EQ(ids.size(), 65535u);
    EXPECT_EQ(ids[0], 1);
    EXPECT_EQ(ids[65532], 65533);
    EXPECT_EQ(ids[65533], 65534);
    EXPECT_EQ(ids[65534], 1);
}

TEST_F(RemoteTouch, WheelSwipesArePlayedOutAsShortDragsOrRefused)
{
    struct Case {
        const char *name;
        std::string input;
        std::vector<int> ys; // picture rows of the press and each move; empty when refused
        int width = 1280;    // byte 2's low bits are x's high bits: 87 and 47 need x >= 1792
    };
    const Case cases[] = {
        {"up 48 from row 400", swipeRecord(true, 640, 400, 48), {400, 392, 384, 376, 368, 360, 352}},
        {"down, byte 87 is 80", std::string{5, 0, 87, 100, 0}, {100, 113, 126, 140, 153, 166, 180}, 2048},
        {"byte 47 is refused", std::string{5, 0, 47, 100, 0}, {}, 2048},
        {"down clamped to the last row", swipeRecord(false, 10, 740, 80), {740, 749, 759, 769, 779, 789, 799}},
        {"x above 255", swipeRecord(true, 1100, 400, 48), {400, 392, 384, 376, 368, 360, 352}},
        {"byte 88 is refused", swipeRecord(false, 640, 100, 88), {}},
        {"travel under 32 after clamping", swipeRecord(true, 640, 20, 48), {}},
        {"outside the picture", swipeRecord(true, 640, 800, 48), {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fake::world().events[3].written.clear();
        uint64_t slept = fake::world().sleptUs;
        tick(c.input, c.width, 800);
        auto events = written(3);
        std::vector<int> ys;
        for (const auto &[type, code, value] : events)
            if (type == EV_ABS && code == ABS_MT_POSITION_X)
                ys.push_back(value); // X runs down the picture: 0..799 for rows 0..799
        EXPECT_EQ(ys, c.ys);
        if (!c.ys.empty()) {
            EXPECT_EQ(fake::world().sleptUs - slept, 195000u);
            EXPECT_EQ(std::vector<Event>(events.end() - 4, events.end()), lift());
        }
    }

    // No swipe while a finger is down.
    fake::world().events[3].written.clear();
    tick(record(1, 5, 5) + swipeRecord(true, 640, 400, 48));
    EXPECT_EQ(written(3).size(), pressAt(1, 0, 0).size());
}

TEST_F(RemoteTouch, RecordsAreFramedAcrossReadsAndMalformedOnesDropped)
{
    // A record split over two reads acts once complete.
    fake::world().stdinChunks = {3, 2};
    tick(record(1, 0, 0));
    EXPECT_EQ(written(3).size(), 8u);
    tick(record(3, 0, 0));

    // So does one whose rest arrives only by a later tick: the first part is
    // kept, neither dropped nor read as the start of the next record.
    fake::world().events[3].written.clear();
    const std::string press = record(1, 1279, 799), release = record(3, 0, 0);
    EXPECT_EQ(tick(press.substr(0, 3)), 0);
    EXPECT_TRUE(written(3).empty());
    EXPECT_EQ(tick(""), 0);
    EXPECT_TRUE(written(3).empty());
    tick(press.substr(3) + release.substr(0, 1));
    EXPECT_EQ(written(3), pressAt(2, 799, 0));
    tick(release.substr(1));
    EXPECT_EQ(written(3), pressAt(2, 799, 0) + lift());

    fake::world().events[3].written.clear();
    tick(record(1, 1280, 0));            // outside the picture
    tick(record(1, 0, 800));
    tick(record(9, 1, 1));               // unknown type
    tick(record(1, 1, 1), 1, 800);       // picture not usable
    EXPECT_TRUE(written(3).empty());
    EXPECT_TRUE(capture.take().empty());

    // At most 32 reads a tick; the rest waits for the next one.
    std::string many;
    for (int i = 0; i < 40; i++)
        many += record(2, 1, 1);
    tick(many);
    EXPECT_EQ(fake::world().stdinBytes.size(), 8u * 5);
}

TEST_F(RemoteTouch, StdinEndOrFailureEndsInputButWouldBlockDoesNot)
{
    EXPECT_EQ(tick(""), 0);
    fake::world().stdinErrno = EINTR;
    EXPECT_EQ(tick(""), 0);
    fake::world().stdinErrno = EIO;
    EXPECT_EQ(tick(""), 1);
    fake::world().stdinErrno = 0;
    fake::world().stdinEof = true;
    EXPECT_EQ(tick(record(1, 1, 1).substr(0, 2)), 1);
}

TEST_F(RemoteTouch, ShortEventWritesAreReportedAndTheSequenceGoesOn)
{
    fake::world().events[3].shortWrites = 1;
    tick(record(1, 0, 0));
    EXPECT_EQ(capture.take(), std::vector<std::string>{"remote touch event: Input/output error"});
    EXPECT_EQ(written(3).size(), 7u);
}

TEST_F(RemoteTouch, CloseLiftsAFingerThatIsDownAndClosesTheWriter)
{
    tick(record(1, 0, 0));
    control_close();
    auto events = written(3);
    EXPECT_EQ(std::vector<Event>(events.end() - 4, events.end()), lift());
    EXPECT_EQ(fake::world().openDescriptors, 0);
}

TEST(RemoteTouchControls, ControlRecordsWorkWithoutATouchscreen)
{
    fake::reset();
    fake::world().bridgePresent = true;
    fake::world().bridge = [](uint8_t code) -> std::optional<std::string> {
        return code == 255 ? std::nullopt : std::optional<std::string>("\x01");
    };
    control_reset();
    StderrCapture capture;
    control_init();
    fake::world().stdinBytes = record(1, 5, 5) + std::string{6, 3, 0, 0, 0};
    control_tick(1280, 800);
    EXPECT_EQ(fake::world().bridgeRequests.back(), 3);
    EXPECT_EQ(capture.take(), std::vector<std::string>{"Remote touch: verified touchscreen unavailable; transport remains enabled"});
    control_reset();
}

TEST(RemoteTouchControls, StdinThatCannotBeMadeNonBlockingTurnsControlOff)
{
    fake::reset();
    fake::world().stdinFlagsFail = true;
    fake::world().bridgePresent = true;
    control_reset();
    StderrCapture capture;
    control_init();
    fake::world().stdinEof = true;
    EXPECT_EQ(control_tick(1280, 800), 0);
    EXPECT_TRUE(fake::world().bridgeRequests.empty());
    EXPECT_EQ(capture.take(), std::vector<std::string>{"remote controls stdin: Bad file descriptor"});
}

namespace {

// The touch indicator on a black 1280 x 800 picture, touchscreen X 0..799, Y 0..1279.
class Indicator : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake::reset();
        fake::world().events[3];
        StderrCapture quiet;
        fd = touch_display_open();
        ASSERT_GE(fd, 0);
    }
    void TearDown() override { touch_display_close(fd); }

    void feed(std::initializer_list<Event> events, uint64_t nowUs)
    {
        for (auto [type, code, value] : events) {
            input_event e{};
            e.type = uint16_t(type);
            e.code = uint16_t(code);
            e.value = value;
            fake::world().events[3].pending.push_back(e);
        }
        touch_display_read(fd, nowUs);
    }

    std::vector<uint8_t> draw(uint64_t nowUs, uint8_t fill = 0)
    {
        std::vector<uint8_t> rgb(1280 * 800 * 3, fill);
        touch_display_draw(rgb.data(), 1280, 800, nowUs);
        return rgb;
    }

    static std::vector<uint8_t> at(const std::vector<uint8_t> &rgb, int x, int y)
    {
        auto p = rgb.begin() + (long(y) * 1280 + x) * 3;
        return {p, p + 3};
    }

    static bool untouched(const std::vector<uint8_t> &rgb, uint8_t fill = 0)
    {
        for (uint8_t v : rgb)
            if (v != fill)
                return false;
        return true;
    }

    void touchDown(uint64_t nowUs)
    {
        feed({{EV_ABS, ABS_MT_TRACKING_ID, 7}, {EV_ABS, ABS_MT_POSITION_X, 400}, {EV_ABS, ABS_MT_POSITION_Y, 640},
              {EV_SYN, SYN_REPORT, 0}},
             nowUs);
    }

    int fd = -1;
};

} // namespace

TEST_F(Indicator, AHeldFingerIsDrawnAtItsPlaceWithinItsArea)
{
    EXPECT_TRUE(untouched(draw(0)));
    touchDown(1000);
    auto rgb = draw(2000);
    // The centre of the dot, worked out by hand from the drawing rules.
    EXPECT_EQ(at(rgb, 639, 400), (std::vector<uint8_t>{241, 219, 179}));
    EXPECT_EQ(at(rgb, 639 + 47, 400), (std::vector<uint8_t>{0, 0, 0}));
    EXPECT_EQ(at(rgb, 639, 400 - 47), (std::vector<uint8_t>{0, 0, 0}));
    EXPECT_NE(at(rgb, 639 + 10, 400), (std::vector<uint8_t>{0, 0, 0})); // the glow
}

TEST_F(Indicator, AfterTheLiftTheIndicatorFadesForExactly650Milliseconds)
{
    touchDown(1000);
    feed({{EV_ABS, ABS_MT_TRACKING_ID, -1}, {EV_SYN, SYN_REPORT, 0}}, 10000);
    EXPECT_FALSE(untouched(draw(10000 + 300000)));
    // Nearly transparent at the very end, yet still drawn: every mix truncates.
    EXPECT_FALSE(untouched(draw(10000 + 649999, 250), 250));
    EXPECT_TRUE(untouched(draw(10000 + 650000, 250), 250));
    EXPECT_TRUE(untouched(draw(5000))); // a clock before the lift draws nothing
}

TEST_F(Indicator, LostEventsHideTheIndicatorUntilTheNextTouch)
{
    touchDown(1000);
    feed({{EV_SYN, SYN_DROPPED, 0}, {EV_ABS, ABS_MT_TRACKING_ID, 8}}, 2000);
    EXPECT_TRUE(untouched(draw(3000)));
    feed({{EV_SYN, SYN_REPORT, 0}, {EV_ABS, ABS_MT_TRACKING_ID, -1}, {EV_ABS, ABS_MT_TRACKING_ID, 9}}, 4000);
    EXPECT_FALSE(untouched(draw(5000)));
}

TEST_F(Indicator, TornReadsHideItAndOtherSlotsDoNotMoveIt)
{
    touchDown(1000);
    feed({{EV_ABS, ABS_MT_SLOT, 1}, {EV_ABS, ABS_MT_POSITION_X, 0}, {EV_ABS, ABS_MT_SLOT, 0}}, 2000);
    EXPECT_EQ(at(draw(3000), 639, 400), (std::vector<uint8_t>{241, 219, 179}));

    fake::world().events[3].readChunkBytes = sizeof(input_event) + 3;
    feed({{EV_ABS, ABS_MT_POSITION_X, 10}, {EV_SYN, SYN_REPORT, 0}}, 4000);
    EXPECT_TRUE(untouched(draw(5000)));
}

TEST(IndicatorStart, ATouchWhereTheLastOneEndedIsDrawnFromTheSlotsPosition)
{
    // The last touch before the agent started ended at row 400, column 639;
    // the probe's values of the multi-touch axes are stale (0).
    fake::reset();
    fake::world().events[3].slot0 = std::make_pair(400, 640);
    StderrCapture quiet;
    const int fd = touch_display_open();
    ASSERT_GE(fd, 0);
    // The kernel sends no position for axes that did not change.
    input_event down[2]{};
    down[0].type = EV_ABS;
    down[0].code = ABS_MT_TRACKING_ID;
    down[0].value = 12;
    down[1].type = EV_SYN;
    down[1].code = SYN_REPORT;
    fake::world().events[3].pending.assign(std::begin(down), std::end(down));
    touch_display_read(fd, 1000);
    std::vector<uint8_t> rgb(1280 * 800 * 3, 0);
    touch_display_draw(rgb.data(), 1280, 800, 2000);
    const size_t centre = (size_t(400) * 1280 + 639) * 3;
    EXPECT_EQ(std::vector<uint8_t>(rgb.begin() + long(centre), rgb.begin() + long(centre) + 3),
              (std::vector<uint8_t>{241, 219, 179}));
    touch_display_close(fd);
}

TEST_F(Indicator, SingleTouchEventsCountUntilMultiTouchIsSeen)
{
    feed({{EV_KEY, BTN_TOUCH, 1}, {EV_ABS, ABS_X, 0}, {EV_ABS, ABS_Y, 1279}, {EV_SYN, SYN_REPORT, 0}}, 1000);
    EXPECT_EQ(at(draw(2000), 0, 0), (std::vector<uint8_t>{241, 219, 179}));
    // Once multi-touch events arrive, single-touch ones are ignored.
    feed({{EV_ABS, ABS_MT_TRACKING_ID, -1}, {EV_KEY, BTN_TOUCH, 1}, {EV_ABS, ABS_X, 400}}, 3000);
    EXPECT_TRUE(untouched(draw(3000 + 650000)));
}
