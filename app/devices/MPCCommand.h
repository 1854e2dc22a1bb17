#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>

struct MPCCommandResult
{
    QString output; // standard output, at most MPCCommand::outputLimit bytes of it
    QString error;  // standard error, at most MPCCommand::errorLimit bytes of it
    // The exit status; 128 plus the signal number when a signal ended it.
    int code = 0;
};

// Runs a short outside program (ssh, ssh-keyscan, ssh-keygen) to completion
// with bounded output and a time limit. Blocks the calling thread.
namespace MPCCommand {
inline constexpr qsizetype outputLimit = 65536;
inline constexpr qsizetype errorLimit = 16384;
inline constexpr std::chrono::milliseconds defaultTimeout{12000};
// How long a program gets to end after the terminate request.
inline constexpr std::chrono::milliseconds terminateGrace{150};

// Starts `executable` (an absolute path; no shell) with `arguments`, standard
// input from /dev/null and this process's environment with `environment`
// added over it. Output past the limits is read and dropped, so the program
// never blocks on a full pipe. Past `timeout` the program and the processes
// it started are terminated, killed 0.15 s later, and the call throws
// "MPC не ответил вовремя.". A launch failure throws the system's error, and
// so does a program whose exit status cannot be collected (waitpid fails).
MPCCommandResult run(const QString &executable, const QStringList &arguments,
                     const QMap<QString, QString> &environment = {},
                     std::chrono::milliseconds timeout = defaultTimeout);
// The same with standard error sent into standard output's pipe: `output`
// holds both as the program interleaved them, within outputLimit; `error`
// stays empty.
MPCCommandResult runCombined(const QString &executable, const QStringList &arguments,
                             const QMap<QString, QString> &environment = {},
                             std::chrono::milliseconds timeout = defaultTimeout);
}
