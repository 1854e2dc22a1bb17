#pragma once

// Seconds on the host's monotonic clock: the one time base that pictures,
// sound and the sequencer's reports are placed on.
double systemUptime();
