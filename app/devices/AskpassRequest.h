#pragma once

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <sys/types.h>

// The decision of the askpass mode: whether this process was started by ssh
// for a running copy of this application and what it may print. Everything
// it looks at comes in through Context, so the checks can be exercised with
// any process tree; systemContext() reads the real one from /proc.
namespace AskpassRequest {

struct Context
{
    // An environment variable, or nothing when it is not set.
    std::function<std::optional<QByteArray>(const char *name)> variable;
    pid_t parent = 0;
    std::function<std::optional<pid_t>(pid_t)> parentOf;
    std::function<std::optional<QString>(pid_t)> executableOf;
    std::optional<QString> ownExecutable;
    // The stored password read without user interaction; nothing when the
    // item is missing or cannot be read.
    std::function<std::optional<QString>(const QUuid &)> password;
};

enum class Outcome { NotRequested, Refused, Answered };

struct Answer
{
    Outcome outcome = Outcome::NotRequested;
    QByteArray output; // the password and a line feed when Answered
};

// True when ZQ_MPC_ASKPASS is exactly "1".
bool requested(const Context &context);
Answer answer(const Context &context);

// /proc/<pid>/stat's parent field and /proc/<pid>/exe.
std::optional<pid_t> parentOfProcess(pid_t pid);
std::optional<QString> executableOfProcess(pid_t pid);

// Everything but the password, which the caller supplies.
Context systemContext();

}
