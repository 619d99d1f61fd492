/*
 * Serves the commands that read archives, using the installer's engine. x and t go through
 * run_extract into run_extraction_of. l reads the headers with Archive itself and prints a table
 * of the stored names, every block, or the stored comment. run_extract, run_list and
 * run_list_comment start the console front end, build the engine's tables and turn the UTF-8 name
 * into an EngineName; they finish the front end before returning error_reporter's exit code. A
 * password reaches the engine only through a fixed 128-byte buffer that is wiped after the run,
 * together with the caller's string. archive_entry_names reads the headers without the console
 * front end and collects the stored names with backslashes.
 */
#include "qel/commands/extract_command.h"

#include <stdio.h>
#include <stdlib.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <filesystem>
#include <fstream>
#include <string>

#include "app/errors.h"
#include "app/run_state.h"
#include "archive/archive.h"
#include "extract/crc32.h"
#include "extract/extract_run.h"
#include "platform/os/os.h"
#include "platform/text.h"
#include "platform/times.h"
#include "qel/crypto/password.h"
#include "qel/error.h"
#include "qel/commands/shown_text.h"
#include "qel/format/utf.h"
#include "qel/host/host.h"
#include "ui/console/console_frontend.h"
#include "ui/prompts.h"
#include "ui/script_settings.h"

namespace fs = std::filesystem;

namespace qel::commands {

namespace {

void wipe(std::string* text) {
  // An empty string is skipped, so &(*text)[0] is never taken on it.
  if (!text->empty()) wipe_secret(&(*text)[0], text->size());
  text->clear();
}

// An archive name for the engine: the ANSI form and, on Windows, the wide form, so that
// every name survives whatever the ANSI code page.
struct EngineName {
  std::string ansi;
  std::u16string wide;
};

EngineName engine_name(const std::string& utf8) {
  EngineName name;
  // A name that is not valid UTF-8 is an argument error, thrown before the engine sees it.
  if (!format::utf8_to_utf16(utf8, &name.wide)) throw QelError(kExitBadArguments, "the name " + utf8 + " is not UTF-8");
#ifdef _WIN32
  char ansi[kMaxName];
  // If the conversion fails, the ANSI form is empty and only the wide form carries the name.
  if (!wide_to_ansi(name.wide.c_str(), ansi, sizeof ansi)) ansi[0] = 0;
  name.ansi = ansi;
#else
  name.ansi = utf8;  // the ANSI code page of the Linux build is UTF-8
  // An empty wide form makes callers pass nullptr to the engine, which then uses the ANSI form.
  name.wide.clear();
#endif
  return name;
}

// Made absolute so the archive can still be found after run_extract changes the current folder for
// -o. If resolving fails, the name is used as given.
std::string absolute_utf8(const std::string& utf8) {
  std::u16string wide;
  format::utf8_to_utf16(utf8, &wide);
  fs::path path(wide);
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) return utf8;
  std::u16string out = absolute.u16string();
  return format::utf16_to_utf8(out);
}

int finish_run() {
  int code = error_reporter.exit_code;
  // A run that left the running state with no error recorded counts as stopped by the user.
  if (code == ExitSuccess && run_state != state_running) code = ExitUserBreak;
  run_state = state_finished;
  console_front_end_finish();
  return code;
}

// The block kinds shown by the verbose listing; unknown kinds read "other".
const char* type_name(uint8_t type) {
  switch (type) {
    case kMainHead: return "main";
    case kFileHead: return "file";
    case kOldCommentHead: return "comment";
    case kOldVerifyHead1:
    case kOldVerifyHead2: return "verify";
    case kSubHead: return "sub";
    case kEndHead: return "end";
    default: return "other";
  }
}

// The stored name as the listing shows it: the Unicode name when there is one, with the
// system's separators, its controls shown.
std::string display_name(const FileHeader& h) {
  std::string name;
  // The Unicode name is used only when the flag is set and the name is not empty. Otherwise the
  // OEM name is converted to ANSI.
  if ((h.flags & kFileUnicodeName) && h.file_name_w[0]) {
    name = format::utf16_to_utf8(h.file_name_w);
  } else {
    char ansi[kMaxName];
    oem_to_ansi(h.file_name, ansi, sizeof ansi);
    name = ansi;
  }
#ifndef _WIN32
  // Stored names use backslashes, so outside Windows they are shown with '/'.
  for (char& c : name)
    if (c == '\\') c = '/';
#endif
  return shown_text(name);
}

std::string attribute_text(const FileHeader& h, bool folder) {
  // Host values from 3 up are taken as Unix-style modes. The mask keeps six octal digits, so
  // 0100644 on a file shows as "-100644".
  if (h.host_os >= 3) {
    // The host's own mode bits.
    char text[16];
    snprintf(text, sizeof text, "%c%06o", folder ? 'd' : '-', h.file_attr & 0777777);
    return text;
  }
  std::string text;
  // The FAT attribute bits: 0x10 folder, 0x01 read-only, 0x02 hidden, 0x04 system, 0x20 archive.
  // 0x21 shows as ".R..A", and a folder gets 'D' even without 0x10.
  text += (h.file_attr & 0x10) || folder ? 'D' : '.';
  text += (h.file_attr & 0x01) ? 'R' : '.';
  text += (h.file_attr & 0x02) ? 'H' : '.';
  text += (h.file_attr & 0x04) ? 'S' : '.';
  text += (h.file_attr & 0x20) ? 'A' : '.';
  return text;
}

}  // namespace

