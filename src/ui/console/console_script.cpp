#include "ui/console/console_script.h"

#include "platform/runtime.h"

ConsoleScriptView console_script;

void reset_console_script_for_tests() { fill_bytes(&console_script, 0, sizeof console_script); }
