#include "qel/writer/encryption.h"

#include <string.h>

#include <algorithm>

#include "crypt/key_derivation.h"
#include "crypt/wipe.h"
#include "qel/crypto/random_bytes.h"
#include "qel/error.h"

namespace qel::writer {

namespace {

// Packed bytes are encrypted in pieces of this size on their way out.
constexpr size_t kEncryptChunk = 1 << 16;

}  // namespace

KeyMaterial::~KeyMaterial() {
  wipe_secret(key, sizeof key);
  wipe_secret(iv, sizeof iv);
}

void derive_encryption_key(const Password& password, const uint8_t salt[kSaltSize], int unpack_version,
                           KeyMaterial* out) {
  CipherState state;
  cipher_state_init(&state);
  // The reader's choice of mode for data and headers alike: preserve_input from version 36.
  derive_key(&state, password.ansi(), salt, unpack_version >= kKeyVersionPreserving, false);
  memcpy(out->key, state.derived_key, sizeof out->key);
  memcpy(out->iv, state.derived_iv, sizeof out->iv);
  wipe_secret(&state, sizeof state);
}

std::array<uint8_t, kSaltSize> random_salt() {
  std::array<uint8_t, kSaltSize> salt;
  if (!fill_random_bytes(salt.data(), salt.size()))
    throw QelError(kExitFatal, "the system's random source failed");
  return salt;
}

ArchiveEncryption::ArchiveEncryption(const Password& password, bool headers, int key_version)
    : headers_(headers), key_version_(key_version) {
  password_.set_from_ansi(password.ansi());
  if (headers_) {
    header_salt_ = random_salt();
    derive_encryption_key(password_, header_salt_.data(), key_version_, &header_key_);
  }
}

ArchiveEncryption::~ArchiveEncryption() = default;

std::vector<uint8_t> ArchiveEncryption::seal_header(const std::vector<uint8_t>& header) const {
  std::vector<uint8_t> out(sealed_size(header.size()), 0);
  std::copy(header_salt_.begin(), header_salt_.end(), out.begin());
  std::copy(header.begin(), header.end(), out.begin() + kSaltSize);
  // Each header starts a chain of its own: the reader derives (or takes from its cache) the
  // key anew for every header, which resets the chain to the IV.
  AesEncryptor cipher(header_key_.key, header_key_.iv);
  cipher.cbc_encrypt(out.data() + kSaltSize, out.size() - kSaltSize, out.data() + kSaltSize);
  return out;
}

EncryptingSink::EncryptingSink(PackedSink& next, const KeyMaterial& key) : next_(next), cipher_(key.key, key.iv) {}

EncryptingSink::~EncryptingSink() {
  wipe_secret(pending_, sizeof pending_);
  if (!buffer_.empty()) wipe_secret(buffer_.data(), buffer_.size());
}

void EncryptingSink::write(const uint8_t* data, size_t size) {
  while (size > 0) {
    if (pending_size_ > 0 || size < kCipherUnit) {
      // Complete the partial unit first.
      size_t n = std::min(size, kCipherUnit - pending_size_);
      memcpy(pending_ + pending_size_, data, n);
      pending_size_ += n;
      data += n;
      size -= n;
      if (pending_size_ == kCipherUnit) {
        cipher_.cbc_encrypt(pending_, kCipherUnit, pending_);
        next_.write(pending_, kCipherUnit);
        pending_size_ = 0;
      }
      continue;
    }
    size_t n = std::min(size & ~(kCipherUnit - 1), kEncryptChunk);
    buffer_.resize(n);
    cipher_.cbc_encrypt(data, n, buffer_.data());
    next_.write(buffer_.data(), n);
    data += n;
    size -= n;
  }
}

void EncryptingSink::finish() {
  if (pending_size_ == 0) return;
  memset(pending_ + pending_size_, 0, kCipherUnit - pending_size_);
  cipher_.cbc_encrypt(pending_, kCipherUnit, pending_);
  next_.write(pending_, kCipherUnit);
  pending_size_ = 0;
}

}  // namespace qel::writer
