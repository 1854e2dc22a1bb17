#pragma once

#include "SessionEnd.h"

// When a lost connection is tried again: after 1 s, 2 s and 4 s, then every
// 10 s. Only a lost connection is; a refusal or a stop never is.
namespace ReconnectSchedule {

constexpr int delayBefore(int attempt)
{
    return attempt == 1 ? 1000 : attempt == 2 ? 2000 : attempt == 3 ? 4000 : 10000;
}

constexpr bool triesAgain(SessionEnd end)
{
    return end == SessionEnd::lost;
}

// How long the probe of the SSH port before an attempt may take.
constexpr int probeMilliseconds = 3000;

} // namespace ReconnectSchedule