bool password_from_environment(std::string* password) {
  // UTF-8 on every system: on Windows the variable is read in UTF-16, since the ANSI form
  // that getenv gives is not what run_extract expects.
  return password_text_from_environment(password);
}

bool password_from_file(const std::string& path, std::string* password) {
  std::u16string wide;
  format::utf8_to_utf16(path, &wide);
  std::ifstream in{fs::path(wide)};
  if (!in) return false;
  // Only the first line is the password, and std::getline empties the string first. An empty file
  // gives an empty password and still returns true.
  std::getline(in, *password);
  // A file with Windows line ends would otherwise leave '\r' at the end of the password.
  if (!password->empty() && password->back() == '\r') password->pop_back();
  return true;
}

int run_extract(ExtractCommandOptions& options) {
  console_front_end_start();
  // Makes the log report testing rather than extraction when the command is t.
  console_front_end().log.testing = options.test_only;
  build_dbcs_table();
  // Resolved before the current folder changes below; a relative archive name would point
  // elsewhere afterwards.
  EngineName archive = engine_name(absolute_utf8(options.archive));
  if (!options.directory.empty() && !options.test_only) {
    std::u16string wide;
    format::utf8_to_utf16(options.directory, &wide);
    std::error_code ec;
    // A failure to create the folder is not reported here; entering the folder then fails, and
    // that error is thrown.
    fs::create_directories(fs::path(wide), ec);
    fs::current_path(fs::path(wide), ec);
    if (ec) throw QelError(kExitCreateError, "cannot enter the folder " + options.directory);
  }
  script_settings.overwrite_all = options.yes_to_all;
  char password[128] = {};
  if (options.have_password) {
    // At most 127 bytes of UTF-8, so the text plus its terminating zero fits the 128-byte buffer.
    if (options.password.size() > 127) throw QelError(kExitBadArguments, "the password is longer than 127 characters");
#ifdef _WIN32
    std::u16string wide;
    format::utf8_to_utf16(options.password, &wide);
    // If the conversion fails, the password is empty.
    if (!wide_to_ansi(wide.c_str(), password, sizeof password)) password[0] = 0;
    if (!wide.empty()) wipe_secret(&wide[0], wide.size() * sizeof(char16_t));
#else
    copy_text_truncated(password, options.password.c_str(), sizeof password);
#endif
    // options is taken by non-const reference so the caller's copy of the password can be wiped
    // here.
    wipe(&options.password);
  }
  // 'T' tests and 'X' extracts.
  run_extraction_of(archive.ansi.c_str(), archive.wide.empty() ? nullptr : archive.wide.c_str(),
                    options.test_only ? 'T' : 'X', password);
  wipe_secret(password, sizeof password);
  wipe_secrets();
  return finish_run();
}

