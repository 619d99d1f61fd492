// Prefix codes for the encoder: length-limited code lengths from symbol counts, and the
// canonical code words the decoder derives from those lengths (shorter codes first, equal
// lengths in symbol order, code values counted upwards).
#pragma once

#include <stdint.h>

namespace lz {

// Optimal code lengths, none longer than `max_length`, for `count` symbols with the given
// frequencies (package-merge). Unused symbols get 0. A single used symbol gets length 1;
// no used symbol leaves every length 0.
void build_code_lengths(const uint32_t* freqs, int count, int max_length, uint8_t* lengths);

// Canonical code words for the lengths (lengths 0..15; the code must not be over-full).
void build_codes(const uint8_t* lengths, int count, uint16_t* codes);

// Bits needed to code the frequencies with the lengths; symbols with length 0 and a
// non-zero frequency make it return UINT64_MAX.
uint64_t coded_bits(const uint32_t* freqs, const uint8_t* lengths, int count);

}  // namespace lz
