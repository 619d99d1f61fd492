// The program's printf-style formatter against the C library's, for every conversion,
// flag and length it supports.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

#include "platform/runtime.h"

namespace {

// Formats with both printers into 256-byte buffers and requires the same text, and a returned
// count equal to the library's text length, so each case must stay under 256 characters.
template <typename... Args>
void expect_like_library(const char* format, Args... args) {
  char ours[256], library[256];
  int n = format_text(ours, sizeof ours, format, args...);
  snprintf(library, sizeof library, format, args...);
  EXPECT_STREQ(ours, library) << format;
  EXPECT_EQ(n, static_cast<int>(strlen(library))) << format;
}

TEST(FormatText, IntegersLikeTheLibrary) {
  // The lowest int is written as -2147483647 - 1 because the literal 2147483648 does not fit in
  // int.
  const int ints[] = {0, 7, -7, 42, -2147483647 - 1, 2147483647};
  const char* int_formats[] = {"%d", "%i", "%5d", "%-5d|", "%05d", "%+d", "% d", "%.3d", "%8.3d", "%-+8.3d|",
                               "%.0d", "%x", "%X", "%#x", "%#08X", "%u", "%3u", "%hhd", "%hd"};
  for (const char* f : int_formats)
    for (int v : ints) expect_like_library(f, v);
  const long long longs[] = {0, -1, 5000000000LL, -9223372036854775807LL - 1};
  for (const char* f : {"%lld", "%llu", "%20lld|", "%-20llx|", "%llX"})
    for (long long v : longs) expect_like_library(f, v);
  for (const char* f : {"%ld", "%lu", "%lx"}) expect_like_library(f, 123456L);
  expect_like_library("%zu", static_cast<size_t>(99));
  // Each asterisk takes its width from the next argument: 6 here, then the value 12.
  expect_like_library("%*d|%-*d|", 6, 12, 6, 12);
  expect_like_library("%.*d", 4, 5);
}

TEST(FormatText, TextsAndCharactersLikeTheLibrary) {
  for (const char* f : {"%s", "%10s|", "%-10s|", "%.3s", "%8.2s|", "%%", "a%%b%s", "%c", "%3c|", "%-3c|"}) {
    // Formats containing 'c' get a char and the rest get a string; "%%" simply ignores its
    // argument.
    if (std::string(f).find('c') != std::string::npos)
      expect_like_library(f, 'q');
    else
      expect_like_library(f, "text");
  }
  expect_like_library("%s %04u-%02u-%02u %02u:%02u", "on", 2024u, 3u, 5u, 12u, 4u);
  expect_like_library("%.*s", 2, "abcdef");
}

TEST(FormatText, BoundsAndUnknownConversions) {
  char out[8];
  // Truncation: ten characters into 8 bytes keeps "abcdefg" plus the terminator, and the result is
  // 7, the count actually written.
  EXPECT_EQ(format_text(out, sizeof out, "%s", "abcdefghij"), 7);
  EXPECT_STREQ(out, "abcdefg");
  EXPECT_EQ(format_text(out, 1, "%d", 5), 0);
  EXPECT_STREQ(out, "");
  char wide[32];
  // An unknown conversion and a trailing lone percent sign are copied through as they stand.
  format_text(wide, sizeof wide, "a%qb%");
  EXPECT_STREQ(wide, "a%qb%");
}

}  // namespace
