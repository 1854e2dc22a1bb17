#pragma once

#include "MPCDevice.h"

#include <QString>

// The proof, with a real ssh login, that an instrument's pinned host key, its
// credentials and its system are right.
namespace MPCConnectionTest {
// Run on the instrument; prints the marker only on a supported system.
inline constexpr char command[] =
    "test -x /usr/bin/MPC && test \"$(uname -m)\" = armv7l && printf 'ZQ_MPC_DEVICE_OK\\n'";
inline constexpr char marker[] = "ZQ_MPC_DEVICE_OK";

// The user's message for a failed test, chosen from ssh's standard error.
QString failureMessage(const QString &error);

// Logs in with the record's trusted arguments and askpass environment and
// runs the command. Blocking (at most MPCCommand's time limit); throws
// ScreenError with the reason when the test does not succeed.
void run(const MPCDevice &record);
}
