// The terminal's questions: answer parsing, end of input, the "to all" answers, rename,
// passwords (cached, never shown, no echo on a terminal), next volume, write retry.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#endif

#include "app/run_state.h"
#include "platform/os/os.h"
#include "support/test_env.h"
#include "ui/console/console_prompter.h"
#include "ui/prompts.h"
#include "ui/script_settings.h"

namespace {

#ifdef _WIN32
const char kSeparator[] = "\\";
#else
const char kSeparator[] = "/";  // names are shown with the system's separators
#endif

// Counts overlapping matches, because each search starts one byte after the last match:
// count("aaa", "aa") is 2.
size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

// A choice of 0 means the answer was not understood. Surrounding spaces and letter case are
// ignored, but extra or partial words ("yess", "no to", "y n") are not accepted.
TEST(ConsoleAnswers, Parsing) {
  struct Case {
    const char* answer;
    int choice;
  } cases[] = {
      {"y", replace_yes},           {"Y", replace_yes},         {" yes ", replace_yes},
      {"a", replace_yes_to_all},    {"Yes to all", replace_yes_to_all},
      {"n", replace_no},            {"NO", replace_no},         {"l", replace_no_to_all},
      {"no to all", replace_no_to_all},
      {"r", replace_rename},        {"rename", replace_rename}, {"c", replace_cancel},
      {"Cancel", replace_cancel},   {"", 0},                    {"x", 0},
      {"yess", 0},                  {"no to", 0},               {"y n", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_replace_choice(c.answer), c.choice) << "'" << c.answer << "'";
  // Retry answers give 1 for retry, 0 for cancel and -1 for anything not understood, including an
  // empty line.
  EXPECT_EQ(parse_retry_answer("R"), 1);
  EXPECT_EQ(parse_retry_answer(" retry"), 1);
  EXPECT_EQ(parse_retry_answer("c"), 0);
  EXPECT_EQ(parse_retry_answer("CANCEL "), 0);
  EXPECT_EQ(parse_retry_answer(""), -1);
  EXPECT_EQ(parse_retry_answer("y"), -1);
}

// Sizes are grouped in threes with commas, up to the largest 64-bit value.
TEST(ConsoleAnswers, SizesAndTimes) {
  struct Case {
    uint64_t value;
    const char* text;
  } cases[] = {{0, "0"}, {999, "999"}, {1000, "1,000"}, {123456, "123,456"},
               {5000000000ull, "5,000,000,000"}, {18446744073709551615ull, "18,446,744,073,709,551,615"}};
  char out[64];
  for (const Case& c : cases) {
    format_size(c.value, out, sizeof out);
    EXPECT_STREQ(out, c.text);
  }
  // 2024-01-31 12:34:56 in MS-DOS form: date in the high half, seconds halved.
  uint32_t dos = (((2024u - 1980) << 9 | 1u << 5 | 31u) << 16) | (12u << 11 | 34u << 5 | 28u);
  // The seconds field holds 28, which is 56 seconds; the expected text stops at the minute, so
  // they do not show.
  format_dos_time(dos, out, sizeof out);
  EXPECT_STREQ(out, "modified on 2024-01-31 12:34");
}

// A prompter reading scripted answers from a file and writing its questions to another.
class PrompterTest : public testing::Test {
 protected:
  // Both streams stay null in tests that never call answers(), so each is closed only if it was
  // opened.
  void TearDown() override {
    if (in_) fclose(in_);
    if (out_) fclose(out_);
  }
  // Call this before any question. It opens the scripted answers for reading and the questions
  // file for writing, then initialises the prompter on them with both flags off.
  void answers(const std::string& text) {
    write_file_bytes(dir_ / "answers", text);
    in_ = fopen((dir_ / "answers").c_str(), "rb");
    out_ = fopen((dir_ / "questions").c_str(), "w+b");
    ASSERT_TRUE(in_ && out_);
    prompter_.init(in_, out_, false, false);
  }
  // Flushing first makes the buffered questions reach the file. The file is never truncated, so
  // each call returns everything asked so far.
  std::string questions() {
    fflush(out_);
    return read_file_bytes(dir_ / "questions");
  }
  // The name is copied into name_ because a rename writes the new name back into that buffer.
  char replace(const char* name, uint64_t size = 10, uint32_t time = 0x58000000) {
    copy_text_truncated(name_, name, sizeof name_);
    return resolve_replace(prompter_, name_, size, time);
  }

  TempDir dir_;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
  ConsolePrompter prompter_ = {};
  char name_[1024] = {};
};

// "maybe" and the empty line are not understood, so the choice line is printed three times but the
// file header only once. The backslash in the name is shown as the system's separator.
TEST_F(PrompterTest, ReplaceAsksAgainUntilTheAnswerIsUnderstood) {
  answers("maybe\n\nN\n");
  EXPECT_EQ(replace("dir\\file.txt"), 'N');
  std::string q = questions();
  EXPECT_EQ(count(q, "[Y]es, Yes to [A]ll, [N]o, No to A[l]l, [R]ename, [C]ancel? "), 3u);
  EXPECT_EQ(count(q, "The following file already exists"), 1u);
  EXPECT_NE(q.find(std::string("dir") + kSeparator + "file.txt"), std::string::npos) << q;
  EXPECT_EQ(run_state, state_running);
}

// On plain files, echo and colours cannot be switched, so both calls report failure.
TEST_F(PrompterTest, FilesAreNoTerminals) {
  answers("y\n");
  EXPECT_FALSE(os::is_terminal(fileno(in_)));
  EXPECT_FALSE(os::set_terminal_echo(fileno(in_), false));
  EXPECT_FALSE(os::enable_terminal_colors(fileno(out_)));
}

// run_state is global, so it is reset before each part of this test. When input runs out, the
// password buffer is emptied even though it held "junk".
TEST_F(PrompterTest, EndOfInputAnswersCancel) {
  answers("");
  EXPECT_EQ(replace("a.txt"), 'C');
  EXPECT_EQ(run_state, state_cancel_requested);

  reset_run_state_for_tests();
  char password[kPasswordSize] = "junk";
  EXPECT_FALSE(resolve_password(prompter_, "a.txt", password));
  EXPECT_STREQ(password, "");
  EXPECT_EQ(run_state, state_cancel_requested);

  // The next-volume question only answers Cancel; what follows is the caller's business.
  reset_run_state_for_tests();
  char volume[1024] = "setup.part2.qel";
  EXPECT_EQ(prompter_.ask_next_volume(volume), 0);
  EXPECT_STREQ(volume, "setup.part2.qel");
  EXPECT_EQ(run_state, state_running);
  EXPECT_FALSE(prompter_.ask_retry_write("Write error", "Error"));
}

// "a" sets script_settings.overwrite_all, which answers later questions without reading. Clearing
// the flag lets the next question read "l", and "l" sets skip_all.
TEST_F(PrompterTest, AnswersToAllStickForTheRun) {
  answers("a\nl\n");
  EXPECT_EQ(replace("one.txt"), 'Y');
  EXPECT_TRUE(script_settings.overwrite_all);
  EXPECT_EQ(replace("two.txt"), 'Y');  // not asked: the second answer is still unread
  EXPECT_EQ(count(questions(), "already exists"), 1u);

  script_settings.overwrite_all = false;  // as a later Overwrite=0 script line would
  EXPECT_EQ(replace("three.txt"), 'N');   // reads "l"
  EXPECT_TRUE(script_settings.skip_all);
  EXPECT_EQ(replace("four.txt"), 'N');
  EXPECT_EQ(count(questions(), "already exists"), 2u);
  EXPECT_EQ(run_state, state_running);
}

// Answering Yes removes the read-only flag from the existing file. The question shows the old
// file's 5 bytes and the new file's size and time: year 44 + 1980 = 2024, month 6, day 1, hour 8.
// Both files get a "modified on" line.
TEST_F(PrompterTest, YesClearsTheReadOnlyAttributeAndTheQuestionShowsBothFiles) {
  std::string path = dir_ / "old.txt";
  write_file_bytes(path, "hello");
  ASSERT_TRUE(os::set_file_attributes(path.c_str(), os::kAttrReadOnly));
  answers("y\n");
  uint32_t dos = (((2024u - 1980) << 9 | 6u << 5 | 1u) << 16) | (8u << 11);
  EXPECT_EQ(replace(path.c_str(), 5000000000ull, dos), 'Y');
  EXPECT_EQ(os::get_file_attributes(path.c_str()) & os::kAttrReadOnly, 0u);
  std::string q = questions();
  EXPECT_NE(q.find("  5 bytes\n"), std::string::npos) << q;
  EXPECT_NE(q.find("with this one ?\n  5,000,000,000 bytes\n  modified on 2024-06-01 08:00\n"),
            std::string::npos) << q;
  EXPECT_EQ(count(q, "modified on"), 2u) << q;
}

// 100 characters are typed, but only 79 are kept, although name_ has room for 1024.
TEST_F(PrompterTest, RenameTakesTheNewNameCutTo79Characters) {
  answers("r\n" + std::string(100, 'x') + "\n");
  EXPECT_EQ(replace("a.txt"), 'R');
  EXPECT_EQ(std::string(name_), std::string(79, 'x'));
  EXPECT_NE(questions().find("Rename file\n  a.txt\n"), std::string::npos);
}

// After the rename is cancelled, name_ is unchanged and the replace question is asked again, which
// reads "n".
TEST_F(PrompterTest, CancelledRenameAsksTheReplaceQuestionAgain) {
  answers("r\n\nn\n");  // an empty name cancels the rename
  EXPECT_EQ(replace("a.txt"), 'N');
  EXPECT_STREQ(name_, "a.txt");
  std::string q = questions();
  EXPECT_EQ(count(q, "already exists"), 2u);
  EXPECT_EQ(count(q, "Rename file"), 1u);
}

// The CR before the LF is dropped from the answer. The password is never echoed into the
// questions. wipe_password_cache empties the global password_cache.
TEST_F(PrompterTest, PasswordIsCachedForTheRunAndNeverShown) {
  answers("s3cret\r\n");
  char password[kPasswordSize];
  EXPECT_TRUE(resolve_password(prompter_, "data\\secret.bin", password));
  EXPECT_STREQ(password, "s3cret");
  // No input left: the second file gets the cached password without a question.
  char again[kPasswordSize];
  EXPECT_TRUE(resolve_password(prompter_, "data\\other.bin", again));
  EXPECT_STREQ(again, "s3cret");
  std::string q = questions();
  EXPECT_EQ(count(q, "Enter password for the encrypted file:"), 1u);
  EXPECT_NE(q.find(std::string("data") + kSeparator + "secret.bin"), std::string::npos) << q;
  EXPECT_EQ(q.find("s3cret"), std::string::npos) << q;
  wipe_password_cache();
  EXPECT_STREQ(password_cache, "");
}

// An empty answer returns false without a cancel and leaves nothing cached, so the second call
// asks again and reads the 200-character line, which is cut to 127.
TEST_F(PrompterTest, EmptyPasswordIsNotCachedAndLongOnesAreCut) {
  answers("\n" + std::string(200, 'p') + "\n");
  char password[kPasswordSize];
  EXPECT_FALSE(resolve_password(prompter_, "f", password));
  EXPECT_EQ(run_state, state_running);  // OK with nothing typed is no cancel
  EXPECT_TRUE(resolve_password(prompter_, "f", password));
  EXPECT_EQ(std::string(password), std::string(127, 'p'));
}

// An empty line keeps the proposed name and still answers 1. A typed name replaces it as typed,
// backslashes included.
TEST_F(PrompterTest, NextVolumeKeepsOrReplacesTheName) {
  answers("\nD:\\other\\setup.part2.qel\n");
  char volume[1024] = "setup.part2.qel";
  EXPECT_EQ(prompter_.ask_next_volume(volume), 1);
  EXPECT_STREQ(volume, "setup.part2.qel");
  EXPECT_EQ(prompter_.ask_next_volume(volume), 1);
  EXPECT_STREQ(volume, "D:\\other\\setup.part2.qel");
  EXPECT_EQ(count(questions(), "You need to have the following volume to continue extraction:"), 2u);
}

// "what" is not understood and gets the choice line again. "r" answers the first call and "c" the
// second. The error text is printed once per call and the choice line once per answer read.
TEST_F(PrompterTest, RetryWriteAsksUntilRetryOrCancel) {
  answers("what\nr\nc\n");
  EXPECT_TRUE(prompter_.ask_retry_write("Write error in the file x", "Error"));
  EXPECT_FALSE(prompter_.ask_retry_write("Write error in the file x", "Error"));
  std::string q = questions();
  EXPECT_EQ(count(q, "Error: Write error in the file x\n"), 2u);
  EXPECT_EQ(count(q, "[R]etry, [C]ancel? "), 3u);
}

// ESC, BEL and CR in the name are shown in caret form, and the backslash as the system's
// separator. No raw ESC reaches the output. A line end in the title is shown as ^J, while the one
// in the message text is kept and the title is printed before the text.
TEST_F(PrompterTest, ControlsInNamesAndTextsAreShownNotObeyed) {
  answers("n\nn\n");
  EXPECT_EQ(replace("a\x1b]0;pwned\x07\\b\r.txt"), 'N');
  EXPECT_FALSE(prompter_.ask_yes_no("Go on?\x1b[2J\nReally?", "Title\x1b]52;c;eA==\x07\n"));
  std::string q = questions();
  EXPECT_EQ(q.find('\x1b'), std::string::npos) << q;
  EXPECT_NE(q.find(std::string("  a^[]0;pwned^G") + kSeparator + "b^M.txt\n"), std::string::npos) << q;
  EXPECT_NE(q.find("Title^[]52;c;eA==^G^J\nGo on?^[[2J\nReally?\n"), std::string::npos) << q;
}

TEST_F(PrompterTest, LongTextsAreWrittenWhole) {
  // A licence far longer than any buffer of the front end.
  std::string text;
  // The loop stops once the text has passed 20,000 characters.
  for (int i = 0; text.size() < 20000; i++) text += "Clause " + std::to_string(i) + ": the licensee shall read it all.\n";
  answers("");
  prompter_.init(in_, out_, false, true);  // converted for a terminal, as on one
  prompter_.write(text.c_str());
  std::string q = questions();
  // Equal size and equal bytes show that no piece was dropped or cut on the way out.
  EXPECT_EQ(q.size(), text.size());
  EXPECT_TRUE(q == text) << "the text differs";
}

// Five choice lines are printed: "perhaps" and "YES" in the first call, "n" in the second, and the
// empty line and the end of input in the third. The title is printed only when it is not empty,
// hence "Setup" twice.
TEST_F(PrompterTest, YesNoQuestionOfTheScript) {
  answers("perhaps\nYES\nn\n\n");
  EXPECT_TRUE(prompter_.ask_yes_no("Install now?", "Setup"));
  EXPECT_FALSE(prompter_.ask_yes_no("Again?", ""));
  EXPECT_FALSE(prompter_.ask_yes_no("Once more?", "Setup")) << "an empty line is asked again, then the end of input is No";
  std::string q = questions();
  EXPECT_EQ(count(q, "Setup\n"), 2u);
  EXPECT_EQ(count(q, "Install now?\n"), 1u);
  EXPECT_EQ(count(q, "[Y]es, [N]o? "), 5u);
  EXPECT_EQ(parse_yes_no_answer(" y "), 1);
  EXPECT_EQ(parse_yes_no_answer("No"), 0);
  EXPECT_EQ(parse_yes_no_answer(""), -1);
}

#ifndef _WIN32
// The answer side of a pseudo-terminal: what the prompter reads, and what the terminal
// echoes back to the "user" at the master side.
class PseudoTerminal {
 public:
  // If any step fails, slave_ stays null, so ok() is false and the test skips. O_NOCTTY keeps the
  // terminal from becoming the test process's controlling terminal.
  PseudoTerminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    int slave = open(ptsname(master_), O_RDWR | O_NOCTTY);
    if (slave >= 0) slave_ = fdopen(slave, "r");
  }
  ~PseudoTerminal() {
    // The FILE owns the slave descriptor, so fclose closes both.
    if (slave_) fclose(slave_);
    if (master_ >= 0) close(master_);
  }
  bool ok() const { return slave_ != nullptr; }
  FILE* slave() const { return slave_; }
  // Reads the echo flag from the slave side's local modes, which is where the prompter switches
  // it.
  bool echo_on() const {
    struct termios mode;
    return tcgetattr(fileno(slave_), &mode) == 0 && (mode.c_lflag & ECHO) != 0;
  }
  // Bytes written to the master arrive as input on the slave.
  void type(const std::string& text) { ASSERT_EQ(write(master_, text.data(), text.size()), ssize_t(text.size())); }
  // Everything the terminal has sent back so far.
  std::string echoed() {
    // Reads until 100 ms pass with nothing more. Reading drains the data, so a later call returns
    // only newer echo.
    std::string out;
    char buffer[256];
    pollfd p = {master_, POLLIN, 0};
    while (poll(&p, 1, 100) > 0 && (p.revents & POLLIN)) {
      ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, size_t(n));
    }
    return out;
  }

