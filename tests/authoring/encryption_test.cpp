// Archives that `qel a` encrypts, read back by the installer's engine: the file data alone
// (-p) or data and headers (-hp), both key derivations, short, long and non-ASCII
// passwords, stored and compressed data, and what a wrong or missing password does.
#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <set>
#include <string>

#include "app/errors.h"
#include "archive/archive.h"
#include "archive/headers.h"
#include "authoring/authoring_support.h"
#include "lzenc/test_data.h"
#include "platform/runtime.h"
#include "qel/writer/encryption.h"
#include "support/scripted_frontend.h"
#include "ui/console/console_frontend.h"

namespace fs = std::filesystem;
using namespace authoring;

namespace {

// A password of `n` characters, ASCII.
std::string ascii_password(size_t n) {
  std::string text;
  for (size_t i = 0; i < n; i++) text += static_cast<char>('!' + (i * 7) % 90);
  return text;
}

bool contains(const Bytes& haystack, const std::string& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

struct Case {
  const char* what;
  const char* method;
  bool headers;     // -hp instead of -p
  int key_version;
  std::string password;  // UTF-8
  bool solid;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

// Passwords whose UTF-16 form and salt exceed 64 bytes (29 characters or more) get
// different keys in the two key derivations; shorter ones the same key.
const Case kCases[] = {
    {"StoredShortData36", "-m0", false, 36, "secret", false},
    {"PackedLongData29", "-m3", false, 29, ascii_password(64), false},
    {"PackedNonAsciiHeaders36", "-m2", true, 36, "p\xC3\xA4ssw\xC3\xB6rd", false},
    {"StoredLongNonAsciiHeaders29", "-m0", true, 29,
     "\xC3\x9C" "berl\xC3\xA4nge: ein Passwort mit Umlauten \xC3\xA4\xC3\xB6\xC3\xBC", false},
    {"SolidLongHeaders36", "-m4", true, 36, ascii_password(40), true},
};

class EncryptedArchive : public AuthoringTest, public testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    AuthoringTest::SetUp();
    fs::create_directories(u8path("tree/sub"));
    write_text(u8path("tree/short.txt"), "short text");
    write_bytes(u8path("tree/long.txt"), text_bytes(40000, 5));
    write_text(u8path("tree/empty.txt"), "");
    write_bytes(u8path("tree/sub/code.dll"), code_bytes(30000, 6));
    write_text(u8path("script.txt"), "Title=Encrypted\r\n");
  }
};

TEST_P(EncryptedArchive, RoundTripThroughTheEngine) {
  const Case& c = GetParam();
  const std::string ansi = ansi_password(c.password);
  std::vector<std::string> args = {"a", c.method, "--key-version", std::to_string(c.key_version),
                                   c.headers ? "-hp" : "-p", c.password, "-z", "script.txt"};
  if (c.solid) args.push_back("-s");
  args.insert(args.end(), {"out.qel", "tree"});
  ASSERT_EQ(qel(args), 0);
  const std::string archive = path("out.qel");

  // What the headers say: every non-empty file and (with -hp) the comment encrypted with a
  // salt of its own, its data padded to whole cipher units.
  ArchiveInfo info = read_blocks(archive, ansi);
  ASSERT_TRUE(info.opened);
  EXPECT_EQ(info.main_flags & (kMainEncryptedHeaders | kMainEncryptVersion),
            c.headers ? kMainEncryptedHeaders | kMainEncryptVersion : 0);
  if (c.headers) {
    EXPECT_EQ(info.encrypt_ver, c.key_version);
  }
  ASSERT_FALSE(info.blocks.empty());
  EXPECT_EQ(info.blocks.back().type, kEndHead);
  std::set<std::array<uint8_t, 8>> salts;
  int encrypted = 0;
  for (const BlockInfo& b : info.blocks) {
    if (b.type != kFileHead && b.type != kSubHead) continue;
    bool folder = b.type == kFileHead && (b.flags & kFileDirectoryMask) == kFileDirectoryMask;
    bool expect = b.type == kSubHead ? c.headers : !folder && b.name != "tree\\empty.txt";
    SCOPED_TRACE(b.name);
    EXPECT_EQ((b.flags & (kFileEncrypted | kFileSalt)) != 0, expect);
    if (!expect) continue;
    EXPECT_EQ(b.flags & (kFileEncrypted | kFileSalt), kFileEncrypted | kFileSalt);
    EXPECT_EQ(b.unp_ver, c.key_version);
    EXPECT_EQ(b.pack_size % 16, 0);
    EXPECT_GT(b.pack_size, 0);
    salts.insert(b.salt);
    encrypted++;
  }
  EXPECT_EQ(encrypted, c.headers ? 4 : 3);
  EXPECT_EQ(salts.size(), static_cast<size_t>(encrypted));
  // Names are hidden with the headers only.
  EXPECT_EQ(contains(read_bytes(u8path("out.qel")), "short.txt"), !c.headers);

  // The installer's comment reader: without a password the comment of a -p archive; with
  // encrypted headers it asks for the password first.
  scripted::state().password_answers = {ansi};
  char* text = nullptr;
  int32_t length = 0;
  ASSERT_TRUE(read_archive_comment(archive.c_str(), &text, &length));
  EXPECT_EQ(std::string(text, static_cast<size_t>(length)), "Title=Encrypted\r\n");
  mem_free(text);
  EXPECT_EQ(scripted::state().password_questions.size(), c.headers ? 1u : 0u);

  ASSERT_EQ(extract("out.qel", c.password, "dest"), 0);
  EXPECT_TRUE(scripted::error_lines().empty());
  EXPECT_EQ(read_bytes(u8path("dest/tree/short.txt")), read_bytes(u8path("tree/short.txt")));
  EXPECT_EQ(read_bytes(u8path("dest/tree/long.txt")), read_bytes(u8path("tree/long.txt")));
  EXPECT_EQ(read_bytes(u8path("dest/tree/sub/code.dll")), read_bytes(u8path("tree/sub/code.dll")));
  EXPECT_TRUE(fs::exists(u8path("dest/tree/empty.txt")));
  EXPECT_EQ(fs::file_size(u8path("dest/tree/empty.txt")), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, EncryptedArchive, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.what); });

