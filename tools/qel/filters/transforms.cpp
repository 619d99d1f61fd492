/*
 * Computes the forward side of each standard filter: x86 operand conversion, Itanium branch
 * fields, per-channel delta, RGB colour and neighbour prediction, adaptive audio prediction and
 * the capital-letter escape. Each function reads one block and returns the bytes that replace it,
 * and none keeps state between calls. The bit helpers work through an unaligned 4-byte window in
 * host byte order, and encode_x86_operand inverts decode_x86_operand by testing candidates against
 * it.
 */
#include "qel/filters/transforms.h"

#include <stdlib.h>
#include <string.h>

namespace {

uint32_t load32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
void store32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }

// The 4-byte window at byte pos/8 holds the field only while (pos & 7) + count is at most 32, as
// with the 20-bit fields at shifts up to 7 used here.
uint32_t get_bits(const uint8_t* data, uint32_t pos, uint32_t count) {
  return (load32(data + pos / 8) >> (pos & 7)) & ((1u << count) - 1);
}
void set_bits(uint8_t* data, uint32_t value, uint32_t pos, uint32_t count) {
  uint32_t shift = pos & 7, mask = ((1u << count) - 1) << shift;
  store32(data + pos / 8, (load32(data + pos / 8) & ~mask) | (value << shift));
}

}  // namespace

uint32_t decode_x86_operand(uint32_t stored, uint32_t o) {
  if (int32_t(stored) < 0) {
    if (int32_t(stored + o) >= 0) return stored + 0x1000000;
  } else if (stored < 0x1000000) {
    return stored - o;
  }
  return stored;
}

bool encode_x86_operand(uint32_t value, uint32_t o, uint32_t* stored) {
  // One candidate per branch of the decoder's rule.
  const uint32_t candidates[3] = {value + o, value - 0x1000000, value};
  // Example: value 0x100 at o 0x50 gives the first candidate 0x150, which is non-negative and
  // below 0x1000000, so it decodes to 0x150 - 0x50 = 0x100.
  for (uint32_t s : candidates) {
    if (decode_x86_operand(s, o) == value) {
      *stored = s;
      return true;
    }
  }
  return false;
}

bool forward_x86(const uint8_t* data, size_t n, uint32_t file_offset, bool with_e9, std::vector<uint8_t>& out) {
  out.assign(data, data + n);
  const uint8_t second = with_e9 ? 0xE9 : 0xE8;
  // The operand's four bytes must lie inside the block, and a converted operand is skipped so its
  // bytes are never read as opcodes.
  for (size_t p = 0; p + 4 < n;) {
    uint8_t b = out[p++];
    if (b != 0xE8 && b != second) continue;
    uint32_t stored;
    if (!encode_x86_operand(load32(&out[p]), uint32_t(p) + file_offset, &stored)) return false;
    store32(&out[p], stored);
    p += 4;
  }
  return true;
}

std::vector<uint8_t> forward_itanium(const uint8_t* data, size_t n, uint32_t file_offset) {
  static const uint8_t kSlotMasks[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};
  std::vector<uint8_t> out(data, data + n);
  // f counts 16-byte bundles from the item's start and is added to each selected 20-bit field
  // modulo 2^20.
  uint32_t f = file_offset >> 4;
  for (size_t p = 0; p + 21 < n; p += 16, f++) {
    uint8_t* bundle = &out[p];
    // Templates below 16 are skipped; kSlotMasks, indexed by the rest, chooses which of the three
    // 41-bit slots after the 5-bit template are examined.
    int t = int(bundle[0] & 0x1F) - 16;
    if (t < 0) continue;
    for (uint32_t s = 0; s < 3; s++) {
      if (!(kSlotMasks[t] & (1u << s))) continue;
      uint32_t q = 41 * s + 5;
      if (get_bits(bundle, q + 37, 4) != 5) continue;
      set_bits(bundle, (get_bits(bundle, q + 13, 20) + f) & 0xFFFFF, q + 13, 20);
    }
  }
  return out;
}

std::vector<uint8_t> forward_delta(const uint8_t* data, size_t n, uint32_t channels) {
  std::vector<uint8_t> out;
  out.reserve(n);
  for (size_t k = 0; k < channels && k < n; k++) {
    uint8_t prev = 0;
    for (size_t i = k; i < n; i += channels) {
      // Each byte becomes the previous byte of its channel minus itself, channel after channel:
      // bytes 10, 13 give 246, 253.
      out.push_back(uint8_t(prev - data[i]));
      prev = data[i];
    }
  }
  return out;
}