namespace {

// The comment's bytes as stored, UTF-16 text turned into UTF-8, so that every character of
// the script shows whatever the code page; false when the archive has none.
bool comment_as_utf8(Archive& archive, std::string* text) {
  text->clear();
  // No comment, or a comment in the old-style header, both mean there is nothing to show.
  if (!archive.has_comment || (archive.main_header.flags & kMainOldComment)) return false;
  // Sub blocks start after the stub, the marker and the main header, so reading begins there.
  archive.seek(archive.sfx_size + kMarkerSize + archive.main_header.head_size, seek_from_start);
  if (archive.search_sub_block("CMT") == 0) return false;
  GrowArray<uint8_t> data;
  if (!archive.unpack_sub_block(&data, nullptr)) return false;
  // Attribute bit 0 marks UTF-16 storage, read as little-endian pairs with an odd last byte
  // dropped. Bytes 41 00 42 00 give "AB".
  if (archive.sub_header.file_attr & 1) {
    std::u16string wide;
    for (int32_t i = 0; i + 1 < data.size; i += 2) wide += static_cast<char16_t>(data.data[i] | data.data[i + 1] << 8);
    *text = format::utf16_to_utf8(wide);
  } else {
    text->assign(reinterpret_cast<const char*>(data.data), static_cast<size_t>(data.size));
  }
  // The installer reads the text up to its first zero.
  size_t zero = text->find('\0');
  if (zero != std::string::npos) text->resize(zero);
  return true;
}

}  // namespace

// Returns false only when the archive cannot be opened. Names are appended to whatever *names
// already holds.
bool archive_entry_names(const std::string& archive_utf8, std::vector<std::string>* names) {
  build_dbcs_table();
  build_crc_table();
  EngineName name = engine_name(archive_utf8);
  Archive archive;
  if (!archive.open_archive(name.ansi.c_str(), name.wide.empty() ? nullptr : name.wide.c_str())) return false;
  while (archive.read_header() > 0) {
    if (archive.cur_header_type == kFileHead) {
      std::string entry = display_name(archive.file_header);
      // display_name turns '\\' into '/' outside Windows; turning them back gives stored-style
      // names on every system.
      for (char& c : entry)
        if (c == '/') c = '\\';
      names->push_back(entry);
    }
    // The end block stops the walk even if more data follows, such as another volume.
    if (archive.cur_header_type == kEndHead) break;
    archive.seek_to_next();
  }
  return true;
}

int run_list_comment(const std::string& archive_utf8) {
  console_front_end_start();
  build_dbcs_table();
  build_crc_table();
  EngineName name = engine_name(archive_utf8);
  {
    Archive archive;
    if (!archive.open_archive(name.ansi.c_str(), name.wide.empty() ? nullptr : name.wide.c_str())) {
      // A failed open that reported no error of its own still exits with a warning.
      int code = error_reporter.exit_code ? error_reporter.exit_code : ExitWarning;
      console_front_end_finish();
      return code;
    }
    std::string text;
    if (comment_as_utf8(archive, &text)) {
      // On a terminal the script is shown in its harmless form (its controls would act on
      // the terminal); into a file or a pipe it goes byte for byte, ready to be edited.
      if (host::stdout_is_terminal()) text = shown_text(text, terminal_block);
#ifdef _WIN32
      // The line ends as stored: no CR added before each LF.
      fflush(stdout);
      // Binary mode keeps the stored line ends as they are.
      _setmode(_fileno(stdout), _O_BINARY);
#endif
      fwrite(text.data(), 1, text.size(), stdout);
      // An empty comment prints nothing; otherwise the output always ends in a newline.
      if (!text.empty() && text.back() != '\n') fputc('\n', stdout);
      fflush(stdout);
    }
  }
  console_front_end_finish();
  // A missing comment prints nothing and is not an error.
  return error_reporter.exit_code;
}

