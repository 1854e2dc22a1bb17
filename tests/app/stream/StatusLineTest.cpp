// The session's standard error on its own, without threads or an event loop:
// which lines are status lines and what each is worth, and how the pieces of
// the stream split into those values and the diagnostics of an end message.
#include "stream/StatusLine.h"
#include "stream/StatusLineSplitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A readable form of an update, for the tables and failure messages.
std::string describe(const std::optional<StatusLine::Update> &update)
{
    if (!update)
        return "ignored";
    struct Describe
    {
        std::string operator()(const StatusLine::Lamps &v) const
        {
            if (!v.lamps)
                return "lamps unavailable";
            const MPCLamps &l = *v.lamps;
            return "lamps " + std::to_string(l.play) + std::to_string(l.stop) + std::to_string(l.record)
                + std::to_string(l.overdub) + std::to_string(l.playStart) + std::to_string(l.tempo);
        }
        std::string operator()(const StatusLine::Shift &v) const
        {
            return v.held ? (*v.held ? "shift held" : "shift released") : "shift unavailable";
        }
        std::string operator()(const StatusLine::Sequence &v) const
        {
            return v.packet ? "sequence " + std::to_string(v.packet->stamp) : "sequence unavailable";
        }
        std::string operator()(const StatusLine::Transport &v) const
        {
            return v.readout ? "transport bar " + std::to_string(v.readout->bar) : "transport unavailable";
        }
    };
    return std::visit(Describe{}, *update);
}

std::vector<std::string> describe(const QList<StatusLine::Update> &updates)
{
    std::vector<std::string> result;
    for (const StatusLine::Update &update : updates)
        result.push_back(describe(update));
    return result;
}

} // namespace

TEST(StatusLine, EachLineBecomesItsValueFirstMatchWins)
{
    const std::pair<const char *, const char *> cases[] = {
        {"ZQ_MPC_LEDS 1 0 3 0 0 4", "lamps 103004"},
        {"ZQ_MPC_LEDS 9 0 0 0 0 0", "ignored"}, // malformed lines never end anything
        {"ZQ_MPC_CONTROLS_UNAVAILABLE", "lamps unavailable"},
        {"ZQ_MPC_SHIFT 1", "shift held"},
        {"ZQ_MPC_SHIFT 0", "shift released"},
        {"ZQ_MPC_SHIFT 2", "ignored"},
        {"ZQ_MPC_SHIFT 1 ", "ignored"},
        {"ZQ_MPC_SHIFT", "ignored"},
        {"ZQ_MPC_SHIFT_UNAVAILABLE", "shift unavailable"},
        {"ZQ_MPC_SEQUENCE 1000 4096 2 3 40 404 12000 1 1 5 8 16", "sequence 1000"},
        {"ZQ_MPC_SEQUENCE 1000 4096 2 3 40", "ignored"},
        {"ZQ_MPC_SEQUENCE_UNAVAILABLE", "sequence unavailable"},
        {"ZQ_MPC_SEQUENCE_UNAVAILABLE no process", "sequence unavailable"},
        {"ZQ_MPC_SEQUENCE_UNAVAILABLEX", "ignored"},
        {"ZQ_MPC_TIMELINE 1000 2 3 40 404 12000 1 5 8", "transport bar 2"},
        {"ZQ_MPC_TIMELINE_UNAVAILABLE", "transport unavailable"},
        {"ZQ_TOUCH off", "ignored"},
        {"something else", "ignored"},
        {"", "ignored"},
    };
    for (const auto &[line, expected] : cases)
        EXPECT_EQ(describe(StatusLine::classify(QString::fromUtf8(line))), expected) << line;
}

TEST(StatusLine, StatusLinesAreThoseOfTheAgentsPrefix)
{
    const std::pair<const char *, bool> cases[] = {
        {"ZQ_TOUCH off", true}, {"ZQ_", true}, {"zq_mpc_shift 1", false}, {" ZQ_MPC_SHIFT 1", false}, {"", false},
    };
    for (const auto &[line, expected] : cases)
        EXPECT_EQ(StatusLine::isStatusLine(QString::fromUtf8(line)), expected) << line;
}

