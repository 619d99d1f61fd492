// The main of every unit-test program: GoogleTest with a clean process state per test.
#include <gtest/gtest.h>

#include <stdio.h>

#include "platform/text.h"
#include "support/test_env.h"

namespace {
class ResetEachTest : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override {
    reset_process_state();
    build_dbcs_table();
  }
};
}  // namespace

int main(int argc, char** argv) {
  // Unbuffered, so that a program that dies mid-run still shows the test it died in.
  setvbuf(stdout, nullptr, _IONBF, 0);
  testing::InitGoogleTest(&argc, argv);
  build_dbcs_table();
  testing::UnitTest::GetInstance()->listeners().Append(new ResetEachTest);
  return RUN_ALL_TESTS();
}
