// The command tail and the silent switch.
#include <gtest/gtest.h>

#include "app/command_line.h"

namespace {

// Each case pairs a whole command line with the tail take_command_tail should write. A quoted
// program name ends at its closing quote. An unquoted name ends at the first space or slash. A
// quote that never closes leaves an empty tail.
TEST(CommandLine, TailStartsAtTheFirstSpaceOrSlashAfterTheProgram) {
  struct Case {
    const char* line;
    const char* tail;
  } cases[] = {
      {"setup.exe /s", " /s"},
      {"\"C:\\Program Files\\setup.exe\" -s x", " -s x"},
      {"\"C:\\a b\\setup.exe\"/s", "/s"},
      {"setup.exe", ""},
      {"\"unterminated quote /s", ""},
      {"C:/dir/setup.exe x", "/dir/setup.exe x"},  // a slash in an unquoted program name starts the tail
  };
  for (const Case& c : cases) {
    char tail[1024];
    take_command_tail(c.line, tail);
    EXPECT_STREQ(tail, c.tail) << c.line;
  }
}

// has_silent_switch should accept /s or -s in either case only as a whole word outside quotes. A
// longer word such as /sx, a quoted "-s", an x-s inside a word, or a split "- s" should not count.
TEST(CommandLine, SilentSwitch) {
  struct Case {
    const char* tail;
    bool silent;
  } cases[] = {
      {" /s", true},       {" -s", true},          {" /S more", true},  {"-s", true},
      {" /sx", false},     {" \"-s\"", false},     {" x-s", false},     {" \"a\" /s", true},
      {" /x/s", true},     {" - s", false},        {"", false},         {" -S", true},
  };
  for (const Case& c : cases) {
    char tail[1024];
    snprintf(tail, sizeof tail, "%s", c.tail);
    EXPECT_EQ(has_silent_switch(tail), c.silent) << "[" << c.tail << "]";
  }
}

// A tail made only of spaces is emptied in place, while other tails are left untouched.
TEST(CommandLine, ATailOfSpacesIsEmptied) {
  char tail[1024] = "    ";
  EXPECT_FALSE(has_silent_switch(tail));
  EXPECT_STREQ(tail, "");
  char kept[1024] = " a ";
  has_silent_switch(kept);
  EXPECT_STREQ(kept, " a ");
}

}  // namespace