class EncryptionErrors : public AuthoringTest {
 protected:
  void SetUp() override {
    AuthoringTest::SetUp();
    write_text(u8path("secret.txt"), "the secret");
  }
  static bool starts_with(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
  }
};

TEST_F(EncryptionErrors, WrongPasswordIsACrcErrorAndLeavesNothing) {
  ASSERT_EQ(qel({"a", "-m3", "-p", "right", "data.qel", "secret.txt"}), 0);
  EXPECT_EQ(extract("data.qel", "wrong", "dest"), ExitCrcError);
  EXPECT_EQ(scripted::error_lines(),
            std::vector<std::string>{"CRC failed in the encrypted file secret.txt (wrong password ?)"});
  EXPECT_FALSE(fs::exists(u8path("dest/secret.txt")));

  // With encrypted headers the first header after the main header fails: the archive's
  // name is reported.
  scripted::reset();
  ASSERT_EQ(qel({"a", "-m0", "-hp", "right", "headers.qel", "secret.txt"}), 0);
  EXPECT_EQ(extract("headers.qel", "wrong", "dest2"), ExitCrcError);
  std::vector<std::string> lines = scripted::error_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(starts_with(lines[0], "CRC failed in the encrypted file ")) << lines[0];
  EXPECT_NE(lines[0].find("headers.qel (wrong password ?)"), std::string::npos) << lines[0];
  EXPECT_FALSE(fs::exists(u8path("dest2/secret.txt")));
}

TEST_F(EncryptionErrors, ListingHiddenHeadersAsksForThePassword) {
  ASSERT_EQ(qel({"a", "-m1", "-hp", "pw", "out.qel", "secret.txt"}), 0);
  scripted::state().password_answers = {std::string("pw")};
  testing::internal::CaptureStdout();
  int code = qel({"l", "out.qel"});
  std::string listing = testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 0);
  ASSERT_EQ(scripted::state().password_questions.size(), 1u);
  EXPECT_TRUE(starts_with(scripted::state().password_questions[0], "2:"));
  EXPECT_NE(listing.find("secret.txt"), std::string::npos) << listing;
  EXPECT_NE(listing.find("1 file"), std::string::npos) << listing;
}

