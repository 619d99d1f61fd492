// Failures of the author tool: a message for standard error and the exit code.
#pragma once

#include <stdexcept>
#include <string>

namespace qel {

// Exit codes, the same numbers as the installer's where the meaning is the same.
constexpr int kExitSuccess = 0;
constexpr int kExitWarning = 1;      // the archive was written, but something was skipped
constexpr int kExitFatal = 2;        // read or write failure, or a command not available
constexpr int kExitWriteError = 5;   // the output cannot be written
constexpr int kExitOpenError = 6;    // an input cannot be opened
constexpr int kExitBadArguments = 7;  // command-line error
constexpr int kExitMemoryError = 8;
constexpr int kExitCreateError = 9;  // the output cannot be created

class QelError : public std::runtime_error {
 public:
  QelError(int exit_code, const std::string& message) : std::runtime_error(message), exit_code_(exit_code) {}
  int exit_code() const { return exit_code_; }

 private:
  int exit_code_;
};

}  // namespace qel
