// SHA-1 with the hash values of the standard and two departures in the interface:
//   - the digest comes out as five 32-bit words (H0 to H4), not as 20 bytes;
//   - every call takes `preserve_input`. When it is clear, a complete 64-byte block that an
//     update takes straight from the caller's data is compressed in place, and the 16-word
//     message schedule is left in it: afterwards the block holds W[64] to W[79] as
//     little-endian words, word t at position t & 15. Key derivation for archives of unpack
//     versions 29 to 35 hashes that same buffer again in later rounds, so the keys of those
//     archives depend on exactly this overwriting. When it is set, each block is copied into
//     `sha1_workspace` first and the caller's data is never written.
//
// Blocks are compressed with the processor's SHA instructions when it has them; those
// leave exactly the same bytes behind as the plain code below them.
#pragma once

#include <stdint.h>

struct Sha1Context {
  uint32_t state[5];      // H0 to H4
  uint32_t bit_count[2];  // bits hashed so far: low word, then high word
  uint8_t buffer[64];     // bytes of the incomplete block
};
static_assert(sizeof(Sha1Context) == 92, "five state words, two count words, one block");

// Receives each block that is compressed with `preserve_input` set (process-wide).
extern uint8_t sha1_workspace[64];

void sha1_init(Sha1Context* context);
// Adds `length` bytes. `data` is written to only when `preserve_input` is clear and the
// update compresses a complete block directly from it (see above).
void sha1_update(Sha1Context* context, uint8_t* data, uint32_t length, bool preserve_input);
// Pads, writes H0 to H4 to `digest` and wipes the context; it is not usable afterwards.
void sha1_final(Sha1Context* context, uint32_t digest[5], bool preserve_input);
// One compression of `block` into `state`, through the processor's instructions when
// available, else through sha1_transform_reference.
void sha1_transform(uint32_t state[5], uint8_t block[64], bool preserve_input);
// The plain compression: the definition that the hardware path reproduces.
void sha1_transform_reference(uint32_t state[5], uint8_t block[64], bool preserve_input);
