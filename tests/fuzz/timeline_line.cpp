#include "StatusLines.h"

using namespace StatusLines;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::optional<MPCTransportReadout> r = MPCTransportReadout::fromTimelineLine(input(data, size));
    if (!r)
        return 0;
    check(r->bar >= 1 && r->bar <= 9999 && r->beat >= 1 && r->beat <= 32 && r->tick && *r->tick <= 999);
    check(r->meter && r->loop && !r->bars);
    check(!r->tempo || (*r->tempo >= 4 && *r->tempo <= 999));
    check(!r->loopRange || (r->loopRange->first >= 1 && r->loopRange->first <= r->loopRange->last && r->loopRange->last <= 9999));

    const QString line = QStringLiteral("ZQ_MPC_TIMELINE 1 %1 %2 %3 %4 %5 %6 %7 %8")
                             .arg(r->bar).arg(r->beat).arg(*r->tick).arg(meterCode(r->meter))
                             .arg(tempoCode(r->tempo, 0)).arg(flag(r->loop))
                             .arg(r->loopRange ? r->loopRange->first : -1).arg(r->loopRange ? r->loopRange->last : -1);
    check(MPCTransportReadout::fromTimelineLine(line) == r);
    return 0;
}
