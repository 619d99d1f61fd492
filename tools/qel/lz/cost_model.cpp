/*
 * Turns symbol counts into prices in 1/16-bit units for the parser. Each alphabet is priced by
 * ideal entropy or by the lengths of a length-limited Huffman code. set_initial builds a guessed
 * histogram from the data's byte counts and prices it by entropy. derive must run last, since its
 * tables read the main and replen prices.
 */
#include "qel/lz/cost_model.h"

#include <math.h>

#include "qel/lz/huffman.h"

namespace lz {

namespace {

// -log2(count / total) in cost units, with unseen symbols priced a little above the rarest
// possible seen one so that the parser may still try them.
void entropy_costs(const uint32_t* counts, int n, uint32_t* out) {
  uint64_t total = 0;
  for (int i = 0; i < n; i++) total += counts[i];
  // Adding one keeps t positive on an empty histogram; with 1023 symbols counted, t is 1024, a
  // count of 1 costs 10 bits (160 units) and an unseen symbol 12 bits (192).
  double t = static_cast<double>(total) + 1.0;
  uint32_t unseen = static_cast<uint32_t>((log2(t) + 2.0) * kCostScale);
  if (unseen > 18 * kCostScale) unseen = 18 * kCostScale;
  for (int i = 0; i < n; i++) {
    if (counts[i] == 0) {
      out[i] = unseen;
      continue;
    }
    double c = -log2(counts[i] / t) * kCostScale;
    // Seen symbols stay between half a bit and 17 bits, under the 18-bit ceiling for unseen ones.
    if (c < kCostScale / 2) c = kCostScale / 2;
    if (c > 17 * kCostScale) c = 17 * kCostScale;
    out[i] = static_cast<uint32_t>(c);
  }
}

void huffman_costs(const uint32_t* counts, int n, uint32_t* out) {
  uint8_t lengths[kMainSymbols];
  build_code_lengths(counts, n, kMaxCodeLength, lengths);
  int longest = 1;
  for (int i = 0; i < n; i++) longest = lengths[i] > longest ? lengths[i] : longest;
  // Symbols without a code cost two bits more than the longest code, so at least 3 bits.
  for (int i = 0; i < n; i++) out[i] = (lengths[i] ? lengths[i] : longest + 2) * kCostScale;
}

}  // namespace

void CostModel::set_initial(const uint8_t* data, uint32_t size) {
  Histogram h;
  h.clear();
  for (uint32_t i = 0; i < size; i++) h.main[data[i]]++;
  // Pretend a third of the symbols are matches spread over typical slots.
  uint64_t literals = size ? size : 1;
  // For 12000 bytes this gives 101, so each of the first 12 match slots counts 202; empty data
  // still gives 1.
  uint32_t per_match = static_cast<uint32_t>(literals / 3 / 40) + 1;
  for (int s = kSymMatch; s < kSymMatch + 12; s++) h.main[s] = per_match * 2;
  for (int s = kSymMatch + 12; s < kMainSymbols; s++) h.main[s] = per_match / 4 + 1;
  for (int s = kSymRecentDist; s < kSymRecentDist + 4; s++) h.main[s] = per_match * (s == kSymRecentDist ? 3 : 1);
  h.main[kSymRepeatLast] = per_match / 2 + 1;
  for (int s = kSymShortMatch; s < kSymMatch; s++) h.main[s] = per_match / 2 + 1;
  for (int i = 0; i < kDistSymbols; i++) h.dist[i] = 10 + (i < 40 ? 20 : 2);
  for (int i = 0; i < kLowDistSymbols; i++) h.low[i] = i < 16 ? 10 : 0;
  for (int i = 0; i < kRepLenSymbols; i++) h.replen[i] = i < 8 ? 20 : 4;
  set_from_counts(h, false);
}

void CostModel::set_from_counts(const Histogram& h, bool huffman) {
  auto f = huffman ? huffman_costs : entropy_costs;
  f(h.main, kMainSymbols, main);
  f(h.dist, kDistSymbols, dist);
  f(h.low, 16, low);  // the repeat code is the block coder's business
  low[16] = 0;
  f(h.replen, kRepLenSymbols, replen);
  derive();
}

void CostModel::derive() {
  for (uint32_t v = 0; v < 256; v++) {
    int slot = length_slot(v);
    // Each entry adds the slot's raw extra bits, 16 units per bit, to its symbol price.
    match_len[v] = main[kSymMatch + slot] + kLengthExtra[slot] * kCostScale;
    recent_len[v] = replen[slot] + kLengthExtra[slot] * kCostScale;
    int s = short_slot(v);
    short_dist[v] = main[kSymShortMatch + s] + kShortExtra[s] * kCostScale;
  }
}

}  // namespace lz
