#include "MPCFirmware.h"

#include "MPCFirmwareDigests.h" // generated from cmake/Firmware.cmake

#include <string_view>

// The only place that reads the firmware digests of the build.
#if !defined(VANTLER_MPC_SHA256_A) || !defined(VANTLER_MPC_SHA256_B)
#error "VANTLER_MPC_SHA256_A and VANTLER_MPC_SHA256_B come from cmake/Firmware.cmake"
#endif

namespace {

constexpr bool isDigest(std::string_view text)
{
    if (text.size() != 64)
        return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// They are written into the launch script verbatim, so nothing else may pass.
static_assert(isDigest(VANTLER_MPC_SHA256_A), "VANTLER_MPC_SHA256_A must be 64 lower-case hex digits");
static_assert(isDigest(VANTLER_MPC_SHA256_B), "VANTLER_MPC_SHA256_B must be 64 lower-case hex digits");

} // namespace

QStringList MPCFirmware::supportedDigests()
{
    return {QString::fromLatin1(VANTLER_MPC_SHA256_A), QString::fromLatin1(VANTLER_MPC_SHA256_B)};
}
