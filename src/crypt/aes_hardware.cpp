#include "crypt/aes_hardware.h"

#include <wmmintrin.h>

#include "crypt/cpu_features.h"

// AESDEC is one round of the equivalent inverse cipher (InvShiftRows, InvSubBytes,
// InvMixColumns, then the round key) and AESDECLAST the final round without
// InvMixColumns, so the round keys of AesState in decryption form drive them unchanged,
// byte for byte as stored. With keys in encryption form the instructions still compute the
// same function as the table rounds, so both paths agree for any state.
//
// CBC decryption has no dependency between blocks, so eight blocks go through the rounds
// side by side to hide the instruction latency. The loops over the lanes are unrolled
// whatever the optimisation level, so that the lanes live in registers; the loop over the
// rounds stays a loop.

#define AES_TARGET __attribute__((target("aes,sse2")))

namespace {

constexpr int kLanes = 8;

struct RoundKeys {
  __m128i k[11];
};

AES_TARGET inline void load_keys(const AesState* state, RoundKeys* keys) {
  for (int r = 0; r < 11; r++) keys->k[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state->round_keys[r]));
}

AES_TARGET inline __m128i decrypt_one(const RoundKeys& keys, __m128i x) {
  x = _mm_xor_si128(x, keys.k[10]);
  for (int r = 9; r >= 1; r--) x = _mm_aesdec_si128(x, keys.k[r]);
  return _mm_aesdeclast_si128(x, keys.k[0]);
}

}  // namespace

CRYPT_ALIGN_STACK AES_TARGET void aes_hardware_decrypt_block(const AesState* state, const uint8_t in[16],
                                                             uint8_t out[16]) {
  RoundKeys keys;
  load_keys(state, &keys);
  __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), decrypt_one(keys, x));
}

CRYPT_ALIGN_STACK AES_TARGET void aes_hardware_cbc_decrypt(AesState* state, const uint8_t* in, uint32_t blocks,
                                                           uint8_t* out) {
  RoundKeys keys;
  load_keys(state, &keys);
  __m128i chain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state->chain));
  const __m128i* src = reinterpret_cast<const __m128i*>(in);
  __m128i* dst = reinterpret_cast<__m128i*>(out);

  // Every group of blocks is read completely before any of its output is written, and the
  // ciphertext needed for chaining stays in registers, so `out` may be `in`.
  uint32_t b = 0;
  for (; b + kLanes <= blocks; b += kLanes) {
    __m128i c[kLanes];
    __m128i x[kLanes];
#pragma GCC unroll 8
    for (int i = 0; i < kLanes; i++) {
      c[i] = _mm_loadu_si128(src + b + i);
      x[i] = _mm_xor_si128(c[i], keys.k[10]);
    }
    for (int r = 9; r >= 1; r--) {
#pragma GCC unroll 8
      for (int i = 0; i < kLanes; i++) x[i] = _mm_aesdec_si128(x[i], keys.k[r]);
    }
#pragma GCC unroll 8
    for (int i = 0; i < kLanes; i++) x[i] = _mm_aesdeclast_si128(x[i], keys.k[0]);
    _mm_storeu_si128(dst + b, _mm_xor_si128(x[0], chain));
#pragma GCC unroll 8
    for (int i = 1; i < kLanes; i++) _mm_storeu_si128(dst + b + i, _mm_xor_si128(x[i], c[i - 1]));
    chain = c[kLanes - 1];
  }
  for (; b < blocks; b++) {
    __m128i c = _mm_loadu_si128(src + b);
    _mm_storeu_si128(dst + b, _mm_xor_si128(decrypt_one(keys, c), chain));
    chain = c;
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state->chain), chain);
}
