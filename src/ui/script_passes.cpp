#include "ui/script_passes.h"

// The script commands are not interpreted yet: every pass leaves the settings and the
// dialogs as they are, so an installer behaves as one without a script.
void run_script_pass(void* window, const char* comment, ScriptPass pass) {}
