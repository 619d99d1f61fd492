// Key derivation: from a password and an optional 8-byte salt to the AES-128 key and IV,
// through 262,144 rounds of SHA-1, with a process-wide cache of the last four derivations.
//
// How callers choose the arguments of derive_key:
//   - File data (extraction, through the data path's decryption setup) and sub-block data:
//     `salt` is the header's salt when the header has one, else null; `preserve_input` is
//     unpack version >= 36; `old_version` is unpack version < 29 (such data would need an
//     older cipher, which this program does not have, so it gets no key).
//   - Block headers of an archive with encrypted headers: `salt` is the 8 bytes read before
//     the header; `preserve_input` is the main header's encryption version >= 36;
//     `old_version` is false.
// Decryption always runs in the decryption direction.
#pragma once

#include <stdint.h>

#include "crypt/aes.h"

// Passwords come from the password prompt: at most this many bytes of 8-bit ANSI text.
constexpr int kMaxPasswordLength = 127;
constexpr int kSaltSize = 8;
// 262,144 SHA-1 rounds per key; every 16,384th round gives one byte of the IV.
constexpr uint32_t kKeyDerivationRounds = 0x40000;
constexpr int kKeyCacheSize = 4;

// One decryption stream: the cipher plus the key and IV it was last set up with.
struct CipherState {
  AesState aes;
  uint8_t derived_key[16];
  uint8_t derived_iv[16];
};

struct KeyCacheEntry {
  uint8_t key[16];
  uint8_t iv[16];
  char password[kMaxPasswordLength + 1];  // NUL-terminated
  uint8_t has_salt;                        // 1 when the derivation used a salt
  uint8_t salt[kSaltSize];                 // valid when has_salt is 1
  uint8_t preserve_input;                  // the SHA-1 mode of the derivation
};
static_assert(sizeof(KeyCacheEntry) == 16 + 16 + 128 + 1 + 8 + 1, "the cache entry has no padding");

// The last four derivations, zero at load; `key_cache_next` names the slot that the next
// derivation fills, in strict rotation regardless of use.
extern KeyCacheEntry key_cache[kKeyCacheSize];
extern int key_cache_next;
// Wipes the cache (passwords and the keys derived from them) and starts the rotation at
// slot 0 again: at the end of a run (wipe_secrets), and in tests.
void key_cache_reset();

// Builds the AES tables when they are not built yet. The state then holds an all-zero key
// and IV in decryption form, so data run through it before the first successful derive_key
// (file data of unpack versions below 29) decrypts deterministically, to garbage.
void cipher_state_init(CipherState* state);

// Sets `state` up for decrypting data protected by `password` and `salt` (null: no salt),
// and resets its CBC chain to the IV. An empty password, or `old_version` set, returns at
// once and leaves the state as it was. Passwords longer than kMaxPasswordLength bytes are
// cut to that length. Cannot fail: a wrong password simply gives a wrong key.
void derive_key(CipherState* state, const char* password, const uint8_t* salt, bool preserve_input,
                bool old_version);
