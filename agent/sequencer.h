/* The sequencer reader: a background thread that reads the instrument application's memory. */
#ifndef VANTLER_AGENT_SEQUENCER_H
#define VANTLER_AGENT_SEQUENCER_H

void sequencer_start(void);
void sequencer_stop(void);

#endif
