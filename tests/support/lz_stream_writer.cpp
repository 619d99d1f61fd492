/*
 * Writes LZ streams for decoder tests and keeps in expected the bytes each should decode to.
 * tables writes a table header and rebuilds the four prefix codes that every later command encodes
 * through; each command writes its symbol and extra bits, updates the recent distances and last
 * match, and replays its copy into expected.
 */
#include "support/lz_stream_writer.h"

#include <algorithm>
#include <queue>
#include <stdexcept>
#include <string>

#include "unpack/lz_tables.h"

namespace lztest {

// Starts a zero byte at each boundary: put(5, 3) on an empty writer gives 0xA0.
void BitWriter::put(uint32_t value, int count) {
  for (int i = count - 1; i >= 0; i--) {
    if (bits_ % 8 == 0) data_.push_back(0);
    if ((value >> i) & 1) data_.back() |= static_cast<uint8_t>(0x80 >> (bits_ % 8));
    bits_++;
  }
}

void BitWriter::align() {
  while (bits_ % 8 != 0) put(0, 1);
}

void BitWriter::clear() {
  data_.clear();
  bits_ = 0;
}

// Canonical codes: next[l] is the first code of length l and equal lengths take consecutive codes
// in symbol order, so lengths {1,2,2} give 0, 10, 11. Lengths count mod 16; 0 means no code.
PrefixCode::PrefixCode(const std::vector<uint8_t>& code_lengths)
    : lengths(code_lengths), codes(code_lengths.size(), 0), uses(code_lengths.size(), 0) {
  uint32_t count[16] = {};
  for (uint8_t l : lengths) count[l & 15]++;
  count[0] = 0;
  uint32_t next[16] = {};
  uint32_t code = 0;
  for (int l = 1; l < 16; l++) {
    code = (code + count[l - 1]) << 1;
    next[l] = code;
  }
  for (size_t s = 0; s < lengths.size(); s++) {
    lengths[s] &= 15;
    if (lengths[s]) codes[s] = next[lengths[s]]++;
  }
}

void PrefixCode::put(BitWriter& w, uint32_t symbol) const {
  if (!has(symbol)) throw std::logic_error("symbol without a code: " + std::to_string(symbol));
  w.put(codes[symbol], lengths[symbol]);
  uses[symbol]++;
}

// Huffman tree from a min-heap whose ties go to the lower index, with depths read by walking
// parent links: counts {1,1,2} give 2, 2, 1. Zero counts get no code and a lone nonzero count gets
// length 1.
std::vector<uint8_t> huffman_lengths(const std::vector<uint64_t>& counts, int max_length) {
  std::vector<uint64_t> weights = counts;
  for (;;) {
    // Nodes: leaves first, then inner nodes; parent[] gives the depth of each leaf.
    std::vector<uint64_t> weight;
    std::vector<int> parent;
    using Entry = std::pair<uint64_t, int>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue;
    for (size_t s = 0; s < weights.size(); s++) {
      weight.push_back(weights[s]);
      parent.push_back(-1);
      if (weights[s] > 0) queue.push({weights[s], static_cast<int>(s)});
    }
    std::vector<uint8_t> lengths(counts.size(), 0);
    if (queue.size() == 1) {
      lengths[queue.top().second] = 1;
      return lengths;
    }
    while (queue.size() > 1) {
      Entry a = queue.top();
      queue.pop();
      Entry b = queue.top();
      queue.pop();
      int node = static_cast<int>(weight.size());
      weight.push_back(a.first + b.first);
      parent.push_back(-1);
      parent[a.second] = node;
      parent[b.second] = node;
      queue.push({a.first + b.first, node});
    }
    int longest = 0;
    for (size_t s = 0; s < weights.size(); s++) {
      if (weights[s] == 0) continue;
      int depth = 0;
      for (int n = static_cast<int>(s); parent[n] >= 0; n = parent[n]) depth++;
      lengths[s] = static_cast<uint8_t>(depth);
      longest = std::max(longest, depth);
    }
    if (longest <= max_length) return lengths;
    for (auto& w : weights)
      if (w > 0) w = w / 2 + 1;  // flatter counts, shorter longest code
  }
}

std::vector<uint8_t> uniform_lengths() {
  std::vector<uint8_t> l;
  l.insert(l.end(), kMainSymbols, 9);
  l.insert(l.end(), kDistSymbols, 6);
  l.insert(l.end(), kLowDistSymbols, 5);
  l.insert(l.end(), kRepLenSymbols, 5);
  return l;
}

// Takes the highest slot whose base value reaches, throwing when value lies past that slot's extra
// bits or below slot 0; distance_slot does the same over 60 slots.
int length_slot(uint32_t value) {
  for (int k = 27; k >= 0; k--)
    if (value >= lz::length_base[k]) {
      if (value - lz::length_base[k] >= (1u << lz::length_extra[k]))
        throw std::logic_error("length out of range");
      return k;
    }
  throw std::logic_error("length out of range");
}

int distance_slot(uint32_t value) {
  for (int d = 59; d >= 0; d--)
    if (value >= lz::dist_slots.base[d]) {
      if (value - lz::dist_slots.base[d] >= (1u << lz::dist_slots.extra[d]))
        throw std::logic_error("distance out of range");
      return d;
    }
  throw std::logic_error("distance out of range");
}

void LzStreamWriter::tables(const std::vector<uint8_t>& lengths, bool delta,
                            std::vector<uint8_t> level_lengths) {
  if (lengths.size() != static_cast<size_t>(kTableLengths)) throw std::logic_error("need 404 lengths");
  if (level_lengths.empty()) level_lengths.assign(kLevelSymbols, 5);
  PrefixCode level(level_lengths);
  // Zeroing the previous lengths makes the (new - old) & 15 written below the length itself.
  if (!delta) prev_lengths.assign(kTableLengths, 0);

  bits.align();
  bits.put(0, 1);      // LZ block
  bits.put(delta, 1);  // lengths are added to the previous ones
  // Level lengths go out in 4 bits with 15 as escape: 15, 0 is a length of 15 and 15, n-2 a run of
  // n zeros from 3 to 17, so five zeros are 15, 3.
  for (int i = 0; i < kLevelSymbols;) {
    int run = 0;
    while (i + run < kLevelSymbols && level_lengths[i + run] == 0) run++;
    if (run >= 3) {
      int n = run > 17 ? 17 : run;
      bits.put(15, 4);     // escape
      bits.put(n - 2, 4);  // n zero lengths
      i += n;
    } else if (level_lengths[i] == 15) {
      bits.put(15, 4);  // escape
      bits.put(0, 4);   // a length of 15
      i++;
    } else {
      bits.put(level_lengths[i], 4);
      i++;
    }
  }
  // Absolute tables use the run symbols the level code has: 19 and 18 for 11..138 and 3..10 zeros,
  // 17 and 16 for as many repeats of the previous length, each count written less its minimum.
  for (int i = 0; i < kTableLengths;) {
    if (!delta) {
      int zeros = 0;
      while (i + zeros < kTableLengths && lengths[i + zeros] == 0) zeros++;
      if (zeros >= 11 && level.has(19)) {
        int n = zeros > 138 ? 138 : zeros;
        level.put(bits, 19);
        bits.put(n - 11, 7);
        i += n;
        continue;
      }
      if (zeros >= 3 && level.has(18)) {
        int n = zeros > 10 ? 10 : zeros;
        level.put(bits, 18);
        bits.put(n - 3, 3);
        i += n;
        continue;
      }
      if (i > 0) {
        int same = 0;
        while (i + same < kTableLengths && lengths[i + same] == lengths[i - 1]) same++;
        if (same >= 11 && level.has(17)) {
          int n = same > 138 ? 138 : same;
          level.put(bits, 17);
          bits.put(n - 11, 7);
          i += n;
          continue;
        }
        if (same >= 3 && level.has(16)) {
          int n = same > 10 ? 10 : same;
          level.put(bits, 16);
          bits.put(n - 3, 3);
          i += n;
          continue;
        }
      }
    }
    // Otherwise the difference from the previous table mod 16: old 9, new 5 gives 12.
    level.put(bits, (lengths[i] - prev_lengths[i]) & 15);
    i++;
  }
  prev_lengths = lengths;
  size_t at = 0;
  auto part = [&](int n) {
    std::vector<uint8_t> p(lengths.begin() + at, lengths.begin() + at + n);
    at += n;
    return PrefixCode(p);
  };
  main = part(kMainSymbols);
  dist = part(kDistSymbols);
  lowdist = part(kLowDistSymbols);
  replen = part(kRepLenSymbols);
  // A new table drops owed low-bit repeats and resets the previous low bits to 0.
  low_repeat_left = 0;
  prev_low = 0;
}

void LzStreamWriter::literal(uint8_t value) {
  main.put(bits, value);
  expected.push_back(value);
}

void LzStreamWriter::copy(uint32_t len, uint32_t distance) {
  // The window holds the last 4 MiB; distance 0 (an unset recent distance) and multiples
  // of 4 MiB read the byte about to be overwritten. Bytes never written read as zero.
  size_t back = distance & 0x3FFFFF;
  if (back == 0) back = 0x400000;
  for (uint32_t i = 0; i < len; i++) {
    size_t size = expected.size();
    // Byte by byte, so a distance below len repeats bytes this copy just produced.
    expected.push_back(back <= size ? expected[size - back] : 0);
  }
}

void LzStreamWriter::push_distance(uint32_t distance) {
  recent[3] = recent[2];
  recent[2] = recent[1];
  recent[1] = recent[0];
  recent[0] = distance;
}

void LzStreamWriter::match(uint32_t coded_len, uint32_t distance) { match_impl(coded_len, distance, false); }

void LzStreamWriter::match_repeat_low(uint32_t coded_len, uint32_t distance) {
  match_impl(coded_len, distance, true);
}

// Callers pass the length plus 3 and the distance plus 1; slots are found for the values actually
// written.
void LzStreamWriter::match_impl(uint32_t coded_len, uint32_t distance, bool repeat_low) {
  int k = length_slot(coded_len - 3);
  main.put(bits, 271 + k);
  bits.put(coded_len - 3 - lz::length_base[k], lz::length_extra[k]);
  uint32_t value = distance - 1;
  int d = distance_slot(value);
  dist.put(bits, d);
  uint32_t extra = value - lz::dist_slots.base[d];
  int e = lz::dist_slots.extra[d];
  // Here the high bits go out directly and the low 4 through lowdist: nothing while repeats are
  // owed, symbol 16 to owe 15 more after this match, else the low value, which is remembered.
  if (e > 0 && d > 9) {
    bits.put(extra >> 4, e - 4);
    int low = static_cast<int>(extra & 15);
    if (low_repeat_left > 0) {
      if (low != prev_low) throw std::logic_error("low bits must repeat the previous ones");
      low_repeat_left--;
    } else if (repeat_low) {
      if (low != prev_low) throw std::logic_error("low bits must repeat the previous ones");
      lowdist.put(bits, 16);
      low_repeat_left = 15;
    } else {
      lowdist.put(bits, low);
      prev_low = low;
    }
  } else {
    if (repeat_low) throw std::logic_error("short distances have no low-distance symbol");
    bits.put(extra, e);
  }
  // Far matches copy more than coded: 3 at distance 0x50000 copies 5; last_len keeps the copied
  // length for repeat_last.
  uint32_t len = coded_len;
  if (distance >= 0x2000) len++;
  if (distance >= 0x40000) len++;
  push_distance(distance);
  last_dist = distance;
  last_len = len;
  copy(len, distance);
}

// Moves recent[n] to the front and shifts the newer ones back: n = 2 turns {a,b,c,d} into
// {c,a,b,d}; the length is coded less 2 through replen.
void LzStreamWriter::rep(int n, uint32_t len) {
  main.put(bits, 259 + n);
  uint32_t distance = recent[n];
  for (int i = n; i > 0; i--) recent[i] = recent[i - 1];
  recent[0] = distance;
  int k = length_slot(len - 2);
  replen.put(bits, k);
  bits.put(len - 2 - lz::length_base[k], lz::length_extra[k]);
  last_dist = distance;
  last_len = len;
  copy(len, distance);
}

// Length 2; the distance less 1 takes the highest of 8 short slots whose base it reaches and
// enters the recent distances like any match.
void LzStreamWriter::short_match(uint32_t distance) {
  uint32_t value = distance - 1;
  for (int k = 7; k >= 0; k--) {
    if (value >= lz::short_base[k]) {
      if (value - lz::short_base[k] >= (1u << lz::short_extra[k])) throw std::logic_error("short distance");
      main.put(bits, 263 + k);
      bits.put(value - lz::short_base[k], lz::short_extra[k]);
      break;
    }
  }
  push_distance(distance);
  last_dist = distance;
  last_len = 2;
  copy(2, distance);
}

void LzStreamWriter::repeat_last() {
  main.put(bits, 258);
  // Before any match last_len is 0 and nothing is copied; the recent distances stay as they are.
  if (last_len != 0) copy(last_len, last_dist);
}

void LzStreamWriter::end_of_block(bool new_file, bool new_table) {
  main.put(bits, 256);
  if (!new_file) {
    bits.put(1, 1);  // same item, a table header follows
  } else {
    bits.put(0, 1);          // the item ends
    bits.put(new_table, 1);  // the next item opens with a table header
  }
}

// Returns the bits so far with the last byte zero-padded and empties the buffer; codes, previous
// lengths and distances carry on into the next item.
std::vector<uint8_t> LzStreamWriter::finish_item() {
  std::vector<uint8_t> out = bits.bytes();
  bits.clear();
  return out;
}

}  // namespace lztest
