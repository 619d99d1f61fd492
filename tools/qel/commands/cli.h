// The command line of `qel`: dispatch to the commands, option parsing and the help text.
#pragma once

#include <string>
#include <vector>

namespace qel::commands {

// Runs one command line (without the program name; UTF-8 arguments) and returns the exit
// code. Messages go to standard error, the help text to standard output.
int qel_main(const std::vector<std::string>& args);

extern const char kUsageText[];

}  // namespace qel::commands
