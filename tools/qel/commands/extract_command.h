// `qel x`, `qel t` and `qel l`: the installer's own extraction run and archive reader,
// driven from the command line through the terminal front end.
#pragma once

#include <string>
#include <vector>

namespace qel::commands {

struct ExtractCommandOptions {
  std::string archive;
  std::string directory;      // extract into this folder (created when missing); empty: current
  bool test_only = false;     // decode and check every file, write nothing
  bool yes_to_all = false;    // existing files are replaced without asking
  bool have_password = false;
  std::string password;       // wiped by the command when done
};

// The process exit code is the run's exit code.
int run_extract(ExtractCommandOptions& options);

// Prints the archive comment (the installation script) as stored, UTF-16 text as UTF-8.
int run_list_comment(const std::string& archive);

// The names of the files and folders of an archive or installer (UTF-8, backslashes), read
// with the installer's own reader. False when it cannot be read; the reader has then
// reported why.
bool archive_entry_names(const std::string& archive, std::vector<std::string>* names);

// Lists the files (size, packed size, time, attributes, method, CRC, name); `verbose` lists
// every block with its position, type, flags, sizes, name and whether its header CRC is right.
int run_list(const std::string& archive, bool verbose);

// The password from the environment variable QEL_PASSWORD or from the first line of a file,
// so that it need not stand on the command line.
bool password_from_environment(std::string* password);
bool password_from_file(const std::string& path, std::string* password);

}  // namespace qel::commands
