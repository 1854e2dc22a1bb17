#pragma once

#include "MPCControl.h"

#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <optional>

// The six lamps the application mirrors, as the agent reports them in a
// "ZQ_MPC_LEDS" status line. Values 0..4 occur; how one is drawn is up to the
// remote panel.
struct MPCLamps
{
    quint8 play = 0;
    quint8 stop = 0;
    quint8 record = 0;
    quint8 overdub = 0;
    quint8 playStart = 0;
    quint8 tempo = 0;

    // A lamp line without its newline; no value for anything else.
    static std::optional<MPCLamps> fromLine(QStringView line);
    // The lamp of a control; none for the controls without one.
    std::optional<quint8> of(const MPCControl &control) const;
    // "Лампы: play=… stop=… …" in the user's language, or that none came yet:
    // the same line in the window's report and on the command line.
    static QString report(const std::optional<MPCLamps> &lamps);

    friend bool operator==(const MPCLamps &, const MPCLamps &) = default;
};

namespace MPCControlFeedback {
// Clears a controls-unavailable warning from a status text once lamps arrive
// again, leaving any other message in place.
QString recoveredMessage(const QString &message, const QString &warning);
}
