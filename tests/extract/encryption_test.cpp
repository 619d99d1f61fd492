// Encrypted file data and encrypted headers end to end: the password question, the key per
// salt and mode, wrong passwords, cancelled questions, and a second file that does not ask
// again. Archives are built with the block builders and the author tool's AES encryption.
#include <gtest/gtest.h>

#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "app/errors.h"
#include "archive/disk_file.h"
#include "archive/archive.h"
#include "crypt/key_derivation.h"
#include "extract/crc32.h"
#include "extract/extract_run.h"
#include "platform/os/os.h"
#include "platform/text.h"
#include "qel/crypto/aes_encrypt.h"
#include "qel/format/blocks.h"
#include "support/scripted_frontend.h"
#include "support/test_env.h"
#include "extract/extraction_fixture.h"

namespace fmt = qel::format;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// Encrypts `plain` (padded with zeros to whole units) with the key of password and salt.
Bytes encrypt(const Bytes& plain, const std::string& password, const uint8_t* salt, bool preserve_input) {
  CipherState state;
  cipher_state_init(&state);
  derive_key(&state, password.c_str(), salt, preserve_input, false);
  Bytes out(plain);
  out.resize((plain.size() + 15) & ~size_t{15}, 0);
  qel::AesEncryptor encryptor(state.derived_key, state.derived_iv);
  encryptor.cbc_encrypt(out.data(), out.size(), out.data());
  return out;
}

constexpr uint8_t kSaltA[8] = {1, 2, 3, 4, 5, 6, 7, 8};
constexpr uint8_t kSaltB[8] = {9, 9, 9, 9, 9, 9, 9, 9};

// An encrypted stored file: the data padded to 16 bytes and encrypted.
Bytes encrypted_file(const std::string& name, const std::string& data, const std::string& password, int unp_ver,
                     const uint8_t* salt) {
  Bytes plain(data.begin(), data.end());
  Bytes packed = encrypt(plain, password, salt, unp_ver >= 36);
  fmt::FileHeader h;
  h.name.assign(name.begin(), name.end());
  h.flags = fmt::kFileEncrypted | (salt ? fmt::kFileSalt : 0);
  if (salt) std::copy(salt, salt + 8, h.salt.begin());
  h.unp_ver = static_cast<uint8_t>(unp_ver);
  h.pack_size = packed.size();
  h.unp_size = data.size();
  h.file_crc = ~crc32(0xFFFFFFFFu, data.data(), data.size());
  h.file_attr = 0x20;
  Bytes out = fmt::build_file_header(h);
  append(out, packed);
  return out;
}

Bytes plain_archive(const std::vector<Bytes>& blocks) {
  Bytes out(fmt::kMarker.begin(), fmt::kMarker.end());
  append(out, fmt::build_main_header(fmt::MainHeader{}));
  for (const Bytes& b : blocks) append(out, b);
  append(out, fmt::build_end_header(fmt::EndHeader{}));
  return out;
}

// Every block after the main header as salt + header encrypted in whole units; file data
// follows its header as it is (encrypt it separately when the file is encrypted too).
Bytes header_encrypted_archive(const std::vector<std::pair<Bytes, Bytes>>& header_and_data,
                               const std::string& password) {
  fmt::MainHeader main;
  main.flags = fmt::kMainEncryptedHeaders | fmt::kMainEncryptVersion;
  main.encrypt_ver = 36;
  Bytes out(fmt::kMarker.begin(), fmt::kMarker.end());
  append(out, fmt::build_main_header(main));
  auto add = [&](const Bytes& header, const Bytes& data) {
    out.insert(out.end(), kSaltB, kSaltB + 8);
    append(out, encrypt(header, password, kSaltB, true));
    append(out, data);
  };
  for (auto& [header, data] : header_and_data) add(header, data);
  add(fmt::build_end_header(fmt::EndHeader{}), {});
  return out;
}

class EncryptionTest : public ExtractionFixture {
 protected:
  void SetUp() override {
    ExtractionFixture::SetUp();
    key_cache_reset();
  }
};

TEST_F(EncryptionTest, EncryptedDataInBothKeyModesAsksOnce) {
  // A password of 30 characters with a salt: the two key modes give different keys.
  std::string password = "correct horse battery staple!!";
  ASSERT_EQ(password.size(), 30u);
  Bytes archive = plain_archive({encrypted_file("v29.txt", "twenty-nine", password, 29, kSaltA),
                                 encrypted_file("v36.txt", std::string(5000, 'z'), password, 36, kSaltA),
                                 encrypted_file("nosalt.txt", "no salt", password, 36, nullptr)});
  scripted::state().password_answers = {password};
  EXPECT_EQ(extract(archive), ExitSuccess);
  EXPECT_EQ(read_file_bytes(at("v29.txt")), "twenty-nine");
  EXPECT_EQ(read_file_bytes(at("v36.txt")), std::string(5000, 'z'));
  EXPECT_EQ(read_file_bytes(at("nosalt.txt")), "no salt");
  EXPECT_EQ(scripted::state().password_questions, std::vector<std::string>{"1:v29.txt"});
  EXPECT_TRUE(scripted::error_lines().empty());
}

