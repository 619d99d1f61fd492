/*
 * Clears and sums the symbol counts of the four alphabets; clear zeroes the whole plain struct at
 * once, and add merges another histogram entry by entry.
 */
#include "qel/lz/tokens.h"

#include <string.h>

namespace lz {

void Histogram::clear() { memset(this, 0, sizeof *this); }

void Histogram::add(const Histogram& other) {
  for (int i = 0; i < kMainSymbols; i++) main[i] += other.main[i];
  for (int i = 0; i < kDistSymbols; i++) dist[i] += other.dist[i];
  for (int i = 0; i < kLowDistSymbols; i++) low[i] += other.low[i];
  for (int i = 0; i < kRepLenSymbols; i++) replen[i] += other.replen[i];
}

}  // namespace lz
