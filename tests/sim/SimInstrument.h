// Test access to a running simulated instrument (sim/instrument): its SSH
// coordinates from the KEY=value lines `sim/instrument start` prints, and
// commands run on it through the host's /usr/bin/ssh.
//
// The ctest fixture "sim_vm" boots one VM for all tests that require it and
// points VANTLER_SIM_ENV at the file with those lines.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>
#include <optional>

struct CommandResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs a program, feeding it input, within a time limit (a time-out gives -1).
CommandResult runProgram(const QString &program, const QStringList &arguments, const QByteArray &input = {},
                         int timeoutMs = 60000, const QStringList &environment = {});

struct SimInstrument {
    QString host;
    int port = 0;
    QString password;
    QString rootKey;
    QString fingerprint;
    QString knownHosts;  // the state folder's known_hosts, under the alias "vantler-sim"
    QString state;       // the state folder, which sim/instrument's controls take

    // From the file named by VANTLER_SIM_ENV; none when unset or incomplete.
    static std::optional<SimInstrument> fromEnvironment();
    // Parses `sim/instrument start` output; knownHosts is taken beside the key.
    static std::optional<SimInstrument> parse(const QByteArray &lines);

    QStringList sshArguments(bool passwordLogin = false) const;
    // Runs a shell command as root on the instrument (key login).
    CommandResult run(const QString &command, const QByteArray &input = {}, int timeoutMs = 60000) const;
    // Waits up to 30 s until the application runs with its touchscreen and
    // the bridge reaches it.
    bool applicationReady() const;

    // sim/instrument and its arguments for this VM's state folder, e.g.
    // {"link", "down"}: for a QProcess that runs while events are handled.
    static QString instrumentScript();
    QStringList controlArguments(const QStringList &arguments) const;
    // Runs one of sim/instrument's controls to its end.
    CommandResult control(const QStringList &arguments, int timeoutMs = 120000) const;
};

// The pictures of a capture stream ("VANTLER 1", then F/H records); the
// first decoding error ends the list.
struct CaptureStream {
    bool headerOk = false;
    int records = 0;
    QList<QImage> pictures;
};
CaptureStream parseCaptureStream(const QByteArray &stream);
