// AES-128 decryption: tables built at run time, the key schedule with the round keys in
// equivalent-inverse-cipher form, block decryption and CBC chaining across calls.
//
// The table cipher is the reference and the fallback; with AES-NI the same round keys drive
// the processor's instructions, which compute the same rounds.
#pragma once

#include <stdint.h>

// Process-wide tables, built once by aes_build_tables and read-only afterwards. Words are in
// the customary big-endian reading of a column: row 0 in the top byte.
extern uint8_t aes_sbox[256];      // the S-box; entry 0 is 0x63 once built, 0 before
extern uint8_t aes_inv_sbox[256];  // the inverse S-box
extern uint8_t aes_rcon[30];       // round constants 0x01, 0x02, 0x04, ... (10 are used)
// Entry x of table k: (0x0E, 0x09, 0x0D, 0x0B) x inverse-S-box(x), rotated right by k bytes.
extern uint32_t aes_dec_t0[256];
extern uint32_t aes_dec_t1[256];
extern uint32_t aes_dec_t2[256];
extern uint32_t aes_dec_t3[256];
// The same products without the S-box: InvMixColumns of a round-key column.
extern uint32_t aes_inv_mix0[256];
extern uint32_t aes_inv_mix1[256];
extern uint32_t aes_inv_mix2[256];
extern uint32_t aes_inv_mix3[256];

struct AesState {
  int32_t direction;            // 1: round keys in decryption form; otherwise encryption form
  uint8_t chain[16];            // CBC chaining value: the IV, then the last ciphertext block
  uint8_t round_keys[11][16];   // round keys 0 to 10; in decryption form 1 to 9 are InvMixColumns'd
};
static_assert(sizeof(AesState) == 4 + 16 + 176, "direction, chain, eleven round keys");

void aes_build_tables();
// Sets the direction, takes the IV as the chaining value and expands the key. The tables
// must have been built.
void aes_init(AesState* state, const uint8_t key[16], int32_t direction, const uint8_t iv[16]);
// One block through the equivalent inverse cipher. `in` and `out` may be the same.
void aes_decrypt_block(const AesState* state, const uint8_t in[16], uint8_t out[16]);
// Decrypts the whole 16-byte blocks of `length` bytes, chaining through state->chain, and
// returns the bytes decrypted; a trailing part of less than a block is left as it is in
// `out`. A null input or a length that is not positive decrypts nothing. `out` may equal
// `in`. A stream cut into pieces of whole blocks decrypts as in one call.
int aes_cbc_decrypt(AesState* state, const uint8_t* in, int length, uint8_t* out);

// The table cipher alone, whatever the processor offers: the reference for the AES-NI path.
void aes_decrypt_block_reference(const AesState* state, const uint8_t in[16], uint8_t out[16]);
int aes_cbc_decrypt_reference(AesState* state, const uint8_t* in, int length, uint8_t* out);
