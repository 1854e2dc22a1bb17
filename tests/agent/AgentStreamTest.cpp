// The tests' own stream reader: it must refuse whatever the agent's format
// does not allow, or the stream tests would pass on a sloppy writer.
#include "AgentStream.h"

#include <gtest/gtest.h>

namespace {

const std::string png8 = "\x89PNG\r\n\x1a\n";

std::string stream(const std::string &records)
{
    return "VANTLER 1\n" + records;
}

} // namespace

TEST(AgentStreamReader, TakesRecordsExactlyAsTheAgentWritesThem)
{
    auto s = parseAgentStream(stream("F 0 0 8\n" + png8 + "H 1 18446744073709551615 0\nF 2 18446744073709551615 1\nx"));
    ASSERT_EQ(s.error, "");
    ASSERT_EQ(s.records.size(), 3u);
    EXPECT_EQ(s.records[0].png, png8);
    EXPECT_EQ(s.records[1].kind, 'H');
    EXPECT_EQ(s.records[1].micros, UINT64_MAX);
    EXPECT_EQ(s.records[2].png, "x");
    EXPECT_EQ(parseAgentStream(stream("")).error, "");
}

TEST(AgentStreamReader, RefusesEverythingTheFormatDoesNotAllow)
{
    const std::pair<const char *, std::string> cases[] = {
        {"plus sign", "F 0 +0 8\n" + png8},
        {"minus sign", "F 0 0 8\n" + png8 + "H 1 -1 0\n"},
        {"leading zero", "F 0 00 8\n" + png8},
        {"leading zero in the size", "F 0 0 08\n" + png8},
        {"doubled space", "F 0  0 8\n" + png8},
        {"leading space", " F 0 0 8\n" + png8},
        {"trailing space", "F 0 0 8 \n" + png8},
        {"no space after the kind", "F0 0 8\n" + png8},
        {"tab", "F\t0 0 8\n" + png8},
        {"carriage return", "F 0 0 8\r\n" + png8},
        {"beyond 64 bits", "F 0 18446744073709551616 8\n" + png8},
        {"five fields", "F 0 0 8 1\n" + png8},
        {"three fields", "F 0 8\n" + png8},
        {"unknown kind", "X 0 0 8\n" + png8},
        {"lower-case kind", "f 0 0 8\n" + png8},
        {"frame of 0 bytes", "F 0 0 0\n"},
        {"frame over 8 MiB", "F 0 0 8388609\n" + png8},
        {"heartbeat with a size", "F 0 0 8\n" + png8 + "H 1 1 1\n"},
        {"heartbeat first", "H 0 0 0\n"},
        {"first sequence not 0", "F 1 0 8\n" + png8},
        {"sequence skips", "F 0 0 8\n" + png8 + "H 2 1 0\n"},
        {"sequence repeats", "F 0 0 8\n" + png8 + "H 0 1 0\n"},
        {"time goes back", "F 0 5 8\n" + png8 + "H 1 4 0\n"},
        {"line without its newline", "F 0 0 8\n" + png8 + "H 1 1 0"},
        {"frame cut short", "F 0 0 9\n" + png8},
    };
    for (const auto &[name, records] : cases)
        EXPECT_NE(parseAgentStream(stream(records)).error, "") << name;
    EXPECT_EQ(parseAgentStream("VANTLER 2\n").error, "no header");
    EXPECT_EQ(parseAgentStream("VANTLER 1").error, "no header");
}
