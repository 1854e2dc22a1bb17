#pragma once

// Where the window's connection stands. `probing`: the network is being
// checked before ssh starts; `connecting`: a session runs but has not sent
// its first record; `live`: it has.
enum class ConnectionPhase { closed, probing, connecting, live };
