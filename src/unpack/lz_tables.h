// Constant tables of the LZ format: length slots, distance slots and short distances.
// `inline`, so that the decoding loop and the fast loop's table builder share one copy.
#pragma once

#include <stdint.h>

namespace lz {

// Length slots of main symbols 271..298 and of repeat-length symbols 0..27.
inline constexpr uint8_t length_base[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
                                     24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
inline constexpr uint8_t length_extra[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                      2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};

// Distance slots: handed out by extra-bit count b = 0, 1, ..., 18 with 4 slots for b = 0,
// 2 for each b from 1 to 15, 14 for b = 16, none for 17 and 12 for 18; each base is the
// sum of 2^b over all earlier slots.
struct DistSlots {
  uint32_t base[60];
  uint8_t extra[60];
};

constexpr DistSlots make_dist_slots() {
  DistSlots slots{};
  uint32_t base = 0;
  int slot = 0;
  for (int bits = 0; bits <= 18; bits++) {
    int n = bits == 0 ? 4 : bits <= 15 ? 2 : bits == 16 ? 14 : bits == 17 ? 0 : 12;
    for (int i = 0; i < n; i++, slot++) {
      slots.base[slot] = base;
      slots.extra[slot] = static_cast<uint8_t>(bits);
      base += 1u << bits;
    }
  }
  return slots;
}

inline constexpr DistSlots dist_slots = make_dist_slots();
static_assert(dist_slots.base[4] == 4 && dist_slots.base[5] == 6 && dist_slots.extra[4] == 1);
static_assert(dist_slots.base[32] == 65536 && dist_slots.base[33] == 98304);
static_assert(dist_slots.base[34] == 131072 && dist_slots.extra[47] == 16);
static_assert(dist_slots.base[48] == 1048576 && dist_slots.extra[48] == 18);
static_assert(dist_slots.base[59] + (1u << dist_slots.extra[59]) == 4194304,
              "the last slot ends at the window size");

// Short matches, main symbols 263..270 (length 2).
inline constexpr uint8_t short_base[8] = {0, 4, 8, 16, 32, 64, 128, 192};
inline constexpr uint8_t short_extra[8] = {2, 2, 3, 4, 5, 6, 6, 6};

}  // namespace lz
