// LongMatchFinder: finds long repeats for the match command of PPM blocks.
//
// The context model codes text well but learns a repeat of a long string only byte by
// byte, while a match command (up to 287 bytes per command) costs a handful of symbols.
// The finder keeps the recent history of the stream (what the decoder's window holds),
// hashes 16 bytes at every position and checks the one candidate the hash names; only
// repeats of at least kMinLength bytes are worth a command.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace ppm {

class LongMatchFinder {
 public:
  static constexpr uint32_t kMinLength = 64;
  static constexpr uint32_t kHashBytes = 16;
  // The decoder's window is 4 MiB; a little less keeps every source byte unwritten.
  static constexpr uint32_t kMaxDistance = (4u << 20) - 1024;

  LongMatchFinder();
  // Forgets the history (a non-solid item starts with a fresh window position).
  void reset();
  // Appends bytes to the history; positions count from the first byte after reset.
  void append(const uint8_t* data, size_t size);
  uint64_t end() const { return base_ + buf_.size(); }
  const uint8_t* at(uint64_t pos) const { return buf_.data() + (pos - base_); }
  // The length (0, or at least kMinLength, capped at `limit`) and distance of a repeat of
  // the bytes at pos; then pos is entered into the hash table.
  uint32_t find(uint64_t pos, uint32_t limit, uint32_t* dist);
  // Enters pos without looking for a match.
  void insert(uint64_t pos);

 private:
  uint32_t hash(uint64_t pos) const;

  std::vector<uint8_t> buf_;
  uint64_t base_ = 0;            // position of buf_[0]
  std::vector<uint64_t> table_;  // position + 1 of the last entry per hash, 0 = none
};

}  // namespace ppm
