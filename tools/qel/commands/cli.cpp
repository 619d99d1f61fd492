/*
 * Turns a qel command line into one command: dispatch picks a parser by the first argument, and
 * the parser walks the rest, fills an options struct and calls the matching run_ function. The a,
 * sfx, x/t and check-script parsers treat any argument of two or more characters that starts with
 * '-' as an option until "--" appears, so a lone "-" is an operand. Argument errors are thrown as
 * QelError carrying the bad-arguments code. qel_main catches these and other exceptions, prints
 * one line to standard error and returns the exit code.
 */
#include "qel/commands/cli.h"

#include <stdio.h>
#include <string.h>

#include <new>

#include "qel/commands/add_command.h"
#include "qel/commands/check_script_command.h"
#include "qel/commands/extract_command.h"
#include "qel/commands/sfx_command.h"
#include "qel/commands/shown_text.h"
#include "qel/commands/texts_command.h"
#include "qel/crypto/password.h"
#include "qel/error.h"
#include "qel/filters/filter_encoder.h"
#include "qel/pe/manifest_level.h"

namespace qel::commands {

// Printed verbatim by print_usage. cli.h declares it extern, which gives this namespace-scope
// const array external linkage; without that declaration a const at namespace scope would be
// internal to this file.
const char kUsageText[] =
    "Usage:\n"
    "  qel a [options] ARCHIVE PATH...   create ARCHIVE from files and folders\n"
    "  qel sfx [options] ARCHIVE OUTPUT  make an installer: a stub followed by ARCHIVE\n"
    "  qel texts                         print the template for translating the installer\n"
    "  qel l [-v | -c] ARCHIVE           list the files; -v lists every block, -c shows\n"
    "                                    the comment (the installation script)\n"
    "  qel check-script [--strict] SCRIPT [ARCHIVE]\n"
    "                                    check an installation script (with ARCHIVE: also\n"
    "                                    that the programs it names are in it)\n"
    "  qel t [-p PASSWORD] ARCHIVE       test: decode and check every file\n"
    "  qel x [-p PASSWORD] [-o DIR] [-y] ARCHIVE\n"
    "                                    extract into DIR (default: the current folder)\n"
    "  qel -h                            show this help\n"
    "\n"
    "Options of a:\n"
    "  -m0 ... -m5    method: 0 stores, 1 (fastest) to 5 (best) compress; default -m3;\n"
    "                 files already compressed are stored at every level\n"
    "  -mt[ORDER[:MB]]  text method: PPM blocks (a context model) instead of LZ; packs\n"
    "                 text and similar data tighter, decodes slower, and the installer\n"
    "                 needs MB MiB of memory; ORDER 2 to 16 or 19 to 64 in steps of 3\n"
    "                 (default -mt8:64); no filters\n"
    "  -mf, -mf-      filters on or off: executables, images, sound and tables are\n"
    "                 transformed to pack better; on by default from -m2\n"
    "  -s             solid archive: every file continues the history of the previous\n"
    "                 one, files grouped by extension (no effect with -m0)\n"
    "  -p PASSWORD    encrypt the file data (AES-128); the installer asks for PASSWORD\n"
    "  -hp PASSWORD   encrypt the file data and the headers (names, sizes, comment)\n"
    "                 a PASSWORD of \"-\" comes from --password-file, else from\n"
    "                 QEL_PASSWORD when set, else it is asked twice on the terminal\n"
    "                 (one line of standard input when that is not a terminal)\n"
    "  --password-file FILE   the password from the first line of FILE (UTF-8); alone,\n"
    "                 it encrypts the file data as -p does\n"
    "  --key-version N  key derivation of unpack version 36 (default) or 29\n"
    "  -z FILE        archive comment (the installation script) from FILE; UTF-8 and\n"
    "                 UTF-16 text (with its byte-order mark) are stored as UTF-16\n"
    "  -x MASK        leave out names that match MASK (* and ?; repeatable); a mask\n"
    "                 without a folder applies to the last name element in every folder\n"
    "  --utf8-names   store names that the OEM code page cannot hold in UTF-8 instead\n"
    "                 of the OEM name with an encoded Unicode name\n"
    "  --strict       problems in the -z script are errors (nothing is written)\n"
    "  --all-times    store creation and access times too, not only modification\n"
    "                 times (the archive then differs from one run to the next)\n"
    "  --host windows  Windows attributes (read-only, folder) instead of the Unix\n"
    "                 permission bits: for installers meant for Windows, built on Linux\n"
    "  --host unix    the permission bits (the default on Linux), which the Linux\n"
    "                 installer and qel x on Linux restore under the umask\n"
    "  -v SIZE        split the archive into volumes of at most SIZE bytes (suffix k, m\n"
    "                 or g for KiB, MiB, GiB): ARCHIVE name.qel becomes name.part1.qel,\n"
    "                 name.part2.qel, ... (part01 ... when there are more than 9);\n"
    "                 files run on from one volume into the next. Give qel x, qel t and\n"
    "                 qel sfx the first volume; the others must lie beside it. Volumes\n"
    "                 that an earlier, longer archive of the same name left behind\n"
    "                 after the last one are removed\n"
    "  --             end of options\n"
    "Folders are added with everything in them. Names are stored as given, relative\n"
    "(without \"./\", root or drive), with backslashes; an existing ARCHIVE is replaced.\n"
    "With -p the comment (the installation script) stays readable: the installer reads\n"
    "it before it asks for a password. Passwords have at most 126 characters.\n"
    "\n"
    "Options of x and t:\n"
    "  -p PASSWORD    the password of encrypted files and headers; without it the\n"
    "                 variable QEL_PASSWORD is used when set, else it is asked for\n"
    "  --password-file FILE   the password from the first line of FILE\n"
    "  -o DIR         extract into DIR, created when missing (x only)\n"
    "  -y             replace existing files without asking (x only)\n"
    "The exit code of x and t is the installer's: 0 success, 1 warning, 2 fatal error,\n"
    "3 CRC error (damaged data or wrong password), 5 write error, 6 open error,\n"
    "8 out of memory, 9 create error, 255 stopped by the user.\n"
    "\n"
    "Options of sfx:\n"
    "  --stub FILE    the stub (default: qelsfx next to qel; qelsfx.exe for Windows)\n"
    "  --texts FILE   translations of the installer's texts: the template that qel texts\n"
    "                 prints, translated, in UTF-8; they go between the stub and ARCHIVE\n"
    "  --codepage N   the Windows code page the texts are written in: the ANSI code page\n"
    "                 of the users' Windows, such as 1252 (Western European), 1250, 1251,\n"
    "                 1253, 1254, 1255 (Hebrew), 1256 (Arabic), 874, 932, 936, 949, 950;\n"
    "                 needed for a Windows stub; the Linux installer takes UTF-8 (65001)\n"
    "  --icon FILE.ico  the installer's icon: every image of the icon file\n"
    "  --version KEY=VALUE  a text of the installer's version information\n"
    "                 (repeatable): ProductName, FileDescription, CompanyName,\n"
    "                 LegalCopyright, ProductVersion, FileVersion, ...; the numeric\n"
    "                 version comes from FileVersion and ProductVersion\n"
    "  --elevation LEVEL  asInvoker, highestAvailable or requireAdministrator: the\n"
    "                 rights Windows starts the installer with (the stub asks for\n"
    "                 highestAvailable)\n"
    "--icon, --version and --elevation need a Windows stub, which stays as it is. A\n"
    "signature of the stub is removed: sign the installer instead. SOURCE_DATE_EPOCH,\n"
    "when set, is the installer's time stamp.\n"
    "With the first volume of an archive made with -v, OUTPUT is the stub followed by\n"
    "that volume, and the other volumes are copied beside OUTPUT under the names the\n"
    "installer looks for: setup.exe (or setup) is followed by setup.q00, setup.q01, ...\n"
    "(after setup.q99 comes setup.r00). Ship these files together, in one folder; the\n"
    "installer asks for a volume it cannot find.\n"
    "\n"
    "\n"
    "check-script reports, with line numbers, what the installer would ignore or read\n"
    "otherwise than meant (qel a -z does the same); it exits with 1 after warnings,\n"
    "with 2 when --strict makes them errors.\n"
    "\n"
    "Exit codes: 0 success, 1 warning (entries skipped), 2 fatal error, 5 write error,\n"
    "6 an input cannot be opened, 7 command-line error, 8 out of memory,\n"
    "9 the output cannot be created.\n";

namespace {

// Used both as a command and as an option inside each parser. Options are handled in order, so an
// earlier bad option throws before a later -h is reached. A -h after "--" is an operand.
bool is_help(const std::string& arg) { return arg == "-h" || arg == "--help" || arg == "-?"; }

void print_usage(FILE* to) { fputs(kUsageText, to); }

// Returned rather than thrown so callers can write `throw bad_arguments(...)`. Every message gets
// the pointer to the help.
QelError bad_arguments(const std::string& text) {
  return QelError(kExitBadArguments, text + " (qel -h shows the usage)");
}

// Takes an option's value: the rest of the argument ("-zFILE") or the next one.
std::string option_value(const std::vector<std::string>& args, size_t* i, size_t prefix) {
  // prefix is the length of the option's name within arg.
  const std::string& arg = args[*i];
  // A glued value: with "-zsetup.txt" and prefix 2 this returns "setup.txt". Callers that match a
  // whole argument such as "-p" pass arg.size(), so for them only the next argument can be the
  // value.
  if (arg.size() > prefix) return arg.substr(prefix);
  // A value-taking option as the last argument has nothing to take.
  if (*i + 1 >= args.size()) throw bad_arguments("the option " + arg + " needs a value");
  // Advances the caller's index past the value. For {"a", "-z", "s.txt", "out.qel"} with *i == 1,
  // this returns "s.txt" and leaves *i at 2, so the loop resumes at "out.qel".
  return args[++*i];
}

// A long option with a value, as "--name VALUE" or "--name=VALUE"; false for another
// argument.
bool long_option(const std::vector<std::string>& args, size_t* i, const char* name, std::string* value) {
  const std::string& arg = args[*i];
  size_t length = strlen(name);
  // A plain prefix test, so "--iconic" passes here; the '=' check below then rejects it.
  if (arg.compare(0, length, name) != 0) return false;
  // An exact "--name" takes the next argument, because option_value with prefix equal to the whole
  // length has no rest to return.
  if (arg.size() == length) {
    *value = option_value(args, i, length);
    return true;
  }
  // "--version=ProductName=X" yields "ProductName=X"; "--icon=" yields an empty value, which is
  // accepted.
  if (arg[length] != '=') return false;
  *value = arg.substr(length + 1);
  return true;
}

// -mt, -mtORDER or -mtORDER:MIB.
void parse_text_method(const std::string& value, AddOptions* options) {
  options->text_method = true;
  // A bare -mt keeps AddOptions' default order and memory.
  if (value.empty()) return;
  size_t colon = value.find(':');
  auto number = [&](const std::string& text) {
    // Only the form is checked here: one to three digits, so std::stoi sees no sign and cannot
    // overflow. The ranges from the help are not tested in this function.
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos)
      throw bad_arguments("-mt takes ORDER or ORDER:MB");
    return std::stoi(text);
  };
  // With no colon, substr(0, npos) is the whole value. "-mt8:64" gives order 8 and memory 64;
  // "-mt12" sets only the order; "-mt:64" and "-mt8:" have an empty part and throw.
  options->ppm_order = number(value.substr(0, colon));
  if (colon != std::string::npos) options->ppm_memory = number(value.substr(colon + 1));
}

// Options and operands may be mixed. The first operand is the archive and every later one is a
// path to add.
int command_add(const std::vector<std::string>& args) {
  AddOptions options;
  bool options_ended = false;
  bool have_archive = false;
  for (size_t i = 1; i < args.size(); i++) {
    const std::string& arg = args[i];
    // Requiring two characters keeps "-" as an operand. After "--", every argument is an operand,
    // even one starting with '-'.
    if (!options_ended && arg.size() > 1 && arg[0] == '-') {
      if (arg == "--") {
        options_ended = true;
      } else if (is_help(arg)) {
        print_usage(stdout);
        return kExitSuccess;
      } else if (arg.size() == 3 && arg[1] == 'm' && arg[2] >= '0' && arg[2] <= '5') {
        options.level = arg[2] - '0';
      } else if (arg.compare(0, 3, "-mt") == 0) {
        parse_text_method(arg.substr(3), &options);
      } else if (bool on = false; parse_filter_switch(arg.c_str(), &on)) {
        options.filters = on;
      } else if (arg == "-p" || arg == "-hp") {
        // The earlier password from a repeated -p or -hp goes through wipe_string before it is
        // replaced.
        wipe_string(&options.password);
        options.password = option_value(args, &i, arg.size());
        Encryption wanted = arg == "-p" ? Encryption::kData : Encryption::kDataAndHeaders;
        // The encryption kind is only ever raised, never lowered, while the password is always the
        // last one given. "-hp a -p b" keeps the header encryption with password b.
        if (wanted > options.encryption) options.encryption = wanted;
      } else if (arg == "--password-file") {
        options.password_file = option_value(args, &i, arg.size());
      } else if (arg == "--key-version") {
        std::string value = option_value(args, &i, arg.size());
        // Only the exact strings "29" and "36" are accepted.
        if (value != "29" && value != "36") throw bad_arguments("the key version must be 29 or 36");
        options.key_version = value == "29" ? 29 : 36;
      } else if (arg == "-s") {
        options.solid = true;
      } else if (arg.compare(0, 2, "-v") == 0) {
        // A prefix test reached only after every exact option above, covering "-v SIZE" and
        // "-vSIZE". Long options start with "--", so they do not match "-v". The -z and -x
        // branches below work the same way.
        options.volume_size = parse_volume_size(option_value(args, &i, 2));
      } else if (arg.compare(0, 2, "-z") == 0) {
        options.comment_file = option_value(args, &i, 2);
      } else if (arg.compare(0, 2, "-x") == 0) {
        // Repeatable: each -x adds one mask.
        options.exclude_masks.push_back(option_value(args, &i, 2));
      } else if (arg == "--utf8-names") {
        options.unicode_form = format::UnicodeForm::kUtf8;
      } else if (arg == "--strict") {
        options.strict_script = true;
      } else if (arg == "--all-times") {
        options.all_times = true;
      } else if (arg == "--host") {
        std::string value = option_value(args, &i, arg.size());
        if (value == "windows")
          options.host = HostStyle::kWindows;
        else if (value == "unix")
          options.host = HostStyle::kUnix;
        else
          throw bad_arguments("--host takes windows or unix");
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
  // Paths may be empty; only the archive name is required here.
  if (!have_archive) throw bad_arguments("no archive name");
  if (!options.password_file.empty()) {
    // --password-file alone means data encryption with "-" as the password, which the help defines
    // as "take it from the file".
    if (options.encryption == Encryption::kNone) {
      options.encryption = Encryption::kData;
      options.password = "-";
    } else if (options.password != "-") {
      throw bad_arguments("--password-file goes with -p - or -hp -, not with a password");
    }
  }
  return run_add(options);
}

// Collects the operands separately and requires exactly two: the archive, then the output.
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
      } else if (arg == "--texts") {
        options.texts = option_value(args, &i, arg.size());
      } else if (arg == "--codepage") {
        options.code_page = parse_code_page(option_value(args, &i, arg.size()));
      } else if (std::string value; long_option(args, &i, "--icon", &value)) {
        options.icon = value;
      } else if (long_option(args, &i, "--version", &value)) {
        size_t equals = value.find('=');
        // The key runs up to the first '='. "ProductName=My App" gives ProductName and "My App".
        // "=x" has no key and throws; "Key=" stores an empty text.
        if (equals == std::string::npos || equals == 0)
          throw bad_arguments("--version takes KEY=VALUE, such as ProductName=\"My App\"");
        // Repeated keys are kept in the order given.
        options.version.emplace_back(value.substr(0, equals), value.substr(equals + 1));
      } else if (long_option(args, &i, "--elevation", &value)) {
        if (!pe::is_execution_level(value))
          throw bad_arguments("--elevation takes asInvoker, highestAvailable or requireAdministrator");
        options.elevation = value;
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

// x and t share this parser. For t, -o and -y fall through to the unknown-option error.
int command_extract(const std::vector<std::string>& args, bool test_only) {
  ExtractCommandOptions options;
  options.test_only = test_only;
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
      } else if (arg == "-p") {
        // An empty password still counts as given and keeps the environment from being read.
        options.password = option_value(args, &i, arg.size());
        options.have_password = true;
      } else if (arg == "--password-file") {
        std::string file = option_value(args, &i, arg.size());
        // The file is read while parsing, so a later -p replaces its password, and an unreadable
        // file stops the command with the open-error code.
        if (!password_from_file(file, &options.password))
          throw QelError(kExitOpenError, "cannot read the password file " + file);
        options.have_password = true;
      } else if (arg == "-o" && !test_only) {
        options.directory = option_value(args, &i, arg.size());
      } else if (arg == "-y" && !test_only) {
        options.yes_to_all = true;
      } else {
        throw bad_arguments("unknown option " + arg);
      }
    } else {
      names.push_back(arg);
    }
  }
  if (names.size() != 1) throw bad_arguments("one archive name is expected");
  options.archive = names[0];
  // The environment is consulted only when neither -p nor --password-file was given.
  if (!options.have_password) options.have_password = password_from_environment(&options.password);
  return run_extract(options);
}

int command_list(const std::vector<std::string>& args) {
  bool verbose = false, comment = false;
  std::vector<std::string> names;
  // This parser has no "--" handling. Every argument of two or more characters starting with '-'
  // other than -v, -c and help is rejected, and -v or -c may repeat.
  for (size_t i = 1; i < args.size(); i++) {
    if (args[i] == "-v")
      verbose = true;
    else if (args[i] == "-c")
      comment = true;
    else if (is_help(args[i])) {
      print_usage(stdout);
      return kExitSuccess;
    } else if (args[i].size() > 1 && args[i][0] == '-')
      throw bad_arguments("unknown option " + args[i]);
    else
      names.push_back(args[i]);
  }
  if (names.size() != 1) throw bad_arguments("one archive name is expected");
  // The comment view and the block view are separate outputs, so they cannot be combined.
  if (comment && verbose) throw bad_arguments("-c and -v do not go together");
  return comment ? run_list_comment(names[0]) : run_list(names[0], verbose);
}

int command_check_script(const std::vector<std::string>& args) {
  CheckScriptOptions options;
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
      } else if (arg == "--strict") {
        options.strict = true;
      } else {
        throw bad_arguments("unknown option " + arg);
      }
    } else {
      names.push_back(arg);
    }
  }
  // One operand is the script; a second one, when present, is the archive. Any other count is an
  // error.
  if (names.empty() || names.size() > 2) throw bad_arguments("check-script takes a script and, optionally, an archive");
  options.script = names[0];
  if (names.size() == 2) options.archive = names[1];
  return run_check_script(options);
}

