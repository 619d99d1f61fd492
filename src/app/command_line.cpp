/*
 * Splits off the part of the installer's command line that follows the program name;
 * has_silent_switch then scans the buffer that take_command_tail fills.
 */
#include "app/command_line.h"

#include "platform/runtime.h"
#include "platform/types.h"

void take_command_tail(const char* command_line, char* tail) {
  tail[0] = 0;
  const char* p = command_line;
  if (*p == '"') {
    p = find_char(p + 1, '"');
    // With no closing quote the tail stays empty; otherwise the search for a space or slash starts
    // at that quote.
    if (!p) return;
  }
  const char* start = find_any_char(p, " /");
  if (start) copy_text_truncated(tail, start, kMaxName);
}

bool has_silent_switch(char* tail) {
  bool silent = false;
  int quotes = 0;
  for (int i = 0; tail[i]; i++) {
    char c = tail[i];
    if (c == '"') {
      quotes++;
      continue;
    }
    // After an odd number of quotes we are inside quotes, so in "a /s" the /s is skipped.
    if (quotes % 2 == 1) continue;
    bool is_switch = c == '/' || (c == '-' && (i == 0 || tail[i - 1] == ' '));
    if (is_switch && (tail[i + 1] == 's' || tail[i + 1] == 'S') && (tail[i + 2] == 0 || tail[i + 2] == ' ')) {
      silent = true;
      break;
    }
  }
  bool only_spaces = true;
  for (const char* p = tail; *p; p++)
    if (*p != ' ') only_spaces = false;
  if (only_spaces) tail[0] = 0;
  return silent;
}