TEST(StatusLineSplitter, PiecesSplitIntoValuesAndDiagnostics)
{
    struct Case
    {
        const char *name;
        std::vector<QByteArray> pieces;
        bool finished; // standard error ended after the pieces
        std::vector<std::string> updates;
        QString diagnostics;
    };
    const Case cases[] = {
        {"a line split across reads counts once, when its newline comes",
         {"ZQ_MPC_SH", "IFT 1\nZQ_MPC_SHIFT_UNAV", "AILABLE\n"}, false, {"shift held", "shift unavailable"}, {}},
        {"other lines are diagnostics, with their newline",
         {"ssh: oops\nZQ_MPC_SHIFT 0\nZQ_TOUCH off\nsecond\n"}, false, {"shift released"},
         QStringLiteral("ssh: oops\nsecond\n")},
        {"the launch check's success is neither",
         {"/run/vantler-0123456789abcdef/capture: OK\n"}, true, {}, {}},
        {"a failed check, another file or the report inside other text stay",
         {"/run/vantler-0f/capture: FAILED\n/tmp/vantler-0f/capture: OK\nx /run/vantler-0f/capture: OK\n"}, true, {},
         QStringLiteral("/run/vantler-0f/capture: FAILED\n/tmp/vantler-0f/capture: OK\nx /run/vantler-0f/capture: OK\n")},
        {"an unfinished last line is a diagnostic at the end", {"ok\nKilled"}, true, {}, QStringLiteral("ok\nKilled")},
        {"an unfinished line waits for its newline until the end", {"Killed"}, false, {}, {}},
        {"a status line cut short at the end is dropped", {"ZQ_MPC_SEQ"}, true, {}, {}},
        {"an unfinished launch report at the end is dropped", {"/run/vantler-0f/capture: OK"}, true, {}, {}},
        {"invalid UTF-8 is repaired", {"a\xff" "b\n"}, false, {}, QStringLiteral("a\uFFFDb\n")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StatusLineSplitter splitter;
        std::vector<std::string> updates;
        for (const QByteArray &piece : c.pieces) {
            const std::vector<std::string> more = describe(splitter.append(piece.constData(), piece.size()));
            updates.insert(updates.end(), more.begin(), more.end());
        }
        if (c.finished)
            splitter.finish();
        EXPECT_EQ(updates, c.updates);
        EXPECT_EQ(splitter.diagnostics().toStdString(), c.diagnostics.toStdString());
    }
}

TEST(StatusLineSplitter, BufferAndDiagnosticsAreBounded)
{
    // No status line is longer than the line limit: past it, a line without a
    // newline is a diagnostic at once, and counted only once.
    StatusLineSplitter longLine;
    const QByteArray limit(StatusLineSplitter::lineLimit, 'x');
    longLine.append(limit.constData(), limit.size());
    EXPECT_TRUE(longLine.diagnostics().isEmpty());
    longLine.append("y", 1);
    EXPECT_EQ(longLine.diagnostics(), QString::fromLatin1(limit + 'y'));
    longLine.append("\n", 1);
    longLine.finish();
    EXPECT_EQ(longLine.diagnostics(), QString::fromLatin1(limit + "y\n"));

    // The diagnostics keep their newest bytes; status lines between them
    // still become values.
    StatusLineSplitter many;
    QByteArray text;
    for (int i = 0; i < 1000; i++)
        text += QByteArray::number(1000 + i) + " diagnostic\nZQ_MPC_SHIFT 1\n";
    EXPECT_EQ(many.append(text.constData(), text.size()).size(), 1000);
    const QString diagnostics = many.diagnostics();
    EXPECT_EQ(diagnostics.size(), StatusLineSplitter::diagnosticsLimit);
    EXPECT_TRUE(diagnostics.endsWith(QStringLiteral("1999 diagnostic\n")));
}
