#include "crypt/aes.h"

#include "crypt/aes_hardware.h"
#include "crypt/cpu_features.h"
#include "platform/runtime.h"

uint8_t aes_sbox[256];
uint8_t aes_inv_sbox[256];
uint8_t aes_rcon[30];
uint32_t aes_dec_t0[256];
uint32_t aes_dec_t1[256];
uint32_t aes_dec_t2[256];
uint32_t aes_dec_t3[256];
uint32_t aes_inv_mix0[256];
uint32_t aes_inv_mix1[256];
uint32_t aes_inv_mix2[256];
uint32_t aes_inv_mix3[256];

namespace {

inline uint8_t rotl8(uint8_t value, int bits) {
  return static_cast<uint8_t>((value << bits) | (value >> (8 - bits)));
}

inline uint32_t rotr32(uint32_t value, int bits) { return (value >> bits) | (value << (32 - bits)); }

inline uint32_t load_be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

inline void store_be32(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value >> 24);
  p[1] = static_cast<uint8_t>(value >> 16);
  p[2] = static_cast<uint8_t>(value >> 8);
  p[3] = static_cast<uint8_t>(value);
}

}  // namespace

// GF(2^8) with the reduction polynomial 0x11B. 3 generates the multiplicative group, so
// every non-zero element is exp[i] for one i in 0..254 and products are sums of logarithms.
void aes_build_tables() {
  uint8_t exp[256];
  uint8_t log[256];
  uint8_t a = 1;
  for (int i = 0; i < 255; i++) {
    exp[i] = a;
    log[a] = static_cast<uint8_t>(i);
    a = static_cast<uint8_t>(a ^ (a << 1) ^ ((a & 0x80) ? 0x1B : 0));  // a * 3
  }
  exp[255] = 1;
  log[0] = 0;  // never used: a zero factor gives a zero product below

  auto inverse = [&](uint8_t x) -> uint8_t { return x == 0 ? 0 : exp[255 - log[x]]; };
  auto multiply = [&](uint8_t x, uint8_t y) -> uint8_t {
    if (x == 0 || y == 0) return 0;
    return exp[(log[x] + log[y]) % 255];
  };

  uint8_t rcon = 1;
  for (int i = 0; i < 30; i++) {
    aes_rcon[i] = rcon;
    rcon = static_cast<uint8_t>((rcon << 1) ^ ((rcon & 0x80) ? 0x1B : 0));
  }

  // The inverse S-box is computed directly: the inverse affine map, then the field inverse.
  for (int x = 0; x < 256; x++) {
    uint8_t inv = inverse(static_cast<uint8_t>(x));
    aes_sbox[x] = static_cast<uint8_t>(inv ^ rotl8(inv, 1) ^ rotl8(inv, 2) ^ rotl8(inv, 3) ^ rotl8(inv, 4) ^ 0x63);
    uint8_t m = static_cast<uint8_t>(rotl8(static_cast<uint8_t>(x), 1) ^ rotl8(static_cast<uint8_t>(x), 3) ^
                                     rotl8(static_cast<uint8_t>(x), 6) ^ 0x05);
    aes_inv_sbox[x] = inverse(m);
  }

  for (int x = 0; x < 256; x++) {
    uint8_t s = aes_inv_sbox[x];
    uint32_t td = static_cast<uint32_t>(multiply(0x0E, s)) << 24 | static_cast<uint32_t>(multiply(0x09, s)) << 16 |
                  static_cast<uint32_t>(multiply(0x0D, s)) << 8 | multiply(0x0B, s);
    aes_dec_t0[x] = td;
    aes_dec_t1[x] = rotr32(td, 8);
    aes_dec_t2[x] = rotr32(td, 16);
    aes_dec_t3[x] = rotr32(td, 24);
    uint8_t v = static_cast<uint8_t>(x);
    uint32_t im = static_cast<uint32_t>(multiply(0x0E, v)) << 24 | static_cast<uint32_t>(multiply(0x09, v)) << 16 |
                  static_cast<uint32_t>(multiply(0x0D, v)) << 8 | multiply(0x0B, v);
    aes_inv_mix0[x] = im;
    aes_inv_mix1[x] = rotr32(im, 8);
    aes_inv_mix2[x] = rotr32(im, 16);
    aes_inv_mix3[x] = rotr32(im, 24);
  }
}

