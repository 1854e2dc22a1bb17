#pragma once

#include <QString>
#include <QStringView>

#include <optional>

// What the transport display shows: position and the details of the
// sequence. Built from a sequence packet, or from a timeline line.
struct MPCTransportReadout
{
    // First and last bar of the loop, both included.
    struct BarRange
    {
        int first = 0;
        int last = 0;
        friend bool operator==(const BarRange &, const BarRange &) = default;
    };

    int bar = 1;                       // 1-9999
    int beat = 1;                      // 1-32
    std::optional<int> tick;           // 0-999
    std::optional<QString> meter;      // "7/8"
    std::optional<double> tempo;       // beats per minute
    std::optional<bool> loop;
    std::optional<int> bars;           // length of the sequence
    std::optional<BarRange> loopRange;

    // "ZQ_MPC_TIMELINE stamp bar beat tick meter tempo loop start end",
    // fields separated by spaces only; no value for anything else.
    static std::optional<MPCTransportReadout> fromTimelineLine(QStringView line);

    friend bool operator==(const MPCTransportReadout &, const MPCTransportReadout &) = default;
};

// Meter codes (numerator x 100 + denominator) shared by the line parsers.
namespace MPCMeter {
// A valid code has a numerator of 1-32 and a denominator of 1, 2, 4, 8, 16 or 32.
bool isValid(qint64 code);
// "numerator/denominator" of a valid code.
QString text(qint64 code);
}
