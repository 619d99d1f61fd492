// Text conversions, the DBCS table and scans, UTF-16 routines, case-insensitive comparison.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/double_byte_ansi.h"
#include "platform/os/os.h"
#include "platform/runtime.h"
#include "platform/text.h"

namespace {

constexpr wchar16 kUntouched = 0xFFFF;

TEST(Utf8ToWide, DecodesUntilTheFirstMalformedSequenceOrFullOutput) {
  struct Case {
    const char* bytes;
    int out_units;
    std::u16string expected;
  } cases[] = {
      {"\x41\xC3\xA9", 16, u"A\u00E9"},
      {"\xF0\x9F\x98\x80", 16, {0xD83D, 0xDE00}},
      {"\x41\x80\x42", 16, u"A"},  // a stray continuation byte ends the text
      {"\xC0\x81", 16, {0x0001}},  // overlong forms decode to their bits
      {"\xED\xA0\x80", 16, {0xD800}},  // so do encoded surrogates
      {"\xE0\xA4\xB9!", 16, u"\u0939!"},
      {"\x41\xE2\x82", 16, u"A"},  // truncated by the terminator
      {"\x41\xC3", 16, u"A"},
      {"\x41\xF8\x88\x80\x80\x80", 16, u"A"},  // no 5-byte forms
      {"\x41\xF4\x90\x80\x80", 16, u"A"},  // above U+10FFFF
      {"\xF0\x9F\x98\x80", 2, u""},  // a pair needs two units: only the terminator
      {"\xF0\x9F\x98\x80", 3, {0xD83D, 0xDE00}},
      {"A\xF0\x9F\x98\x80", 3, u"A"},
      {"abc", 3, u"ab"},
      {"abc", 1, u""},
      {"", 4, u""},
  };
  for (const Case& c : cases) {
    std::vector<wchar16> out(static_cast<size_t>(c.out_units) + 4, kUntouched);
    utf8_to_wide(c.bytes, out.data(), c.out_units);
    EXPECT_EQ(std::u16string(out.data()), c.expected) << c.bytes << " / " << c.out_units;
    for (size_t i = static_cast<size_t>(c.out_units); i < out.size(); i++)
      EXPECT_EQ(out[i], kUntouched) << "written past the output: " << c.bytes;
  }
}

TEST(Text, PlainAsciiIsTheRange20To7F) {
  struct Case {
    const char* text;
    bool plain;
  } cases[] = {{"", true}, {"\x7F", true}, {" ~", true}, {"\x1F", false}, {"a\x80", false}, {"a\tb", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(is_plain_ascii(c.text), c.plain) << c.text;
    std::u16string wide(c.text, c.text + strlen(c.text));
    EXPECT_EQ(is_plain_ascii_w(wide.c_str()), c.plain) << c.text;
  }
  EXPECT_FALSE(is_plain_ascii_w(u"a\u0100"));
}

TEST(Text, LittleEndianBytesStopAfterTheTerminatorOrTheCount) {
  uint8_t bytes[10];
  memset(bytes, 0xAA, sizeof bytes);
  const wchar16 wide[] = {0x1234, 0x00FF, 0, 0x5555};
  wide_to_le_bytes(wide, bytes, 4);
  const uint8_t expected[] = {0x34, 0x12, 0xFF, 0x00, 0x00, 0x00, 0xAA, 0xAA};
  EXPECT_EQ(memcmp(bytes, expected, sizeof expected), 0);

  wchar16 back[4] = {kUntouched, kUntouched, kUntouched, kUntouched};
  le_bytes_to_wide(bytes, back, 2);  // the count stops it before the terminator
  EXPECT_EQ(back[0], 0x1234);
  EXPECT_EQ(back[1], 0x00FF);
  EXPECT_EQ(back[2], kUntouched);
  le_bytes_to_wide(bytes, back, 4);
  EXPECT_EQ(back[2], 0);
  EXPECT_EQ(back[3], kUntouched);
}

TEST(Text, WideRoutines) {
  wchar16 dest[8];
  for (wchar16& u : dest) u = kUntouched;
  copy_wide_bounded(dest, u"abcde", 3);
  EXPECT_EQ(std::u16string(dest, 4), std::u16string(u"abc") + kUntouched);
  for (wchar16& u : dest) u = kUntouched;
  copy_wide_bounded(dest, u"ab", 6);  // stops after the terminator, no padding
  EXPECT_EQ(std::u16string(dest, 4), std::u16string(u"ab\0", 3) + kUntouched);

  wchar16 small[3];
  copy_wide_truncated(small, u"abcdef", 3);
  EXPECT_EQ(std::u16string(small), u"ab");

  wchar16 text[16];
  EXPECT_EQ(wide_copy(text, u"ab"), text + 3);
  wide_append(text, u";12x");
  EXPECT_EQ(std::u16string(text), u"ab;12x");
  EXPECT_EQ(wide_length_of(text), 6u);
  EXPECT_EQ(wide_find(text, u'b'), text + 1);
  EXPECT_EQ(wide_find(text, 0), nullptr);
  EXPECT_EQ(wide_find_last(text + 0, u'x'), text + 5);
  EXPECT_EQ(wide_find_any(text, u"21"), text + 3);
  EXPECT_EQ(parse_decimal_w(text + 3), 12u);
  EXPECT_EQ(wide_or_empty(nullptr)[0], 0);
  EXPECT_EQ(wide_or_empty(text), text);
}

TEST(Text, CaseInsensitiveComparison) {
  EXPECT_EQ(compare_nocase("abc", "ABC"), 0);
  EXPECT_EQ(compare_nocase("abc", "abd"), -1);
  EXPECT_EQ(compare_nocase("abd", "ABC"), 1);
  EXPECT_EQ(compare_nocase("ab", "abc"), -1);
  EXPECT_EQ(compare_nocase_n("abcdef", "ABCxyz", 3), 0);
  EXPECT_NE(compare_nocase_n("abcdef", "ABCxyz", 4), 0);
  EXPECT_EQ(compare_nocase_n("", "", 0), 0);
  EXPECT_EQ(compare_nocase_n("xyz", "abc", 0), 0);
  // A text shorter than the count ends at its terminator.
  EXPECT_EQ(compare_nocase_n("ab", "AB", 10), 0);
  EXPECT_EQ(compare_nocase_n("ab", "abc", 10), -1);
  // A negative count compares the whole texts.
  EXPECT_EQ(compare_nocase_n("abc", "ABC", -1), 0);
  EXPECT_EQ(compare_nocase_n("abc", "ABD", -1), -1);
}

TEST(Text, OemUpperCaseOfAsciiLetters) {
  EXPECT_EQ(oem_upper_char('a'), 'A');
  EXPECT_EQ(oem_upper_char('z'), 'Z');
  EXPECT_EQ(oem_upper_char('Q'), 'Q');
  EXPECT_EQ(oem_upper_char('1'), '1');
  EXPECT_EQ(oem_upper_char(0), 0);
}

// In the default code pages (UTF-8 on POSIX, a single-byte code page under Windows) there
// are no lead bytes, and the DBCS scans are the plain ones.
TEST(Dbcs, SingleByteCodePageScansEveryByte) {
  if (dbcs_table.is_lead[0x81]) GTEST_SKIP() << "double-byte system code page";
  const char* text = "\x81\\a\\";
  EXPECT_EQ(next_char(text), text + 1);
  EXPECT_EQ(find_char_dbcs(text, '\\'), text + 1);
  EXPECT_EQ(find_last_char_dbcs(text, '\\'), text + 3);
}

TEST(Dbcs, TrailBytesNeverMatch) {
  DoubleByteAnsi dbcs;
  SKIP_WITHOUT_DOUBLE_BYTE(dbcs);
  ASSERT_TRUE(dbcs_table.dbcs_mode);
  EXPECT_TRUE(dbcs_table.is_lead[0x81]);
  EXPECT_TRUE(dbcs_table.is_lead[0xFC]);
  EXPECT_FALSE(dbcs_table.is_lead[0x80]);
  EXPECT_FALSE(dbcs_table.is_lead['\\']);

  // 81 5C is one character whose trail byte has the backslash code.
  const char* text = "\x81\\a\\b";
  EXPECT_EQ(next_char(text), text + 2);
  EXPECT_EQ(find_char(text, '\\'), text + 1);
  EXPECT_EQ(find_char_dbcs(text, '\\'), text + 3);
  EXPECT_EQ(find_last_char_dbcs(text, '\\'), text + 3);
  EXPECT_EQ(find_last_char_dbcs("\x81\\", '\\'), nullptr);
  EXPECT_EQ(find_char_dbcs(text, 0), nullptr);
}

TEST(Dbcs, LeadByteBeforeTheTerminatorIsOneCharacter) {
  DoubleByteAnsi dbcs;
  SKIP_WITHOUT_DOUBLE_BYTE(dbcs);
  // The text ends right after a lead byte; the byte after the terminator is poison.
  const char buffer[] = {'a', '\x81', 0, '\\', 0};
  EXPECT_EQ(next_char(buffer + 1), buffer + 2);
  EXPECT_EQ(find_char_dbcs(buffer, '\x81'), buffer + 1);
  EXPECT_EQ(find_last_char_dbcs(buffer, '\x81'), buffer + 1);
  EXPECT_EQ(find_char_dbcs(buffer, '\\'), nullptr);
  EXPECT_EQ(find_last_char_dbcs(buffer, '\\'), nullptr);
}

// --- The POSIX seam's code pages: UTF-8 as ANSI, 437 as OEM --------------------------------

TEST(CodePages, Oem437AndAnsiRoundTrip) {
  // OEM 80 82 E1 9C: C-cedilla, e-acute, sharp s, pound sign; all of them exist in the usual
  // ANSI code pages too, so the round trip holds under Windows as well.
  const char oem[] = "\x80\x82\xE1\x9C x";
  char ansi[kMaxName];
  oem_to_ansi(oem, ansi);
#ifndef _WIN32
  EXPECT_STREQ(ansi, "\xC3\x87\xC3\xA9\xC3\x9F\xC2\xA3 x");
#endif
  char back[kMaxName];
  ansi_to_oem(ansi, back);
  EXPECT_STREQ(back, oem);
  EXPECT_STREQ(oem_to_ansi_static(oem), ansi);

  // In place.
  char text[kMaxName];
  strcpy(text, oem);
  oem_to_ansi(text, text);
  EXPECT_STREQ(text, ansi);
}

TEST(CodePages, OemToAnsiNeverOutgrowsTheOutput) {
#ifdef _WIN32
  GTEST_SKIP() << "the ANSI code page does not grow here";
#else
  // Every CP437 byte above 0x7F becomes two or three UTF-8 bytes.
  std::string oem(1000, '\xB0');
  std::vector<char> out(kMaxName + 8, '#');
  oem_to_ansi(oem.c_str(), out.data(), kMaxName);
  EXPECT_LT(strlen(out.data()), static_cast<size_t>(kMaxName));
  for (size_t i = kMaxName; i < out.size(); i++) EXPECT_EQ(out[i], '#');
  std::vector<char> small(6, '#');
  oem_to_ansi("\x80\x80\x80\x80", small.data(), 4);
  EXPECT_LT(strlen(small.data()), 4u);
  EXPECT_EQ(small[4], '#');
#endif
}

TEST(CodePages, AnsiAndWideRoundTrip) {
  wchar16 wide[64];
  char back[64];
  ASSERT_TRUE(ansi_to_wide("Setup 1.0", wide, 64));
  EXPECT_EQ(std::u16string(wide), u"Setup 1.0");
#ifndef _WIN32
  // The ANSI code page is UTF-8 here.
  ASSERT_TRUE(ansi_to_wide("Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80", wide, 64));
  EXPECT_EQ(std::u16string(wide), std::u16string(u"Gr\u00FC\u00DFe ") + char16_t(0xD83D) + char16_t(0xDE00));
#endif
  ASSERT_TRUE(wide_to_ansi(wide, back, 64));
  wchar16 again[64];
  ASSERT_TRUE(ansi_to_wide(back, again, 64));
  EXPECT_EQ(std::u16string(again), std::u16string(wide));
  // Too small an output fails.
  EXPECT_FALSE(ansi_to_wide("abcdef", wide, 3));
  EXPECT_FALSE(wide_to_ansi(u"abcdef", back, 3));
}

TEST(CodePages, DoubleByteCodePageRoundTripsItsPairs) {
  DoubleByteAnsi dbcs;
  SKIP_WITHOUT_DOUBLE_BYTE(dbcs);
  const char ansi[] = "a\x81\\\xE0\x41z";  // two double-byte characters between a and z
  wchar16 wide[16];
  ASSERT_TRUE(ansi_to_wide(ansi, wide, 16));
  EXPECT_EQ(wide_length_of(wide), 4u);
  EXPECT_EQ(wide[0], u'a');
  EXPECT_EQ(wide[3], u'z');
  EXPECT_EQ(wide_find(wide, u'\\'), nullptr);
  char back[16];
  ASSERT_TRUE(wide_to_ansi(wide, back, 16));
  EXPECT_STREQ(back, ansi);

  // Every lead byte with every trail byte is one distinct unit, and comes back unchanged.
  std::vector<wchar16> seen;
  for (int lead = 0x80; lead <= 0xFF; lead++) {
    if (!dbcs_table.is_lead[lead]) continue;
    std::string pairs;
    for (int trail = 1; trail <= 0xFF; trail++) pairs += {static_cast<char>(lead), static_cast<char>(trail)};
    std::vector<wchar16> units(pairs.size() + 1);
    ASSERT_TRUE(ansi_to_wide(pairs.c_str(), units.data(), static_cast<int>(units.size()))) << lead;
    ASSERT_EQ(wide_length_of(units.data()), 255u) << lead;
    seen.insert(seen.end(), units.begin(), units.begin() + 255);
    std::vector<char> bytes(pairs.size() + 1);
    ASSERT_TRUE(wide_to_ansi(units.data(), bytes.data(), static_cast<int>(bytes.size()))) << lead;
    EXPECT_EQ(std::string(bytes.data()), pairs) << lead;
  }
  EXPECT_EQ(seen.size(), 60u * 255u);
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
}

}  // namespace
