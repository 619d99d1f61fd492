/*
 * Formats a printf-style message into a 1,024-byte stack line and passes it to log_line.
 */
#include <stdarg.h>

#include "platform/runtime.h"
#include "ui/frontend.h"

void log_printf(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  format_text_v(line, sizeof line, format, args);
  va_end(args);
  log_line(line);
}
