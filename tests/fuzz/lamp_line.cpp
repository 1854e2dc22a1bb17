#include "StatusLines.h"

using namespace StatusLines;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::optional<MPCLamps> lamps = MPCLamps::fromLine(input(data, size));
    if (!lamps)
        return 0;
    for (const quint8 value : {lamps->play, lamps->stop, lamps->record, lamps->overdub, lamps->playStart, lamps->tempo})
        check(value <= 4);
    const QString line = QStringLiteral("ZQ_MPC_LEDS %1 %2 %3 %4 %5 %6")
                             .arg(lamps->play).arg(lamps->stop).arg(lamps->record)
                             .arg(lamps->overdub).arg(lamps->playStart).arg(lamps->tempo);
    check(MPCLamps::fromLine(line) == lamps);
    return 0;
}