int dispatch(const std::vector<std::string>& args) {
  // With no command at all, the help goes to standard error and the exit code is the bad-arguments
  // one.
  if (args.empty()) {
    print_usage(stderr);
    return kExitBadArguments;
  }
  // The whole vector is passed on, and each command parser starts reading at index 1.
  const std::string& command = args[0];
  if (is_help(command)) {
    print_usage(stdout);
    return kExitSuccess;
  }
  if (command == "a") return command_add(args);
  if (command == "sfx") return command_sfx(args);
  if (command == "x" || command == "t") return command_extract(args, command == "t");
  if (command == "l") return command_list(args);
  if (command == "texts") {
    // texts accepts only a help switch as its one argument.
    if (args.size() > 1 && is_help(args[1])) {
      print_usage(stdout);
      return kExitSuccess;
    }
    if (args.size() > 1) throw bad_arguments("texts takes no arguments");
    return run_texts();
  }
  if (command == "check-script") return command_check_script(args);
  // The quotes show an empty or blank command name in the message.
  throw bad_arguments("unknown command \"" + command + "\"");
}

}  // namespace

int qel_main(const std::vector<std::string>& args) {
  try {
    // Everything below dispatch that throws ends here, so the process gets one message and one
    // exit code.
    return dispatch(args);
  } catch (const QelError& error) {
    // QelError is caught first so its own exit code is kept.
    fprintf(stderr, "qel: %s\n", shown_text(error.what()).c_str());  // may quote a name
    return error.exit_code();
  } catch (const std::bad_alloc&) {
    fprintf(stderr, "qel: not enough memory\n");
    return kExitMemoryError;
  } catch (const std::exception& error) {
    // shown_text is used here too, since any library message may contain a name.
    fprintf(stderr, "qel: %s\n", shown_text(error.what()).c_str());
    return kExitFatal;
  }
}

}  // namespace qel::commands
