/*
 * Gives the authoring tests small file and environment helpers, a reader that walks the blocks of
 * a written archive, and a fixture that runs `qel` inside the test process. SetUp clears the
 * open-file table and the key cache, then makes the test's temporary folder the current folder;
 * TearDown restores the earlier one. extract resets the run state before each `qel x` and moves
 * back into the test folder afterwards, because extraction changes the current folder. read_blocks
 * passes the password to the engine's Archive reader and records each header until the end block,
 * or until the reader closes.
 */
#include "authoring/authoring_support.h"

#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <iterator>

#include "app/run_state.h"
#include "archive/archive.h"
#include "archive/disk_file.h"
#include "crypt/key_derivation.h"
#include "extract/extract_options.h"
#include "platform/text.h"
#include "qel/commands/cli.h"
#include "qel/format/utf.h"
#include "qel/host/host.h"

namespace fs = std::filesystem;

namespace authoring {

fs::path u8path(const std::string& utf8) { return qel::host::path_from_utf8(utf8); }

void write_bytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_text(const fs::path& path, const std::string& text) { write_bytes(path, Bytes(text.begin(), text.end())); }

Bytes read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole stream in one pass, so a file that cannot be opened gives an empty vector.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ansi_password(const std::string& utf8) {
#ifdef _WIN32
  // On Windows the text goes through UTF-16 into the ANSI code page with a 512-byte buffer;
  // elsewhere the UTF-8 text is already the engine's form.
  std::u16string wide;
  EXPECT_TRUE(qel::format::utf8_to_utf16(utf8, &wide));
  char ansi[512];
  EXPECT_TRUE(wide_to_ansi(wide.c_str(), ansi, sizeof ansi));
  return ansi;
#else
  return utf8;
#endif
}

void set_environment(const char* name, const char* value) {
#ifdef _WIN32
  // In UTF-16, so that any character arrives as it is.
  std::u16string wide_name, wide_value;
  qel::format::utf8_to_utf16(name, &wide_name);
  // A null value becomes an empty string, which _wputenv_s treats as removing the variable.
  qel::format::utf8_to_utf16(value ? value : "", &wide_value);
  _wputenv_s(reinterpret_cast<const wchar_t*>(wide_name.c_str()), reinterpret_cast<const wchar_t*>(wide_value.c_str()));
#else
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
#endif
}

ArchiveInfo read_blocks(const std::string& archive, const std::string& password) {
  ExtractOptions options;
  // The password must be in the options before the reader is built from them; text longer than the
  // fixed buffer is cut to fit.
  copy_text_truncated(options.password, password.c_str(), sizeof options.password);
  Archive reader(&options);
  ArchiveInfo info;
  info.opened = reader.open_archive(archive.c_str(), nullptr);
  if (!info.opened) return info;
  info.main_flags = reader.main_header.flags;
  info.encrypt_ver = reader.main_header.encrypt_ver;
  // A header that does not decrypt closes the archive (already while the comment is
  // looked for); reading on would be a fatal read error.
  while (reader.is_open() && reader.read_header() > 0) {
    BlockInfo block;
    block.type = reader.cur_header_type;
    block.flags = reader.cur_flags;
    // Only file and sub blocks carry a FileHeader, so other blocks keep just their type and flags.
    if (block.type == kFileHead || block.type == kSubHead) {
      const FileHeader& h = block.type == kSubHead ? reader.sub_header : reader.file_header;
      block.unp_ver = h.unp_ver;
      block.method = h.method;
      block.pack_size = h.full_pack_size;
      // All 8 salt bytes are copied even when the salt flag is clear.
      memcpy(block.salt.data(), h.salt, 8);
      block.name = h.file_name;
    }
    info.blocks.push_back(block);
    // The end block is stored before the loop stops, so a complete walk always ends with it.
    if (block.type == kEndHead) break;
    // Skips the block's data so that the next read_header starts at the following header.
    reader.seek_to_next();
  }
  return info;
}

void AuthoringTest::SetUp() {
  // Clears state that an earlier test in the same process may have left behind.
  reset_open_files_for_tests();
  key_cache_reset();
  // Saved so that TearDown can restore it after the test leaves the current folder changed.
  previous_ = fs::current_path();
  fs::current_path(dir_.path());
}

void AuthoringTest::TearDown() { fs::current_path(previous_); }

int AuthoringTest::qel(const std::vector<std::string>& args) { return qel::commands::qel_main(args); }

std::string AuthoringTest::path(const std::string& relative) const { return dir_ / relative; }

int AuthoringTest::extract(const std::string& archive, const std::string& password, const std::string& dest) {
  // One extraction run per process in the real program: it leaves the run state finished.
  reset_run_state_for_tests();
  // path() gives full paths, so the destination and archive stay valid whatever folder extraction
  // moves into.
  std::vector<std::string> args = {"x", "-y", "-o", path(dest)};
  // An empty password leaves out -p entirely.
  if (!password.empty()) args.insert(args.end(), {"-p", password});
  args.push_back(path(archive));
  int code = qel(args);
  // Extraction enters the destination folder.
  fs::current_path(dir_.path());
  return code;
}

}  // namespace authoring
