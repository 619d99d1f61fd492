// The symbol alphabets and the length and distance slots of the packed LZ stream, seen from
// the encoder's side: which symbol and which extra bits carry a given length or distance.
//
// Main alphabet (299): 0-255 literals, 256 end of block, 257 filter record, 258 repeat of
// the last match, 259-262 reuse of recent distance 0-3, 263-270 length-2 matches at short
// distances, 271-298 matches by length slot. Distances (60 slots), low four distance bits
// (17: 16 values and a repeat code), lengths after a recent-distance reuse (28 slots), and
// the code-length alphabet of the table headers (20).
#pragma once

#include <stdint.h>

namespace lz {

constexpr int kMainSymbols = 299;
constexpr int kDistSymbols = 60;
constexpr int kLowDistSymbols = 17;
constexpr int kRepLenSymbols = 28;
constexpr int kLevelSymbols = 20;
// Code lengths of one table set, in header order: main, distance, low distance, rep length.
constexpr int kTableLengths = kMainSymbols + kDistSymbols + kLowDistSymbols + kRepLenSymbols;
static_assert(kTableLengths == 404, "a table header carries 404 code lengths");

constexpr int kSymEndOfBlock = 256;
constexpr int kSymFilter = 257;
constexpr int kSymRepeatLast = 258;
constexpr int kSymRecentDist = 259;  // + index 0..3
constexpr int kSymShortMatch = 263;  // + short slot 0..7
constexpr int kSymMatch = 271;       // + length slot 0..27
constexpr int kLowDistRepeat = 16;   // low-distance symbol: reuse the previous low bits 16 times

constexpr int kMaxCodeLength = 15;
constexpr uint32_t kWindowSize = 0x400000;  // 4 MiB
// Longest distance the encoder uses: one short of the window, so that the match finder's
// cyclic tables (one slot per window position) never hold the current position twice.
constexpr uint32_t kMaxDistance = kWindowSize - 1;
// At most this many bytes are written by one decoding step. A decoder that flushes its
// window only when fewer than 260 positions are free must never be overrun.
constexpr int kMaxStepLength = 259;

// Distance thresholds from which the decoder adds 1 and then 2 to a coded match length.
constexpr uint32_t kLongDistance1 = 0x2000;
constexpr uint32_t kLongDistance2 = 0x40000;

inline int long_distance_bonus(uint32_t dist) {
  return (dist >= kLongDistance1) + (dist >= kLongDistance2);
}

// Length slots, shared by matches (coded value = length - bonus - 3) and recent-distance
// reuses (coded value = length - 2). Coded values run 0..255.
constexpr uint8_t kLengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,   10,  12,  14,  16,  20,
                                     24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
constexpr uint8_t kLengthExtra[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                      2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
constexpr int kMaxCodedLength = 255;

inline int length_slot(uint32_t coded) {
  // 0..7 direct; above that four slots per extra-bit count.
  if (coded < 8) return static_cast<int>(coded);
  int top = 31 - __builtin_clz(coded);  // 3..7
  return 8 + (top - 3) * 4 + static_cast<int>((coded >> (top - 2)) & 3);
}

// Distance slots: 4 with no extra bits, then two per extra-bit count 1..15, 14 with 16 bits
// and 12 with 18 bits. The coded value is distance - 1.
struct DistSlots {
  uint32_t base[60];
  uint8_t extra[60];
  constexpr DistSlots() : base(), extra() {
    const int per_bits[19] = {4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 14, 0, 12};
    uint32_t next = 0;
    int slot = 0;
    for (int bits = 0; bits < 19; bits++) {
      for (int i = 0; i < per_bits[bits]; i++) {
        base[slot] = next;
        extra[slot] = static_cast<uint8_t>(bits);
        next += 1u << bits;
        slot++;
      }
    }
  }
};
constexpr DistSlots kDistSlots{};
static_assert(kDistSlots.base[59] + (1u << kDistSlots.extra[59]) == kWindowSize,
              "the last distance slot ends at the window size");

inline int dist_slot(uint32_t coded) {
  if (coded < 4) return static_cast<int>(coded);
  if (coded < 131072) {
    int top = 31 - __builtin_clz(coded);  // 2..16
    return 2 * top + static_cast<int>((coded >> (top - 1)) & 1);
  }
  if (coded < 1048576) return 34 + static_cast<int>((coded - 131072) >> 16);
  return 48 + static_cast<int>((coded - 1048576) >> 18);
}

// Length-2 matches at distances 1..256: eight slots.
constexpr uint8_t kShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr uint8_t kShortExtra[8] = {2, 2, 3, 4, 5, 6, 6, 6};
constexpr uint32_t kMaxShortDistance = 256;

inline int short_slot(uint32_t coded) {  // coded = distance - 1, 0..255
  if (coded < 8) return static_cast<int>(coded >> 2);
  if (coded < 128) return 31 - __builtin_clz(coded) - 1;  // 8..15 -> 2, ..., 64..127 -> 5
  return 6 + (coded >= 192);
}

}  // namespace lz
