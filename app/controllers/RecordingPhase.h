#pragma once

// Where a recording stands. `starting`: waiting for sound before the file
// opens; `finishing`: the file is being settled.
enum class RecordingPhase { idle, starting, recording, paused, finishing };
