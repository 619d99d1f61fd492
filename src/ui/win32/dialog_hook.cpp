#include "ui/win32/front_end.h"

// The translated dialog texts, the right-to-left layout and the size scale of a translated
// module come in here. Without a message table every dialog stays as its template is.
void dialog_hook(HWND window, UINT message, const char* template_name) {}
