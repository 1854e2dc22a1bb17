#include "LampCases.h"

#include "instrument/MPCControl.h"
#include "instrument/MPCLamps.h"

#include <QSet>

#include <gtest/gtest.h>

TEST(MPCControl, RawValuesFollowTheCaseOrder)
{
    EXPECT_FALSE(MPCControl::fromRaw(0));
    EXPECT_FALSE(MPCControl::fromRaw(22));
    ASSERT_EQ(MPCControl::allCases.size(), 21u);
    EXPECT_EQ(MPCControl::allCases.front(), MPCControl::main);
    EXPECT_EQ(MPCControl::allCases.back(), MPCControl::wheelUp);
    for (size_t i = 0; i < MPCControl::allCases.size(); ++i) {
        EXPECT_EQ(MPCControl::allCases[i].rawValue(), i + 1);
        EXPECT_EQ(MPCControl::fromRaw(quint8(i + 1)), MPCControl::allCases[i]);
    }
    EXPECT_EQ(MPCControl::playStart.rawValue(), 9);
    EXPECT_EQ(MPCControl::shiftDown.rawValue(), 18);
    EXPECT_EQ(MPCControl::shiftUp.rawValue(), 19);
    const QSet<MPCControl> keyed(MPCControl::allCases.begin(), MPCControl::allCases.end());
    EXPECT_EQ(keyed.size(), 21);
}

TEST(MPCControl, ControlRecords)
{
    EXPECT_EQ(MPCControl::play.packet(false), (std::array<quint8, 5>{0x06, 0x05, 0, 0, 0}));
    EXPECT_EQ(MPCControl::play.packet(true), (std::array<quint8, 5>{0x06, 0x85, 0, 0, 0}));
    EXPECT_EQ(MPCControl::wheelUp.packet(false), (std::array<quint8, 5>{0x06, 21, 0, 0, 0}));
}

TEST(TouchPhase, RawValues)
{
    EXPECT_EQ(TouchPhase::down.rawValue(), 1);
    EXPECT_EQ(TouchPhase::move.rawValue(), 2);
    EXPECT_EQ(TouchPhase::up.rawValue(), 3);
    EXPECT_EQ(TouchPhase::fromRaw(2), TouchPhase::move);
    EXPECT_FALSE(TouchPhase::fromRaw(0));
    EXPECT_FALSE(TouchPhase::fromRaw(4));
}

TEST(MPCLamps, StatusLines)
{
    for (const LampCases::Case &c : LampCases::cases())
        EXPECT_EQ(MPCLamps::fromLine(QString::fromUtf8(c.line)), c.expected) << c.line;
}

TEST(MPCControlFeedback, ClearsOnlyTheWarning)
{
    const QString warning = QStringLiteral("warning");
    EXPECT_EQ(MPCControlFeedback::recoveredMessage(warning, warning), QString());
    EXPECT_EQ(MPCControlFeedback::recoveredMessage(QStringLiteral("other"), warning), QStringLiteral("other"));
    EXPECT_EQ(MPCControlFeedback::recoveredMessage(QString(), warning), QString());
}
