// Choosing filters for an item: which blocks of it to transform, with which standard
// filter and parameters.
//
// Known file types decide first: PE and ELF executables (x86 call/jump translation, or
// Itanium branches), 24-bit uncompressed BMP images (RGB prediction), 32-bit BMP images
// (4-channel delta), PCM WAV sound (audio prediction). Everything else, and whatever a
// known file holds besides its image or sound data, is looked at block by block: x86 code
// is recognised by its call instructions whose targets land inside the block, and
// fixed-width records or raw samples by the order-0 entropy that a delta or audio
// transform leaves compared with the raw bytes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

enum class FilterKind { x86_e8, x86_e8e9, itanium, delta, rgb, audio };

struct FilterBlock {
  size_t start = 0;   // offset in the item
  size_t length = 0;  // bytes (below the filter's limit)
  FilterKind kind = FilterKind::x86_e8;
  uint32_t channels = 0;      // delta and audio: interleaved byte channels
  uint32_t stride = 0;        // rgb: bytes per row (a multiple of 3)
  uint32_t colour_start = 0;  // rgb: offset of the first pixel's first byte (green follows)
};

// Blocks in increasing order, not overlapping, each within its filter's size limit.
std::vector<FilterBlock> plan_filters(const uint8_t* data, size_t size);

// The statistics behind the content decisions, exposed for tests.
// Calls (0xE8) and, with e9, jumps (0xE9) whose 32-bit relative target lands inside
// [0, size) of the block, per megabyte.
double x86_call_density(const uint8_t* data, size_t size, bool e9);
// Order-0 entropy of the bytes, in bits per byte.
double order0_entropy(const uint8_t* data, size_t size);
