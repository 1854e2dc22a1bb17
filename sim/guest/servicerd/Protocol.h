// Requests to servicerd over /run/servicerd.sock (SOCK_SEQPACKET, root only):
// one text datagram "VERB UNIT", one text reply.
//   state UNIT       -> active | activating | deactivating | inactive | failed
//   invocation UNIT  -> 32 hex digits, or nothing while the unit is not running
//   pid UNIT         -> decimal main process id, 0 when none
//   start|stop|restart UNIT -> "ok", or an error text
#pragma once

namespace servicerd {
inline constexpr const char *kSocket = "/run/servicerd.sock";
inline constexpr const char *kUnitsFile = "/etc/servicerd/units";
}  // namespace servicerd
