/*
 * The control bridge on the instrument: control presses, shift hold, lamps
 * and the transport state file. Main thread only.
 */
#ifndef VANTLER_AGENT_BRIDGE_H
#define VANTLER_AGENT_BRIDGE_H

#include <stddef.h>
#include <stdint.h>

#define BRIDGE_SOCKET "/run/vantler/keys.sock"
#define BRIDGE_TRANSPORT_STATE "/run/vantler/transport.state"

enum {
    BRIDGE_LAMP_QUERY = 255,
    BRIDGE_SHIFT_DOWN = 18,
    BRIDGE_SHIFT_UP = 19,
};

struct bridge_state {
    int shift_socket;
    int lamps_available;
    uint8_t last_lamps[6];
    uint64_t next_lamp_poll_ms;
    uint64_t next_timeline_poll_ms;
    uint64_t last_timeline_stamp;
};

/* Shift socket closed, everything else zero. */
void bridge_reset(struct bridge_state *b);

/* One request over a connection of its own; 1 when the reply had exactly reply_size bytes. */
int bridge_request(uint8_t code, uint8_t *reply, size_t reply_size, int wait_ms);

/* The start of every control tick: held shift, lamps, transport state. */
void bridge_tick(struct bridge_state *b);

/* A control record (type 6); bytes 2 to 4 must be zero. */
void bridge_control_record(struct bridge_state *b, const uint8_t record[5]);

/* Releases a held shift without a status line. */
void bridge_close(struct bridge_state *b);

#endif
