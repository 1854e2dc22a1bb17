// The instrument's user interface: what is drawn where, what a touch or a
// control press does, and which lamps are lit.
#pragma once

#include <cstdint>
#include <string>

#include "Canvas.h"
#include "Sequencer.h"
#include "Touchscreen.h"

namespace mpc {

// Hardware controls, by the numbers the control bridge passes on.
enum Control : int {
    kMain = 1, kMenu, kBrowser, kRewind, kPlay, kStop, kRecord, kOverdub, kPlayStart, kUndo, kSounds,
    kPrevious, kNext, kLocate, kBackward, kForward, kTapTempo, kShiftDown, kShiftUp, kWheelDown, kWheelUp,
};

class Screen {
public:
    explicit Screen(Canvas &canvas);

    void touch(TouchPhase phase, int x, int y, uint64_t nowNs);
    // control: 1..21 with bit 7 for a shifted press; false when not a control.
    bool press(int control, uint64_t nowNs);
    void setShift(bool held);
    // Moves the transport on; redraws at most every 100 ms while playing.
    void tick(uint64_t nowNs);

    bool shift() const { return shift_; }
    const Sequencer &sequencer() const { return sequencer_; }
    void lamps(uint8_t out[6], uint64_t nowNs) const;

private:
    enum class Field { preset, tempo };

    void drawAll();
    void drawHeader();
    void drawTransport();
    void drawPad(int index);
    void drawButtons();
    void drawLast();
    void note(const std::string &text);
    void wheel(int steps);

    Canvas &canvas_;
    Sequencer sequencer_;
    std::string mode_ = "MAIN";
    Field focus_ = Field::preset;
    int preset_ = 1;
    bool shift_ = false;
    bool recordArmed_ = false;
    bool overdub_ = false;
    int litPad_ = -1;
    bool buttonDown_[2] = {};
    std::string last_ = "READY";
    std::string shownTransport_;
    uint64_t lastDrawNs_ = 0;
    uint64_t lastTapNs_ = 0;
};

}  // namespace mpc
