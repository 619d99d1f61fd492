// The parse of the input as the parsers hand it to the block coder: one token per decoding
// step, and the symbol counts that tokens produce.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "qel/lz/lz_format.h"

namespace lz {

enum TokenKind : uint8_t {
  kLiteral,     // value = byte
  kMatch,       // len = bytes copied (2..259, long-distance bonus included), value = distance
  kRecent,      // len = 2..257, value = index 0..3 into the recent distances
  kRepeatLast,  // symbol 258: the last match again (len = its length, for bookkeeping)
  kShort,       // length 2, value = distance 1..256
  kFilter,      // value = index of a filter record in the item's record list
};

struct Token {
  uint8_t kind;
  uint16_t len;
  uint32_t value;
};

inline Token literal_token(uint8_t byte) { return Token{kLiteral, 1, byte}; }

// Bytes a token adds to the output.
inline uint32_t token_length(const Token& t) {
  return t.kind == kFilter ? 0 : t.len;
}

struct Histogram {
  uint32_t main[kMainSymbols];
  uint32_t dist[kDistSymbols];
  uint32_t low[kLowDistSymbols];
  uint32_t replen[kRepLenSymbols];

  void clear();
  void add(const Histogram& other);
  // Counts the symbols of one token. Low distance bits count as their value; the repeat
  // code 16 is decided only when a block is written.
  void count(const Token& t);
};

// What a parser needs to know of the decoder's state to price and code recent distances.
struct RecentState {
  uint32_t dists[4] = {0, 0, 0, 0};
  uint32_t last_len = 0;

  void apply(const Token& t);
};

// Both run once per token in the parsers' and the block coder's loops: inline.
inline void Histogram::count(const Token& t) {
  switch (t.kind) {
    case kLiteral:
      main[t.value]++;
      break;
    case kMatch: {
      uint32_t coded = t.len - long_distance_bonus(t.value) - 3;
      main[kSymMatch + length_slot(coded)]++;
      int slot = dist_slot(t.value - 1);
      dist[slot]++;
      if (slot > 9) low[(t.value - 1) & 15]++;
      break;
    }
    case kRecent:
      main[kSymRecentDist + t.value]++;
      replen[length_slot(t.len - 2)]++;
      break;
    case kRepeatLast:
      main[kSymRepeatLast]++;
      break;
    case kShort:
      main[kSymShortMatch + short_slot(t.value - 1)]++;
      break;
    case kFilter:
      main[kSymFilter]++;
      break;
  }
}

inline void RecentState::apply(const Token& t) {
  switch (t.kind) {
    case kMatch:
    case kShort:
      dists[3] = dists[2];
      dists[2] = dists[1];
      dists[1] = dists[0];
      dists[0] = t.value;
      last_len = t.len;
      break;
    case kRecent: {
      uint32_t d = dists[t.value];
      for (uint32_t k = t.value; k > 0; k--) dists[k] = dists[k - 1];
      dists[0] = d;
      last_len = t.len;
      break;
    }
    default:
      break;
  }
}

}  // namespace lz
