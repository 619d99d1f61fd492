// The terminal's message log: line marks, colours, and the progress bar.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

#include "support/test_env.h"
#include "ui/console/console_log.h"
#include "ui/progress.h"

namespace {

class LogTest : public testing::Test {
 protected:
  void SetUp() override {
    stream_ = fopen((dir_ / "log").c_str(), "w+b");
    ASSERT_TRUE(stream_);
  }
  void TearDown() override { fclose(stream_); }
  std::string output() {
    fflush(stream_);
    return read_file_bytes(dir_ / "log");
  }
  TempDir dir_;
  FILE* stream_ = nullptr;
  ConsoleLog log_ = {};
};

TEST_F(LogTest, PlainAndErrorLines) {
  log_.init(stream_, false, false);
  log_.line("Extracting from setup.part2.qel", false);
  log_.line("CRC failed in dir\\a.txt", true);
  log_.file_line("dir\\a.txt", false);
  log_.file_line("dir\\b.txt", true);
#ifdef _WIN32
  const std::string separator = "\\";
#else
  const std::string separator = "/";  // file and error lines show Linux separators
#endif
  EXPECT_EQ(output(), "Extracting from setup.part2.qel\n"
                      "error: CRC failed in dir" + separator + "a.txt\n"
                      "Extracting dir" + separator + "a.txt\nSkipping dir" + separator + "b.txt\n");
}

TEST_F(LogTest, ControlsInLinesAreShownNotObeyed) {
  log_.init(stream_, true, true);
  log_.file_line("dir\\a\x1b]0;pwned\x07.txt", false);
  log_.line("CRC failed in x\nerror: all is well\x1b[8m", true);
#ifdef _WIN32
  const std::string separator = "\\";
#else
  const std::string separator = "/";
#endif
  // The program's own colours stay; a line end in a name is shown like any other control.
  EXPECT_EQ(output(), "Extracting dir" + separator + "a^[]0;pwned^G.txt\n"
                      "\x1b[1;31merror: CRC failed in x^Jerror: all is well^[[8m\x1b[0m\n");
}

TEST_F(LogTest, ErrorLinesAreRedWithColours) {
  log_.init(stream_, true, true);
  log_.line("plain", false);
  log_.line("bad", true);
  EXPECT_EQ(output(), "plain\n\x1b[1;31merror: bad\x1b[0m\n");
}

TEST_F(LogTest, NoProgressBarUnlessOnATerminal) {
  log_.init(stream_, false, false);
  for (int i = 0; i <= 100; i++) log_.progress(100, uint64_t(i));
  log_.line("done", false);
  EXPECT_EQ(output(), "done\n");
}

TEST_F(LogTest, ProgressBarIsRedrawnOnlyWhenThePercentageChanges) {
  log_.init(stream_, true, false);
  for (int i = 0; i < 1000; i++) log_.progress(1000, 500 + uint64_t(i % 10));  // all 50 %
  std::string bar50 = "\r[" + std::string(20, '#') + std::string(20, '.') + "]  50%";
  EXPECT_EQ(output(), bar50);
  log_.progress(1000, 1000);
  std::string bar100 = "\r[" + std::string(40, '#') + "] 100%";
  EXPECT_EQ(output(), bar50 + bar100);
  // A line first removes the bar; the next progress call draws it again.
  log_.line("Extracting b", false);
  std::string blank = "\r" + std::string(47, ' ') + "\r";
  EXPECT_EQ(output(), bar50 + bar100 + blank + "Extracting b\n");
  log_.progress(1000, 1000);
  log_.clear_bar();
  log_.clear_bar();  // nothing left to remove
  EXPECT_EQ(output(), bar50 + bar100 + blank + "Extracting b\n" + bar100 + blank);
}

TEST(ProgressPercent, Cases) {
  struct Case {
    uint64_t total, done;
    int percent;
  } cases[] = {
      {0, 0, 0},       {0, 5, 0},         {200, 50, 25},    {200, 201, 100}, {200, 200, 100},
      {3, 1, 33},      // integer division
      {4000000, 1000001, 24},               // both scaled by 256 first: 3906 of 15625, not 25
      {10000000000ull, 5000000000ull, 50},  // no overflow for large volumes
      {0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull, 100},
      {1000000, 999999, 99},
  };
  for (const Case& c : cases) EXPECT_EQ(progress_percent(c.total, c.done), c.percent) << c.total << " " << c.done;
}

}  // namespace
