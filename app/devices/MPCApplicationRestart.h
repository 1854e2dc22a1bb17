#pragma once

#include "devices/SSHConfiguration.h"

#include <QString>

#include <functional>
#include <optional>

// Restarts the instrument's own application (the service acvs.service, which
// reads its plug-ins only when it starts) and tells when it runs again: every
// start gives the service a new invocation id. The two short scripts run
// through `execute`, over ssh for a configuration.
class MPCApplicationRestart
{
public:
    // Runs one shell script on the instrument and returns its trimmed output;
    // throws ScreenError when it fails.
    using Execute = std::function<QString(const QString &script)>;

    explicit MPCApplicationRestart(Execute execute);
    // Runs the scripts with /usr/bin/ssh (tests may name a stand-in) and the
    // configuration's trusted arguments and environment, within MPCCommand's
    // time and output limits, standard error mixed into the output. Throws
    // the configuration's errors here, before anything runs.
    explicit MPCApplicationRestart(const SSHConfiguration &configuration, const QString &sshProgram = QString());

    // Asks the service manager to restart the application without waiting
    // and returns the invocation id it ran under. Throws the script's failure,
    // or "MPC не подтвердил команду перезапуска." when it printed no id.
    QString schedule() const;
    // Whether the application now runs under an invocation other than
    // `since`; any failure counts as not yet.
    bool hasRestarted(const QString &since) const;

private:
    static std::optional<QString> invocation(const QString &output);

    Execute m_execute;
};
