// The readers of the installation script: lines and their "=" split with environment
// expansion, comma fields, blocks, question escapes, and the limits of each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/os/os.h"
#include "platform/runtime.h"
#include "ui/script_reader.h"

namespace {

// One result of read_script_line: line holds the part before the first "=" (or the whole line when
// not split), value holds the part after it, and has_equals tells whether a split happened.
struct ReadLine {
  std::string line, value;
  bool has_equals;
};

// Every line of a text, read with value splitting (or without, for block lines).
std::vector<ReadLine> all_lines(const char* text, bool split) {
  std::vector<ReadLine> out;
  std::vector<char> line(kScriptLineSize), value(kScriptLineSize);
  const char* cursor = text;
  // Starts as true so that the check after the loop proves the final null return clears it.
  bool has_equals = true;
  // The returned cursor points past the line just read, and null means the text is over; with a
  // null value buffer the "=" stays in the line.
  while ((cursor = read_script_line(cursor, line.data(), split ? value.data() : nullptr, &has_equals)) != nullptr)
    out.push_back({line.data(), split ? value.data() : "", has_equals});
  EXPECT_FALSE(has_equals) << "the end of the text reports no \"=\"";
  return out;
}

// Calls split_script_fields six times, one field per call; calls past the last field yield empty
// strings.
std::vector<std::string> all_fields(const char* value) {
  std::vector<std::string> out;
  std::vector<char> field(kScriptLineSize);
  const char* cursor = value;
  for (int i = 0; i < 6; i++) {
    cursor = split_script_fields(cursor, field.data());
    out.push_back(field.data());
  }
  EXPECT_TRUE(cursor == nullptr || *cursor == 0) << "six fields consume a value of up to six fields";
  return out;
}

// read_script_block returns an allocated buffer that must be freed with mem_free, so it is copied
// first.
std::string block_of(const char* text) {
  char* block = read_script_block(text);
  std::string out = block;
  mem_free(block);
  return out;
}

TEST(ScriptLine, LineEndsAndSplits) {
  struct Case {
    const char* text;
    std::vector<std::string> lines;  // "keyword|value" with "=" or "keyword" without
  };
  // A line end at the very end of the text adds no extra line. The split is at the first "=", so
  // "Path=C:\\x=y" keeps its second "=" in the value, and spaces around the "=" stay on both
  // sides.
  const Case cases[] = {
      {"a\r\nb\nc", {"a", "b", "c"}},
      {"a\n\nb\r\n\r\n", {"a", "", "b", ""}},
      // A CR takes the character after it along, whatever it is, unless it ends the text.
      {"a\rXb\r", {"a", "b"}},
      {"a\r\r\nb", {"a", "", "b"}},
      {"Path=C:\\x=y", {"Path|C:\\x=y"}},
      {"Title=\r\nSilent", {"Title|", "Silent"}},
      {"=v", {"|v"}},
      {"Path = x", {"Path | x"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const ReadLine& l : all_lines(c.text, true)) got.push_back(l.has_equals ? l.line + "|" + l.value : l.line);
    EXPECT_EQ(got, c.lines) << "text: " << c.text;
  }
}

TEST(ScriptLine, WithoutValueTheEqualsSignIsText) {
  // Without a value buffer, has_equals is false even for "Silent=1" and environment references
  // stay unexpanded.
  std::vector<ReadLine> lines = all_lines("Silent=1\r\n%PATH%=x", false);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].line, "Silent=1");
  EXPECT_FALSE(lines[0].has_equals);
  EXPECT_EQ(lines[1].line, "%PATH%=x") << "block lines are not expanded";
}

TEST(ScriptLine, EndOfTextAndNullCursor) {
  // Both buffers start as "old" to prove that a null cursor clears them.
  char line[kScriptLineSize] = "old", value[kScriptLineSize] = "old";
  bool has_equals = true;
  EXPECT_EQ(read_script_line(nullptr, line, value, &has_equals), nullptr);
  EXPECT_STREQ(line, "");
  EXPECT_STREQ(value, "");
  EXPECT_FALSE(has_equals);
  // has_equals may be null.
  EXPECT_EQ(read_script_line("", line, value, nullptr), nullptr);
}

TEST(ScriptLine, ValueIsExpandedFromTheEnvironment) {
  // A variable that is not set stays literally in the value, as does a lone "%".
  os::set_environment_variable("QEL_SCRIPT_TEST_DIR", "Acme");
  os::set_environment_variable("QEL_SCRIPT_TEST_UNSET", nullptr);
  std::vector<ReadLine> lines =
      all_lines("Path=%QEL_SCRIPT_TEST_DIR%\\App\nText=%QEL_SCRIPT_TEST_UNSET% and %QEL_SCRIPT_TEST_DIR% at 100%", true);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].value, "Acme\\App");
  EXPECT_EQ(lines[1].value, "%QEL_SCRIPT_TEST_UNSET% and Acme at 100%");
  os::set_environment_variable("QEL_SCRIPT_TEST_DIR", nullptr);
}

