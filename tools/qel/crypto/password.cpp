/*
 * Checks a password and stores it in Password's fixed buffer in ANSI form; obtain_password picks
 * the source in order: a named file, then QEL_PASSWORD, then the console. On Windows,
 * set_from_utf8 converts to ANSI and back before handing over to set_from_ansi, which makes the
 * length checks and the final copy. Every temporary copy (std::string, std::u16string, stack
 * buffers) is wiped on the normal path and on every thrown error.
 */
#include "qel/crypto/password.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "crypt/wipe.h"
#include "platform/text.h"
#include "qel/commands/extract_command.h"
#include "qel/error.h"
#include "qel/format/utf.h"
#include "ui/console/console_frontend.h"

namespace qel {

namespace {

QelError password_error(const std::string& why) { return QelError(kExitBadArguments, "the password " + why); }

void wipe_u16(std::u16string* text) {
  // The byte count is code units times two, so the whole UTF-16 buffer is overwritten and not just
  // its first half.
  if (!text->empty()) wipe_secret(&(*text)[0], text->size() * sizeof(char16_t));
  text->clear();
}

// Reads one line of the prompter into `out` (ANSI); false at the end of input.
bool read_answer(ConsolePrompter& prompter, const char* question, char* out, size_t size) {
  // The question is shown only on a terminal, so piped input produces no prompt text.
  if (prompter.in_terminal) prompter.write(question);
  return prompter.read_line(out, size, true);
}

}  // namespace

void wipe_string(std::string* text) {
  if (!text->empty()) wipe_secret(&(*text)[0], text->size());
  text->clear();
}

void Password::clear() { wipe_secret(text_, sizeof text_); }

void Password::set_from_ansi(const char* ansi) {
  size_t length = strlen(ansi);
  // Bytes are checked before conversion, so a 200-byte input is rejected without being converted.
  if (length == 0) throw password_error("is empty");
  if (length > kMaxBytes) throw password_error("is longer than 127 bytes");
  // The characters as the key derivation will see them.
  std::u16string wide;
#ifdef _WIN32
  wchar16 units[kMaxBytes + 1] = {};
  if (!ansi_to_wide(ansi, units, kMaxBytes + 1)) throw password_error("is not valid text");
  wide = units;
  wipe_secret(units, sizeof units);
#else
  // The ANSI code page of the Linux build is UTF-8.
  if (!format::utf8_to_utf16(ansi, &wide)) throw password_error("is not valid UTF-8");
#endif
  // This counts UTF-16 units: a 127-byte ASCII password passes the byte check but gives 127 units
  // and fails here.
  size_t characters = wide.size();
  wipe_u16(&wide);
  if (characters > kMaxCharacters) throw password_error("is longer than 126 characters");
  // Clearing first leaves no tail of a longer earlier password; the copy of length + 1 includes
  // the terminator.
  clear();
  memcpy(text_, ansi, length + 1);
}

void Password::set_from_utf8(const std::string& utf8) {
#ifdef _WIN32
  std::u16string wide;
  if (!format::utf8_to_utf16(utf8, &wide)) throw password_error("is not valid UTF-8");
  if (wide.empty()) throw password_error("is empty");
  // The installer's password prompt is ANSI text: every character must survive the ANSI
  // code page both ways.
  char ansi[4 * (kMaxBytes + 1)] = {};
  wchar16 back[kMaxBytes + 1] = {};
  bool ok = wide_to_ansi(wide.c_str(), ansi, sizeof ansi);
  if (ok && strlen(ansi) > kMaxBytes) {
    wipe_u16(&wide);
    wipe_secret(ansi, sizeof ansi);
    throw password_error("is longer than 127 bytes");
  }
  // The text is converted back and compared, so any character the code page replaces with
  // something else fails the comparison.
  ok = ok && ansi_to_wide(ansi, back, kMaxBytes + 1) && std::u16string(back) == wide;
  wipe_u16(&wide);
  wipe_secret(back, sizeof back);
  if (!ok) {
    wipe_secret(ansi, sizeof ansi);
    throw password_error("has characters that the ANSI code page cannot hold");
  }
  // set_from_ansi can still throw, for example on too many characters, and the ANSI copy must be
  // wiped on that path too.
  try {
    set_from_ansi(ansi);
  } catch (...) {
    wipe_secret(ansi, sizeof ansi);
    throw;
  }
  wipe_secret(ansi, sizeof ansi);
#else
  // Here the ANSI form is UTF-8 itself, so set_from_ansi does the validation.
  set_from_ansi(utf8.c_str());
#endif
}

bool password_text_from_environment(std::string* utf8) {
#ifdef _WIN32
  const wchar_t* value = _wgetenv(L"QEL_PASSWORD");
  if (!value) return false;
  std::u16string wide(value, value + wcslen(value));
  *utf8 = format::utf16_to_utf8(wide);
  wipe_u16(&wide);
  return true;
#else
  const char* value = getenv("QEL_PASSWORD");
  if (!value) return false;
  *utf8 = value;
  return true;
#endif
}

void obtain_password(const std::string& password_file, Password* out) {
  std::string text;
  try {
    if (!password_file.empty()) {
      if (!commands::password_from_file(password_file, &text))
        throw QelError(kExitOpenError, "cannot read the password file " + password_file);
      out->set_from_utf8(text);
    } else if (password_text_from_environment(&text) && !text.empty()) {
      out->set_from_utf8(text);
    } else {
      wipe_string(&text);
      ConsolePrompter& prompter = console_front_end().prompter;
      char first[kMaxName] = {};
      char second[kMaxName] = {};
      bool got = read_answer(prompter, "Enter password: ", first, sizeof first);
      // A script gives the password once; a person types it twice, so that a typing error
      // does not lock the archive away.
      bool same = true;
      // With piped input only one line is read, and `same` stays true.
      if (got && prompter.in_terminal) {
        got = read_answer(prompter, "Reenter password: ", second, sizeof second);
        same = strcmp(first, second) == 0;
      }
      // `second` is wiped as soon as the comparison is done, before either check can throw.
      wipe_secret(second, sizeof second);
      try {
        // End of input at the second prompt also leaves `got` false, so it is reported as not
        // given rather than as a mismatch.
        if (!got) throw password_error("was not given");
        if (!same) throw password_error("was not the same both times");
        out->set_from_ansi(first);
      } catch (...) {
        wipe_secret(first, sizeof first);
        throw;
      }
      wipe_secret(first, sizeof first);
    }
  } catch (...) {
    wipe_string(&text);
    throw;
  }
  wipe_string(&text);
}

}  // namespace qel
