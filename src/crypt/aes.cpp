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

// The equivalent inverse cipher, four table lookups per column and round: each output
// column of a round takes row r from input column (c - r) mod 4 (inverse ShiftRows), and
// the tables fold InvSubBytes and InvMixColumns into one lookup per byte.
void aes_decrypt_block_reference(const AesState* state, const uint8_t in[16], uint8_t out[16]) {
  const uint8_t* rk = state->round_keys[10];
  uint32_t s0 = load_be32(in) ^ load_be32(rk);
  uint32_t s1 = load_be32(in + 4) ^ load_be32(rk + 4);
  uint32_t s2 = load_be32(in + 8) ^ load_be32(rk + 8);
  uint32_t s3 = load_be32(in + 12) ^ load_be32(rk + 12);
  for (int r = 9; r >= 1; r--) {
    rk = state->round_keys[r];
    uint32_t t0 = aes_dec_t0[s0 >> 24] ^ aes_dec_t1[(s3 >> 16) & 0xFF] ^ aes_dec_t2[(s2 >> 8) & 0xFF] ^
                  aes_dec_t3[s1 & 0xFF] ^ load_be32(rk);
    uint32_t t1 = aes_dec_t0[s1 >> 24] ^ aes_dec_t1[(s0 >> 16) & 0xFF] ^ aes_dec_t2[(s3 >> 8) & 0xFF] ^
                  aes_dec_t3[s2 & 0xFF] ^ load_be32(rk + 4);
    uint32_t t2 = aes_dec_t0[s2 >> 24] ^ aes_dec_t1[(s1 >> 16) & 0xFF] ^ aes_dec_t2[(s0 >> 8) & 0xFF] ^
                  aes_dec_t3[s3 & 0xFF] ^ load_be32(rk + 8);
    uint32_t t3 = aes_dec_t0[s3 >> 24] ^ aes_dec_t1[(s2 >> 16) & 0xFF] ^ aes_dec_t2[(s1 >> 8) & 0xFF] ^
                  aes_dec_t3[s0 & 0xFF] ^ load_be32(rk + 12);
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  // Last round: inverse ShiftRows and InvSubBytes only, then round key 0.
  rk = state->round_keys[0];
  const uint8_t* inv = aes_inv_sbox;
  store_be32(out, (static_cast<uint32_t>(inv[s0 >> 24]) << 24 | static_cast<uint32_t>(inv[(s3 >> 16) & 0xFF]) << 16 |
                   static_cast<uint32_t>(inv[(s2 >> 8) & 0xFF]) << 8 | inv[s1 & 0xFF]) ^ load_be32(rk));
  store_be32(out + 4, (static_cast<uint32_t>(inv[s1 >> 24]) << 24 | static_cast<uint32_t>(inv[(s0 >> 16) & 0xFF]) << 16 |
                       static_cast<uint32_t>(inv[(s3 >> 8) & 0xFF]) << 8 | inv[s2 & 0xFF]) ^ load_be32(rk + 4));
  store_be32(out + 8, (static_cast<uint32_t>(inv[s2 >> 24]) << 24 | static_cast<uint32_t>(inv[(s1 >> 16) & 0xFF]) << 16 |
                       static_cast<uint32_t>(inv[(s0 >> 8) & 0xFF]) << 8 | inv[s3 & 0xFF]) ^ load_be32(rk + 8));
  store_be32(out + 12, (static_cast<uint32_t>(inv[s3 >> 24]) << 24 | static_cast<uint32_t>(inv[(s2 >> 16) & 0xFF]) << 16 |
                        static_cast<uint32_t>(inv[(s1 >> 8) & 0xFF]) << 8 | inv[s0 & 0xFF]) ^ load_be32(rk + 12));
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
  for (int b = 0; b < blocks; b++) {
    // The ciphertext is saved before the output is written: `out` may be `in`.
    uint8_t cipher[16];
    uint8_t plain[16];
    copy_bytes(cipher, in + 16 * b, 16);
    aes_decrypt_block_reference(state, cipher, plain);
    for (int i = 0; i < 16; i++) out[16 * b + i] = static_cast<uint8_t>(plain[i] ^ state->chain[i]);
    copy_bytes(state->chain, cipher, 16);
  }
  return blocks * 16;
}

int aes_cbc_decrypt(AesState* state, const uint8_t* in, int length, uint8_t* out) {
  if (!crypt_aes_hardware()) return aes_cbc_decrypt_reference(state, in, length, out);
  if (!in || length <= 0) return 0;
  int blocks = length / 16;
  aes_hardware_cbc_decrypt(state, in, static_cast<uint32_t>(blocks), out);
  return blocks * 16;
}
