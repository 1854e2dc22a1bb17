#include "Sequencer.h"

#include <algorithm>
#include <cmath>

namespace mpc {
namespace {

constexpr int kTicksPerQuarter = Sequencer::kTicksPerWhole / 4;

// Meters the TIME SIG button steps through.
constexpr Meter kMeters[] = {{4, 4}, {3, 4}, {7, 8}, {5, 4}, {6, 8}};

}  // namespace

Sequencer::Sequencer() {
    // Sequence 01: eight bars, 4/4 for four bars, then 7/8.
    segments_ = {{{4, 4}, 0}, {{7, 8}, 4}};
    objects_.publishTempo(tempo_);
    publish();
}

const Segment &Sequencer::segmentOfBar(int bar0) const {
    const Segment *found = &segments_.front();
    for (const Segment &segment : segments_)
        if (segment.firstBar <= bar0) found = &segment;
    return *found;
}

int64_t Sequencer::barTicks(const Segment &segment) const {
    return int64_t(segment.meter.numerator) * (kTicksPerWhole / segment.meter.denominator);
}

int64_t Sequencer::barStart(int bar0) const {
    int64_t tick = 0;
    for (size_t i = 0; i < segments_.size(); ++i) {
        int from = segments_[i].firstBar;
        int to = i + 1 < segments_.size() ? segments_[i + 1].firstBar : INT32_MAX;
        if (bar0 <= from) break;
        tick += int64_t(std::min(bar0, to) - from) * barTicks(segments_[i]);
    }
    return tick;
}

Position Sequencer::position() const {
    const Segment *segment = &segments_.front();
    for (const Segment &s : segments_)
        if (barStart(s.firstBar) <= tick_) segment = &s;
    int64_t q = kTicksPerWhole / segment->meter.denominator;
    int64_t perBar = segment->meter.numerator * q;
    int64_t r = tick_ - barStart(segment->firstBar);
    Position p{};
    p.bar = int(segment->firstBar + r / perBar) + 1;
    p.beat = int((r % perBar) / q) + 1;
    p.tick = int((r % q) / 10);
    p.meter = segment->meter.numerator * 100 + segment->meter.denominator;
    return p;
}

bool Sequencer::advance(uint64_t nowNs) {
    if (!playing_) return false;
    double elapsed = double(nowNs - lastNs_) / 1e9;
    lastNs_ = nowNs;
    carry_ += elapsed * tempo_ / 60.0 * kTicksPerQuarter;
    auto ticks = int64_t(carry_);
    if (ticks == 0) return false;
    carry_ -= double(ticks);
    tick_ += ticks;
    if (loop_) {
        int64_t from = barStart(loopStart_ - 1), to = barStart(loopEnd_);
        if (tick_ >= to && to > from) tick_ = from + (tick_ - to) % (to - from);
    } else if (tick_ >= length()) {
        // The end of the sequence without a loop: stop and return to its start.
        playing_ = false;
        tick_ = 0;
    }
    publishPosition();
    return true;
}

void Sequencer::play(uint64_t nowNs) {
    if (playing_) return;
    playing_ = true;
    lastNs_ = nowNs;
    carry_ = 0;
    publishPosition();
}

void Sequencer::playFromStart(uint64_t nowNs) {
    tick_ = 0;
    playing_ = false;
    play(nowNs);
}

void Sequencer::stop() {
    // A second STOP returns to the start, as on the hardware.
    if (!playing_) tick_ = 0;
    playing_ = false;
    publishPosition();
}

void Sequencer::locate(int64_t tick) {
    tick_ = std::clamp<int64_t>(tick, 0, length() - 1);
    carry_ = 0;
    publishPosition();
}

void Sequencer::stepBars(int bars) {
    Position p = position();
    locate(barStart(std::clamp(p.bar - 1 + bars, 0, bars_ - 1)));
}

void Sequencer::stepBeats(int beats) {
    Position p = position();
    const Segment &segment = segmentOfBar(p.bar - 1);
    int64_t q = kTicksPerWhole / segment.meter.denominator;
    int64_t beatStart = tick_ - (tick_ - barStart(p.bar - 1)) % q;
    locate(beatStart + beats * q);
}

void Sequencer::toggleLoop() {
    loop_ = !loop_;
    objects_.publishLoop(loop_);
}

void Sequencer::setTempo(double bpm) {
    tempo_ = std::clamp(bpm, 30.0, 300.0);
    objects_.publishTempo(tempo_);
}

void Sequencer::cycleMeterAtPosition() {
    Position p = position();
    Segment *segment = &segments_.front();
    for (Segment &s : segments_)
        if (s.firstBar <= p.bar - 1) segment = &s;
    size_t i = 0;
    while (i < std::size(kMeters) && (kMeters[i].numerator != segment->meter.numerator ||
                                      kMeters[i].denominator != segment->meter.denominator))
        ++i;
    int bar0 = p.bar - 1;
    segment->meter = kMeters[(i + 1) % std::size(kMeters)];
    // Keep the position in the same bar, at its start.
    tick_ = barStart(bar0);
    publish();
}

void Sequencer::publish() {
    objects_.publishSequence(bars_, length(), segments_, loopStart_ - 1, loopEnd_, loop_);
    publishPosition();
}

void Sequencer::publishPosition() { objects_.publishPosition(tick_, playing_); }

}  // namespace mpc
