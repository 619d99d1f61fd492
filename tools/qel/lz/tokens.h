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

}  // namespace lz
