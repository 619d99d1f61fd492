#include "ui/script_settings.h"

#include "platform/runtime.h"

ScriptSettings script_settings;

void reset_script_settings_for_tests() { fill_bytes(&script_settings, 0, sizeof script_settings); }
