// SHA-1 compression with the processor's SHA instructions. Only call it when
// crypt_sha_hardware() says yes.
#pragma once

#include <stdint.h>

// Compresses `count` consecutive 64-byte blocks into `state`. Each block's final message
// schedule (W[64] to W[79], little-endian, word t at position t & 15) is stored back into
// the block itself when `schedule_out` is null, and into `schedule_out` otherwise, so the
// bytes left behind are those of the plain compression.
void sha1_hardware_blocks(uint32_t state[5], uint8_t* blocks, uint32_t count, uint8_t* schedule_out);
