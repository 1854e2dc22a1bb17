#include "LineCases.h"
#include "core/SystemUptime.h"

#include "instrument/MPCSequencerState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

template <typename T, typename F> QString orDash(const std::optional<T> &value, F format)
{
    return value ? format(*value) : QStringLiteral("-");
}

QString describe(const MPCTransportReadout &r)
{
    return QStringLiteral("%1.%2.%3 meter=%4 tempo=%5 loop=%6 range=%7 bars=%8")
        .arg(r.bar)
        .arg(r.beat)
        .arg(orDash(r.tick, [](int t) { return QString::number(t); }))
        .arg(r.meter.value_or(QStringLiteral("-")))
        .arg(orDash(r.tempo, [](double t) { return QString::number(t); }))
        .arg(orDash(r.loop, [](bool on) { return on ? QStringLiteral("on") : QStringLiteral("off"); }))
        .arg(orDash(r.loopRange, [](const MPCTransportReadout::BarRange &range) {
            return QStringLiteral("%1-%2").arg(range.first).arg(range.last);
        }))
        .arg(orDash(r.bars, [](int bars) { return QString::number(bars); }));
}

QString describe(const MPCSequencePacket &p)
{
    return QStringLiteral("#%1/%2 playing=%3 ")
               .arg(p.stamp)
               .arg(p.generation)
               .arg(orDash(p.playing, [](bool on) { return on ? QStringLiteral("yes") : QStringLiteral("no"); }))
        + describe(p.readout);
}

template <typename T> QString describe(const std::optional<T> &value)
{
    return value ? describe(*value) : QStringLiteral("refused");
}

QString expectation(const char *expected)
{
    return expected ? QString::fromUtf8(expected) : QStringLiteral("refused");
}

MPCSequencePacket packet(quint64 stamp, std::optional<bool> playing = std::nullopt)
{
    MPCSequencePacket p;
    p.stamp = stamp;
    p.generation = 1;
    p.playing = playing;
    return p;
}

} // namespace

TEST(MPCSequencePacket, SequenceLines)
{
    for (const LineCases::Case &c : LineCases::sequenceCases())
        EXPECT_EQ(describe(MPCSequencePacket::fromLine(QString::fromUtf8(c.line))), expectation(c.expected)) << c.line;
}

TEST(MPCTransportReadout, TimelineLines)
{
    for (const LineCases::Case &c : LineCases::timelineCases())
        EXPECT_EQ(describe(MPCTransportReadout::fromTimelineLine(QString::fromUtf8(c.line))), expectation(c.expected))
            << c.line;
}

TEST(MPCSequencePacket, UnavailableLines)
{
    EXPECT_TRUE(MPCSequencePacket::isUnavailable(u"ZQ_MPC_SEQUENCE_UNAVAILABLE"));
    EXPECT_TRUE(MPCSequencePacket::isUnavailable(u"ZQ_MPC_SEQUENCE_UNAVAILABLE reader not started"));
    EXPECT_FALSE(MPCSequencePacket::isUnavailable(u"ZQ_MPC_SEQUENCE_UNAVAILABLEX"));
    EXPECT_FALSE(MPCSequencePacket::isUnavailable(u"ZQ_MPC_SEQUENCE_UNAVAILABLE\tx"));
    EXPECT_FALSE(MPCSequencePacket::isUnavailable(u"ZQ_MPC_SEQUENCE 5 1 1 1 0 -1 -1 -1 -1 -1 -1 -1"));
}

TEST(MPCSequencerState, PacketIsCurrentForLessThanItsFreshness)
{
    double now = 100.0;
    MPCSequencerState state([&] { return now; });
    ASSERT_TRUE(state.accept(packet(1)));
    EXPECT_EQ(state.received(), 100.0);
    const struct
    {
        double at;
        bool current;
    } cases[] = {
        {100.0, true}, {100.5, true}, {100.79, true}, {100.81, false}, {101.0, false},
        {99.9, false}, {std::numeric_limits<double>::quiet_NaN(), false}, {INFINITY, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(state.current(c.at).has_value(), c.current) << c.at;
        now = c.at;
        EXPECT_EQ(state.current().has_value(), c.current) << c.at;
    }
}

TEST(MPCSequencerState, StampsOnlyMoveForward)
{
    MPCSequencerState state([] { return 5.0; });
    EXPECT_TRUE(state.accept(packet(10, true), 1.0));
    EXPECT_FALSE(state.accept(packet(10, false), 1.1)); // duplicate
    EXPECT_FALSE(state.accept(packet(9), 1.2));         // reordered
    EXPECT_EQ(state.packet(), packet(10, true));
    EXPECT_EQ(state.received(), 1.0);

    state.invalidate();
    EXPECT_FALSE(state.packet());
    EXPECT_FALSE(state.current(1.0));
    EXPECT_FALSE(state.accept(packet(9), 1.3));
    EXPECT_EQ(state.lastStamp(), 10u);

    state.reset();
    EXPECT_FALSE(state.lastStamp());
    EXPECT_TRUE(state.accept(packet(9), 1.4));
    EXPECT_EQ(state.current(1.5), packet(9));
}

TEST(MPCSequencerState, UnusableArrivalTimesChangeNothing)
{
    MPCSequencerState state;
    ASSERT_TRUE(state.accept(packet(3), 2.0));
    for (const double received : {-0.5, std::numeric_limits<double>::quiet_NaN(), double(INFINITY), double(-INFINITY)})
        EXPECT_FALSE(state.accept(packet(4), received)) << received;
    EXPECT_EQ(state.packet(), packet(3));
    EXPECT_EQ(state.lastStamp(), 3u);
    EXPECT_TRUE(state.accept(packet(4), 0.0));
}

TEST(MPCSequencerState, SystemUptimeIsTheDefaultClock)
{
    MPCSequencerState state;
    ASSERT_TRUE(state.accept(packet(1)));
    EXPECT_LE(*state.received(), systemUptime());
    EXPECT_TRUE(state.current(*state.received()));
}

TEST(MPCSequencerState, ModeText)
{
    const std::optional<MPCLamps> none;
    const MPCLamps dark{0, 0, 0, 0, 0, 0};
    MPCLamps overdubAndRecord = dark, recordOnly = dark, playLit = dark, playAndStop = dark;
    overdubAndRecord.overdub = 3;
    overdubAndRecord.record = 4;
    recordOnly.record = 3;
    playLit.play = 3;
    playAndStop.play = 4;
    playAndStop.stop = 3;
    MPCLamps dimRecord = dark;
    dimRecord.record = 2;

    const struct
    {
        std::optional<MPCLamps> lamps;
        std::optional<MPCSequencePacket> current;
        const char *mode;
    } cases[] = {
        {none, std::nullopt, "—"},
        {none, packet(1), "—"},
        {none, packet(1, true), "PLAY"},
        {none, packet(1, false), "STOP"},
        {overdubAndRecord, packet(1, true), "OVER DUB"},
        {recordOnly, packet(1, true), "REC"},
        {dimRecord, std::nullopt, "STOP"},
        {playLit, std::nullopt, "PLAY"},
        {playLit, packet(1, false), "STOP"},
        {playAndStop, std::nullopt, "STOP"},
        {dark, packet(1, true), "PLAY"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MPCSequencerState::modeText(c.lamps, c.current), QString::fromUtf8(c.mode)) << c.mode;
}
