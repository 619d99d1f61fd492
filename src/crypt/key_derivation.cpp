#include "crypt/key_derivation.h"

#include "crypt/sha1.h"
#include "crypt/wipe.h"
#include "platform/runtime.h"
#include "platform/text.h"

KeyCacheEntry key_cache[kKeyCacheSize];
int key_cache_next;

namespace {

// The first cache entry made from the same password, salt and SHA-1 mode, or null.
const KeyCacheEntry* find_cached(const char* password, const uint8_t* salt, bool preserve_input) {
  for (int i = 0; i < kKeyCacheSize; i++) {
    const KeyCacheEntry& entry = key_cache[i];
    if (text_equal(entry.password, password) != 0) continue;
    if (salt) {
      if (entry.has_salt != 1 || bytes_equal(entry.salt, salt, kSaltSize) != 0) continue;
    } else if (entry.has_salt != 0) {
      continue;
    }
    if (entry.preserve_input != (preserve_input ? 1 : 0)) continue;
    return &entry;
  }
  return nullptr;
}

// The password as UTF-16 units, two bytes each with the low byte first, followed by the
// salt: the string that every round hashes. Room for the longest password and the salt.
struct RawInput {
  uint8_t bytes[2 * kMaxPasswordLength + kSaltSize];
  uint32_t length;
};

void build_raw_input(const char* password, const uint8_t* salt, RawInput* raw) {
  // A password of kMaxPasswordLength single-byte characters needs that many units plus the
  // terminator, so the buffer has room for all of them; the last unit stays 0 regardless.
  wchar16 wide[kMaxPasswordLength + 1];
  fill_bytes(wide, 0, sizeof wide);
  ansi_to_wide(password, wide, kMaxPasswordLength + 1);
  wide[kMaxPasswordLength] = 0;
  uint32_t units = 0;
  while (wide[units] != 0) units++;
  wide_to_le_bytes(wide, raw->bytes, units);
  raw->length = 2 * units;
  if (salt) {
    copy_bytes(raw->bytes + raw->length, salt, kSaltSize);
    raw->length += kSaltSize;
  }
  wipe_secret(wide, sizeof wide);
}

// The derivation proper. With `preserve_input` clear, a round whose update of `raw` starts
// with at least 128 - (raw length) bytes already buffered compresses a block straight from
// `raw` and leaves its message schedule there (see sha1.h), and later rounds hash the
// changed bytes. That needs a raw input longer than 64 bytes. The keys of existing archives
// depend on it, so `raw` is deliberately hashed in place.
void derive(RawInput* raw, bool preserve_input, uint8_t key[16], uint8_t iv[16]) {
  Sha1Context context;
  Sha1Context snapshot;
  uint32_t digest[5];
  sha1_init(&context);
  for (uint32_t i = 0; i < kKeyDerivationRounds; i++) {
    sha1_update(&context, raw->bytes, raw->length, preserve_input);
    uint8_t counter[3] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i >> 16)};
    sha1_update(&context, counter, 3, preserve_input);
    if (i % (kKeyDerivationRounds / 16) == 0) {
      snapshot = context;
      sha1_final(&snapshot, digest, preserve_input);
      iv[i / (kKeyDerivationRounds / 16)] = static_cast<uint8_t>(digest[4]);  // last byte of the digest
    }
  }
  sha1_final(&context, digest, preserve_input);
  // The first 16 bytes of the digest with each group of four reversed.
  for (int k = 0; k < 4; k++)
    for (int j = 0; j < 4; j++) key[4 * k + j] = static_cast<uint8_t>(digest[k] >> (8 * j));
  wipe_secret(&context, sizeof context);
  wipe_secret(&snapshot, sizeof snapshot);
  wipe_secret(digest, sizeof digest);
}

}  // namespace

void key_cache_reset() {
  wipe_secret(key_cache, sizeof key_cache);
  key_cache_next = 0;
}

void cipher_state_init(CipherState* state) {
  if (aes_sbox[0] == 0) aes_build_tables();
  fill_bytes(state, 0, sizeof *state);
  aes_init(&state->aes, state->derived_key, 1, state->derived_iv);
}

void derive_key(CipherState* state, const char* password, const uint8_t* salt, bool preserve_input,
                bool old_version) {
  if (password[0] == 0 || old_version) return;

  // Working copy, cut to the longest password the cache entry holds.
  char pass[kMaxPasswordLength + 1];
  copy_text_truncated(pass, password, sizeof pass);

  const KeyCacheEntry* cached = find_cached(pass, salt, preserve_input);
  if (cached) {
    copy_bytes(state->derived_key, cached->key, 16);
    copy_bytes(state->derived_iv, cached->iv, 16);
  } else {
    RawInput raw;
    build_raw_input(pass, salt, &raw);
    derive(&raw, preserve_input, state->derived_key, state->derived_iv);
    wipe_secret(&raw, sizeof raw);

    KeyCacheEntry& entry = key_cache[key_cache_next];
    text_copy(entry.password, pass);
    entry.has_salt = salt ? 1 : 0;
    if (salt) copy_bytes(entry.salt, salt, kSaltSize);
    entry.preserve_input = preserve_input ? 1 : 0;
    copy_bytes(entry.key, state->derived_key, 16);
    copy_bytes(entry.iv, state->derived_iv, 16);
    key_cache_next = (key_cache_next + 1) % kKeyCacheSize;
  }
  wipe_secret(pass, sizeof pass);
  aes_init(&state->aes, state->derived_key, 1, state->derived_iv);
}
