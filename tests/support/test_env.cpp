#include "support/test_env.h"

#include <stdlib.h>
#ifdef _WIN32
#include <process.h>
#else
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
  std::error_code ec;
  // Read-only entries would stop the removal on Windows.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

std::string TempDir::operator/(const std::string& relative) const {
#ifdef _WIN32
  return path_ + "\\" + relative;
#else
  return path_ + "/" + relative;
#endif
}

void write_file_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(fs::u8path(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file_bytes(const std::string& path) {
  std::ifstream in(fs::u8path(path), std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

bool running_under_wine() {
#ifdef _WIN32
  return getenv("WINELOADER") != nullptr || getenv("WINEPREFIX") != nullptr;
#else
  return false;
#endif
}
