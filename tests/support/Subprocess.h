#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// Runs a program with pipes on all three standard streams, for tests that
// check a program's exact output, status and reaction to signals.
struct SubprocessOptions {
    std::vector<std::string> argv;
    std::vector<std::string> environment; // "NAME=value", added to (or replacing in) ours
    std::string input;                   // written to stdin
    bool closeInput = true;              // close stdin once the input is written
    std::optional<std::chrono::milliseconds> closeInputAfter; // or close it only then
    std::optional<std::chrono::milliseconds> terminateAfter;  // send SIGTERM then
    bool closeOutputEarly = false;       // close our end of stdout at once (broken pipe)
    std::chrono::milliseconds timeout{20000}; // SIGKILL after this
};

struct SubprocessResult {
    int exitStatus = -1; // -1 when killed by a signal
    int signal = 0;
    std::string out;
    std::string err;
    std::string unreadInput; // what the program left unread in its stdin pipe
};

SubprocessResult runSubprocess(const SubprocessOptions &options);

// Lines of a text, without their newlines.
std::vector<std::string> splitLines(const std::string &text);
