/*
 * The sequencer reader: a background thread that finds the instrument
 * application, reads its sequencer from the process's memory every 100 ms
 * and reports each snapshot as a status line.
 */
#ifndef VANTLER_AGENT_SEQUENCER_H
#define VANTLER_AGENT_SEQUENCER_H

#include <stdint.h>

#define SEQUENCER_PROGRAM "/usr/bin/MPC"

struct sequencer_snapshot {
    uint64_t generation;
    int bar, beat, tick, meter, tempo, playing, loop, loop_start, loop_end, bars;
};

void sequencer_start(void);
void sequencer_stop(void);

/*
 * The steps of the reader's thread, also used on their own by the tests:
 * one search (attaches on success), one snapshot of the attached process,
 * one iteration of the thread's loop without its sleep, and detaching.
 */
int sequencer_search(void);
int sequencer_read(struct sequencer_snapshot *s);
void sequencer_iteration(void);
void sequencer_detach(void);

/* Clears the reader's state and sets the run flag the scan checks (tests drive the steps without the thread). */
void sequencer_reset(int run);

#endif