void aes_init(AesState* state, const uint8_t key[16], int32_t direction, const uint8_t iv[16]) {
  state->direction = direction;
  copy_bytes(state->chain, iv, 16);

  // Key expansion for Nk = 4, Nr = 10, on bytes: word i is bytes 4i to 4i+3 of the
  // schedule, round key r is words 4r to 4r+3.
  uint8_t* w = &state->round_keys[0][0];
  copy_bytes(w, key, 16);
  for (int i = 4; i < 44; i++) {
    uint8_t t[4] = {w[4 * i - 4], w[4 * i - 3], w[4 * i - 2], w[4 * i - 1]};
    if (i % 4 == 0) {
      uint8_t first = t[0];  // RotWord, then SubWord, then the round constant
      t[0] = static_cast<uint8_t>(aes_sbox[t[1]] ^ aes_rcon[i / 4 - 1]);
      t[1] = aes_sbox[t[2]];
      t[2] = aes_sbox[t[3]];
      t[3] = aes_sbox[first];
    }
    for (int b = 0; b < 4; b++) w[4 * i + b] = static_cast<uint8_t>(w[4 * i - 16 + b] ^ t[b]);
  }

  if (direction != 1) return;
  for (int r = 1; r < 10; r++) {
    for (int c = 0; c < 4; c++) {
      uint8_t* column = &state->round_keys[r][4 * c];
      store_be32(column, aes_inv_mix0[column[0]] ^ aes_inv_mix1[column[1]] ^ aes_inv_mix2[column[2]] ^
                             aes_inv_mix3[column[3]]);
    }
  }
}

