// The progress line of long runs on standard error: shown only when standard error is a
// terminal and the input is big enough for the wait to be noticed.
#pragma once

#include <stdint.h>

#include <chrono>
#include <string>

namespace qel::commands {

class ProgressDisplay {
 public:
  // Inputs below this many bytes finish too fast to need a progress line.
  static constexpr uint64_t kMinimumTotal = 32ull << 20;

  ProgressDisplay(uint64_t total, bool to_terminal);
  ~ProgressDisplay();
  bool active() const { return active_; }
  void set_item(const std::string& name);
  void advance(uint64_t bytes);
  // Clears the line.
  void finish();

 private:
  void draw(bool force);

  bool active_;
  uint64_t total_;
  uint64_t done_ = 0;
  std::string item_;
  std::chrono::steady_clock::time_point last_draw_;
  size_t last_width_ = 0;
};

}  // namespace qel::commands
