#include "ui/temp_folder.h"

#include "platform/os/os.h"
#include "platform/paths.h"
#include "platform/runtime.h"
#include "platform/text.h"
#include "ui/script_settings.h"

namespace {

// The full path of the folder this run created; empty until then and after its removal.
char created_folder[kMaxName];

// Names passed over before the run gives up: each one exists already, which in a shared
// temporary folder may be someone's doing.
constexpr uint32_t kMaxTries = 10000;

// The system's temporary folder with a trailing backslash (empty when it is unknown).
void temp_base(char* out) {
  uint32_t length = os::get_temp_path(kMaxName, out);
  if (length == 0 || length >= static_cast<uint32_t>(kMaxName)) out[0] = 0;
  if (out[0] != 0 && *last_char(out) != '\\' && text_length(out) + 1 < static_cast<size_t>(kMaxName))
    text_append(out, "\\");
}

void numbered_name(char* out, const char* base, uint32_t n) {
  format_text(out, kMaxName, "%s%s%d", base, "QelSFX", static_cast<int>(n));
}

}  // namespace

void propose_temp_folder(char* out) {
  char base[kMaxName];
  temp_base(base);
  for (uint32_t n = 0;; n++) {
    numbered_name(out, base, n);
    if (os::get_file_attributes(out) == os::kInvalidFileAttributes || n == 0x7FFFFFFF) return;
  }
}

bool enter_temp_folder(char* folder_out) {
  char base[kMaxName];
  temp_base(base);
  for (uint32_t n = 0; n < kMaxTries; n++) {
    numbered_name(folder_out, base, n);
    if (!os::create_private_directory(folder_out)) {
      uint32_t error = os::get_last_error();
      if (error == os::kErrorAlreadyExists || error == os::kErrorFileExists) continue;
      return false;
    }
    if (!os::enter_private_directory(folder_out)) {
      // Someone replaced the new folder before it was entered: leave it to them.
      return false;
    }
    full_path(folder_out, created_folder);
    copy_text_truncated(folder_out, created_folder, kMaxName);
    return true;
  }
  return false;
}

void remove_temp_folder() {
  if (script_settings.temp_declined || created_folder[0] == 0) return;
  // The name test guards against a path that is not a TempMode folder at all.
  if (compare_nocase_n(name_part(created_folder), "QelSFX", 6) == 0) {
    char parent[kMaxName];
    copy_text_truncated(parent, created_folder, sizeof parent);
    cut_name_part(parent);
    // Out of the folder first: a current folder cannot be removed on Windows.
    os::set_current_directory(parent);
    os::delete_private_tree(created_folder);
  }
  created_folder[0] = 0;
}

const char* created_temp_folder() { return created_folder; }

void reset_temp_folder_for_tests() { created_folder[0] = 0; }
