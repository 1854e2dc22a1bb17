// The private channel between the control bridge and the instrument
// application: one SOCK_SEQPACKET connection, one request datagram answered
// by one reply datagram.
#pragma once

#include <cstdint>

namespace sim {

inline constexpr const char *kApplicationSocket = "/run/acvs/control.sock";

enum class RequestKind : uint8_t {
    state = 1,  // reply: TransportReport
    press = 2,  // argument: control number, bit 7 = shifted; reply: 1 byte, 1 = done
    shift = 3,  // argument: 1 held, 0 released; reply: 1 byte, 1 = done
};

struct Request {
    RequestKind kind;
    uint8_t argument;
};

// Lamp bytes in the order play, stop, record, overdub, playStart, tempo;
// 0 off, 1 dim, 3 lit, 4 flashing.
struct TransportReport {
    uint8_t lamps[6];
    uint8_t shift;
    uint8_t playing;
    int32_t bar, beat, tick, meter, tempo100, loop, loopStart, loopEnd;
};

}  // namespace sim
