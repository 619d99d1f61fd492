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
// Marks per archive, at most (about): 32 MiB of them, and as much again to plan with.
constexpr uint64_t kMostMarks = 4u << 20;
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

int mark_bits_for(uint64_t total) {
  int bits = 8;
  while (bits < 40 && (total >> bits) > kMostMarks) bits++;
  return bits;
}

void ContentScanner::begin(bool marks, int mark_bits) {
  marking_ = marks;
  // Marks have these top bits zero; whole-content marks have the top bit set, so the two
  // kinds never meet.
  mark_mask_ = ((uint64_t{1} << mark_bits) - 1) << (64 - mark_bits);
  size_ = 0;
  rolling_ = 0;
  whole_ = kFnvBasis;
  bits_ = 0;
  block_fill_ = 0;
  memset(counts_, 0, sizeof counts_);
  marks_.clear();
}

void ContentScanner::add(const uint8_t* data, size_t size) {
  if (marking_ && size_ < kWholeMarkLimit) {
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
    if (!marking_) {
      // Density alone.
    } else if (n < 256) {
      for (i = 0; i < n; i++) {
        h = (h << 1) + kGear[data[i]];
        if ((h & mark_mask_) == 0) marks_.push_back(h);
      }
    } else {
      // Two lanes, one per half, so that the two chains of shifts and adds overlap. The
      // second starts 64 bytes early: by its first byte the hash holds those alone, as
      // the single lane's would.
      const uint32_t half = n / 2;
      uint64_t g = 0;
      for (i = half - 64; i < half; i++) g = (g << 1) + kGear[data[i]];
      second_lane_.clear();
      for (i = 0; i < half; i++) {
        h = (h << 1) + kGear[data[i]];
        g = (g << 1) + kGear[data[half + i]];
        if ((h & mark_mask_) == 0) marks_.push_back(h);
        if ((g & mark_mask_) == 0) second_lane_.push_back(g);
      }
      for (i = 2 * half; i < n; i++) {
        g = (g << 1) + kGear[data[i]];
        if ((g & mark_mask_) == 0) second_lane_.push_back(g);
      }
      marks_.insert(marks_.end(), second_lane_.begin(), second_lane_.end());
      h = g;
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

bool ContentScanner::settled(uint64_t size) const {
  if (marking_ || size < size_) return false;
  // No block comes out above 8 bits a byte plus its table.
  const double most = 8 + kTableBitsPerValue * 256 / kBlock;
  const double open = static_cast<double>(size_ - block_fill_);
  return bits_ + most * (static_cast<double>(size) - open) < kDenseShare * 8 * static_cast<double>(size);
}

ContentScan ContentScanner::finish() {
  close_block();
  ContentScan scan;
  scan.dense = size_ > 0 && bits_ >= kDenseShare * 8 * static_cast<double>(size_);
  scan.marks = std::move(marks_);
  if (marking_ && size_ > 0 && size_ <= kWholeMarkLimit) scan.marks.push_back((whole_ ^ size_) | kWholeMarkBit);
  begin();
  return scan;
}

std::vector<bool> plan_stored(const std::vector<ContentScan>& files) {
  // Every mark with its file, equal marks side by side.
  std::vector<std::pair<uint64_t, uint32_t>> marks;
  size_t count = 0;
  for (const ContentScan& file : files) count += file.marks.size();
  marks.reserve(count);
  for (size_t f = 0; f < files.size(); f++)
    for (uint64_t m : files[f].marks) marks.emplace_back(m, static_cast<uint32_t>(f));
  std::sort(marks.begin(), marks.end());
  // A mark found more than once, in one file or in two, is shared by each file that has it.
  std::vector<size_t> shared(files.size(), 0);
  for (size_t i = 0; i < marks.size();) {
    size_t j = i + 1;
    while (j < marks.size() && marks[j].first == marks[i].first) j++;
    if (j - i > 1)
      for (size_t k = i; k < j; k++) shared[marks[k].second]++;
    i = j;
  }
  std::vector<bool> stored(files.size(), false);
  for (size_t f = 0; f < files.size(); f++) stored[f] = files[f].dense && shared[f] * 50 <= files[f].marks.size();
  return stored;
}

uint64_t repeat_gain(const uint8_t* data, size_t size) {
  constexpr size_t kMin = 6;
  if (size < 2 * kMin) return 0;
  // By the hash of 5 bytes: the last position + 1 with them (0: none yet) in the high
  // half, and their first four in the low half, so that most misses are seen without
  // touching the bytes at that position.
  int bits = 10;
  while (bits < 17 && (size_t{1} << bits) < size / 4) bits++;
  std::vector<uint64_t> last(size_t{1} << bits, 0);
  uint64_t gain = 0;
  // Matches start where 8 bytes can be read at once: the last two places where a match of
  // 6 or 7 bytes could start are left out.
  for (size_t i = 0; i + 8 <= size;) {
    uint64_t key;
    memcpy(&key, data + i, 8);
    key &= 0xFFFFFFFFFFull;
    const uint32_t h = static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - bits));
    const uint64_t entry = last[h];
    last[h] = (static_cast<uint64_t>(i + 1) << 32) | static_cast<uint32_t>(key);
    const size_t candidate = static_cast<size_t>(entry >> 32);
    if (candidate != 0 && static_cast<uint32_t>(entry) == static_cast<uint32_t>(key) &&
        memcmp(data + candidate - 1, data + i, kMin) == 0) {
      const uint8_t* from = data + candidate - 1;
      size_t length = kMin;
      while (i + length < size && from[length] == data[i + length]) length++;
      gain += length - 4;
      i += length;
    } else {
      i++;
    }
  }
  return gain;
}

}  // namespace qel::writer
