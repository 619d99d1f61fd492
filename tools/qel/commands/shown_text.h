// Text that the author tool prints and did not write itself (names from an archive or from
// the file system, messages that quote them), in the harmless form that the terminal front
// end uses (ui/console/terminal_text.h): controls are shown, not obeyed.
#pragma once

#include <string>

#include "ui/console/terminal_text.h"

namespace qel::commands {

inline std::string shown_text(const std::string& text, TerminalTextForm form = terminal_line) {
  std::string shown;
  write_terminal_text(
      text.c_str(), form, [](void* context, const char* piece) { static_cast<std::string*>(context)->append(piece); },
      &shown);
  return shown;
}

}  // namespace qel::commands
