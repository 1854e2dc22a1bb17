// A short log of what the application did (touches, presses), for whoever
// drives it from outside: /run/acvs/events.log, one line per event with a
// monotonic millisecond stamp; rotated at 64 KiB.
#pragma once

#include <string>

namespace mpc::EventLog {

void write(const std::string &text);

}  // namespace mpc::EventLog
