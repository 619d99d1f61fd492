// Prices of tokens in 1/16 bit, for the optimal parser. Built from symbol counts (the
// parser's own recent output, or a first pass over the same data), either as the ideal
// -log2(p) of each symbol or as the lengths of the Huffman code the counts would give.
#pragma once

#include <stdint.h>

#include "qel/lz/lz_format.h"
#include "qel/lz/tokens.h"

namespace lz {

constexpr int kCostScale = 16;  // cost units per bit

struct CostModel {
  uint32_t main[kMainSymbols];
  uint32_t dist[kDistSymbols];
  uint32_t low[kLowDistSymbols];
  uint32_t replen[kRepLenSymbols];
  // Derived, by coded value 0..255: match length symbol plus extra bits, recent-distance
  // length symbol plus extra bits; by distance - 1 (0..255): short match symbol plus bits.
  uint32_t match_len[256];
  uint32_t recent_len[256];
  uint32_t short_dist[256];

  // Prices for a start without statistics: literals priced from the byte counts of the
  // data about to be parsed, everything else from typical code lengths.
  void set_initial(const uint8_t* data, uint32_t size);
  // Prices from symbol counts. `huffman`: use code lengths of a 15-bit-limited code instead
  // of ideal entropies.
  void set_from_counts(const Histogram& h, bool huffman);

  uint32_t dist_cost(uint32_t distance) const {
    uint32_t coded = distance - 1;
    int slot = dist_slot(coded);
    int extra = kDistSlots.extra[slot];
    if (slot > 9) return dist[slot] + (extra - 4) * kCostScale + low[coded & 15];
    return dist[slot] + extra * kCostScale;
  }
  uint32_t match_cost(uint32_t len, uint32_t distance) const {
    return match_len[len - long_distance_bonus(distance) - 3] + dist_cost(distance);
  }

 private:
  void derive();
};

}  // namespace lz
