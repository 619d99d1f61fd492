#include "qel/lz/huffman.h"

#include <stdint.h>
#include <string.h>

#include <algorithm>

namespace lz {

namespace {

constexpr int kMaxSymbols = 320;
constexpr int kMaxLimit = 16;

}  // namespace

// Package-merge in its "count the chosen leaves" form. Level lists are built from the
// deepest level (only leaves) upwards: each level is the sorted merge of the leaves with the
// packages (pairs) of the level below. The 2n - 2 cheapest items of the top list make the
// code; an item chosen at one level pulls in the items its packages were made of one level
// down. Because every merged list keeps the leaves in weight order, the chosen leaves of a
// level are always a prefix of the sorted leaves, so it is enough to know, per level, how
// many leaves are among the chosen items: a leaf's code length is the number of levels in
// which it is chosen.
void build_code_lengths(const uint32_t* freqs, int count, int max_length, uint8_t* lengths) {
  memset(lengths, 0, count);
  int order[kMaxSymbols];
  int n = 0;
  for (int i = 0; i < count; i++) {
    if (freqs[i] != 0) order[n++] = i;
  }
  if (n == 0) return;
  if (n == 1) {
    lengths[order[0]] = 1;
    return;
  }
  // By weight, equal weights in symbol order.
  uint64_t keys[kMaxSymbols];
  for (int k = 0; k < n; k++) keys[k] = uint64_t{freqs[order[k]]} << 32 | static_cast<uint32_t>(order[k]);
  std::sort(keys, keys + n);
  for (int k = 0; k < n; k++) order[k] = static_cast<int>(keys[k] & 0xFFFFFFFFu);

  // is_package[level][k]: whether item k of that level's list is a package.
  static thread_local bool is_package[kMaxLimit][2 * kMaxSymbols];
  uint64_t cur[2 * kMaxSymbols];
  uint64_t next[2 * kMaxSymbols];
  int cur_len = n;
  for (int k = 0; k < n; k++) {
    cur[k] = freqs[order[k]];
    is_package[0][k] = false;
  }
  int list_len[kMaxLimit];
  list_len[0] = n;
  for (int level = 1; level < max_length; level++) {
    int pairs = cur_len / 2;
    int li = 0, pi = 0, out = 0;
    while (li < n || pi < pairs) {
      uint64_t pw = pi < pairs ? cur[2 * pi] + cur[2 * pi + 1] : UINT64_MAX;
      if (li < n && freqs[order[li]] <= pw) {
        next[out] = freqs[order[li++]];
        is_package[level][out++] = false;
      } else {
        next[out] = pw;
        is_package[level][out++] = true;
        pi++;
      }
    }
    memcpy(cur, next, out * sizeof(uint64_t));
    cur_len = out;
    list_len[level] = out;
  }
  // Walk down from the top list.
  int take = 2 * n - 2;
  for (int level = max_length - 1; level >= 0; level--) {
    if (take > list_len[level]) take = list_len[level];
    int leaves = 0, packages = 0;
    for (int k = 0; k < take; k++) {
      if (is_package[level][k]) packages++;
      else leaves++;
    }
    for (int k = 0; k < leaves; k++) lengths[order[k]]++;
    take = 2 * packages;
  }
}

void build_codes(const uint8_t* lengths, int count, uint16_t* codes) {
  int bl_count[17] = {0};
  for (int i = 0; i < count; i++) bl_count[lengths[i]]++;
  bl_count[0] = 0;
  uint32_t next_code[17];
  uint32_t code = 0;
  for (int len = 1; len <= 16; len++) {
    code = (code + bl_count[len - 1]) << 1;
    next_code[len] = code;
  }
  for (int i = 0; i < count; i++) {
    int len = lengths[i];
    codes[i] = len ? static_cast<uint16_t>(next_code[len]++) : 0;
  }
}

uint64_t coded_bits(const uint32_t* freqs, const uint8_t* lengths, int count) {
  uint64_t bits = 0;
  for (int i = 0; i < count; i++) {
    if (freqs[i] == 0) continue;
    if (lengths[i] == 0) return UINT64_MAX;
    bits += static_cast<uint64_t>(freqs[i]) * lengths[i];
  }
  return bits;
}

}  // namespace lz