TEST(ScriptLine, LimitsCutWithoutOverflow) {
  // An overlong line keeps its first 4,095 characters; the next line is read as usual.
  std::string long_line(10000, 'k');
  std::string text = long_line + "\r\nTitle=x";
  std::vector<ReadLine> lines = all_lines(text.c_str(), true);
  ASSERT_EQ(lines.size(), 2u);
  // The rest of the 10,000 characters is skipped up to the line end.
  EXPECT_EQ(lines[0].line, std::string(4095, 'k'));
  EXPECT_EQ(lines[1].line + "|" + lines[1].value, "Title|x");

  // The part before "=" and the value share the 4,095 characters of the line.
  std::string split = std::string(95, 'k') + "=" + std::string(5000, 'v');
  lines = all_lines(split.c_str(), true);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].line.size(), 95u);
  // 95 characters and the "=" use 96 of the 4,095, leaving 3,999 for the value.
  EXPECT_EQ(lines[0].value, std::string(4095 - 96, 'v'));

  // An expansion that grows past the limit is cut to 4,095 characters.
  os::set_environment_variable("QEL_SCRIPT_TEST_LONG", std::string(3000, 'e').c_str());
  // Two expansions of 3,000 characters make 6,000, cut to 4,095.
  lines = all_lines("Text=%QEL_SCRIPT_TEST_LONG%%QEL_SCRIPT_TEST_LONG%", true);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].value, std::string(4095, 'e'));
  os::set_environment_variable("QEL_SCRIPT_TEST_LONG", nullptr);
}

TEST(ScriptFields, QuotesCommasAndBlanks) {
  struct Case {
    const char* value;
    std::vector<std::string> fields;  // the non-empty leading part; the rest are empty
  };
  // Blanks after a comma are skipped but kept before it; a quote pair is removed and a doubled
  // quote gives one quote; an unclosed quote stays literal; a trailing comma leaves an empty
  // field.
  const Case cases[] = {
      {"a,b", {"a", "b"}},
      {"a,   \tb", {"a", "b"}},
      {"a ,b", {"a ", "b"}},
      {"\"x, y\",z", {"x, y", "z"}},
      {"\"\",b", {"", "b"}},
      {"\"\"", {""}},
      {"say \"\"hi\"\"", {"say \"hi\""}},
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
      {"\"unclosed,x", {"\"unclosed", "x"}},
      {"a\"b\"c,d", {"abc", "d"}},
      {"1,2,3,4,5,6", {"1", "2", "3", "4", "5", "6"}},
      {"a,", {"a"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> want = c.fields;
    // Fields beyond the listed ones are expected to be empty.
    want.resize(6);
    EXPECT_EQ(all_fields(c.value), want) << "value: " << c.value;
  }
}

TEST(ScriptFields, NullCursorAndLongField) {
  char field[kScriptLineSize] = "old";
  EXPECT_EQ(split_script_fields(nullptr, field), nullptr);
  EXPECT_STREQ(field, "");
  // A field of doubled quotes (one character out of two in) stays within the limit.
  std::string quotes(4094, '"');
  std::string value = "x" + quotes;
  const char* next = split_script_fields(value.c_str(), field);
  // 4,094 quotes make 2,047 pairs, one quote each, and the returned cursor points at the end of
  // the value.
  EXPECT_EQ(std::string(field), "x" + std::string(2047, '"'));
  EXPECT_EQ(next, value.c_str() + value.size());
}

TEST(ScriptBlock, BracesLinesAndEnd) {
  struct Case {
    const char* text;
    const char* block;
  };
  // Lines keep no trailing blanks and are joined with CRLF. A leading "{" line is skipped, as is a
  // second one right after it, but not one after an empty line; reading stops at the "}" line, and
  // text after "}" is ignored. Without a "}" the block runs to the end of the text.
  const Case cases[] = {
      {"{\r\nline 1\r\nline 2  \r\n}\r\nafter", "line 1\r\nline 2\r\n"},
      {"line 1\nline 2\n}", "line 1\r\nline 2\r\n"},
      {"{\n{\nx\n}", "x\r\n"},
      {"\n{\nx\n}", "\r\n{\r\nx\r\n"},
      {"a=b\n}rest is ignored\nnot read", "a=b\r\n"},
      {"no end", "no end\r\n"},
      {"   \nx", "\r\nx\r\n"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(block_of(c.text), c.block) << "text: " << c.text;
}

TEST(ScriptBlock, LimitCutsWithoutALoneCarriageReturn) {
  std::string text;
  // 40 lines of 2,002 bytes each; the block is cut to within two characters of kScriptBlockMax and
  // never ends in a lone carriage return.
  for (int i = 0; i < 40; i++) text += std::string(2000, 'a' + i % 26) + "\r\n";
  std::string block = block_of(text.c_str());
  EXPECT_LE(block.size(), kScriptBlockMax);
  EXPECT_GE(block.size(), kScriptBlockMax - 2);
  EXPECT_EQ(block.substr(0, 2002), std::string(2000, 'a') + "\r\n");
  EXPECT_NE(block.back(), '\r');
}

TEST(ScriptQuestion, Unescape) {
  // "\\n" becomes a line break and "\\\\" one backslash; any other backslash, including a trailing
  // one, stays.
  char text[] = "Install\\nnow? C:\\\\dir \\x \\";
  unescape_question(text);
  EXPECT_STREQ(text, "Install\nnow? C:\\dir \\x \\");
}

}  // namespace