std::vector<uint8_t> forward_rgb(const uint8_t* data, size_t n, uint32_t stride, uint32_t colour_start) {
  // First the colour differences, which the decoder undoes last.
  std::vector<uint8_t> y(data, data + n);
  for (size_t i = colour_start; i + 2 < n; i += 3) {
    y[i] = uint8_t(data[i] - data[i + 1]);
    y[i + 2] = uint8_t(data[i + 2] - data[i + 1]);
  }
  std::vector<uint8_t> out;
  out.reserve(n);
  for (size_t k = 0; k < 3; k++) {
    int prev = 0;
    for (size_t i = k; i < n; i += 3) {
      int pred = prev;
      // Bytes before stride + 3 have no upper-left neighbour and use the left one alone; otherwise
      // the neighbour nearest left + upper - upper-left wins, ties in the order left, upper,
      // upper-left: left 10, upper 20, upper-left 15 give 15.
      if (i >= size_t(stride) + 3) {
        size_t u = i - stride;
        int upper = y[u], upper_left = y[u - 3];
        int p = prev + upper - upper_left;
        int pa = abs(p - prev), pb = abs(p - upper), pc = abs(p - upper_left);
        pred = (pa <= pb && pa <= pc) ? prev : (pb <= pc ? upper : upper_left);
      }
      out.push_back(uint8_t(pred - y[i]));
      prev = y[i];
    }
  }
  return out;
}

std::vector<uint8_t> forward_audio(const uint8_t* data, size_t n, uint32_t channels) {
  std::vector<uint8_t> out;
  out.reserve(n);
  for (size_t k = 0; k < channels && k < n; k++) {
    uint32_t prev = 0;
    int32_t delta = 0, d1 = 0, d2 = 0, d3 = 0, k1 = 0, k2 = 0, k3 = 0;
    uint32_t sums[7] = {};
    uint32_t j = 0;
    for (size_t i = k; i < n; i += channels, j++) {
      d3 = d2;
      d2 = delta - d1;
      d1 = delta;
      // The unsigned casts make the weighted sum wrap modulo 2^32, and d1..d3 hold the deltas of
      // earlier samples only.
      uint32_t pred = ((8 * prev + uint32_t(k1 * d1) + uint32_t(k2 * d2) + uint32_t(k3 * d3)) >> 3) & 0xFF;
      uint8_t value = data[i];
      uint8_t x = uint8_t(pred - value);
      out.push_back(x);
      delta = int8_t(uint8_t(value - prev));
      prev = value;

      int32_t d = int8_t(x) * 8;
      sums[0] += abs(d);
      sums[1] += abs(d - d1);
      sums[2] += abs(d + d1);
      sums[3] += abs(d - d2);
      sums[4] += abs(d + d2);
      sums[5] += abs(d - d3);
      sums[6] += abs(d + d3);
      // Every 32 samples of a channel, starting at its first, the smallest sum (ties to the lower
      // index, 0 meaning no change) moves one weight one step within -17..16; the sums use only
      // output bytes and earlier samples.
      if ((j & 0x1F) == 0) {
        uint32_t best = 0;
        for (uint32_t s = 1; s < 7; s++)
          if (sums[s] < sums[best]) best = s;
        for (uint32_t& s : sums) s = 0;
        switch (best) {
          case 1: if (k1 >= -16) k1--; break;
          case 2: if (k1 < 16) k1++; break;
          case 3: if (k2 >= -16) k2--; break;
          case 4: if (k2 < 16) k2++; break;
          case 5: if (k3 >= -16) k3--; break;
          case 6: if (k3 < 16) k3++; break;
          default: break;
        }
      }
    }
  }
  return out;
}

std::vector<uint8_t> forward_upcase(const uint8_t* data, size_t n) {
  std::vector<uint8_t> out;
  out.reserve(n + n / 8);
  for (size_t i = 0; i < n; i++) {
    uint8_t c = data[i];
    // A literal 2 is doubled so it is not read as an escape: "Ab" then 2 becomes 2, 'a', 'b', 2,
    // 2.
    if (c == 2) {
      out.push_back(2), out.push_back(2);
    } else if (c >= 'A' && c <= 'Z') {
      out.push_back(2), out.push_back(uint8_t(c + 32));
    } else {
      out.push_back(c);
    }
  }
  return out;
}
