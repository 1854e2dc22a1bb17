#pragma once

#include <cstdint>
#include <ctime>

namespace sim {

inline uint64_t monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

inline uint64_t monotonicMs() { return monotonicNs() / 1000000ull; }

}  // namespace sim
