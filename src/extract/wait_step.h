// The wait step of the data path.
#pragma once

// Keeps the window alive during long work and turns a cancelled run into a user break:
// once more than 100 ms have passed since the first call, a stopped run ends with exit
// code 255 (fatal exit, which deletes unfinished output); a running one dispatches at most
// one pending window message.
void pump_and_check_break();
// Tests: forget the recorded start time; with `elapsed`, behave as if the first call had
// been made long ago, so that the next call already checks the run state.
void reset_wait_step_for_tests(bool elapsed = false);