TEST_F(EncryptionTest, NonAsciiPassword) {
  // The password as the ANSI code page holds it (UTF-8 on Linux, the system's code page on
  // Windows); the key is derived from its UTF-16 form.
  char ansi[128];
  ASSERT_TRUE(wide_to_ansi(u"p\u00e4ssw\u00f6rd", ansi, sizeof ansi));
  std::string password = ansi;
  scripted::state().password_answers = {password};
  EXPECT_EQ(extract(plain_archive({encrypted_file("u.txt", "umlaut", password, 36, kSaltA)})), ExitSuccess);
  EXPECT_EQ(read_file_bytes(at("u.txt")), "umlaut");
}

TEST_F(EncryptionTest, WrongPasswordIsACrcErrorAndLeavesNothing) {
  scripted::state().password_answers = {std::string("wrong")};
  EXPECT_EQ(extract(plain_archive({encrypted_file("s.txt", "secret", "right", 36, kSaltA)})), ExitCrcError);
  EXPECT_EQ(scripted::error_lines(), std::vector<std::string>{"CRC failed in the encrypted file s.txt (wrong password ?)"});
  EXPECT_FALSE(fs::exists(at("s.txt")));
}

TEST_F(EncryptionTest, CancelledQuestionEndsTheArchiveWithWrongPassword) {
  scripted::state().password_answers = {std::nullopt};
  EXPECT_EQ(extract(plain_archive({encrypted_file("s.txt", "secret", "right", 36, kSaltA)})), ExitWarning);
  EXPECT_EQ(scripted::error_lines(), std::vector<std::string>{"Wrong password for s.txt"});
}

TEST_F(EncryptionTest, EncryptedHeadersWithTheRightPassword) {
  std::string data = "hidden name and data";
  fmt::FileHeader h;
  std::string name = "secret\\file.txt";
  h.name.assign(name.begin(), name.end());
  h.pack_size = h.unp_size = data.size();
  h.file_crc = ~crc32(0xFFFFFFFFu, data.data(), data.size());
  h.file_attr = 0x20;
  Bytes archive = header_encrypted_archive({{fmt::build_file_header(h), Bytes(data.begin(), data.end())}}, "pw");
  scripted::state().password_answers = {std::string("pw")};
  EXPECT_EQ(extract(archive), ExitSuccess);
  EXPECT_EQ(read_file_bytes(at("secret/file.txt")), data);
  EXPECT_EQ(scripted::state().password_questions.size(), 1u);
  EXPECT_EQ(scripted::state().password_questions[0].substr(0, 2), "2:");
}

TEST_F(EncryptionTest, EncryptedHeadersWithTheWrongPassword) {
  fmt::FileHeader h;
  h.name = {'f'};
  h.file_attr = 0x20;
  Bytes archive = header_encrypted_archive({{fmt::build_file_header(h), {}}}, "pw");
  scripted::state().password_answers = {std::string("nope")};
  EXPECT_EQ(extract(archive), ExitCrcError);
  std::string expected = "CRC failed in the encrypted file " + (root / "setup.qel") + " (wrong password ?)";
  EXPECT_EQ(scripted::error_lines(), std::vector<std::string>{expected});
  EXPECT_TRUE(fs::is_empty(dest));
}

TEST_F(EncryptionTest, CancelledHeaderPasswordIsAUserBreak) {
  fmt::FileHeader h;
  h.name = {'f'};
  Bytes archive = header_encrypted_archive({{fmt::build_file_header(h), {}}}, "pw");
  std::string path = root / "setup.qel";
  write_file_bytes(path, std::string(archive.begin(), archive.end()));
  EXPECT_EXIT(
      {
        scripted::state().password_answers = {std::nullopt};
        run_extraction(path.c_str());
      },
      testing::ExitedWithCode(255), "");
}

}  // namespace

// The decryption state of an item and the header key of an archive hold the key schedule
// derived from the password: both are wiped when their owner ends, not left in freed memory.
TEST(KeyMaterial, DecryptionStatesAreWipedWhenTheirOwnersEnd) {
  const uint8_t salt[kSaltSize] = {1, 2, 3, 4, 5, 6, 7, 8};
  auto all_zero = [](const void* memory, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(memory);
    for (size_t i = 0; i < size; i++)
      if (p[i]) return false;
    return true;
  };
  {
    alignas(UnpackIO) unsigned char storage[sizeof(UnpackIO)];
    UnpackIO* io = new (storage) UnpackIO();
    io->set_decryption(29, "s3cret", salt, false);
    const size_t at = reinterpret_cast<unsigned char*>(&io->decrypt_state) - storage;
    ASSERT_FALSE(all_zero(storage + at, sizeof(CipherState)));
    io->~UnpackIO();
    EXPECT_TRUE(all_zero(storage + at, sizeof(CipherState)));
  }
  {
    alignas(Archive) unsigned char storage[sizeof(Archive)];
    Archive* archive = new (storage) Archive(nullptr);
    derive_key(&archive->header_cipher, "s3cret", salt, false, false);
    const size_t at = reinterpret_cast<unsigned char*>(&archive->header_cipher) - storage;
    ASSERT_FALSE(all_zero(storage + at, sizeof(CipherState)));
    archive->~Archive();
    EXPECT_TRUE(all_zero(storage + at, sizeof(CipherState)));
  }
  key_cache_reset();
}
