// AES-128 encryption for the author tool: the engine only decrypts, archives with
// encrypted data or headers are written with this. CBC mode with the chaining value carried
// across calls, so a stream may be encrypted piecewise in whole blocks.
//
// The key schedule is the engine's (aes_init in encryption form). Blocks go through AES-NI
// when the processor has it and hardware use is allowed (crypt_allow_hardware), and through
// a table cipher otherwise; both give the same bytes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "crypt/aes.h"

namespace qel {

class AesEncryptor {
 public:
  AesEncryptor(const uint8_t key[16], const uint8_t iv[16]);
  ~AesEncryptor();

  // One block, without chaining. `in` and `out` may be the same.
  void encrypt_block(const uint8_t in[16], uint8_t out[16]) const;
  // Encrypts the whole blocks of `length` bytes in CBC mode and returns the bytes
  // encrypted; a trailing part of less than a block is not touched. `out` may equal `in`.
  size_t cbc_encrypt(const uint8_t* in, size_t length, uint8_t* out);

  // The same through the table cipher only: the reference for the AES-NI path.
  void encrypt_block_reference(const uint8_t in[16], uint8_t out[16]) const;
  size_t cbc_encrypt_reference(const uint8_t* in, size_t length, uint8_t* out);

  const uint8_t* chain() const { return state_.chain; }

 private:
  AesState state_;  // direction 0: round keys in encryption form
};

}  // namespace qel
