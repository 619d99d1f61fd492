/*
 * Encrypts with AES-128 (11 round keys), one block at a time or as a CBC stream, using the
 * engine's AesState and S-box. Each call uses the AES instructions when crypt_aes_hardware reports
 * them. Otherwise it uses a table-driven cipher whose four round tables are built once, under
 * std::call_once, from aes_sbox. The reference methods always take the table path, so the two can
 * be compared. CBC calls keep the chain value in state_.chain, so consecutive calls continue one
 * stream.
 */
#include "qel/crypto/aes_encrypt.h"

#include <string.h>
#include <wmmintrin.h>

#include <mutex>

#include "crypt/cpu_features.h"
#include "crypt/wipe.h"

namespace qel {
namespace {

// Forward round tables: entry x of table k is (0x02, 0x01, 0x01, 0x03) x S-box(x), rotated
// right by k bytes, in the big-endian reading of a column (row 0 in the top byte).
struct EncryptTables {
  uint32_t t[4][256];
};

// Multiplies by 2 in the AES field: shift left, and reduce when the top bit falls off.
uint8_t times2(uint8_t x) { return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }
uint32_t rotr32(uint32_t v, int bits) { return (v >> bits) | (v << (32 - bits)); }

const EncryptTables& encrypt_tables() {
  static EncryptTables tables;
  static std::once_flag once;
  std::call_once(once, [] {
    if (aes_sbox[0] == 0) aes_build_tables();
    for (int x = 0; x < 256; x++) {
      uint8_t s = aes_sbox[x];
      uint8_t s2 = times2(s);
      uint8_t s3 = static_cast<uint8_t>(s2 ^ s);
      // te is the column (2s, s, s, 3s) for a byte in row 0. Tables 1 to 3 are its byte rotations
      // for rows 1 to 3.
      uint32_t te = static_cast<uint32_t>(s2) << 24 | static_cast<uint32_t>(s) << 16 |
                    static_cast<uint32_t>(s) << 8 | s3;
      for (int k = 0; k < 4; k++) tables.t[k][x] = k == 0 ? te : rotr32(te, 8 * k);
    }
  });
  return tables;
}

uint32_t load_be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

void store_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// The forward cipher: each output column of a round takes row r from input column
// (c + r) mod 4 (ShiftRows); the tables fold SubBytes and MixColumns together.
void encrypt_table(const AesState& state, const uint8_t in[16], uint8_t out[16]) {
  const EncryptTables& te = encrypt_tables();
  const uint8_t* rk = state.round_keys[0];
  uint32_t s0 = load_be32(in) ^ load_be32(rk);
  uint32_t s1 = load_be32(in + 4) ^ load_be32(rk + 4);
  uint32_t s2 = load_be32(in + 8) ^ load_be32(rk + 8);
  uint32_t s3 = load_be32(in + 12) ^ load_be32(rk + 12);
  for (int r = 1; r < 10; r++) {
    rk = state.round_keys[r];
    // Row r of the new column c comes from old column (c + r) mod 4. For t0, rows 0 to 3 come from
    // s0, s1, s2 and s3.
    uint32_t t0 = te.t[0][s0 >> 24] ^ te.t[1][(s1 >> 16) & 0xFF] ^ te.t[2][(s2 >> 8) & 0xFF] ^ te.t[3][s3 & 0xFF] ^ load_be32(rk);
    uint32_t t1 = te.t[0][s1 >> 24] ^ te.t[1][(s2 >> 16) & 0xFF] ^ te.t[2][(s3 >> 8) & 0xFF] ^ te.t[3][s0 & 0xFF] ^ load_be32(rk + 4);
    uint32_t t2 = te.t[0][s2 >> 24] ^ te.t[1][(s3 >> 16) & 0xFF] ^ te.t[2][(s0 >> 8) & 0xFF] ^ te.t[3][s1 & 0xFF] ^ load_be32(rk + 8);
    uint32_t t3 = te.t[0][s3 >> 24] ^ te.t[1][(s0 >> 16) & 0xFF] ^ te.t[2][(s1 >> 8) & 0xFF] ^ te.t[3][s2 & 0xFF] ^ load_be32(rk + 12);
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  // The last round has no MixColumns, so it uses the bare S-box and puts each byte back in its own
  // row.
  rk = state.round_keys[10];
  const uint8_t* sb = aes_sbox;
  auto last = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return static_cast<uint32_t>(sb[a >> 24]) << 24 | static_cast<uint32_t>(sb[(b >> 16) & 0xFF]) << 16 |
           static_cast<uint32_t>(sb[(c >> 8) & 0xFF]) << 8 | sb[d & 0xFF];
  };
  store_be32(out, last(s0, s1, s2, s3) ^ load_be32(rk));
  store_be32(out + 4, last(s1, s2, s3, s0) ^ load_be32(rk + 4));
  store_be32(out + 8, last(s2, s3, s0, s1) ^ load_be32(rk + 8));
  store_be32(out + 12, last(s3, s0, s1, s2) ^ load_be32(rk + 12));
}

#define AES_TARGET __attribute__((target("aes,sse2")))

CRYPT_ALIGN_STACK AES_TARGET void encrypt_hardware(const AesState& state, const uint8_t* in, size_t blocks,
                                                   uint8_t* out, uint8_t* chain_or_null) {
  __m128i k[11];
  for (int r = 0; r < 11; r++) k[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state.round_keys[r]));
  // With no chain pointer each block is encrypted on its own. With one, each plaintext block is
  // XORed with the previous ciphertext, and the last ciphertext is written back for the next call.
  __m128i chain = chain_or_null ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(chain_or_null)) : _mm_setzero_si128();
  for (size_t b = 0; b < blocks; b++) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * b));
    if (chain_or_null) x = _mm_xor_si128(x, chain);
    x = _mm_xor_si128(x, k[0]);
    for (int r = 1; r < 10; r++) x = _mm_aesenc_si128(x, k[r]);
    x = _mm_aesenclast_si128(x, k[10]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * b), x);
    chain = x;
  }
  if (chain_or_null) _mm_storeu_si128(reinterpret_cast<__m128i*>(chain_or_null), chain);
}

}  // namespace

