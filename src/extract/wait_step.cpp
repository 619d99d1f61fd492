/*
 * Calls within 100 ticks of the first call return at once; later calls end the process with a
 * user-break code when the run state is not running, else pump one message.
 */
#include "extract/wait_step.h"

#include "app/errors.h"
#include "app/run_state.h"
#include "platform/os/os.h"
#include "ui/frontend.h"

namespace {
bool started;
uint32_t start_ticks;  // recorded by the first call and never updated
}  // namespace

void pump_and_check_break() {
  uint32_t now = os::get_tick_count();
  if (!started) {
    started = true;
    start_ticks = now;
  }
  if (now - start_ticks <= 100) return;
  if (run_state != state_running) {
    SetExitCode(ExitUserBreak);
    FatalExit(ExitUserBreak);
  }
  pump_one_message();
}

void reset_wait_step_for_tests(bool elapsed) {
  started = elapsed;
  // With elapsed true, the start lies 1000 ticks back, so the next call passes the 100-tick gate.
  start_ticks = os::get_tick_count() - 1000;
}
