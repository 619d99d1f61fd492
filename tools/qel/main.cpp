// qel: the author tool. Creates archives and installers.
#include <string>
#include <vector>

#include "qel/commands/cli.h"

#ifdef _WIN32
#include "qel/format/utf.h"

// Arguments arrive as UTF-16, so that every name survives whatever the ANSI code page.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; i++) {
    std::wstring arg(argv[i]);
    args.push_back(qel::format::utf16_to_utf8(std::u16string(arg.begin(), arg.end())));
  }
  return qel::commands::qel_main(args);
}
#else
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return qel::commands::qel_main(args);
}
#endif
