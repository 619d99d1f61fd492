// The bytes the match finders and parsers look at: up to one window of history before the
// parse position, the data still to be parsed, and zero padding after the end so that hash
// functions may read a few bytes past it.
//
// Positions are 32-bit stream positions that only grow while an encoder lives (items of a
// non-solid archive continue the count too, so stale table entries can be recognised by
// being older than the item's first position). Position 0 is never a data position: match
// finder tables use it as "empty".
#pragma once

#include <stdint.h>
#include <string.h>

#include "qel/lz/table_memory.h"

namespace lz {

class InputWindow {
 public:
  static constexpr uint32_t kPadding = 16;

  // The buffer is taken zeroed from the system and touched only as data comes (a small
  // input does not pay for the whole window).
  explicit InputWindow(uint32_t capacity) : buf_(capacity + kPadding), capacity_(capacity) {}

  uint32_t begin() const { return base_; }  // oldest position held
  uint32_t end() const { return end_; }     // position after the newest byte
  const uint8_t* at(uint32_t pos) const { return buf_.begin() + (pos - base_); }
  uint32_t capacity() const { return capacity_; }

  // Drops everything: the next byte appended gets position `pos`.
  void restart(uint32_t pos) {
    base_ = end_ = pos;
  }

  // Appends up to `size` bytes; bytes before `keep_from` may be dropped to make room.
  // Returns how many bytes were taken.
  uint32_t append(const uint8_t* data, uint32_t size, uint32_t keep_from) {
    if ((end_ - base_) + size > capacity_ && keep_from > base_) {
      uint32_t drop = keep_from - base_;
      memmove(buf_.begin(), buf_.begin() + drop, end_ - keep_from);
      base_ = keep_from;
    }
    uint32_t room = capacity_ - (end_ - base_);
    if (size > room) size = room;
    memcpy(buf_.begin() + (end_ - base_), data, size);
    end_ += size;
    memset(buf_.begin() + (end_ - base_), 0, kPadding);
    return size;
  }

  // Forgets the bytes before `pos`.
  void discard_before(uint32_t pos) {
    if (pos <= base_) return;
    if (pos > end_) pos = end_;
    memmove(buf_.begin(), buf_.begin() + (pos - base_), end_ - pos + kPadding);
    base_ = pos;
  }

  // Moves every position down by `shift` (see the match finders' rebase).
  void rebase(uint32_t shift) {
    base_ -= shift;
    end_ -= shift;
  }

 private:
  TableMemory<uint8_t> buf_;
  uint32_t capacity_;
  uint32_t base_ = 1;
  uint32_t end_ = 1;
};

// Length of the common prefix of a and b, at most `limit`.
inline uint32_t match_length(const uint8_t* a, const uint8_t* b, uint32_t limit) {
  uint32_t len = 0;
  while (len + 8 <= limit) {
    uint64_t x, y;
    memcpy(&x, a + len, 8);
    memcpy(&y, b + len, 8);
    uint64_t diff = x ^ y;
    if (diff) return len + (__builtin_ctzll(diff) >> 3);
    len += 8;
  }
  while (len < limit && a[len] == b[len]) len++;
  return len;
}

}  // namespace lz
