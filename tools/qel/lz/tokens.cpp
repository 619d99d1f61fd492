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

void Histogram::count(const Token& t) {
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

void RecentState::apply(const Token& t) {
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
