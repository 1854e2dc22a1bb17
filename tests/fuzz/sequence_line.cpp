#include "StatusLines.h"

using namespace StatusLines;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::optional<MPCSequencePacket> packet = MPCSequencePacket::fromLine(input(data, size));
    if (!packet)
        return 0;
    const MPCTransportReadout &r = packet->readout;
    check(packet->stamp != 0 && packet->generation != 0);
    check(r.bar >= 1 && r.bar <= 9999 && r.beat >= 1 && r.beat <= 32 && r.tick && *r.tick >= 0 && *r.tick <= 999);
    check(!r.meter || r.beat <= meterCode(r.meter) / 100);
    check(!r.tempo || (*r.tempo >= 4 && *r.tempo <= 999));
    check(!r.loopRange || (r.loopRange->first >= 1 && r.loopRange->first <= r.loopRange->last && r.loopRange->last <= 9999));
    check(!r.bars || (*r.bars >= 1 && *r.bars <= 9999));

    const qint64 loopStart = r.loopRange ? r.loopRange->first : -1, loopEnd = r.loopRange ? r.loopRange->last : -1;
    const QString line = QStringLiteral("ZQ_MPC_SEQUENCE %1 %2 %3 %4 %5 %6 %7 %8 %9")
                             .arg(packet->stamp).arg(packet->generation).arg(r.bar).arg(r.beat).arg(*r.tick)
                             .arg(meterCode(r.meter)).arg(tempoCode(r.tempo, -1)).arg(flag(packet->playing))
                             .arg(flag(r.loop))
        + QStringLiteral(" %1 %2 %3").arg(loopStart).arg(loopEnd).arg(r.bars.value_or(-1));
    check(MPCSequencePacket::fromLine(line) == packet);
    return 0;
}
