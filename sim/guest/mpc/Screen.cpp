#include "Screen.h"

#include <cstdio>

#include "EventLog.h"

namespace mpc {
namespace {

constexpr uint32_t kBackground = rgb(18, 20, 24);
constexpr uint32_t kHeaderBg = rgb(36, 40, 48);
constexpr uint32_t kText = rgb(230, 232, 236);
constexpr uint32_t kDim = rgb(130, 136, 146);
constexpr uint32_t kCornerMarker = rgb(255, 0, 255);
constexpr uint32_t kFocus = rgb(230, 20, 40);
constexpr uint32_t kPadIdle = rgb(54, 58, 66);
constexpr uint32_t kPadLit = rgb(255, 140, 20);
constexpr uint32_t kGreen = rgb(60, 220, 90);
constexpr uint32_t kRed = rgb(240, 50, 60);
constexpr uint32_t kShiftLit = rgb(250, 210, 40);

// Areas in landscape pixels.
constexpr Rect kHeader{0, 0, 1280, 110};
constexpr Rect kPresetField{530, 0, 255, 110};
constexpr Rect kTempoField{800, 0, 200, 110};
constexpr Rect kShiftField{1020, 20, 220, 70};
constexpr Rect kTransport{0, 110, 1280, 130};
constexpr Rect kLast{680, 400, 560, 170};
constexpr Rect kButtons[2] = {{680, 260, 260, 110}, {960, 260, 280, 110}};  // TIME SIG, LOOP
const char *const kButtonNames[2] = {"TIME SIG", "LOOP"};

Rect padRect(int index) { return {40 + (index % 4) * 150, 260 + (index / 4) * 130, 138, 118}; }

std::string format(const char *pattern, auto... values) {
    char buffer[128];
    snprintf(buffer, sizeof buffer, pattern, values...);
    return buffer;
}

const char *controlName(int control) {
    static const char *const names[] = {"MAIN", "MENU", "BROWSER", "REWIND", "PLAY", "STOP", "REC",
                                        "OVERDUB", "PLAY START", "UNDO", "SOUNDS", "PREV", "NEXT",
                                        "LOCATE", "BACK", "FORWARD", "TAP TEMPO", "SHIFT", "SHIFT UP",
                                        "WHEEL -", "WHEEL +"};
    return control >= 1 && control <= 21 ? names[control - 1] : "?";
}

}  // namespace

Screen::Screen(Canvas &canvas) : canvas_(canvas) { drawAll(); }

void Screen::drawAll() {
    canvas_.fill({0, 0, Canvas::kWidth, Canvas::kHeight}, kBackground);
    drawHeader();
    drawTransport();
    for (int i = 0; i < 16; ++i) drawPad(i);
    drawButtons();
    drawLast();
    canvas_.fill({1000, 760, 280, 40}, kBackground);
    canvas_.text(1000, 768, 2, kDim, "SIMULATED");
}

void Screen::drawHeader() {
    canvas_.fill(kHeader, kHeaderBg);
    // A corner mark that tells the top-left of the picture from the other corners.
    canvas_.fill({0, 0, 24, 24}, kCornerMarker);
    canvas_.text(40, 40, 5, kText, mode_);
    canvas_.text(260, 22, 2, kDim, "SEQUENCE");
    canvas_.text(260, 56, 3, kText, "01 SEQ-A");

    canvas_.text(kPresetField.x + 16, 22, 2, kDim, "PRESET");
    canvas_.text(kPresetField.x + 16, 50, 5, kText, format("%03d", preset_));
    canvas_.text(kTempoField.x + 16, 22, 2, kDim, "TEMPO");
    canvas_.text(kTempoField.x + 16, 50, 5, kText, format("%.1f", sequencer_.tempo()));
    // The red focus marker sits at the left edge of the field the data wheel edits.
    const Rect &focused = focus_ == Field::preset ? kPresetField : kTempoField;
    canvas_.fill({focused.x - 2, 8, 8, 94}, kFocus);

    canvas_.fill(kShiftField, shift_ ? kShiftLit : kHeaderBg);
    canvas_.text(kShiftField.x + 50, kShiftField.y + 21, 4, shift_ ? kBackground : kDim, "SHIFT");
}

void Screen::drawTransport() {
    Position p = sequencer_.position();
    std::string position = format("%03d.%02d.%02d", p.bar, p.beat, p.tick);
    const char *state = sequencer_.playing() ? (overdub_ ? "OVERDUB" : recordArmed_ ? "REC" : "PLAY") : "STOP";
    std::string meter = format("%d/%d", p.meter / 100, p.meter % 100);
    std::string loop = sequencer_.loop() ? format("LOOP %d-%d", sequencer_.loopStart(), sequencer_.loopEnd())
                                         : std::string("LOOP OFF");
    std::string shown = position + state + meter + loop;
    if (shown == shownTransport_) return;
    shownTransport_ = shown;
    canvas_.fill(kTransport, kBackground);
    canvas_.text(40, 140, 9, kText, position);
    canvas_.text(700, 140, 5, sequencer_.playing() ? (recordArmed_ || overdub_ ? kRed : kGreen) : kDim, state);
    canvas_.text(700, 196, 3, kText, meter);
    canvas_.text(820, 196, 3, kDim, loop);
    canvas_.text(1080, 196, 3, kDim, format("BARS %d", sequencer_.bars()));
}

void Screen::drawPad(int index) {
    Rect r = padRect(index);
    canvas_.fill(r, index == litPad_ ? kPadLit : kPadIdle);
    canvas_.text(r.x + 10, r.y + 10, 2, index == litPad_ ? kBackground : kDim, format("A%02d", index + 1));
}

void Screen::drawButtons() {
    for (int i = 0; i < 2; ++i) {
        bool lit = buttonDown_[i] || (i == 1 && sequencer_.loop());
        canvas_.fill(kButtons[i], lit ? kGreen : kPadIdle);
        canvas_.text(kButtons[i].x + 20, kButtons[i].y + 40, 4, lit ? kBackground : kText, kButtonNames[i]);
    }
}

void Screen::drawLast() {
    canvas_.fill(kLast, kBackground);
    canvas_.text(kLast.x, kLast.y, 2, kDim, "LAST");
    canvas_.text(kLast.x, kLast.y + 30, 4, kText, last_);
}

void Screen::note(const std::string &text) {
    last_ = text;
    drawLast();
    EventLog::write(text);
}

void Screen::touch(TouchPhase phase, int x, int y, uint64_t) {
    const char *phaseName = phase == TouchPhase::down ? "DOWN" : phase == TouchPhase::move ? "MOVE" : "UP";
    EventLog::write(format("TOUCH %s %d %d", phaseName, x, y));
    if (phase == TouchPhase::up) {
        if (litPad_ >= 0) {
            int pad = litPad_;
            litPad_ = -1;
            drawPad(pad);
        }
        if (buttonDown_[0] || buttonDown_[1]) {
            buttonDown_[0] = buttonDown_[1] = false;
            drawButtons();
        }
        return;
    }
    if (phase != TouchPhase::down) return;
    if (kPresetField.contains(x, y) || kTempoField.contains(x, y)) {
        focus_ = kPresetField.contains(x, y) ? Field::preset : Field::tempo;
        drawHeader();
        note(focus_ == Field::preset ? "FOCUS PRESET" : "FOCUS TEMPO");
        return;
    }
    for (int i = 0; i < 16; ++i)
        if (padRect(i).contains(x, y)) {
            litPad_ = i;
            drawPad(i);
            note(format("PAD A%02d", i + 1));
            return;
        }
    for (int i = 0; i < 2; ++i)
        if (kButtons[i].contains(x, y)) {
            buttonDown_[i] = true;
            if (i == 0) sequencer_.cycleMeterAtPosition();
            else sequencer_.toggleLoop();
            drawButtons();
            drawTransport();
            note(kButtonNames[i]);
            return;
        }
    note(format("TOUCH %d %d", x, y));
}

void Screen::wheel(int steps) {
    if (focus_ == Field::preset) {
        preset_ = ((preset_ - 1 + steps) % 128 + 128) % 128 + 1;
    } else {
        sequencer_.setTempo(sequencer_.tempo() + steps);
    }
    drawHeader();
}

bool Screen::press(int control, uint64_t nowNs) {
    bool shifted = control & 0x80;
    control &= 0x7F;
    if (control < kMain || control > kWheelUp || control == kShiftDown || control == kShiftUp) return false;
    shifted = shifted || shift_;
    switch (control) {
    case kMain: mode_ = "MAIN"; break;
    case kMenu: mode_ = "MENU"; break;
    case kBrowser: mode_ = "BROWSER"; break;
    case kSounds: mode_ = "SOUNDS"; break;
    case kRewind: sequencer_.locate(0); break;
    case kPlay: sequencer_.play(nowNs); break;
    case kStop:
        sequencer_.stop();
        recordArmed_ = overdub_ = false;
        break;
    case kRecord: recordArmed_ = !recordArmed_; break;
    case kOverdub: overdub_ = !overdub_; break;
    case kPlayStart: sequencer_.playFromStart(nowNs); break;
    case kUndo: break;
    case kPrevious: sequencer_.stepBeats(-1); break;
    case kNext: sequencer_.stepBeats(1); break;
    case kLocate: sequencer_.locate(sequencer_.barStart(sequencer_.loopStart() - 1)); break;
    case kBackward: sequencer_.stepBars(-1); break;
    case kForward: sequencer_.stepBars(1); break;
    case kTapTempo:
        // Two taps less than two seconds apart set the tempo from their distance.
        if (lastTapNs_ && nowNs - lastTapNs_ < 2000000000ull)
            sequencer_.setTempo(60e9 / double(nowNs - lastTapNs_));
        lastTapNs_ = nowNs;
        break;
    case kWheelDown: wheel(shifted ? -10 : -1); break;
    case kWheelUp: wheel(shifted ? 10 : 1); break;
    }
    drawHeader();
    drawTransport();
    note(std::string(shifted ? "SHIFT+" : "") + controlName(control));
    return true;
}

void Screen::setShift(bool held) {
    if (held == shift_) return;
    shift_ = held;
    drawHeader();
    EventLog::write(held ? "SHIFT HELD" : "SHIFT RELEASED");
}

void Screen::tick(uint64_t nowNs) {
    sequencer_.advance(nowNs);
    if (nowNs - lastDrawNs_ >= 100000000ull || !sequencer_.playing()) {
        lastDrawNs_ = nowNs;
        drawTransport();
    }
}

void Screen::lamps(uint8_t out[6], uint64_t nowNs) const {
    constexpr uint8_t off = 1, lit = 3, flashing = 4;
    bool playing = sequencer_.playing();
    out[0] = playing ? lit : off;
    out[1] = playing ? off : lit;
    out[2] = recordArmed_ ? (playing ? lit : flashing) : off;
    out[3] = overdub_ ? (playing ? lit : flashing) : off;
    out[4] = playing ? lit : off;
    // The tempo lamp flashes on each beat while playing.
    (void)nowNs;
    Position p = sequencer_.position();
    out[5] = playing && p.tick < 24 ? lit : off;
}

}  // namespace mpc
