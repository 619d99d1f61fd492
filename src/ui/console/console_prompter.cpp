/*
 * Asks the user the extraction's questions on the terminal or a script's streams, and reads the
 * answers: a password, replacing an existing file, a new name, the next volume, retrying a write,
 * yes or no. Each question goes out through write and write_name, which show text in its harmless
 * form and convert it for a terminal. read_line then takes one line back, with echo off for a
 * password. Answers lose their surrounding blanks and are lower-cased, then matched against the
 * translated choice list first and the English letters and words after. An answer that is not
 * recognised asks again; end of input counts as Cancel or No. init must set the streams first;
 * with a null stream, writes do nothing and reads fail.
 */
#include "ui/console/console_prompter.h"

#include "crypt/wipe.h"
#include "platform/runtime.h"
#include "platform/types.h"
#include "resources/message_ids.h"
#include "ui/console/console_log.h"
#include "ui/console/console_texts.h"
#include "ui/prompts.h"
#include "ui/texts.h"

namespace {

// The answer without leading and trailing blanks, lower-cased (ASCII), into `out`.
void normalise_answer(const char* answer, char* out, size_t size) {
  while (*answer == ' ' || *answer == '\t') answer++;
  size_t n = 0;
  // n + 1 < size leaves room for the terminator, so a longer answer is cut to size - 1 bytes
  // before the trailing blanks are trimmed.
  for (; answer[n] && n + 1 < size; n++) {
    char c = answer[n];
    out[n] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  while (n > 0 && (out[n - 1] == ' ' || out[n - 1] == '\t')) n--;
  out[n] = 0;
}

bool is_one_of(const char* answer, const char* a, const char* b) {
  // A match is taken when text_equal gives 0.
  return text_equal(answer, a) == 0 || text_equal(answer, b) == 0;
}


}  // namespace

// A translated choice list offers its own letters and words; the English ones always work.
int parse_replace_choice(const char* answer) {
  char a[64];
  normalise_answer(answer, a, sizeof a);
  // A position in the translated list maps to a result in this order, so position 4 gives
  // replace_rename.
  static const int kInListOrder[] = {replace_yes,      replace_yes_to_all, replace_no,
                                     replace_no_to_all, replace_rename,     replace_cancel};
  int index = match_choice(a, console_text(kConsoleReplaceChoices));
  // A position outside 0..5, or no match at all, falls through to the English words.
  if (index >= 0 && index < 6) return kInListOrder[index];
  if (is_one_of(a, "y", "yes")) return replace_yes;
  if (is_one_of(a, "a", "yes to all")) return replace_yes_to_all;
  if (is_one_of(a, "n", "no")) return replace_no;
  if (is_one_of(a, "l", "no to all")) return replace_no_to_all;
  if (is_one_of(a, "r", "rename")) return replace_rename;
  if (is_one_of(a, "c", "cancel")) return replace_cancel;
  // 0 means the answer was not recognised; choose_replace then shows the choices again.
  return 0;
}

int parse_retry_answer(const char* answer) {
  char a[64];
  normalise_answer(answer, a, sizeof a);
  int index = match_choice(a, console_text(kConsoleRetryChoices));
  // Position 0 of the translated list is Retry (1) and position 1 is Cancel (0); -1 makes
  // ask_retry_write repeat the question.
  if (index == 0 || index == 1) return index == 0 ? 1 : 0;
  if (is_one_of(a, "r", "retry")) return 1;
  if (is_one_of(a, "c", "cancel")) return 0;
  return -1;
}

int parse_yes_no_answer(const char* answer) {
  char a[64];
  normalise_answer(answer, a, sizeof a);
  int index = match_choice(a, console_text(kConsoleYesNoChoices));
  // Position 0 is Yes (1) and position 1 is No (0); -1 makes ask_yes_no repeat the question.
  if (index == 0 || index == 1) return index == 0 ? 1 : 0;
  if (is_one_of(a, "y", "yes")) return 1;
  if (is_one_of(a, "n", "no")) return 0;
  return -1;
}

void format_size(uint64_t value, char* out, size_t size) {
  // Digits from the right, a separator before every further group of three.
  char reversed[32];
  int n = 0, digits = 0;
  // The do-while writes "0" for zero. For 1234567 the reversed text is "765,432,1" and the output
  // is "1,234,567". The largest value needs 20 digits and 6 separators, which fits in 32 bytes.
  do {
    if (digits > 0 && digits % 3 == 0) reversed[n++] = ',';
    reversed[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
    digits++;
  } while (value != 0);
  size_t i = 0;
  // Copying from the end of the reversed digits puts the most significant digit first; a small out
  // keeps the leftmost characters.
  for (; n > 0 && i + 1 < size; i++) out[i] = reversed[--n];
  if (size > 0) out[i] = 0;
}

void format_time(const os::SystemTime& time, char* out, size_t size) {
  format_text(out, size, "%s %04u-%02u-%02u %02u:%02u", load_text(kMsgModifiedOn),
              unsigned(time.year), unsigned(time.month), unsigned(time.day), unsigned(time.hour),
              unsigned(time.minute));
}

void format_dos_time(uint32_t dos_time, char* out, size_t size) {
  os::SystemTime time = {};
  // The high 16 bits hold the date: years since 1980 in bits 9-15, the month in bits 5-8 and the
  // day in bits 0-4. The low bits hold the hour, the minute and two-second steps. format_time
  // shows no seconds.
  uint32_t date = dos_time >> 16;
  time.year = static_cast<uint16_t>(1980 + (date >> 9));
  time.month = static_cast<uint16_t>((date >> 5) & 15);
  time.day = static_cast<uint16_t>(date & 31);
  time.hour = static_cast<uint16_t>((dos_time >> 11) & 31);
  time.minute = static_cast<uint16_t>((dos_time >> 5) & 63);
  time.second = static_cast<uint16_t>((dos_time & 31) * 2);
  format_time(time, out, size);
}

void ConsolePrompter::init(FILE* answers, FILE* questions, bool answers_from_terminal,
                           bool questions_to_terminal) {
  in = answers;
  out = questions;
  in_terminal = answers_from_terminal;
  out_terminal = questions_to_terminal;
}

void ConsolePrompter::write(const char* text, TerminalTextForm form) {
  if (out) write_terminal_stream(out, out_terminal, text, form);
}

void ConsolePrompter::write_name(const char* name) {
  char shown[kMaxName];
  copy_text_truncated(shown, name, sizeof shown);
  to_native_separators(shown);
  write(shown, terminal_line);
}

void ConsolePrompter::shown_name(const char* name, char* out, size_t size) {
  char native[kMaxName];
  copy_text_truncated(native, name, sizeof native);
  to_native_separators(native);
  terminal_text(native, terminal_line, out, size);
}

bool ConsolePrompter::read_line(char* buffer, size_t size, bool hide) {
  // Flushing first makes sure the question is visible before the read blocks.
  if (out) fflush(out);
  if (size == 0) return false;
  buffer[0] = 0;
  if (!in) return false;
  // Echo is turned off only for a hidden answer read from a terminal, and only if the call
  // succeeds; only then is it turned back on.
  bool echo_off = hide && in_terminal && os::set_terminal_echo(fileno(in), false);
  char raw[kMaxName];  // wiped below: it may hold a password
  size_t n = 0;
  bool got_any = false;
  for (;;) {
    int c = getc(in);
    if (c == EOF) break;
    got_any = true;
    if (c == '\n') break;
    // Characters past the buffer are still read, so the rest of an overlong line is dropped and
    // the next read starts on a fresh line.
    if (n + 1 < sizeof raw) raw[n++] = static_cast<char>(c);
  }
  // Removes the carriage return of a line ending in CR LF.
  if (n > 0 && raw[n - 1] == '\r') n--;
  raw[n] = 0;
  // The line end typed was not echoed with the password, and an answer from a script is
  // not echoed at all: end the question's line so that the next text starts on its own.
  if (echo_off) os::set_terminal_echo(fileno(in), true);
  if (echo_off || !in_terminal) {
    write("\n");
    if (out) fflush(out);
  }
  // At end of input with nothing read, buffer stays empty and the result is false, which callers
  // treat as Cancel or No.
  if (got_any) {
    if (in_terminal)
      os::terminal_to_ansi(raw, buffer, size);
    else
      copy_text_truncated(buffer, raw, size);
  }
  wipe_secret(raw, sizeof raw);
  return got_any;
}

bool ConsolePrompter::ask_password(const char* name, char* typed, size_t size) {
  write(console_text(kConsoleEnterPassword));
  write("\n  ");
  write_name(name);
  write("\n");
  write(console_text(kConsolePassword));
  return read_line(typed, size, true);
}

int ConsolePrompter::choose_replace(const char* name, uint64_t new_size, uint32_t new_time) {
  char text[256], number[32];
  write(console_text(kConsoleFileExists));
  write("\n  ");
  write_name(name);
  write("\n");
  write(console_text(kConsoleReplaceQuestion));
  write("\n");
  os::FindDataA found;
  os::Handle search = os::find_first_file(name, &found);
  // Details of the existing file are shown only when the search finds it; a folder shows no size.
  bool exists = search != os::kInvalidHandle;
  bool existing_is_folder = false;
  if (exists) {
    os::find_close(search);
    existing_is_folder = (found.attributes & os::kAttrDirectory) != 0;
    if (!existing_is_folder) {
      // The size is split into two 32-bit halves, joined here into one 64-bit value.
      format_size(uint64_t(found.size_high) << 32 | found.size_low, number, sizeof number);
      format_text(text, sizeof text, "  %s %s\n", number, load_text(kMsgBytes));
      write(text);
    }
    os::FileTime local;
    os::SystemTime time;
    if (os::file_time_to_local(&found.write_time, &local) &&
        os::file_time_to_system_time(&local, &time)) {
      format_time(time, text, sizeof text);
      write("  ");
      write(text);
      write("\n");
    }
  }
  write(console_text(kConsoleWithThisOne));
  write("\n");
  // The new size is left out only when the name is a folder and the new size is 0.
  if (!existing_is_folder || new_size != 0) {
    format_size(new_size, number, sizeof number);
    format_text(text, sizeof text, "  %s %s\n", number, load_text(kMsgBytes));
    write(text);
  }
  format_dos_time(new_time, text, sizeof text);
  write("  ");
  write(text);
  write("\n");
  for (;;) {
    write(console_text(kConsoleReplaceChoices));
    char answer[64];
    // End of input answers Cancel; an unrecognised answer loops back to the choices.
    if (!read_line(answer, sizeof answer, false)) return replace_cancel;
    int choice = parse_replace_choice(answer);
    if (choice != 0) return choice;
  }
}

bool ConsolePrompter::ask_rename(char* name, size_t size) {
  write(console_text(kConsoleRenameFile));
  write("\n  ");
  write_name(name);
  write("\n");
  write(console_text(kConsoleRenameTo));
  char typed[kMaxName];
  // An empty answer or end of input leaves name unchanged and returns false.
  if (!read_line(typed, sizeof typed, false) || typed[0] == 0) return false;
  copy_text_truncated(name, typed, size);
  return true;
}

int ConsolePrompter::ask_next_volume(char* name) {
  write(console_text(kConsoleNeedVolume));
  write("\n  ");
  write_name(name);
  write("\n");
  write(console_text(kConsoleVolumeRetry));
  char typed[kMaxName];
  // End of input gives 0. An empty line keeps the proposed name and gives 1; a typed name replaces
  // it, cut to kMaxName bytes, so name must hold that many.
  if (!read_line(typed, sizeof typed, false)) return 0;
  if (typed[0] != 0) copy_text_truncated(name, typed, kMaxName);
  return 1;
}

bool ConsolePrompter::ask_retry_write(const char* text, const char* caption) {
  write(caption, terminal_line);
  write(": ");
  write_name(text);  // the message names the file
  write("\n");
  for (;;) {
    write(console_text(kConsoleRetryChoices));
    char answer[64];
    if (!read_line(answer, sizeof answer, false)) return false;
    int retry = parse_retry_answer(answer);
    if (retry >= 0) return retry == 1;
  }
}

bool ConsolePrompter::ask_yes_no(const char* question, const char* title) {
  // An empty title prints no title line.
  if (title[0] != 0) {
    write(title, terminal_line);
    write("\n");
  }
  write(question);
  write("\n");
  for (;;) {
    write(console_text(kConsoleYesNoChoices));
    char answer[64];
    if (!read_line(answer, sizeof answer, false)) return false;
    int yes = parse_yes_no_answer(answer);
    if (yes >= 0) return yes == 1;
  }
}
