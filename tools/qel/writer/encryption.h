// Encryption of an archive being written: file data, and with encrypted headers every block
// after the main header.
//
// Keys are the installer's: the engine's derive_key turns the password and an 8-byte salt
// into an AES-128 key and CBC initialisation vector, with the SHA-1 mode chosen by the
// unpack version (36: the input is preserved; 29: the hash overwrites it, which changes the
// key of passwords whose UTF-16 form plus salt exceeds 64 bytes).
//
// File data: every encrypted item gets a fresh random salt (stored in its header) and so a
// key of its own; its packed stream is encrypted in CBC from the key's IV and padded with
// zeros to a whole 16-byte unit. The decoders stop at the item's end marker or unpacked size,
// so the padding is never read as data.
//
// Headers: one random salt for the whole archive, and so one key derivation. Every header
// restarts the chain at the IV, as the reader does; two headers would give the same first
// cipher unit only if their first 16 bytes were equal, and those begin with the header's own
// CRC. A salt per header would cost a full derivation (262,144 SHA-1 rounds) per header, on
// the reader's side too, where the key cache holds only four keys and the installer reads
// the headers more than once.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <vector>

#include "qel/crypto/aes_encrypt.h"
#include "qel/crypto/password.h"
#include "qel/writer/packer.h"

namespace qel::writer {

// Unpack versions whose key derivation the writer offers.
constexpr int kKeyVersionPreserving = 36;
constexpr int kKeyVersionOverwriting = 29;
// Encrypted data and headers come in whole AES units.
constexpr size_t kCipherUnit = 16;
constexpr size_t kSaltSize = 8;

inline uint64_t padded_to_unit(uint64_t size) { return (size + kCipherUnit - 1) & ~uint64_t{kCipherUnit - 1}; }

struct KeyMaterial {
  uint8_t key[16] = {};
  uint8_t iv[16] = {};
  ~KeyMaterial();
};

// The key and IV that the installer derives for this password, salt and unpack version.
void derive_encryption_key(const Password& password, const uint8_t salt[kSaltSize], int unpack_version,
                           KeyMaterial* out);

// Fills a salt from the system's random source; throws QelError when it fails.
std::array<uint8_t, kSaltSize> random_salt();

class ArchiveEncryption {
 public:
  // Copies the password. With `headers`, draws the archive's header salt and derives its
  // key at once. `key_version` is kKeyVersionPreserving or kKeyVersionOverwriting.
  ArchiveEncryption(const Password& password, bool headers, int key_version);
  ~ArchiveEncryption();

  bool headers() const { return headers_; }
  int key_version() const { return key_version_; }
  const Password& password() const { return password_; }

  // salt + the header encrypted and padded to whole units (headers() must be set).
  std::vector<uint8_t> seal_header(const std::vector<uint8_t>& header) const;
  static size_t sealed_size(size_t header_size) { return kSaltSize + padded_to_unit(header_size); }

 private:
  Password password_;
  bool headers_;
  int key_version_;
  std::array<uint8_t, kSaltSize> header_salt_{};
  KeyMaterial header_key_;
};

// Encrypts a packed stream on its way to `next`: whole units go on at once, a partial unit
// waits for more; finish() pads the last unit with zeros.
class EncryptingSink : public PackedSink {
 public:
  EncryptingSink(PackedSink& next, const KeyMaterial& key);
  ~EncryptingSink() override;
  void write(const uint8_t* data, size_t size) override;
  void finish();

 private:
  PackedSink& next_;
  AesEncryptor cipher_;
  uint8_t pending_[kCipherUnit] = {};
  size_t pending_size_ = 0;
  std::vector<uint8_t> buffer_;
};

}  // namespace qel::writer
