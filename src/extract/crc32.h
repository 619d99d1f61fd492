// CRC-32 (reflected polynomial 0xEDB88320, the CRC of ISO 3309, ITU-T V.42 and IEEE 802.3),
// the program's only checksum: file data, packed data of split files, headers, filter
// programs and the keys of translated texts.
//
// Three paths give identical results:
//   - crc32_bytewise: one table step per byte, the definition and the reference;
//   - crc32_slicing: sixteen bytes per step on 8-byte aligned data with sixteen tables;
//   - crc32_clmul: folding with carry-less multiplication, when the processor has it.
// crc32 picks the fastest one for the length and the processor.
#pragma once

#include <stddef.h>
#include <stdint.h>

// No seeding or final complement inside: callers seed with 0xFFFFFFFF and compare the
// complement of the result. Builds the table on first use.
uint32_t crc32(uint32_t crc, const void* data, size_t length);
// Fills the process-wide table (entry i = eight reflected shift steps of i) and the
// slicing tables derived from it.
void build_crc_table();

// The paths behind crc32, callable on their own so that they can be checked against each
// other. Each builds the table on first use.
uint32_t crc32_bytewise(uint32_t crc, const void* data, size_t length);
uint32_t crc32_slicing(uint32_t crc, const void* data, size_t length);
// True when the processor has the carry-less multiplication instruction (decided once).
bool crc32_clmul_supported();
// Any length; only when crc32_clmul_supported(). Short buffers go to crc32_slicing.
uint32_t crc32_clmul(uint32_t crc, const void* data, size_t length);

// Tests: back to the state at load (table not built, processor not yet examined).
void reset_crc_for_tests();
