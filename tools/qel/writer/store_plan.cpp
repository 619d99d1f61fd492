#include "qel/writer/store_plan.h"

#include <string.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace qel::writer {

namespace {

// Blocks of the density estimate: as long as the packers' blocks of incompressible data.
constexpr uint32_t kBlock = 1 << 16;
// What a code table costs per byte value it codes, in bits.
constexpr double kTableBitsPerValue = 4;
// Dense: the estimate reaches 99.5% of the bytes as they are.
constexpr double kDenseShare = 0.995;
// Files up to this size get a mark for their whole content.
constexpr uint64_t kWholeMarkLimit = 1 << 16;
// Marks: the rolling hash with these bits clear.
constexpr uint64_t kMarkMask = 0xFFull << 56;
// The whole-content marks have the top bit set, which the others never have.
constexpr uint64_t kWholeMarkBit = 1ull << 63;

constexpr uint64_t kFnvBasis = 0xCBF29CE484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001B3ull;

// One random 64-bit value per byte value. A byte moves up one bit per later byte, so the
// hash depends on the last 64 bytes alone.
constexpr std::array<uint64_t, 256> make_gear() {
  std::array<uint64_t, 256> gear{};
  uint64_t state = 0x5157454C53544F52ull;
  for (uint64_t& g : gear) {
    state += 0x9E3779B97F4A7C15ull;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    g = z ^ (z >> 31);
  }
  return gear;
}
constexpr std::array<uint64_t, 256> kGear = make_gear();

}  // namespace

ContentScanner::ContentScanner() { begin(); }

void ContentScanner::begin() {
  size_ = 0;
  rolling_ = 0;
  whole_ = kFnvBasis;
  bits_ = 0;
  block_fill_ = 0;
  memset(counts_, 0, sizeof counts_);
  marks_.clear();
}

void ContentScanner::add(const uint8_t* data, size_t size) {
  if (size_ < kWholeMarkLimit) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size, kWholeMarkLimit - size_));
    for (size_t i = 0; i < n; i++) whole_ = (whole_ ^ data[i]) * kFnvPrime;
  }
  size_ += size;
  uint64_t h = rolling_;
  while (size > 0) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(size, kBlock - block_fill_));
    uint32_t i = 0;
    // Four tables, so that a run of one byte value does not wait on its own count.
    for (; i + 4 <= n; i += 4) {
      counts_[0][data[i]]++;
      counts_[1][data[i + 1]]++;
      counts_[2][data[i + 2]]++;
      counts_[3][data[i + 3]]++;
    }
    for (; i < n; i++) counts_[0][data[i]]++;
    for (i = 0; i < n; i++) {
      h = (h << 1) + kGear[data[i]];
      if ((h & kMarkMask) == 0) marks_.push_back(h);
    }
    block_fill_ += n;
    data += n;
    size -= n;
    if (block_fill_ == kBlock) close_block();
  }
  rolling_ = h;
}

void ContentScanner::close_block() {
  if (block_fill_ == 0) return;
  // n log2 n - sum c log2 c: the order-0 entropy of the block, in bits.
  const double n = block_fill_;
  double bits = n * std::log2(n);
  for (int value = 0; value < 256; value++) {
    const double c = counts_[0][value] + counts_[1][value] + counts_[2][value] + counts_[3][value];
    if (c == 0) continue;
    bits -= c * std::log2(c) - kTableBitsPerValue;
  }
  bits_ += bits;
  block_fill_ = 0;
  memset(counts_, 0, sizeof counts_);
}

ContentScan ContentScanner::finish() {
  close_block();
  ContentScan scan;
  scan.dense = size_ > 0 && bits_ >= kDenseShare * 8 * static_cast<double>(size_);
  scan.marks = std::move(marks_);
  if (size_ > 0 && size_ <= kWholeMarkLimit) scan.marks.push_back((whole_ ^ size_) | kWholeMarkBit);
  begin();
  return scan;
}

std::vector<bool> plan_stored(const std::vector<ContentScan>& files) {
  // Only the marks of dense files matter: a slot for each, equal marks sorted together.
  std::vector<uint64_t> dense_marks;
  for (const ContentScan& file : files)
    if (file.dense) dense_marks.insert(dense_marks.end(), file.marks.begin(), file.marks.end());
  std::sort(dense_marks.begin(), dense_marks.end());
  const auto slot = [&](uint64_t m) -> size_t {
    auto at = std::lower_bound(dense_marks.begin(), dense_marks.end(), m);
    return at != dense_marks.end() && *at == m ? static_cast<size_t>(at - dense_marks.begin()) : SIZE_MAX;
  };
  // Where a mark occurs, in any file, counted in the slot of the first of its equals.
  std::vector<uint32_t> occurrences(dense_marks.size(), 0);
  for (const ContentScan& file : files)
    for (uint64_t m : file.marks) {
      const size_t s = slot(m);
      if (s != SIZE_MAX) occurrences[s]++;
    }
  std::vector<bool> stored(files.size(), false);
  for (size_t f = 0; f < files.size(); f++) {
    if (!files[f].dense) continue;
    size_t shared = 0;
    for (uint64_t m : files[f].marks) shared += occurrences[slot(m)] > 1;
    stored[f] = shared * 50 <= files[f].marks.size();
  }
  return stored;
}

}  // namespace qel::writer
