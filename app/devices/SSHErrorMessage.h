#pragma once

#include <QString>

#include <initializer_list>
#include <optional>

// ssh's standard error turned into the user's message. ssh, and the launch
// script before the agent runs, name the cause of a failure in their own
// English lines; the message names it in the user's terms together with where
// to put it right, which depends on where the user meets it: at the end of a
// live view in the window, or in the pairing that tests a new login.
namespace SSHErrorMessage {
enum class Cause {
    hostKeyChanged,        // "Host key verification failed", "REMOTE HOST IDENTIFICATION"
    accessDenied,          // "Permission denied"
    unsupportedInstrument, // "Unsupported MPC" (the launch script's own lines)
    unreachable,           // "timed out", "No route to host", "Connection refused", "Host is down", "Network is unreachable"
};

// The first cause in `order` that the diagnostics name.
std::optional<Cause> recognise(const QString &diagnostics, std::initializer_list<Cause> order);

// The end of a live view: a changed host key, a refused login, an unsupported
// instrument or one that does not answer, checked in that order; otherwise
// `error` followed by the diagnostics on a line of their own, once (no second
// time when the error is the diagnostics themselves).
QString forSession(const QString &error, const QString &diagnostics);
// A failed connection test: a refused login, then a changed host key;
// otherwise that no compatible instrument could be reached.
QString forConnectionTest(const QString &diagnostics);
}
