// Exit-code precedence, the message output and the fatal exits.
#include <gtest/gtest.h>

#include "app/errors.h"
#include "app/run_state.h"
#include "platform/os/os.h"
#include "support/scripted_frontend.h"
#include "ui/texts.h"

namespace {

// ResetErrors clears the stored code before each list, so every result comes only from that list's
// SetExitCode calls. For example, in {8, 1, 255} the warning 1 does not replace 8, and 255 does
// not replace it either, so 8 stays.
TEST(ExitCodes, PrecedenceRules) {
  struct Case {
    std::vector<int> codes;
    int result;
  } cases[] = {
      {{3, 1}, 3},        // a warning does not replace a CRC error
      {{1, 2}, 2},        // a fatal error replaces a warning
      {{3, 9}, 9},        // a create error replaces a CRC error
      {{3, 255}, 3},      // a user break does not replace a CRC error
      {{255, 1}, 255},    // nor does a warning replace a user break
      {{2, 2}, 2},
      {{9, 2}, 9},        // 2 is stored only over 0 or 1
      {{5, 3}, 3},        // every other code replaces
      {{255}, 255},
      {{8, 1, 255}, 8},
  };
  for (const Case& c : cases) {
    ResetErrors();
    for (int code : c.codes) SetExitCode(code);
    EXPECT_EQ(error_reporter.exit_code, c.result) << testing::PrintToString(c.codes);
  }
}

// ReportMessage formats text 113 with the name, writes one error line through the scripted front
// end, and counts it. It leaves the OS last-error value set before the call, 1234, unchanged.
TEST(ReportMessage, FormatsCountsAndKeepsTheLastError) {
  os::set_last_error(1234);
  ReportMessage(load_text(113), "dir\\file.txt");
  EXPECT_EQ(os::get_last_error(), 1234u);
  EXPECT_EQ(scripted::error_lines(), std::vector<std::string>{"CRC failed in dir\\file.txt"});
  EXPECT_EQ(error_reporter.error_message_count, 1);
}

// None of these three calls writes a line or counts: an empty format, an id whose text is empty,
// and any call once run_state is state_cancel_requested.
TEST(ReportMessage, NothingAfterTheRunWasStoppedOrForAnEmptyText) {
  ReportMessage("");
  ReportMessage(load_text(1135));  // no such id: an empty text
  run_state = state_cancel_requested;
  ReportMessage(load_text(113), "x");
  EXPECT_TRUE(scripted::error_lines().empty());
  EXPECT_EQ(error_reporter.error_message_count, 0);
  // The unconditional writer still writes and counts.
  ReportMessageAlways(load_text(107));
  EXPECT_EQ(scripted::error_lines(), std::vector<std::string>{"Not enough memory"});
  EXPECT_EQ(error_reporter.error_message_count, 1);
}

// A 5000-character argument produces exactly one line of 1023 characters, so the formatted text is
// cut rather than split over several lines.
TEST(ReportMessage, LongLinesAreCutTo1023Characters) {
  std::string name(5000, 'n');
  ReportMessage("%s", name.c_str());
  ASSERT_EQ(scripted::error_lines().size(), 1u);
  EXPECT_EQ(scripted::error_lines()[0].size(), 1023u);
}

// CountError raises error_message_count but sends nothing to the front end.
TEST(ReportMessage, CountErrorWritesNoLine) {
  CountError();
  EXPECT_TRUE(scripted::state().lines.empty());
  EXPECT_EQ(error_reporter.error_message_count, 1);
}

// After one report and a warning code, ResetErrors sets exit_code back to 0 but keeps the message
// count at 1.
TEST(ResetErrors, DropsTheCodeButNotTheCount) {
  ReportMessage(load_text(103));
  SetExitCode(ExitWarning);
  ResetErrors();
  EXPECT_EQ(error_reporter.exit_code, 0);
  EXPECT_EQ(error_reporter.error_message_count, 1);
}

// These are spot checks of the string table, including a text with a newline, one with markup, and
// id 122, whose text is empty.
TEST(StringTable, HoldsEveryTextOnce) {
  EXPECT_STREQ(load_text(104), "The file \"%s\" header is corrupt");
  EXPECT_STREQ(load_text(127),
               "Errors encountered while performing the operation\nLook at the information window for more details");
  EXPECT_STREQ(load_text(155), "created automatically before extraction.</lI></ul>");
  EXPECT_STREQ(load_text(122), "");
}

// load_text hands out pointers into a ring of eight buffers. The first pointer survives seven more
// calls, and the ninth call writes text 126 over it.
TEST(StringTable, RingKeepsEightTextsAlive) {
  const char* first = load_text(100);
  for (int i = 0; i < 7; i++) load_text(125);
  EXPECT_STREQ(first, "Select destination folder");
  load_text(126);  // the ninth call reuses the first buffer
  EXPECT_STREQ(first, "Error");
}

// Answers come from the scripted retry list, and once it is empty the call returns false. The
// last-error value set before the call is still there after it.
TEST(AskRetryWrite, ShowsText116AndKeepsTheLastError) {
  scripted::state().retry_answers = {true};
  os::set_last_error(112);
  EXPECT_TRUE(AskRetryWrite("out.bin"));
  EXPECT_EQ(os::get_last_error(), 112u);
  EXPECT_FALSE(AskRetryWrite("out.bin"));  // no more answers: Cancel
  EXPECT_EQ(scripted::state().retry_texts[0], "Error: Write error in the file out.bin. Probably the disk is full");
}

// Open and create failures write their lines but leave exit_code at 0, so the run goes on.
TEST(OpenAndCreateMessages, ReportWithoutEndingTheRun) {
  OpenErrorMessage("a.txt");
  CreateErrorMessage("b.txt");
  EXPECT_EQ(scripted::error_lines(), (std::vector<std::string>{"Cannot open a.txt", "Cannot create b.txt"}));
  EXPECT_EQ(error_reporter.exit_code, 0);
}

using FatalExitDeathTest = testing::Test;

// EXPECT_EXIT runs each routine in a child process and checks both its exit status and its stderr.
// The expected codes are 8 for memory, 2 for read and close, 5 for write, and FatalExit exits with
// its own argument.
TEST(FatalExitDeathTest, FailureRoutinesEndWithTheirCodes) {
  EXPECT_EXIT(MemoryError(), testing::ExitedWithCode(8), "error: Not enough memory\\s*end of run");
  EXPECT_EXIT(ReadError("arc.qel"), testing::ExitedWithCode(2), "error: Read error in the file arc.qel");
  EXPECT_EXIT(WriteError("out.bin"), testing::ExitedWithCode(5),
              "error: Write error in the file out.bin. Probably the disk is full");
  EXPECT_EXIT(CloseError("x"), testing::ExitedWithCode(2), "error: File close error");
  EXPECT_EXIT(FatalExit(255), testing::ExitedWithCode(255), "end of run");
}

// The pattern is anchored at both ends, so SeekError's whole output must be the closing line
// alone.
TEST(FatalExitDeathTest, SeekFailureWritesNoLine) {
  EXPECT_EXIT(SeekError("arc.qel"), testing::ExitedWithCode(2), "^end of run\\s*$");
}

// The exit code already stored, ExitCrcError, does not change FatalExit's status: the process ends
// with 255.
TEST(FatalExitDeathTest, ExitsWithThePassedCodeEvenWhenAnotherIsStored) {
  EXPECT_EXIT({
    SetExitCode(ExitCrcError);
    FatalExit(ExitUserBreak);
  }, testing::ExitedWithCode(255), "");
}

}  // namespace
