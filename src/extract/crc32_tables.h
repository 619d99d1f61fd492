// Shared between the CRC-32 paths (crc32.cpp, crc32_clmul.cpp); not for other callers.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The table of the definition and the fifteen slicing tables; see crc32.cpp.
constexpr int kCrcTableCount = 16;
extern uint32_t crc_tables[kCrcTableCount][256];

// The folding path needs four 16-byte blocks to start its four accumulators; from there on
// it is also faster than the table path (measured by bench_crc32).
constexpr size_t kCrcFoldMinLength = 64;

// Whether the processor (and the build's architecture) offers carry-less multiplication.
bool crc_cpu_has_clmul();
// The folding path: length >= kCrcFoldMinLength, tables built, crc_cpu_has_clmul() true.
uint32_t crc_fold_clmul(uint32_t crc, const uint8_t* data, size_t length);
