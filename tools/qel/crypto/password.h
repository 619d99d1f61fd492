// A password for encrypting an archive, held in the form the installer's engine takes it:
// 8-bit text in the ANSI code page (UTF-8 on Linux), from which the key derivation builds
// the UTF-16 string it hashes. The buffer is wiped when the object goes.
#pragma once

#include <stddef.h>

#include <string>

namespace qel {

class Password {
 public:
  // The longest password every reader takes: the installer's prompt holds 127 bytes, and a
  // key derivation that converts into 127 UTF-16 units with the terminator has room for
  // 126 characters.
  static constexpr size_t kMaxBytes = 127;
  static constexpr size_t kMaxCharacters = 126;

  Password() = default;
  ~Password() { clear(); }
  Password(const Password&) = delete;
  Password& operator=(const Password&) = delete;

  // Checks and takes a password; throws QelError (command-line error) when it is empty, too
  // long, not valid text, or (on Windows) has characters the ANSI code page cannot hold.
  void set_from_utf8(const std::string& utf8);
  void set_from_ansi(const char* ansi);

  const char* ansi() const { return text_; }
  bool empty() const { return text_[0] == 0; }
  void clear();

 private:
  char text_[kMaxBytes + 1] = {};
};

// Wipes a string that held a password and empties it.
void wipe_string(std::string* text);

// The password for `qel a` when the command line says "-": from `password_file` when one
// is named, else from QEL_PASSWORD when it is set and not empty, else asked twice on the terminal (without
// echo), or read once from standard input when that is not a terminal. Throws QelError.
void obtain_password(const std::string& password_file, Password* out);

// The text of QEL_PASSWORD as UTF-8 (on Windows read in UTF-16, so that any character
// survives); false when it is not set.
bool password_text_from_environment(std::string* utf8);

}  // namespace qel
