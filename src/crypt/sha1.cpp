#include "crypt/sha1.h"

#include "crypt/cpu_features.h"
#include "crypt/sha1_hardware.h"
#include "platform/runtime.h"

uint8_t sha1_workspace[64];

namespace {

inline uint32_t rotl(uint32_t value, int bits) { return (value << bits) | (value >> (32 - bits)); }

inline uint32_t load_be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

inline void store_le32(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
  p[2] = static_cast<uint8_t>(value >> 16);
  p[3] = static_cast<uint8_t>(value >> 24);
}

// Compresses `count` consecutive blocks at `blocks`, each under the rules of
// sha1_transform.
void transform_blocks(uint32_t state[5], uint8_t* blocks, uint32_t count, bool preserve_input) {
  if (count == 0) return;
  if (crypt_sha_hardware()) {
    sha1_hardware_blocks(state, blocks, count, preserve_input ? sha1_workspace : nullptr);
    return;
  }
  for (uint32_t k = 0; k < count; k++) sha1_transform_reference(state, blocks + 64 * k, preserve_input);
}

}  // namespace

void sha1_init(Sha1Context* context) {
  context->state[0] = 0x67452301;
  context->state[1] = 0xEFCDAB89;
  context->state[2] = 0x98BADCFE;
  context->state[3] = 0x10325476;
  context->state[4] = 0xC3D2E1F0;
  context->bit_count[0] = 0;
  context->bit_count[1] = 0;
}

// The compression keeps a 16-word circular schedule: word t & 15 holds W[t] once it has
// been computed. The block's words are first turned from big-endian into native
// (little-endian) order in place, and every later schedule word overwrites the slot it
// replaces, so the block ends up holding W[64] to W[79]. The schedule is kept in a local
// array and written back once at the end, which leaves the same bytes in the block.
void sha1_transform_reference(uint32_t state[5], uint8_t block[64], bool preserve_input) {
  uint8_t* target = block;
  if (preserve_input) {
    copy_bytes(sha1_workspace, block, 64);
    target = sha1_workspace;
  }
  uint32_t w[16];
  for (int t = 0; t < 16; t++) w[t] = load_be32(target + 4 * t);

  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  for (int t = 0; t < 80; t++) {
    if (t >= 16) {
      w[t & 15] = rotl(w[(t + 13) & 15] ^ w[(t + 8) & 15] ^ w[(t + 2) & 15] ^ w[t & 15], 1);
    }
    uint32_t f, k;
    if (t < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (t < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (t < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    uint32_t temp = rotl(a, 5) + f + e + k + w[t & 15];
    e = d;
    d = c;
    c = rotl(b, 30);
    b = a;
    a = temp;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;

  for (int t = 0; t < 16; t++) store_le32(target + 4 * t, w[t]);
}

void sha1_transform(uint32_t state[5], uint8_t block[64], bool preserve_input) {
  transform_blocks(state, block, 1, preserve_input);
}

void sha1_update(Sha1Context* context, uint8_t* data, uint32_t length, bool preserve_input) {
  uint32_t j = (context->bit_count[0] >> 3) & 63;  // bytes already in the buffer
  uint32_t low = context->bit_count[0] + (length << 3);
  if (low < context->bit_count[0]) context->bit_count[1]++;
  context->bit_count[0] = low;
  context->bit_count[1] += length >> 29;

  uint32_t i = 0;
  if (j + length >= 64) {
    i = 64 - j;
    copy_bytes(context->buffer + j, data, i);
    transform_blocks(context->state, context->buffer, 1, preserve_input);
    // Whole blocks are compressed where they lie, in the caller's memory.
    uint32_t whole = (length - i) / 64;
    transform_blocks(context->state, data + i, whole, preserve_input);
    i += whole * 64;
    j = 0;
  }
  copy_bytes(context->buffer + j, data + i, length - i);
}

void sha1_final(Sha1Context* context, uint32_t digest[5], bool preserve_input) {
  // The 64-bit bit count, big-endian, high word first.
  uint8_t count_bytes[8];
  for (int i = 0; i < 8; i++) {
    uint32_t word = context->bit_count[i < 4 ? 1 : 0];
    count_bytes[i] = static_cast<uint8_t>(word >> ((3 - (i & 3)) * 8));
  }
  // These updates are shorter than a block, so they only ever touch the buffer.
  uint8_t pad = 0x80;
  sha1_update(context, &pad, 1, preserve_input);
  while ((context->bit_count[0] & 504) != 448) {
    pad = 0;
    sha1_update(context, &pad, 1, preserve_input);
  }
  sha1_update(context, count_bytes, 8, preserve_input);
  for (int i = 0; i < 5; i++) digest[i] = context->state[i];

  fill_bytes(context->buffer, 0, sizeof context->buffer);
  fill_bytes(context->state, 0, sizeof context->state);
  fill_bytes(context->bit_count, 0, sizeof context->bit_count);
  fill_bytes(count_bytes, 0, sizeof count_bytes);
  // One more compression of the zeroed buffer pushes the last message block out of the
  // shared workspace.
  if (preserve_input) transform_blocks(context->state, context->buffer, 1, true);
}
