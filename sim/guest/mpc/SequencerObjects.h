// The sequencer's objects as this build of the application lays them out in
// memory: two anchor objects that lead to the transport, the current sequence
// with its circular list of time-signature nodes, and the tempo. Type words
// are addresses inside the application image, so they move with its load
// address. The anchors are allocated once and never freed or copied: their
// type words must occur exactly once in the process's writable memory.
#pragma once

#include <cstdint>
#include <vector>

namespace mpc {

struct Segment;

class SequencerObjects {
public:
    SequencerObjects();

    // Publishes a new sequence: a fresh sequence object is filled completely
    // and then swapped in with one pointer store.
    void publishSequence(int bars, int64_t lengthTicks, const std::vector<Segment> &segments,
                         int loopStart0, int loopEndBar, bool loop);
    void publishLoop(bool loop);
    void publishPosition(int64_t tick, bool playing);
    void publishTempo(double bpm);

    uint32_t imageBase() const { return base_; }

private:
    uint32_t base_;
    uint8_t *anchorA_;
    uint8_t *anchorB_;
    uint8_t *player_;     // P
    uint8_t *transport_;  // C
    uint8_t *song_;       // D
    uint8_t *tempo_;
    uint8_t *sequences_[2];  // E, alternately rewritten
    int current_ = -1;
    std::vector<uint8_t *> nodes_[2];
};

}  // namespace mpc