TEST_F(EncryptionErrors, PasswordLimitsAndRefusedOptions) {
  const std::vector<std::vector<std::string>> refused = {
      {"a", "-p", "", "out.qel", "secret.txt"},
      {"a", "-p", ascii_password(127), "out.qel", "secret.txt"},  // one character too many
      {"a", "-hp", "\xFF\xFE", "out.qel", "secret.txt"},           // not UTF-8
      {"a", "-p", "pw", "--key-version", "30", "out.qel", "secret.txt"},
      {"a", "-p", "pw", "--password-file", "pw.txt", "out.qel", "secret.txt"},
  };
  for (const auto& args : refused) EXPECT_EQ(qel(args), 7) << args[2];
  EXPECT_FALSE(fs::exists(u8path("out.qel")));
  // The longest password.
  ASSERT_EQ(qel({"a", "-m0", "-p", ascii_password(126), "out.qel", "secret.txt"}), 0);
  EXPECT_EQ(extract("out.qel", ascii_password(126), "dest"), 0);
  EXPECT_EQ(read_bytes(u8path("dest/secret.txt")), read_bytes(u8path("secret.txt")));
}

// "-" takes the password from --password-file, else from QEL_PASSWORD, else from the
// terminal, or from standard input when that is not one.
TEST_F(EncryptionErrors, PasswordSources) {
  write_text(u8path("pw.txt"), "from file\r\nsecond line\n");
  ASSERT_EQ(qel({"a", "-m0", "--password-file", "pw.txt", "file.qel", "secret.txt"}), 0);
  EXPECT_EQ(extract("file.qel", "from file", "d1"), 0);

  // Non-ASCII text in the variable arrives as it is, for qel a and for qel x.
  const char* from_environment = "fr\xC3\xB6m environment";
  set_environment("QEL_PASSWORD", from_environment);
  int code = qel({"a", "-m0", "-p", "-", "env.qel", "secret.txt"});
  ASSERT_EQ(code, 0);
  EXPECT_EQ(extract("env.qel", "", "d2"), 0);
  set_environment("QEL_PASSWORD", nullptr);
  EXPECT_EQ(extract("env.qel", from_environment, "d2b"), 0);

  // Standard input that is not a terminal: one line, asked once.
  FILE* input = tmpfile();
  ASSERT_NE(input, nullptr);
  fputs("from input\n", input);
  rewind(input);
  console_front_end().prompter.init(input, nullptr, false, false);
  code = qel({"a", "-m0", "-hp", "-", "input.qel", "secret.txt"});
  ASSERT_EQ(code, 0);
  // The input has ended: no password, no archive.
  EXPECT_EQ(qel({"a", "-m0", "-p", "-", "none.qel", "secret.txt"}), 7);
  reset_console_front_end_for_tests();
  fclose(input);
  EXPECT_FALSE(fs::exists(u8path("none.qel")));
  EXPECT_EQ(extract("input.qel", "from input", "d3"), 0);
  EXPECT_EQ(read_bytes(u8path("d3/secret.txt")), read_bytes(u8path("secret.txt")));
}

// The encrypted stream does not depend on how the packer hands its bytes over.
TEST(EncryptingSink, PiecesGiveTheWholeStreamPadded) {
  qel::writer::KeyMaterial key;
  for (int i = 0; i < 16; i++) {
    key.key[i] = static_cast<uint8_t>(i * 17 + 3);
    key.iv[i] = static_cast<uint8_t>(200 - i);
  }
  Bytes data = random_bytes(100003, 7);
  Bytes expected = data;
  expected.resize(qel::writer::padded_to_unit(data.size()), 0);
  qel::AesEncryptor whole(key.key, key.iv);
  whole.cbc_encrypt(expected.data(), expected.size(), expected.data());

  struct Collect : qel::writer::PackedSink {
    Bytes bytes;
    void write(const uint8_t* p, size_t n) override { bytes.insert(bytes.end(), p, p + n); }
  };
  for (const std::vector<size_t>& pattern : {std::vector<size_t>{100003}, std::vector<size_t>{1, 15, 16, 17, 70001}}) {
    Collect out;
    qel::writer::EncryptingSink sink(out, key);
    for (size_t at = 0, k = 0; at < data.size(); k++) {
      size_t n = std::min(pattern[k % pattern.size()], data.size() - at);
      sink.write(data.data() + at, n);
      at += n;
    }
    sink.finish();
    EXPECT_TRUE(out.bytes == expected);
  }
}

}  // namespace
