#include "ui/win32/front_end.h"

#include "ui/after_actions.h"

// The after-extraction actions are not carried out yet: each entry point receives the
// script's request and leaves the system as it is. Nothing is remembered in the registry
// (so no saved destination replaces the script's Path), no program is started, no
// shortcut created, and no temporary folder removed.
void write_saved_path(const char* destination) {}

void remove_temp_folder() {}

void read_saved_path(char* path_in_out) {}

void run_program(char* command, bool presetup) {}

void make_shortcut(char (*fields)[kScriptLineSize]) {}
