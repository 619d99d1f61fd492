/*
 * Defines the shared run-state globals; request_cancel only moves running to cancel requested, and
 * the test reset restores the load state.
 */
#include "app/run_state.h"

#include "platform/runtime.h"

int run_state;
char command_tail[kMaxName];
char module_path[kMaxName];
void* prompt_parent;

void request_cancel() {
  if (run_state == state_running) run_state = state_cancel_requested;
}

void reset_run_state_for_tests() {
  run_state = state_running;
  command_tail[0] = 0;
  module_path[0] = 0;
  prompt_parent = nullptr;
}
