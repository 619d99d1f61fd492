// Deterministic test inputs for the encoder tests.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

inline uint32_t next_random(uint64_t& state) {
  state = state * 6364136223846793005ull + 1442695040888963407ull;
  return static_cast<uint32_t>(state >> 33);
}

inline std::vector<uint8_t> random_bytes(size_t n, uint64_t seed) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(next_random(seed));
  return v;
}

// Words drawn from a small vocabulary with skewed frequencies, punctuation and line breaks.
inline std::vector<uint8_t> text_bytes(size_t n, uint64_t seed) {
  static const char* const kWords[] = {
      "the", "installer", "copies", "files", "into", "a", "folder", "and", "then", "runs",
      "setup", "program", "when", "archive", "is", "solid", "window", "of", "data", "every",
      "block", "starts", "with", "tables", "for", "symbols", "match", "distance", "length", "to"};
  std::string s;
  while (s.size() < n) {
    uint32_t r = next_random(seed);
    uint32_t w = (r % 30) * ((r >> 8) % 30) / 30;
    s += kWords[w];
    uint32_t p = (r >> 16) % 23;
    s += p == 0 ? ".\n" : p == 1 ? ", " : " ";
  }
  s.resize(n);
  return std::vector<uint8_t>(s.begin(), s.end());
}

// Records of a fixed layout with a counter and a few varying fields: long repeats at fixed
// distances, the case for symbol 258 and the recent distances.
inline std::vector<uint8_t> structured_bytes(size_t n, uint64_t seed) {
  std::vector<uint8_t> v;
  uint32_t counter = 0;
  while (v.size() < n) {
    uint8_t rec[24] = {'R', 'E', 'C', ':', 0, 0, 0, 0, ' ', 'f', 'l', 'a', 'g', 's', '=', 0, 0, ' ', 'e', 'n', 'd', '.', '\r', '\n'};
    rec[4] = static_cast<uint8_t>(counter);
    rec[5] = static_cast<uint8_t>(counter >> 8);
    uint32_t r = next_random(seed);
    rec[15] = (r & 7) == 0 ? static_cast<uint8_t>(r >> 8) : 'x';
    rec[16] = 'y';
    counter++;
    v.insert(v.end(), rec, rec + sizeof rec);
  }
  v.resize(n);
  return v;
}

// x86-like code: a few instruction patterns, with calls to a few hundred function starts
// spread over the whole buffer (relative targets, as the x86 filter expects them).
inline std::vector<uint8_t> code_bytes(size_t n, uint64_t seed) {
  std::vector<uint32_t> functions(300);
  for (auto& f : functions) f = next_random(seed) % static_cast<uint32_t>(n);
  static const uint8_t kOps[][4] = {{0x48, 0x89, 0xC8, 0x90}, {0x48, 0x8B, 0x45, 0x10}, {0x83, 0xC0, 0x01, 0x90},
                                    {0x5D, 0xC3, 0x55, 0x90}, {0x48, 0x83, 0xEC, 0x28}};
  std::vector<uint8_t> v;
  while (v.size() + 8 < n) {
    uint32_t r = next_random(seed);
    if (r % 4 == 0) {
      uint32_t rel = functions[(r >> 8) % functions.size()] - static_cast<uint32_t>(v.size() + 5);
      v.push_back(0xE8);
      for (int i = 0; i < 4; i++) v.push_back(static_cast<uint8_t>(rel >> (8 * i)));
    } else {
      const uint8_t* op = kOps[(r >> 8) % 5];
      v.insert(v.end(), op, op + 4);
    }
  }
  v.resize(n, 0xCC);
  return v;
}
