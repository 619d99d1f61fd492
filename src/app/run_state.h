// The process-wide run state and the program's identity, shared by every subsystem.
// Every global here is zero at load; nothing is constructed statically.
#pragma once

#include "platform/types.h"

// Only moves forward: running -> cancel requested -> finished, or running -> finished.
enum RunState { state_running = 0, state_cancel_requested = 1, state_finished = 2 };

extern int run_state;
// The user asked to stop (Cancel, Ctrl-C, a cancelled prompt): running -> cancel requested;
// a later state is kept, since the state never moves back.
void request_cancel();
// The command-line tail (leading space or slash included), handed on to started programs.
extern char command_tail[kMaxName];
// Full path of the program's own module file.
extern char module_path[kMaxName];
// Owner window of the error message boxes (the start dialog once it exists); opaque here.
extern void* prompt_parent;

// Tests: back to the state at load.
void reset_run_state_for_tests();