AesEncryptor::AesEncryptor(const uint8_t key[16], const uint8_t iv[16]) {
  encrypt_tables();  // also builds the engine's tables, which the key schedule reads
  aes_init(&state_, key, 0, iv);
}

// The round keys and chain value are wiped when the encryptor is destroyed.
AesEncryptor::~AesEncryptor() { wipe_secret(&state_, sizeof state_); }

void AesEncryptor::encrypt_block(const uint8_t in[16], uint8_t out[16]) const {
  if (crypt_aes_hardware())
    encrypt_hardware(state_, in, 1, out, nullptr);
  else
    encrypt_table(state_, in, out);
}

void AesEncryptor::encrypt_block_reference(const uint8_t in[16], uint8_t out[16]) const {
  encrypt_table(state_, in, out);
}

size_t AesEncryptor::cbc_encrypt(const uint8_t* in, size_t length, uint8_t* out) {
  if (!crypt_aes_hardware()) return cbc_encrypt_reference(in, length, out);
  // Only whole blocks are encrypted, and the return value is the number of bytes consumed. For
  // example, 40 bytes in gives 32 out and leaves 8 for the caller.
  size_t blocks = length / 16;
  encrypt_hardware(state_, in, blocks, out, state_.chain);
  return blocks * 16;
}

size_t AesEncryptor::cbc_encrypt_reference(const uint8_t* in, size_t length, uint8_t* out) {
  size_t blocks = length / 16;
  for (size_t b = 0; b < blocks; b++) {
    uint8_t x[16];
    for (int i = 0; i < 16; i++) x[i] = static_cast<uint8_t>(in[16 * b + i] ^ state_.chain[i]);
    encrypt_table(state_, x, out + 16 * b);
    // The ciphertext becomes the next chain value, as the hardware path stores it.
    memcpy(state_.chain, out + 16 * b, 16);
  }
  return blocks * 16;
}

}  // namespace qel
