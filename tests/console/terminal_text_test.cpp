// Text from outside on its way to the terminal: what is shown instead of each control, the
// two forms, and pieces that never split a character.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../platform/double_byte_ansi.h"
#include "platform/os/os.h"
#include "ui/console/terminal_text.h"

namespace {

std::string shown(const std::string& text, TerminalTextForm form = terminal_line) {
  std::string out;
  write_terminal_text(
      text.c_str(), form, [](void* context, const char* piece) { static_cast<std::string*>(context)->append(piece); },
      &out);
  return out;
}

bool ansi_is_utf8() { return os::ansi_max_char_size() >= 3; }

struct Case {
  const char* text;
  const char* line;   // as one line
  const char* block;  // as a block of lines
};

TEST(TerminalText, ControlsOfEveryCodePage) {
  const Case cases[] = {
      {"plain name.txt", "plain name.txt", "plain name.txt"},
      // Window title (OSC 0 ... BEL), screen clearing, the clipboard (OSC 52).
      {"a\x1b]0;pwned\x07.txt", "a^[]0;pwned^G.txt", "a^[]0;pwned^G.txt"},
      {"\x1b[2J\x1b[1;31mred", "^[[2J^[[1;31mred", "^[[2J^[[1;31mred"},
      {"\x1b]52;c;ZXZpbA==\x07", "^[]52;c;ZXZpbA==^G", "^[]52;c;ZXZpbA==^G"},
      // Overwriting what was shown: carriage return, backspace; DEL.
      {"fine\rEVIL", "fine^MEVIL", "fine^MEVIL"},
      {"abc\b\b\bxyz\x7f", "abc^H^H^Hxyz^?", "abc^H^H^Hxyz^?"},
      // Line ends and tabs: kept in a block (a CR before an LF dropped), shown in a line.
      {"one\r\ntwo\n\tthree", "one^M^Jtwo^J^Ithree", "one\ntwo\n\tthree"},
      {"\x01\x1f", "^A^_", "^A^_"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shown(c.text, terminal_line), c.line) << c.text;
    EXPECT_EQ(shown(c.text, terminal_block), c.block) << c.text;
  }
}

TEST(TerminalText, UnicodeControlsAndBrokenUtf8) {
  if (!ansi_is_utf8()) GTEST_SKIP() << "the ANSI code page is not UTF-8";
  const Case cases[] = {
      // C1: CSI (U+009B) and OSC (U+009D) in their UTF-8 form; NEL (U+0085).
      {"x\xc2\x9b" "2Jy", "x<U+009B>2Jy", "x<U+009B>2Jy"},
      {"\xc2\x9d" "0;t\xc2\x9c", "<U+009D>0;t<U+009C>", "<U+009D>0;t<U+009C>"},
      {"a\xc2\x85" "b", "a<U+0085>b", "a<U+0085>b"},
      // Bidirectional overrides and isolates that make "exe.txt" look like "txt.exe".
      {"report\xe2\x80\xae" "txt.exe", "report<U+202E>txt.exe", "report<U+202E>txt.exe"},
      {"\xe2\x81\xa6" "x\xe2\x81\xa9\xe2\x80\x8f\xd8\x9c", "<U+2066>x<U+2069><U+200F><U+061C>",
       "<U+2066>x<U+2069><U+200F><U+061C>"},
      // Bytes that are no UTF-8: a lone CSI byte, a stray continuation byte, an overlong
      // ESC, a surrogate, a cut sequence.
      {"a\x9b" "b", "a<9B>b", "a<9B>b"},
      {"\x80", "<80>", "<80>"},
      {"\xc0\x9b", "<C0><9B>", "<C0><9B>"},
      {"\xed\xa0\x80", "<ED><A0><80>", "<ED><A0><80>"},
      {"\xe2\x80", "<E2><80>", "<E2><80>"},
      // Everything else stays as it is.
      {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80 \xc2\xa0", "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80 \xc2\xa0",
       "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80 \xc2\xa0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shown(c.text, terminal_line), c.line) << c.text;
    EXPECT_EQ(shown(c.text, terminal_block), c.block) << c.text;
  }
}

TEST(TerminalText, SingleByteAndDoubleByteCodePages) {
  DoubleByteAnsi dbcs;
  SKIP_WITHOUT_DOUBLE_BYTE(dbcs);
  // A lead byte takes the next byte with it; not a control, which is shown on its own.
  EXPECT_EQ(shown("\x81\x41\x9b\x40"), "\x81\x41\x9b\x40");
  EXPECT_EQ(shown("\x81\x1b[2J"), "\x81^[[2J");
  EXPECT_EQ(shown("x\x81"), "x\x81");
}

TEST(TerminalText, PiecesEndOnCharacterBoundariesAndNothingIsCut) {
  // Long enough for many pieces, with forms of every length around the piece borders.
  std::string text, want;
  for (int i = 0; i < 2000; i++) {
    text += "ab\x1b";
    want += "ab^[";
    if (ansi_is_utf8()) {
      text += "\xe6\x97\xa5\xe2\x80\xae";
      want += "\xe6\x97\xa5<U+202E>";
    }
  }
  std::vector<std::string> pieces;
  write_terminal_text(
      text.c_str(), terminal_block,
      [](void* context, const char* piece) { static_cast<std::vector<std::string>*>(context)->push_back(piece); },
      &pieces);
  std::string all;
  for (const std::string& p : pieces) {
    EXPECT_LT(p.size(), kTerminalPieceSize);
    EXPECT_FALSE(p.empty());
    // Each piece ends after a whole character: not inside a caret pair, a <U+...> form or
    // a UTF-8 sequence.
    EXPECT_NE(p.back(), '^');
    EXPECT_EQ(p.find('<', p.rfind('>') == std::string::npos ? 0 : p.rfind('>')), std::string::npos);
    EXPECT_NE(static_cast<unsigned char>(p.back()) & 0xC0, 0xC0u);
    all += p;
  }
  EXPECT_GT(pieces.size(), 10u);
  EXPECT_EQ(all, want);

  // Into a buffer: whole characters for as long as they fit.
  char out[8];
  terminal_text("ab\x1b\x1b", terminal_line, out, sizeof out);
  EXPECT_STREQ(out, "ab^[^[");
  terminal_text("abcd\x1b\x1b", terminal_line, out, sizeof out);
  EXPECT_STREQ(out, "abcd^[");  // the second ^[ would not fit with the terminator
  if (ansi_is_utf8()) {
    terminal_text("ab\xe2\x80\xae", terminal_line, out, sizeof out);
    EXPECT_STREQ(out, "ab");  // <U+202E> does not fit
  }
}

}  // namespace