 private:
  int master_ = -1;
  FILE* slave_ = nullptr;
};

// Types `text` once the question is waiting with the wanted echo state.
void type_when(PseudoTerminal& terminal, bool echo, const std::string& text) {
  // Waits up to 500 × 2 ms, about a second, for the prompter to set the wanted echo state, then
  // types anyway. Typing earlier could be echoed before echo is switched off.
  for (int i = 0; i < 500 && terminal.echo_on() != echo; i++) usleep(2000);
  terminal.type(text);
}

TEST_F(PrompterTest, PasswordIsReadWithoutEchoOnATerminal) {
  PseudoTerminal terminal;
  if (!terminal.ok()) GTEST_SKIP() << "no pseudo-terminals here";
  answers("");
  ASSERT_TRUE(os::is_terminal(fileno(terminal.slave())));
  // Unlike answers(), the third flag is true here, since the input is a terminal.
  prompter_.init(terminal.slave(), out_, true, false);
  ASSERT_TRUE(terminal.echo_on());

  // A name typed at the volume question is echoed, as anything typed on a terminal is.
  char volume[1024] = "a.qel";
  // The volume question keeps echo on, so the typist does not wait.
  std::thread user([&] { type_when(terminal, true, "visible.qel\n"); });
  EXPECT_EQ(prompter_.ask_next_volume(volume), 1);
  user.join();
  EXPECT_STREQ(volume, "visible.qel");
  EXPECT_NE(terminal.echoed().find("visible.qel"), std::string::npos);

  char password[kPasswordSize];
  std::thread typist([&] { type_when(terminal, false, "hunter2\n"); });
  EXPECT_TRUE(resolve_password(prompter_, "secret.bin", password));
  typist.join();
  EXPECT_STREQ(password, "hunter2");
  // The password was typed only after echo went off, so nothing of it is sent back.
  EXPECT_EQ(terminal.echoed().find("hunter2"), std::string::npos);
  EXPECT_TRUE(terminal.echo_on());  // restored after the answer
}
#endif

}  // namespace
