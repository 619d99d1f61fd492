// Shared test fixtures: a clean process state for every test, and temporary folders.
#pragma once

#include <gtest/gtest.h>

#include <stdint.h>

#include <string>

// Resets the run state, the error reporter and the scripted front end.
void reset_process_state();

// A fresh folder under the system's temporary folder, removed with everything in it at
// the end of its scope. `path` ends without a separator.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + separator + relative
  std::string operator/(const std::string& relative) const;

 private:
  std::string path_;
};

// Under Wine (run as root here) the read-only attribute is the Unix permission bits, which
// the superuser ignores: tests of read-only refusals skip there.
bool running_under_wine();

// For its lifetime, the superuser's rights to pass over permission bits (reading, writing
// and searching folders, changing other users' files) are set aside in this thread, so
// that a test run as root meets the refusals an ordinary user meets. Nothing happens for
// an ordinary user, and on Windows.
class WithoutSuperuserRights {
 public:
  WithoutSuperuserRights();
  ~WithoutSuperuserRights();
  WithoutSuperuserRights(const WithoutSuperuserRights&) = delete;
  WithoutSuperuserRights& operator=(const WithoutSuperuserRights&) = delete;

 private:
  bool changed_ = false;
  uint32_t saved_effective_[2] = {};
};

// Writes (creates or replaces) a file with the given bytes; reads a whole file. Paths are
// UTF-8 on every platform.
void write_file_bytes(const std::string& path, const std::string& bytes);
std::string read_file_bytes(const std::string& path);
