// The command line of the installer: the tail handed on to started programs, and the
// silent switch.
#pragma once

// Copies the tail of a process command line into `tail` (1024 characters): everything from
// the first space or slash after the program name (a quoted program name is stepped over
// first); empty when there is none.
void take_command_tail(const char* command_line, char* tail);
// True when the tail holds the silent switch: -s or /s (either case) followed by the end or
// a space, a dash only at the start or after a space, never inside double quotes. A tail of
// nothing but spaces is emptied.
bool has_silent_switch(char* tail);