namespace {

// The round keys as big-endian column words, read once per call rather than once per block.
struct KeyWords {
  uint32_t w[44];  // round key r, column c: w[4r + c]
};

inline void load_key_words(const AesState* state, KeyWords* keys) {
  for (int i = 0; i < 44; i++) keys->w[i] = load_be32(&state->round_keys[0][0] + 4 * i);
}

// One table round of the equivalent inverse cipher: output column c takes row r from input
// column (c - r) mod 4 (inverse ShiftRows), and each table folds InvSubBytes and
// InvMixColumns into one lookup per byte; then the round key.
#define AES_DEC_ROUND(t, s, k)                                                                       \
  t##0 = aes_dec_t0[s##0 >> 24] ^ aes_dec_t1[(s##3 >> 16) & 0xFF] ^ aes_dec_t2[(s##2 >> 8) & 0xFF] ^ \
         aes_dec_t3[s##1 & 0xFF] ^ (k)[0];                                                           \
  t##1 = aes_dec_t0[s##1 >> 24] ^ aes_dec_t1[(s##0 >> 16) & 0xFF] ^ aes_dec_t2[(s##3 >> 8) & 0xFF] ^ \
         aes_dec_t3[s##2 & 0xFF] ^ (k)[1];                                                           \
  t##2 = aes_dec_t0[s##2 >> 24] ^ aes_dec_t1[(s##1 >> 16) & 0xFF] ^ aes_dec_t2[(s##0 >> 8) & 0xFF] ^ \
         aes_dec_t3[s##3 & 0xFF] ^ (k)[2];                                                           \
  t##3 = aes_dec_t0[s##3 >> 24] ^ aes_dec_t1[(s##2 >> 16) & 0xFF] ^ aes_dec_t2[(s##1 >> 8) & 0xFF] ^ \
         aes_dec_t3[s##0 & 0xFF] ^ (k)[3]

// The last round: inverse ShiftRows and InvSubBytes only.
inline uint32_t last_column(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t key) {
  const uint8_t* inv = aes_inv_sbox;
  return (static_cast<uint32_t>(inv[a >> 24]) << 24 | static_cast<uint32_t>(inv[(b >> 16) & 0xFF]) << 16 |
          static_cast<uint32_t>(inv[(c >> 8) & 0xFF]) << 8 | inv[d & 0xFF]) ^
         key;
}

// Decrypts the block held in `v` (big-endian column words) in place. Only single blocks
// (the last odd block of a CBC run, lone blocks) come here, so the rounds stay a loop of
// two rounds, as in decrypt_words_x2, rather than nine rounds written out.
void decrypt_words(const KeyWords& keys, uint32_t v[4]) {
  const uint32_t* k = keys.w;
  uint32_t s0 = v[0] ^ k[40], s1 = v[1] ^ k[41], s2 = v[2] ^ k[42], s3 = v[3] ^ k[43];
  uint32_t t0, t1, t2, t3;
#pragma GCC unroll 1
  for (int r = 36; r >= 8; r -= 8) {
    AES_DEC_ROUND(t, s, k + r);
    AES_DEC_ROUND(s, t, k + r - 4);
  }
  AES_DEC_ROUND(t, s, k + 4);
  v[0] = last_column(t0, t3, t2, t1, k[0]);
  v[1] = last_column(t1, t0, t3, t2, k[1]);
  v[2] = last_column(t2, t1, t0, t3, k[2]);
  v[3] = last_column(t3, t2, t1, t0, k[3]);
}

// Two independent blocks side by side: the rounds of one fill the load latency of the
// other. Same results as two calls of decrypt_words.
inline void decrypt_words_x2(const KeyWords& keys, uint32_t v[4], uint32_t u[4]) {
  const uint32_t* k = keys.w;
  uint32_t s0 = v[0] ^ k[40], s1 = v[1] ^ k[41], s2 = v[2] ^ k[42], s3 = v[3] ^ k[43];
  uint32_t p0 = u[0] ^ k[40], p1 = u[1] ^ k[41], p2 = u[2] ^ k[42], p3 = u[3] ^ k[43];
  uint32_t t0, t1, t2, t3, q0, q1, q2, q3;
  for (int r = 36; r >= 8; r -= 8) {
    AES_DEC_ROUND(t, s, k + r);
    AES_DEC_ROUND(q, p, k + r);
    AES_DEC_ROUND(s, t, k + r - 4);
    AES_DEC_ROUND(p, q, k + r - 4);
  }
  AES_DEC_ROUND(t, s, k + 4);
  AES_DEC_ROUND(q, p, k + 4);
  v[0] = last_column(t0, t3, t2, t1, k[0]);
  v[1] = last_column(t1, t0, t3, t2, k[1]);
  v[2] = last_column(t2, t1, t0, t3, k[2]);
  v[3] = last_column(t3, t2, t1, t0, k[3]);
  u[0] = last_column(q0, q3, q2, q1, k[0]);
  u[1] = last_column(q1, q0, q3, q2, k[1]);
  u[2] = last_column(q2, q1, q0, q3, k[2]);
  u[3] = last_column(q3, q2, q1, q0, k[3]);
}

#undef AES_DEC_ROUND

}  // namespace

void aes_decrypt_block_reference(const AesState* state, const uint8_t in[16], uint8_t out[16]) {
  KeyWords keys;
  load_key_words(state, &keys);
  uint32_t v[4] = {load_be32(in), load_be32(in + 4), load_be32(in + 8), load_be32(in + 12)};
  decrypt_words(keys, v);
  for (int c = 0; c < 4; c++) store_be32(out + 4 * c, v[c]);
}

void aes_decrypt_block(const AesState* state, const uint8_t in[16], uint8_t out[16]) {
  if (crypt_aes_hardware())
    aes_hardware_decrypt_block(state, in, out);
  else
    aes_decrypt_block_reference(state, in, out);
}

int aes_cbc_decrypt_reference(AesState* state, const uint8_t* in, int length, uint8_t* out) {
  if (!in || length <= 0) return 0;
  int blocks = length / 16;
  KeyWords keys;
  load_key_words(state, &keys);
  uint32_t chain[4];
  for (int c = 0; c < 4; c++) chain[c] = load_be32(state->chain + 4 * c);
  int b = 0;
  for (; b + 2 <= blocks; b += 2) {
    // Both ciphertext blocks are read before any output is written: `out` may be `in`.
    const uint8_t* src = in + 16 * b;
    uint32_t c[8];
    for (int i = 0; i < 8; i++) c[i] = load_be32(src + 4 * i);
    uint32_t v[4] = {c[0], c[1], c[2], c[3]};
    uint32_t u[4] = {c[4], c[5], c[6], c[7]};
    decrypt_words_x2(keys, v, u);
    for (int i = 0; i < 4; i++) {
      store_be32(out + 16 * b + 4 * i, v[i] ^ chain[i]);
      store_be32(out + 16 * b + 16 + 4 * i, u[i] ^ c[i]);
      chain[i] = c[4 + i];
    }
  }
  for (; b < blocks; b++) {
    // The ciphertext is read before the output is written: `out` may be `in`.
    const uint8_t* src = in + 16 * b;
    uint32_t cipher[4] = {load_be32(src), load_be32(src + 4), load_be32(src + 8), load_be32(src + 12)};
    uint32_t v[4] = {cipher[0], cipher[1], cipher[2], cipher[3]};
    decrypt_words(keys, v);
    for (int c = 0; c < 4; c++) {
      store_be32(out + 16 * b + 4 * c, v[c] ^ chain[c]);
      chain[c] = cipher[c];
    }
  }
  for (int c = 0; c < 4; c++) store_be32(state->chain + 4 * c, chain[c]);
  return blocks * 16;
}

int aes_cbc_decrypt(AesState* state, const uint8_t* in, int length, uint8_t* out) {
  if (!crypt_aes_hardware()) return aes_cbc_decrypt_reference(state, in, length, out);
  if (!in || length <= 0) return 0;
  int blocks = length / 16;
  aes_hardware_cbc_decrypt(state, in, static_cast<uint32_t>(blocks), out);
  return blocks * 16;
}
