// CRC-32 (reflected polynomial 0xEDB88320), the program's only checksum.
#pragma once

#include <stddef.h>
#include <stdint.h>

// No seeding or final complement inside: callers seed with 0xFFFFFFFF and compare the
// complement of the result. Builds the table on first use.
uint32_t crc32(uint32_t crc, const void* data, size_t length);
void build_crc_table();
