// <windows.h> for the Win32 front end. Include this first, before any other system header.
#pragma once

// winbase.h declares a FatalExit of its own; the program's fatal exit (app/errors.h) has
// the same name. The system's is renamed while the header is read and never used.
#define FatalExit system_FatalExit
#include <windows.h>
#undef FatalExit
