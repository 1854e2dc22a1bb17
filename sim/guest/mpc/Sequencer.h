// The sequencer: one sequence with time-signature segments, a transport that
// plays, stops and loops, and the objects other programs find in this
// process's memory (SequencerObjects).
#pragma once

#include <cstdint>
#include <vector>

#include "SequencerObjects.h"

namespace mpc {

struct Meter {
    int numerator;
    int denominator;
};

struct Segment {
    Meter meter;
    int firstBar;  // 0-based
};

struct Position {
    int bar;    // 1-based
    int beat;   // 1-based
    int tick;   // ticks into the beat / 10
    int meter;  // numerator * 100 + denominator
};

class Sequencer {
public:
    static constexpr int kTicksPerWhole = 3840;

    Sequencer();

    // Moves the play position on to now; returns whether it moved.
    bool advance(uint64_t nowNs);

    void play(uint64_t nowNs);
    void playFromStart(uint64_t nowNs);
    void stop();
    void locate(int64_t tick);
    void stepBars(int bars);
    void stepBeats(int beats);
    void toggleLoop();
    void setTempo(double bpm);
    void cycleMeterAtPosition();

    bool playing() const { return playing_; }
    bool loop() const { return loop_; }
    double tempo() const { return tempo_; }
    int bars() const { return bars_; }
    int loopStart() const { return loopStart_; }
    int loopEnd() const { return loopEnd_; }
    int64_t tick() const { return tick_; }
    Position position() const;
    int64_t barStart(int bar0) const;
    int64_t length() const { return barStart(bars_); }
    const std::vector<Segment> &segments() const { return segments_; }

private:
    const Segment &segmentOfBar(int bar0) const;
    int64_t barTicks(const Segment &segment) const;
    void publish();
    void publishPosition();

    std::vector<Segment> segments_;
    int bars_ = 8;
    int loopStart_ = 1;  // first bar of the loop, 1-based
    int loopEnd_ = 8;    // last bar of the loop, 1-based, inclusive
    bool loop_ = true;
    bool playing_ = false;
    double tempo_ = 120.0;
    int64_t tick_ = 0;
    uint64_t lastNs_ = 0;
    double carry_ = 0.0;  // fraction of a tick not yet played
    SequencerObjects objects_;
};

}  // namespace mpc
