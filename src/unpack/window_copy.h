// Match copies inside the window without masking.
//
// A match copies len bytes from `from` to `to` one at a time in increasing order, so a
// source less than len bytes behind the destination repeats its last bytes (a distance of
// 1 repeats one byte), and a source ahead of the destination is read before it is
// overwritten. copy_unmasked gives the same bytes with wider moves. It writes exactly
// window[to, to + len): the positions after the copy hold older history that long
// distances still reach, so no move may run past the end.
#pragma once

#include <stdint.h>

namespace lz {

// One move of N bytes through a temporary: source and destination may overlap.
template <uint32_t N>
inline void move_bytes(uint8_t* to, const uint8_t* from) {
  struct Piece {
    uint8_t b[N];
  } piece;
  __builtin_memcpy(&piece, from, N);
  __builtin_memcpy(to, &piece, N);
}

// Pieces of N bytes from the front, the last one ending exactly at len (it may write
// bytes of the piece before it again). Each piece reads only final bytes when the source
// lies at least N bytes behind the destination, or when the areas do not overlap at all.
// Entry: len >= N.
template <uint32_t N>
inline void copy_pieces(uint8_t* to, const uint8_t* from, uint32_t len) {
  uint32_t i = 0;
  do {
    move_bytes<N>(to + i, from + i);
    i += N;
  } while (i + N <= len);
  if (i < len) move_bytes<N>(to + len - N, from + len - N);
}

// Entry: the areas do not overlap, or the source lies at least 16 bytes behind.
inline void copy_wide(uint8_t* to, const uint8_t* from, uint32_t len) {
  if (len >= 16) {
    copy_pieces<16>(to, from, len);
  } else if (len >= 8) {
    move_bytes<8>(to, from);
    move_bytes<8>(to + len - 8, from + len - 8);
  } else if (len >= 4) {
    move_bytes<4>(to, from);
    move_bytes<4>(to + len - 4, from + len - 4);
  } else {
    for (uint32_t i = 0; i < len; i++) to[i] = from[i];
  }
}

// Entry: to + len and from + len are at most the window size.
inline void copy_unmasked(uint8_t* window, uint32_t to, uint32_t from, uint32_t len) {
  uint8_t* d = window + to;
  const uint8_t* s = window + from;
  if (from < to) {
    const uint32_t gap = to - from;
    if (gap >= 16 || gap >= len) {
      copy_wide(d, s, len);
    } else if (gap == 1) {
      __builtin_memset(d, *s, len);
    } else if (gap >= 8) {
      copy_pieces<8>(d, s, len);  // len > gap >= 8
    } else {
      for (uint32_t i = 0; i < len; i++) d[i] = s[i];
    }
  } else if (from > to) {
    // Ahead of the destination the source is read before it is overwritten: a forward
    // copy, which is what memmove does when the areas overlap.
    if (from - to >= len)
      copy_wide(d, s, len);
    else
      __builtin_memmove(d, s, len);
  }
  // from == to (a distance of a whole window): every byte is copied onto itself.
}

}  // namespace lz
