/*
 * Serves `qel texts` and the translated-texts step of `qel sfx`. run_texts prints the template.
 * parse_code_page turns the --codepage argument into a checked number. translated_texts_block
 * settles the code page from the kind of stub, reads the UTF-8 file, hands it to
 * build_message_block and passes its warnings on to standard error.
 */
#include "qel/commands/texts_command.h"

#include <stdio.h>
#include <string.h>

#include "qel/error.h"
#include "qel/host/host.h"
#include "qel/texts/message_block.h"

namespace qel::commands {

namespace {

// The translators' file stays small: a few kilobytes, far below this.
constexpr size_t kMaxTextsFile = 16u << 20;

// Reads the whole file in 64 KiB pieces and fails once it passes kMaxTextsFile. The limit is
// checked after each append, so at most one piece beyond it is read.
std::string read_text_file(const std::string& name) {
  host::InputFile file;
  std::string error;
  if (!file.open(host::path_from_utf8(name), &error)) throw QelError(kExitOpenError, "cannot open \"" + name + "\": " + error);
  std::string bytes;
  char buffer[65536];
  for (;;) {
    long long n = file.read(buffer, sizeof buffer, &error);
    if (n < 0) throw QelError(kExitFatal, "read error in \"" + name + "\": " + error);
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
    if (bytes.size() > kMaxTextsFile) throw QelError(kExitFatal, "\"" + name + "\" is too long for a file of translations");
  }
  return bytes;
}

bool is_linux_stub(const std::vector<uint8_t>& stub) {
  // Starting with the ELF signature marks a Linux stub. Anything else, including an empty stub or
  // one shorter than four bytes, takes the Windows branch.
  return stub.size() >= 4 && memcmp(stub.data(), "\x7F" "ELF", 4) == 0;
}

}  // namespace

int run_texts() {
  std::string text = texts::translation_template();
  // Both the write and the flush are checked, so a failure to deliver the template is reported
  // rather than lost.
  if (fwrite(text.data(), 1, text.size(), stdout) != text.size() || fflush(stdout) != 0)
    throw QelError(kExitWriteError, "cannot write the template to standard output");
  return kExitSuccess;
}

unsigned parse_code_page(const std::string& value) {
  // At most five digits keeps stoul within the range of unsigned. Leading zeros pass, so "01252"
  // gives 1252.
  if (value.empty() || value.size() > 5 || value.find_first_not_of("0123456789") != std::string::npos)
    throw QelError(kExitBadArguments, "--codepage takes the number of a Windows code page, such as 1252 (qel -h shows the usage)");
  unsigned code_page = static_cast<unsigned>(std::stoul(value));
  if (!texts::is_supported_code_page(code_page))
    throw QelError(kExitBadArguments, "code page " + value +
                                          " is not one the installer's texts can use: 874, 932, 936, 949, 950,"
                                          " 1250 to 1258, or 65001 (UTF-8)");
  return code_page;
}

std::vector<uint8_t> translated_texts_block(const std::string& texts_file, unsigned code_page,
                                            const std::vector<uint8_t>& stub) {
  if (is_linux_stub(stub)) {
    // The Linux installer shows every text in UTF-8, whatever the terminal's locale.
    if (code_page == 0) code_page = 65001;
    if (code_page != 65001)
      throw QelError(kExitBadArguments, "the Linux installer shows its texts in UTF-8: use --codepage 65001 or leave it out");
  } else if (code_page == 0) {
    throw QelError(kExitBadArguments,
                   "--texts needs --codepage N for a Windows installer: the ANSI code page of its users' Windows"
                   " (1252 Western European, 1250 Central European, 1251 Cyrillic, 1253 Greek, 1254 Turkish,"
                   " 1255 Hebrew, 1256 Arabic, 932 Japanese, 936 Chinese, ...)");
  }
  texts::MessageBlock block = texts::build_message_block(read_text_file(texts_file), code_page, texts_file);
  for (const std::string& warning : block.warnings) fprintf(stderr, "qel: warning: %s, %s\n", texts_file.c_str(), warning.c_str());
  return block.bytes;
}

}  // namespace qel::commands
