// Ctrl-C as the Cancel button, and the questions of the scripted front end, which follow the
// same rules as the terminal's.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <thread>

#include "app/run_state.h"
#include "extract/wait_step.h"
#include "platform/os/os.h"
#include "support/scripted_frontend.h"
#include "ui/console/console_frontend.h"
#include "ui/frontend.h"
#include "ui/prompts.h"
#include "ui/script_settings.h"

namespace {

TEST(RunState, CancelOnlyMovesForward) {
  request_cancel();
  EXPECT_EQ(run_state, state_cancel_requested);
  run_state = state_finished;
  request_cancel();
  EXPECT_EQ(run_state, state_finished);
}

#ifndef _WIN32
TEST(ConsoleBreak, CtrlCRequestsCancel) {
  ASSERT_TRUE(os::set_break_handler(console_break));
  raise(SIGINT);
  EXPECT_EQ(run_state, state_cancel_requested);
  run_state = state_finished;
  raise(SIGINT);  // handled, and the state stays where it is
  EXPECT_EQ(run_state, state_finished);
  ASSERT_TRUE(os::set_break_handler(nullptr));
}

TEST(ConsoleBreakDeathTest, CtrlCDuringExtractionEndsTheRunAsUserBreak) {
  EXPECT_EXIT(
      {
        os::set_break_handler(console_break);
        reset_wait_step_for_tests();
        pump_and_check_break();  // the first wait step starts the clock
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        raise(SIGINT);
        pump_and_check_break();
      },
      testing::ExitedWithCode(255), "end of run");
}
#endif

TEST(ScriptedQuestions, FollowTheSharedRules) {
  scripted::State& s = scripted::state();
  s.replace_choices = {replace_rename, replace_yes_to_all};
  s.rename_answers = {std::nullopt};  // the rename is cancelled
  char answer = 0;
  char name[1024] = "a.txt";
  ask_replace(&answer, name, 1, 0);
  EXPECT_EQ(answer, 'Y');
  ask_replace(&answer, name, 1, 0);
  EXPECT_EQ(answer, 'Y');
  EXPECT_EQ(s.replace_questions.size(), 2u);  // the rename went back once; then "to all"

  s.password_answers = {std::string("pw")};
  char password[kPasswordSize];
  EXPECT_TRUE(ask_password(2, "archive.qel", password));
  EXPECT_TRUE(ask_password(1, "file.bin", password));
  EXPECT_STREQ(password, "pw");
  EXPECT_EQ(s.password_questions, (std::vector<std::string>{"2:archive.qel", "1:file.bin"}));

  script_settings.overwrite_all = false;
  ask_replace(&answer, name, 1, 0);  // no choices left: Cancel
  EXPECT_EQ(answer, 'C');
  EXPECT_EQ(run_state, state_cancel_requested);
}

}  // namespace
