// What the questions to the user mean, whatever shows them: the password cache, the
// Yes/No-to-all memory of the replace question, the rename loop, and what a Cancel does to
// the run. Each front end supplies only the questions themselves (a dialog, a terminal
// prompt, a queue of scripted answers) and calls these from its entry points.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "app/run_state.h"
#include "crypt/wipe.h"
#include "platform/runtime.h"
#include "platform/times.h"
#include "platform/types.h"
#include "ui/script_settings.h"

// The password typed at the prompt, kept for the rest of the run: at most 127 characters
// and the terminator. Empty at start; wiped before the program ends.
constexpr size_t kPasswordSize = 128;
extern char password_cache[kPasswordSize];
void wipe_password_cache();
// Wipes every password and key the run kept: the password cache and the key cache. The
// installers call it when the run ends, and the fatal exit before the process ends.
void wipe_secrets();

// The rename question keeps at most this many characters of the new name.
constexpr size_t kRenameMaxLength = 79;

// The results of the replace question, numbered as the replace dialog ends.
enum ReplaceChoice {
  replace_yes = 1,
  replace_no = 2,
  replace_yes_to_all = 3,
  replace_rename = 4,
  replace_cancel = 5,
  replace_no_to_all = 6,
};

// ask_password: `question.ask_password(name, typed, size)` asks once and returns false for
// Cancel; otherwise `typed` holds the answer (terminated, cut to size - 1). The password
// comes from the cache when one was typed earlier in the run; an empty answer is not
// cached, so the next call asks again. Cancel empties `out` (kPasswordSize bytes) and
// requests the end of the run. True when `out` is not empty.
template <typename Question>
bool resolve_password(Question& question, const char* name, char* out) {
  if (password_cache[0] == 0) {
    char typed[kPasswordSize];
    typed[0] = 0;
    bool ok = question.ask_password(name, typed, sizeof typed);
    if (ok) copy_text_truncated(password_cache, typed, kPasswordSize);
    wipe_secret(typed, sizeof typed);
    if (!ok) {
      out[0] = 0;
      request_cancel();
      return false;
    }
  }
  copy_text_truncated(out, password_cache, kPasswordSize);
  return out[0] != 0;
}

// ask_replace: returns 'Y' (replace; the existing file's attributes are cleared so that a
// read-only file can be replaced), 'N' (skip), 'R' (`name`, kMaxName bytes, now holds the
// new name) or 'C' (the run is cancelled). `question.choose_replace(name, new_size,
// new_time)` returns a ReplaceChoice; any other value (a question that cannot be shown)
// counts as Cancel. `question.ask_rename(buffer, size)` gets the old name in `buffer` and
// returns false for Cancel, which goes back to the replace question. The answers "to all"
// are kept in script_settings and answer every later question without asking.
template <typename Question>
char resolve_replace(Question& question, char* name, uint64_t new_size, uint32_t new_time) {
  for (;;) {
    int choice;
    if (script_settings.overwrite_all)
      choice = replace_yes;
    else if (script_settings.skip_all)
      choice = replace_no;
    else
      choice = question.choose_replace(name, new_size, new_time);
    switch (choice) {
      case replace_yes_to_all:
        script_settings.overwrite_all = true;
        clear_attributes(name, nullptr);
        return 'Y';
      case replace_yes:
        clear_attributes(name, nullptr);
        return 'Y';
      case replace_no_to_all:
        script_settings.skip_all = true;
        return 'N';
      case replace_no:
        return 'N';
      case replace_rename: {
        char new_name[kMaxName];
        copy_text_truncated(new_name, name, sizeof new_name);
        if (question.ask_rename(new_name, sizeof new_name)) {
          copy_text_truncated(name, new_name, kRenameMaxLength + 1);
          return 'R';
        }
        break;  // back to the replace question
      }
      default:
        request_cancel();
        return 'C';
    }
  }
}