int run_list(const std::string& archive_utf8, bool verbose) {
  console_front_end_start();
  build_dbcs_table();
  build_crc_table();
  EngineName name = engine_name(archive_utf8);
  int files = 0;
  uint64_t total_size = 0, total_packed = 0;
  {
    Archive archive;
    if (!archive.open_archive(name.ansi.c_str(), name.wide.empty() ? nullptr : name.wide.c_str())) {
      int code = error_reporter.exit_code ? error_reporter.exit_code : ExitWarning;
      console_front_end_finish();
      return code;
    }
    if (verbose) {
      printf("%12s  %-7s  %-6s  %6s  %12s  %-3s  %s\n", "Position", "Type", "Flags", "Header", "Data", "CRC", "Name");
      // The marker block at the stub's end: no flags, 7 bytes.
      printf("%12lld  %-7s  %04X    %6u  %12s  %-3s\n", static_cast<long long>(archive.sfx_size), "marker", 0, 7u, "", "");
      printf("%12lld  %-7s  %04X    %6u  %12s  %-3s  %s%s\n", static_cast<long long>(archive.sfx_size + 7), "main",
             archive.main_header.flags, archive.main_header.head_size, "",
             archive.main_header_crc_ok ? "ok" : "BAD",
             archive.solid ? "solid" : "", archive.encrypted_headers ? " encrypted-headers" : "");
    } else {
      printf("%14s %14s  %-16s  %-7s  %-6s  %-8s  %s\n", "Size", "Packed", "Modified", "Attr", "Method", "CRC", "Name");
    }
    while (archive.read_header() > 0) {
      uint8_t type = archive.cur_header_type;
      // Sub blocks use their own header; every other kind reads file_header.
      const FileHeader& h = type == kSubHead ? archive.sub_header : archive.file_header;
      bool folder = type == kFileHead && archive.is_directory();
      if (verbose) {
        // Only the low 16 bits of the computed CRC are stored. With encrypted headers the check
        // cannot be made, so the block shows "ok".
        bool crc_ok = (archive.header_crc & 0xFFFF) == archive.cur_head_crc || archive.encrypted_headers;
        std::string block_name = (type == kFileHead || type == kSubHead) ? display_name(h) : "";
        char data[32] = "";
        if (type == kFileHead || type == kSubHead) snprintf(data, sizeof data, "%lld", static_cast<long long>(h.full_pack_size));
        printf("%12lld  %-7s  %04X    %6u  %12s  %-3s  %s\n", static_cast<long long>(archive.cur_block_pos),
               type_name(type), archive.cur_flags, archive.cur_head_size, data, crc_ok ? "ok" : "BAD",
               block_name.c_str());
      } else if (type == kFileHead) {
        files++;
        total_size += static_cast<uint64_t>(h.full_unp_size);
        total_packed += static_cast<uint64_t>(h.full_pack_size);
        const TimeValue& t = h.mtime;
        char method[8];
        // The method digit as stored, with '*' for encrypted data: "m3*".
        snprintf(method, sizeof method, "m%c%s", h.method, (h.flags & kFileEncrypted) ? "*" : "");
        printf("%14llu %14llu  %04u-%02u-%02u %02u:%02u  %-7s  %-6s  %08X  %s%s\n",
               static_cast<unsigned long long>(folder ? 0 : h.full_unp_size),
               static_cast<unsigned long long>(h.full_pack_size), t.year, t.month, t.day, t.hour, t.minute,
               attribute_text(h, folder).c_str(), method, h.file_crc, display_name(h).c_str(), folder ? "/" : "");
      }
      if (type == kEndHead) break;
      archive.seek_to_next();
    }
  }
  // Totals count every file block, folders included, and appear only in the plain listing.
  if (!verbose)
    printf("%14llu %14llu  %d file%s\n", static_cast<unsigned long long>(total_size),
           static_cast<unsigned long long>(total_packed), files, files == 1 ? "" : "s");
  fflush(stdout);
  console_front_end_finish();
  return error_reporter.exit_code;
}

}  // namespace qel::commands
