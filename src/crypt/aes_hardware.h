// AES-128 decryption with AES-NI. Only call these when crypt_aes_hardware() says yes.
#pragma once

#include <stdint.h>

#include "crypt/aes.h"

void aes_hardware_decrypt_block(const AesState* state, const uint8_t in[16], uint8_t out[16]);
// Decrypts `blocks` whole blocks in CBC mode, updating state->chain; `out` may equal `in`.
void aes_hardware_cbc_decrypt(AesState* state, const uint8_t* in, uint32_t blocks, uint8_t* out);
