#pragma once

// The system's OpenSSH client programs, always by absolute path: nothing is
// looked up on PATH, so a program planted there is never started.
namespace OpenSSH {
inline constexpr char ssh[] = "/usr/bin/ssh";
inline constexpr char keyscan[] = "/usr/bin/ssh-keyscan";
inline constexpr char keygen[] = "/usr/bin/ssh-keygen";
}
