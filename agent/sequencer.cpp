#include "sequencer.h"
void sequencer_start(void) {}
void sequencer_stop(void) {}
