#pragma once

// What ended a session, as far as it can tell: whether trying again may work.
enum class SessionEnd {
    // Its owner stopped it.
    stopped,
    // The connection, ssh or the agent went away: the network dropped, the
    // keep-alive timed out, the remote host closed the connection, the agent
    // was killed or its stream ended, the instrument restarted.
    lost,
    // Refused for good until something changes: the host key, the login, an
    // unsupported instrument or application build, the agent's digest, or a
    // fault on this side (the agent package, the stream's form, the system).
    refused,
};
