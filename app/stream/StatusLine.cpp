#include "StatusLine.h"

bool StatusLine::isStatusLine(QStringView line)
{
    return line.startsWith(u"ZQ_");
}

std::optional<StatusLine::Update> StatusLine::classify(const QString &line)
{
    if (auto lamps = MPCLamps::fromLine(line))
        return Lamps{lamps};
    if (line == u"ZQ_MPC_CONTROLS_UNAVAILABLE")
        return Lamps{};
    if (line == u"ZQ_MPC_SHIFT 0" || line == u"ZQ_MPC_SHIFT 1")
        return Shift{line.endsWith(u'1')};
    if (line == u"ZQ_MPC_SHIFT_UNAVAILABLE")
        return Shift{};
    if (auto packet = MPCSequencePacket::fromLine(line))
        return Sequence{packet};
    if (MPCSequencePacket::isUnavailable(line))
        return Sequence{};
    if (auto readout = MPCTransportReadout::fromTimelineLine(line))
        return Transport{readout};
    if (line == u"ZQ_MPC_TIMELINE_UNAVAILABLE")
        return Transport{};
    return std::nullopt;
}
