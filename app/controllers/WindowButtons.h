#pragma once

#include "ConnectionPhase.h"
#include "RecordingPhase.h"
#include "ui/WindowButtonStates.h"

// The one rule for the window's header buttons, from the states of the
// connection, the recording and a restart.
struct WindowButtonInputs
{
    ConnectionPhase connection = ConnectionPhase::closed;
    // A picture is on screen (it stays after a connection ends).
    bool picture = false;
    RecordingPhase recording = RecordingPhase::idle;
    // The instrument's application is being restarted.
    bool restarting = false;
    // A lost connection waits for its next attempt.
    bool reconnecting = false;
};

WindowButtonStates decideWindowButtons(const WindowButtonInputs &inputs);
