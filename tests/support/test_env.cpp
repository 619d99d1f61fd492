/*
 * Provides the helpers each test relies on. reset_process_state calls every module's test reset.
 * TempDir creates a uniquely named folder when built and deletes it with its contents when
 * destroyed. There are UTF-8 whole-file byte readers and writers, and a Wine check.
 * WithoutSuperuserRights clears three effective Linux capabilities for its lifetime and restores
 * the saved effective sets only if clearing succeeded.
 */
#include "support/test_env.h"

#include <stdlib.h>
#ifdef _WIN32
#include <process.h>
#else
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/errors.h"
#include "app/run_state.h"
#include "extract/ntfs_data.h"
#include "support/scripted_frontend.h"
#include "ui/prompts.h"
#include "ui/script_settings.h"
#include "ui/temp_folder.h"
#include "ui/texts.h"

namespace fs = std::filesystem;

void reset_process_state() {
  reset_run_state_for_tests();
  reset_errors_for_tests();
  scripted::reset();
  reset_script_settings_for_tests();
  wipe_password_cache();
  reset_ntfs_state_for_tests();
  reset_messages_for_tests();
  reset_temp_folder_for_tests();
}

// Names combine the process id with a process-wide atomic counter, so concurrent test processes
// and threads get distinct names. A name that already exists fails create_directory, and the loop
// then tries the next number.
TempDir::TempDir() {
  static std::atomic<int> counter{0};
  fs::path base = fs::temp_directory_path();
  for (;;) {
    fs::path candidate = base / ("qel-test-" + std::to_string(
#ifdef _WIN32
        static_cast<long>(_getpid())
#else
        static_cast<long>(getpid())
#endif
        ) + "-" + std::to_string(counter++));
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) {
      path_ = candidate.string();
      break;
    }
  }
}

TempDir::~TempDir() {
  // Only error_code overloads are used, so the destructor never throws and errors are ignored.
  std::error_code ec;
  // Read-only entries would stop the removal on Windows.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ec);
  // A failed permission change above is ignored and removal is attempted anyway.
  fs::remove_all(path_, ec);
}

std::string TempDir::operator/(const std::string& relative) const {
#ifdef _WIN32
  // path_ has no trailing separator, so exactly one is inserted.
  return path_ + "\\" + relative;
#else
  return path_ + "/" + relative;
#endif
}

void write_file_bytes(const std::string& path, const std::string& bytes) {
  // trunc replaces an existing file. u8path makes the string be read as UTF-8 on Windows too.
  std::ofstream out(fs::u8path(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file_bytes(const std::string& path) {
  std::ifstream in(fs::u8path(path), std::ios::binary);
  std::ostringstream buffer;
  // If the file could not be opened, nothing is inserted and the result is an empty string.
  buffer << in.rdbuf();
  return buffer.str();
}

bool running_under_wine() {
#ifdef _WIN32
  // Detection rests only on these two environment variables being set.
  return getenv("WINELOADER") != nullptr || getenv("WINEPREFIX") != nullptr;
#else
  return false;
#endif
}

#ifdef _WIN32
WithoutSuperuserRights::WithoutSuperuserRights() {}
WithoutSuperuserRights::~WithoutSuperuserRights() {}
#else
namespace {
// The capabilities that let the superuser pass over permission bits.
constexpr uint32_t kPermissionOverrides =
    (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);

// Version 3 takes two data structs: capabilities 0..31 in data[0] and 32..63 in data[1]. A pid of
// 0 in the header means the calling thread.
bool capabilities(__user_cap_data_struct* data, bool set) {
  __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  return syscall(set ? SYS_capset : SYS_capget, &header, data) == 0;
}
}  // namespace

WithoutSuperuserRights::WithoutSuperuserRights() {
  __user_cap_data_struct data[2] = {};
  // When capget fails, or none of the three bits is effective (an ordinary user), nothing changes.
  // changed_ then stays false and the destructor does nothing.
  if (!capabilities(data, false) || (data[0].effective & kPermissionOverrides) == 0) return;
  saved_effective_[0] = data[0].effective;
  saved_effective_[1] = data[1].effective;
  // Only the effective set is reduced. The permitted set keeps the bits, which lets the destructor
  // raise them again.
  data[0].effective &= ~kPermissionOverrides;
  changed_ = capabilities(data, true);
  EXPECT_TRUE(changed_) << "the superuser's rights could not be set aside";
}

WithoutSuperuserRights::~WithoutSuperuserRights() {
  if (!changed_) return;
  // The current permitted and inheritable sets are read back first, so the following capset
  // changes only the effective words.
  __user_cap_data_struct data[2] = {};
  capabilities(data, false);
  data[0].effective = saved_effective_[0];
  data[1].effective = saved_effective_[1];
  capabilities(data, true);
}
#endif
