#include "qel/commands/cli.h"

#include <stdio.h>

#include <new>

#include "qel/commands/add_command.h"
#include "qel/commands/sfx_command.h"
#include "qel/error.h"

namespace qel::commands {

const char kUsageText[] =
    "Usage:\n"
    "  qel a [options] ARCHIVE PATH...   create ARCHIVE from files and folders\n"
    "  qel sfx [--stub FILE] ARCHIVE OUTPUT\n"
    "                                    make an installer: a stub followed by ARCHIVE\n"
    "  qel l ARCHIVE                     list the archive\n"
    "  qel t ARCHIVE                     test the archive\n"
    "  qel x ARCHIVE                     extract the archive into the current folder\n"
    "  qel -h                            show this help\n"
    "\n"
    "Options of a:\n"
    "  -m0 ... -m5    method: 0 stores, 1 (fastest) to 5 (best) compress; default -m3\n"
    "  -s             solid archive: every file continues the history of the previous one\n"
    "  -z FILE        archive comment (the installation script) from FILE; UTF-8 and\n"
    "                 UTF-16 text (with its byte-order mark) are stored as UTF-16\n"
    "  -x MASK        leave out names that match MASK (* and ?; repeatable); a mask\n"
    "                 without a folder applies to the last name element in every folder\n"
    "  --utf8-names   store names that the OEM code page cannot hold in UTF-8 instead\n"
    "                 of the OEM name with an encoded Unicode name\n"
    "  --             end of options\n"
    "Folders are added with everything in them. Names are stored as given, relative\n"
    "(without \"./\", root or drive), with backslashes; an existing ARCHIVE is replaced.\n"
    "\n"
    "Options of sfx:\n"
    "  --stub FILE    the stub (default: qelsfx next to qel; qelsfx.exe for Windows)\n"
    "\n"
    "Exit codes: 0 success, 1 warning (entries skipped), 2 fatal error, 5 write error,\n"
    "6 an input cannot be opened, 7 command-line error, 8 out of memory,\n"
    "9 the output cannot be created.\n";

namespace {

bool is_help(const std::string& arg) { return arg == "-h" || arg == "--help" || arg == "-?"; }

void print_usage(FILE* to) { fputs(kUsageText, to); }

QelError bad_arguments(const std::string& text) {
  return QelError(kExitBadArguments, text + " (qel -h shows the usage)");
}

// Takes an option's value: the rest of the argument ("-zFILE") or the next one.
std::string option_value(const std::vector<std::string>& args, size_t* i, size_t prefix) {
  const std::string& arg = args[*i];
  if (arg.size() > prefix) return arg.substr(prefix);
  if (*i + 1 >= args.size()) throw bad_arguments("the option " + arg + " needs a value");
  return args[++*i];
}

int command_add(const std::vector<std::string>& args) {
  AddOptions options;
  bool options_ended = false;
  bool have_archive = false;
  for (size_t i = 1; i < args.size(); i++) {
    const std::string& arg = args[i];
    if (!options_ended && arg.size() > 1 && arg[0] == '-') {
      if (arg == "--") {
        options_ended = true;
      } else if (is_help(arg)) {
        print_usage(stdout);
        return kExitSuccess;
      } else if (arg.size() == 3 && arg[1] == 'm' && arg[2] >= '0' && arg[2] <= '5') {
        options.level = arg[2] - '0';
      } else if (arg == "-s") {
        options.solid = true;
      } else if (arg.compare(0, 2, "-z") == 0) {
        options.comment_file = option_value(args, &i, 2);
      } else if (arg.compare(0, 2, "-x") == 0) {
        options.exclude_masks.push_back(option_value(args, &i, 2));
      } else if (arg == "--utf8-names") {
        options.unicode_form = format::UnicodeForm::kUtf8;
      } else {
        throw bad_arguments("unknown option " + arg);
      }
    } else if (!have_archive) {
      options.archive = arg;
      have_archive = true;
    } else {
      options.paths.push_back(arg);
    }
  }
  if (!have_archive) throw bad_arguments("no archive name");
  return run_add(options);
}

int command_sfx(const std::vector<std::string>& args) {
  SfxOptions options;
  std::vector<std::string> names;
  bool options_ended = false;
  for (size_t i = 1; i < args.size(); i++) {
    const std::string& arg = args[i];
    if (!options_ended && arg.size() > 1 && arg[0] == '-') {
      if (arg == "--") {
        options_ended = true;
      } else if (is_help(arg)) {
        print_usage(stdout);
        return kExitSuccess;
      } else if (arg == "--stub") {
        options.stub = option_value(args, &i, arg.size());
      } else if (arg.compare(0, 7, "--stub=") == 0) {
        options.stub = arg.substr(7);
      } else {
        throw bad_arguments("unknown option " + arg);
      }
    } else {
      names.push_back(arg);
    }
  }
  if (names.size() != 2) throw bad_arguments("sfx takes an archive and an output name");
  options.archive = names[0];
  options.output = names[1];
  return run_sfx(options);
}

int dispatch(const std::vector<std::string>& args) {
  if (args.empty()) {
    print_usage(stderr);
    return kExitBadArguments;
  }
  const std::string& command = args[0];
  if (is_help(command)) {
    print_usage(stdout);
    return kExitSuccess;
  }
  if (command == "a") return command_add(args);
  if (command == "sfx") return command_sfx(args);
  if (command == "l" || command == "t" || command == "x")
    throw QelError(kExitFatal, "the command \"" + command + "\" is not available yet");
  throw bad_arguments("unknown command \"" + command + "\"");
}

}  // namespace

int qel_main(const std::vector<std::string>& args) {
  try {
    return dispatch(args);
  } catch (const QelError& error) {
    fprintf(stderr, "qel: %s\n", error.what());
    return error.exit_code();
  } catch (const std::bad_alloc&) {
    fprintf(stderr, "qel: not enough memory\n");
    return kExitMemoryError;
  } catch (const std::exception& error) {
    fprintf(stderr, "qel: %s\n", error.what());
    return kExitFatal;
  }
}

}  // namespace qel::commands
