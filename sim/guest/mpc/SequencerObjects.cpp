#include "SequencerObjects.h"

#include <cstdlib>
#include <cstring>

#include "Sequencer.h"

// The ELF header of this program: its address is the image's load address.
extern "C" const char __ehdr_start;

namespace mpc {
namespace {

// Type words and fixed tags, relative to the image base.
constexpr uint32_t kAnchorAType = 0x6E08B58;
constexpr uint32_t kAnchorBType = 0x6E45B88;
constexpr uint32_t kTransportType = 0x6E77558;
constexpr uint32_t kSongType = 0x6E06B08;
constexpr uint32_t kSequenceType = 0x6EA1F68;
constexpr uint32_t kSequenceTag = 0x6E07100;

// Field offsets.
constexpr uint32_t kAnchorPlayer = 0x68, kAnchorTempo = 0x78, kAnchorBSong = 0x68;
constexpr uint32_t kPlayerGuard = 0x210, kPlayerTransport = 0x400;
constexpr uint32_t kTransportTick = 0xA8, kTransportPlaying = 0x114;
constexpr uint32_t kSongSequence = 0x30;
constexpr uint32_t kSeqBars = 0x100, kSeqLoopStart = 0x12C, kSeqLoopEnd = 0x168,
                   kSeqLength = 0x1A8, kSeqLoop = 0x258, kSeqTag = 0x270,
                   kSeqFirstNode = 0x2D4, kSeqLastNode = 0x2D8, kSeqNodeCount = 0x2DC;
constexpr uint32_t kNodeNext = 0, kNodePrevious = 4, kNodeNumerator = 8, kNodeTicksPerBeat = 0xC,
                   kNodeFirstBar = 0x10;
constexpr uint32_t kTempoValue = 0x58;

uint8_t *object(size_t size) {
    auto *p = static_cast<uint8_t *>(calloc(1, size));
    if (!p) abort();
    return p;
}

uint32_t address(const void *p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }

void put32(uint8_t *object, uint32_t offset, uint32_t value) { memcpy(object + offset, &value, 4); }
void put64(uint8_t *object, uint32_t offset, int64_t value) { memcpy(object + offset, &value, 8); }

// Volatile so that the compiler keeps every store where the reader looks.
void put32v(uint8_t *object, uint32_t offset, uint32_t value) {
    *reinterpret_cast<volatile uint32_t *>(object + offset) = value;
}

}  // namespace

SequencerObjects::SequencerObjects() : base_(address(&__ehdr_start)) {
    anchorA_ = object(0x80);
    anchorB_ = object(0x70);
    player_ = object(0x408);
    transport_ = object(0x118);
    song_ = object(0x38);
    tempo_ = object(0x60);
    for (auto &sequence : sequences_) sequence = object(0x2E0);

    put32(transport_, 0, base_ + kTransportType);
    put32(player_, kPlayerGuard, 0);
    put32(player_, kPlayerTransport, address(transport_));
    put32(song_, 0, base_ + kSongType);
    put32(anchorA_, kAnchorPlayer, address(player_));
    put32(anchorA_, kAnchorTempo, address(tempo_));
    put32(anchorB_, kAnchorBSong, address(song_));
    // The anchors' type words last: once they can be found, all they lead to is in place.
    put32v(anchorA_, 0, base_ + kAnchorAType);
    put32v(anchorB_, 0, base_ + kAnchorBType);
}

void SequencerObjects::publishSequence(int bars, int64_t lengthTicks, const std::vector<Segment> &segments,
                                       int loopStart0, int loopEndBar, bool loop) {
    int next = current_ < 0 ? 0 : 1 - current_;
    uint8_t *e = sequences_[next];
    std::vector<uint8_t *> &nodes = nodes_[next];
    for (uint8_t *node : nodes) free(node);
    nodes.clear();

    put32(e, 0, base_ + kSequenceType);
    put32(e, kSeqBars, uint32_t(bars));
    put64(e, kSeqLength, lengthTicks);
    put32(e, kSeqLoopStart, uint32_t(loopStart0));
    put32(e, kSeqLoopEnd, uint32_t(loopEndBar));
    e[kSeqLoop] = loop ? 1 : 0;
    put32(e, kSeqTag, base_ + kSequenceTag);

    uint32_t head = address(e + kSeqFirstNode);
    for (const Segment &segment : segments) {
        uint8_t *node = object(0x18);
        put32(node, kNodeNumerator, uint32_t(segment.meter.numerator));
        put32(node, kNodeTicksPerBeat, uint32_t(Sequencer::kTicksPerWhole / segment.meter.denominator));
        put32(node, kNodeFirstBar, uint32_t(segment.firstBar));
        nodes.push_back(node);
    }
    for (size_t i = 0; i < nodes.size(); ++i) {
        put32(nodes[i], kNodePrevious, i == 0 ? head : address(nodes[i - 1]));
        put32(nodes[i], kNodeNext, i + 1 == nodes.size() ? head : address(nodes[i + 1]));
    }
    put32(e, kSeqFirstNode, nodes.empty() ? head : address(nodes.front()));
    put32(e, kSeqLastNode, nodes.empty() ? head : address(nodes.back()));
    put32(e, kSeqNodeCount, uint32_t(nodes.size()));

    put32v(song_, kSongSequence, address(e));
    current_ = next;
}

void SequencerObjects::publishLoop(bool loop) {
    if (current_ >= 0) *reinterpret_cast<volatile uint8_t *>(sequences_[current_] + kSeqLoop) = loop ? 1 : 0;
}

void SequencerObjects::publishPosition(int64_t tick, bool playing) {
    put64(transport_, kTransportTick, tick);
    *reinterpret_cast<volatile uint8_t *>(transport_ + kTransportPlaying) = playing ? 1 : 0;
}

void SequencerObjects::publishTempo(double bpm) { memcpy(tempo_ + kTempoValue, &bpm, sizeof bpm); }

}  // namespace mpc
