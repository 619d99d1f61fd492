/*
 * Keeps a one-line percentage and item name on standard error and rewrites it in place. set_item
 * and advance update the state and ask for a draw that is throttled. finish, which the destructor
 * also runs, blanks the line and turns the display off. Every call does nothing unless the display
 * was made active.
 */
#include "qel/commands/progress.h"

#include <stdio.h>

#include "qel/commands/shown_text.h"

namespace qel::commands {

namespace {
// Redraw at most this often; the line is rewritten in place with a carriage return.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr size_t kMaxNameWidth = 60;
}  // namespace

ProgressDisplay::ProgressDisplay(uint64_t total, bool to_terminal)
    : active_(to_terminal && total >= kMinimumTotal), total_(total) {}

ProgressDisplay::~ProgressDisplay() { finish(); }

void ProgressDisplay::set_item(const std::string& name) {
  if (!active_) return;
  std::string shown = shown_text(name);
  if (shown.size() > kMaxNameWidth) {
    // The end of the name, from the first byte of a character on.
    size_t from = shown.size() - (kMaxNameWidth - 3);
    while (from < shown.size() && (static_cast<unsigned char>(shown[from]) & 0xC0) == 0x80) from++;
    shown = "..." + shown.substr(from);
  }
  item_ = shown;
  draw(false);
}

void ProgressDisplay::advance(uint64_t bytes) {
  if (!active_) return;
  done_ += bytes;
  draw(false);
}

void ProgressDisplay::draw(bool force) {
  auto now = std::chrono::steady_clock::now();
  // The first draw, when last_width_ is 0, is never held back by the interval.
  if (!force && last_width_ != 0 && now - last_draw_ < kRedrawInterval) return;
  last_draw_ = now;
  unsigned percent = total_ ? static_cast<unsigned>(done_ * 100 / total_) : 100;
  std::string line = "qel: " + std::to_string(percent > 100 ? 100 : percent) + "%  " + item_;
  size_t width = line.size();
  // Pads with spaces to the width of the previous line so that the rest of a longer earlier line
  // is overwritten.
  if (width < last_width_) line.append(last_width_ - width, ' ');
  fprintf(stderr, "\r%s", line.c_str());
  fflush(stderr);
  last_width_ = width;
}

void ProgressDisplay::finish() {
  if (!active_ || last_width_ == 0) return;
  fprintf(stderr, "\r%s\r", std::string(last_width_, ' ').c_str());
  fflush(stderr);
  last_width_ = 0;
  active_ = false;
}

}  // namespace qel::commands
