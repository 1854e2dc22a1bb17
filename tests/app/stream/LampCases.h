#pragma once

// Lamp status lines shared by the tests and the fuzzers' seed corpus.

#include "instrument/MPCLamps.h"

#include <optional>
#include <vector>

namespace LampCases {

struct Case
{
    const char *line;
    std::optional<MPCLamps> expected;
};

inline std::vector<Case> cases()
{
    const MPCLamps playAndTempo{1, 0, 0, 0, 0, 2};
    return {
        {"ZQ_MPC_LEDS 1 0 0 0 0 2", playAndTempo},
        {"ZQ_MPC_LEDS  1  0 0 0 0  2", playAndTempo},
        {" ZQ_MPC_LEDS 1 0 0 0 0 2 ", playAndTempo},
        {"ZQ_MPC_LEDS 4 3 2 1 0 4", MPCLamps{4, 3, 2, 1, 0, 4}},
        {"ZQ_MPC_LEDS 001 0 0 0 0 2", playAndTempo},
        {"ZQ_MPC_LEDS 1 0 0 0 0 5", std::nullopt},
        {"ZQ_MPC_LEDS 1 0 0 0 0 256", std::nullopt},
        {"ZQ_MPC_LEDS 1 0 0 0 0", std::nullopt},
        {"ZQ_MPC_LEDS 1 0 0 0 0 2 0", std::nullopt},
        {"ZQ_MPC_LEDS 1 0 0 0 0 -1", std::nullopt},
        {"ZQ_MPC_LEDS 1 0 0 0 0 +2", std::nullopt},
        {"ZQ_MPC_LEDS 1\t0 0 0 0 2", std::nullopt},
        {"ZQ_MPC_LEDZ 1 0 0 0 0 2", std::nullopt},
        {"ZQ_MPC_CONTROLS_UNAVAILABLE", std::nullopt},
        {"", std::nullopt},
    };
}

}
