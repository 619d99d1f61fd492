// Localised texts: the keys, the block's escapes and line structure, the lookup, and the
// loader's marker scan over module files built here (a stand-in for the program's image,
// the block, an archive marker).
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "platform/os/os.h"
#include "platform/runtime.h"
#include "platform/text.h"
#include "resources/message_ids.h"
#include "support/test_env.h"
#include "ui/texts.h"

namespace {

const std::string kMarker = "***messages***";
const std::string kArchiveMarker("Qel!\x1A\x07\x00", 7);

// The reflected CRC-32 bit by bit, independent of the program's tables.
uint32_t reference_crc(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; k++) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

std::string key_of(char kind, const char* context, const std::string& source) {
  char key[9];
  format_text_key(text_key(kind, context, source.c_str()), key);
  return key;
}

std::string translated(const std::string& source, const char* context = nullptr, char kind = kTextKindString) {
  char out[kMaxTranslation + 1];
  translate(source.c_str(), out, sizeof out, context, kind);
  return out;
}

// An entry line as the author tool writes it.
std::string entry(char kind, const char* context, const std::string& source, const std::string& text) {
  return key_of(kind, context, source) + "=\"" + text + "\"\r\n";
}

void install(const std::string& block) { ASSERT_TRUE(set_message_block(block.data(), static_cast<uint32_t>(block.size()))); }

// A stand-in for the program's image: bytes that hold neither marker.
std::string image(size_t size) {
  std::string bytes(size, 0);
  for (size_t i = 0; i < size; i++) bytes[i] = static_cast<char>("MZ\x90\x00\xff*Qe"[i % 8]);
  return bytes;
}

class MessageFile : public testing::Test {
 protected:
  std::string module() const { return dir / "setup.exe"; }
  void load(const std::string& bytes) {
    write_file_bytes(module(), bytes);
    load_messages(module().c_str());
  }
  TempDir dir;
};

TEST(TextKeys, CrcOfKindContextAndSource) {
  // The check value of the CRC-32: "123456789" in any split.
  EXPECT_EQ(text_key('1', nullptr, "23456789"), 0xCBF43926u);
  EXPECT_EQ(text_key('1', "234", "56789"), 0xCBF43926u);
  EXPECT_EQ(key_of('1', "", "23456789"), "cbf43926");
  EXPECT_EQ(text_key('$', "STARTDLG", "Install"), reference_crc("$STARTDLGInstall"));
  EXPECT_EQ(text_key('$', "STARTDLG", ""), reference_crc("$STARTDLG"));
  EXPECT_EQ(text_key('s', nullptr, "Close"), reference_crc("sClose"));
  char key[9];
  format_text_key(0x0000ABCDu, key);
  EXPECT_STREQ(key, "0000abcd");
}

TEST(Translate, WithoutATableEveryTextStaysEnglish) {
  EXPECT_EQ(translated("Close"), "Close");
  EXPECT_STREQ(load_text(kMsgClose), "Close");
  EXPECT_STREQ(load_text(99999), "");
  char text[] = "in place";
  translate(text, text, sizeof text, "STARTDLG", kTextKindDialog);
  EXPECT_STREQ(text, "in place");
  // A copy is cut to its buffer.
  char small[4];
  translate("Close", small, sizeof small, nullptr, kTextKindString);
  EXPECT_STREQ(small, "Clo");
}

TEST(Translate, EntriesByKindContextAndSource) {
  install(kMarker + "\r\n; a remark\r\n" + entry('s', nullptr, "Close", "Schlie\xdf" "en") +
          entry('$', "STARTDLG", "Cancel", "Abbrechen") + entry('$', "LICENSEDLG", "Cancel", "Ablehnen"));
  EXPECT_EQ(translated("Close"), "Schlie\xdf" "en");
  EXPECT_STREQ(load_text(kMsgClose), "Schlie\xdf" "en");
  EXPECT_EQ(translated("Cancel", "STARTDLG", kTextKindDialog), "Abbrechen");
  EXPECT_EQ(translated("Cancel", "LICENSEDLG", kTextKindDialog), "Ablehnen");
  // The same source in another kind or context has a key of its own.
  EXPECT_EQ(translated("Cancel", "RENAMEDLG", kTextKindDialog), "Cancel");
  EXPECT_EQ(translated("Cancel"), "Cancel");
  // In place, as load_text and the dialogs translate.
  char text[kMaxTranslation + 1] = "Close";
  translate(text, text, sizeof text, nullptr, kTextKindString);
  EXPECT_STREQ(text, "Schlie\xdf" "en");
}

TEST(Translate, TheFirstOfTwoEntriesWithOneKeyCounts) {
  install(kMarker + "\n" + entry('s', nullptr, "Close", "first") + entry('s', nullptr, "Close", "second"));
  EXPECT_EQ(translated("Close"), "first");
}

TEST(Translate, EscapesAndLineBreaks) {
  install(kMarker + "\r\n" + entry('s', nullptr, "a", "one\\ntwo") + entry('s', nullptr, "b", "tab\\there") +
          entry('s', nullptr, "c", "say \\\"hi\\\"") + entry('s', nullptr, "d", "back\\\\slash") +
          entry('s', nullptr, "e", "C:\\qel\\yes") + entry('s', nullptr, "f", "cr\\rlf") +
          entry('s', nullptr, "g", "quote \"inside\" kept") + entry('s', nullptr, "h", "ends in\\"));
  EXPECT_EQ(translated("a"), "one\ntwo");
  EXPECT_EQ(translated("b"), "tab\there");
  EXPECT_EQ(translated("c"), "say \"hi\"");
  EXPECT_EQ(translated("d"), "back\\slash");
  // A backslash before anything else stands for itself.
  EXPECT_EQ(translated("e"), "C:\\qel\\yes");
  EXPECT_EQ(translated("f"), "cr\rlf");
  // The text runs to the last quote of its line.
  EXPECT_EQ(translated("g"), "quote \"inside\" kept");
  // A backslash at the end of a text escapes the closing quote, which still closes the
  // text: the backslash is lost (the author tool asks for two).
  EXPECT_EQ(translated("h"), "ends in");
}

TEST(Translate, LineStructureOfTheBlock) {
  std::string k = key_of('s', nullptr, "x");
  struct Case {
    const char* what;
    std::string block;
    const char* expected;
  };
  const Case cases[] = {
      {"LF only", kMarker + "\n" + k + "=\"lf\"\n", "lf"},
      {"CR only", kMarker + "\r" + k + "=\"cr\"\r", "cr"},
      {"runs of empty lines", kMarker + "\r\n\r\n\n\r\r" + k + "=\"runs\"", "runs"},
      {"last line without a line end", kMarker + "\r\n" + k + "=\"last\"", "last"},
      {"blanks after the closing quote", kMarker + "\n" + k + "=\"trailing\"  \n", "trailing"},
      {"an empty translation", kMarker + "\n" + k + "=\"\"\n", ""},
      {"a key not at the line start", kMarker + "\n " + k + "=\"indented\"\n", "x"},
      {"a key in capitals", kMarker + "\n" + [&] {
         std::string upper = k;
         for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'f' ? c - 32 : c);
         return upper;
       }() + "=\"caps\"\n", k.find_first_of("abcdef") == std::string::npos ? "caps" : "x"},
      {"no quote after the equals sign", kMarker + "\n" + k + "=bare\n", "x"},
      // A raw line break ends the entry; without its closing quote it does not count.
      {"a raw line break inside the text", kMarker + "\n" + k + "=\"one\ntwo\"\n", "x"},
      {"a broken entry, then a good one", kMarker + "\n" + k + "=\"open\n" + k + "=\"good\"\n", "good"},
      // The block ends at its first zero byte.
      {"an entry after a zero byte", kMarker + "\n" + std::string(1, '\0') + k + "=\"hidden\"\n", "x"},
  };
  for (const Case& c : cases) {
    install(c.block);
    EXPECT_EQ(translated("x"), c.expected) << c.what;
  }
}

TEST(Translate, LongTranslationsAreCut) {
  install(kMarker + "\n" + entry('s', nullptr, "long", std::string(300, 'a')));
  EXPECT_EQ(translated("long"), std::string(kMaxTranslation, 'a'));
  char small[10];
  translate("long", small, sizeof small, nullptr, kTextKindString);
  EXPECT_STREQ(small, "aaaaaaaaa");
  // Cut before a character that would not fit whole, where the ANSI code page is UTF-8
  // (POSIX); a single-byte code page cuts anywhere.
  install(kMarker + "\n" + entry('s', nullptr, "long", std::string(254, 'a') + "\xc3\xa9" + "z"));
  EXPECT_EQ(translated("long"), std::string(254, 'a') + (os::ansi_max_char_size() > 2 ? "" : "\xc3"));
}

TEST(Translate, DoubleByteCodePage) {
  if (!os::test::set_double_byte_ansi(true)) GTEST_SKIP() << "no switchable ANSI code page here";
  build_dbcs_table();
  // 0x95 0x5C is one character whose trail byte is a backslash: it escapes nothing.
  install(kMarker + "\n" + entry('s', nullptr, "n", "\x95\\n\\n"));
  EXPECT_EQ(translated("n"), "\x95\\n\n");
  // A cut never splits a lead byte from its trail byte.
  install(kMarker + "\n" + entry('s', nullptr, "long", std::string(254, 'a') + "\x95\x41"));
  EXPECT_EQ(translated("long"), std::string(254, 'a'));
  os::test::set_double_byte_ansi(false);
  build_dbcs_table();
}

TEST_F(MessageFile, AModuleWithoutABlockStaysEnglish) {
  load(image(20000) + kArchiveMarker + "; " + entry('s', nullptr, "Close", "Zu"));
  EXPECT_EQ(message_table.data, nullptr);
  EXPECT_STREQ(load_text(kMsgClose), "Close");
  load(image(100));
  EXPECT_EQ(message_table.data, nullptr);
  load_messages((dir / "missing.exe").c_str());
  EXPECT_EQ(message_table.data, nullptr);
  EXPECT_FALSE(message_table.rtl);
}

TEST_F(MessageFile, ABlockBeforeTheArchiveIsFound) {
  std::string block = kMarker + "\r\n" + entry('s', nullptr, "Close", "Schlie\xdf" "en");
  load(image(30000) + block + std::string(1, '\0') + kArchiveMarker + "rest");
  ASSERT_NE(message_table.data, nullptr);
  EXPECT_STREQ(load_text(kMsgClose), "Schlie\xdf" "en");
  // Without the zero byte the archive's marker ends the text: its zero is the block's end.
  load(image(30000) + block + kArchiveMarker + "\n" + entry('s', nullptr, "Close", "after"));
  EXPECT_STREQ(load_text(kMsgClose), "Schlie\xdf" "en");
}

TEST_F(MessageFile, ABlockAfterTheArchiveIsNotFound) {
  load(image(30000) + kArchiveMarker + "archive data" + kMarker + "\r\n" + entry('s', nullptr, "Close", "Zu"));
  EXPECT_EQ(message_table.data, nullptr);
  EXPECT_STREQ(load_text(kMsgClose), "Close");
  // An archive at the start of the file: no table either.
  load(kArchiveMarker + kMarker + "\r\n" + entry('s', nullptr, "Close", "Zu"));
  EXPECT_EQ(message_table.data, nullptr);
}

TEST_F(MessageFile, TheScanSeesMarkersAcrossChunksUpToItsLimit) {
  const std::string block = kMarker + "\n" + entry('s', nullptr, "Close", "found") + std::string(1, '\0');
  const uint32_t step = kMessageScanChunk - kMessageScanOverlap;
  struct Case {
    size_t offset;
    bool found;
  };
  const Case cases[] = {
      {0, true},
      {1, true},
      // Across the first boundary: the marker starts in one chunk and ends in the next.
      {step - 13, true},
      {step - 1, true},
      {step, true},
      {step + 1, true},
      {2 * step + 5, true},
      {kMessageMarkerLastOffset, true},
      {kMessageMarkerLastOffset + 1, false},
      {kMessageMarkerLastOffset + 8000, false},
  };
  for (const Case& c : cases) {
    load(image(c.offset) + block + kArchiveMarker + image(100));
    EXPECT_EQ(message_table.data != nullptr, c.found) << "marker at " << c.offset;
    EXPECT_STREQ(load_text(kMsgClose), c.found ? "found" : "Close") << "marker at " << c.offset;
  }
}

TEST_F(MessageFile, OnlyThirteenCharactersOfTheMarkerCount) {
  load(image(10) + "***messages**X\n" + entry('s', nullptr, "Close", "thirteen") + kArchiveMarker);
  EXPECT_STREQ(load_text(kMsgClose), "thirteen");
  load(image(10) + "***message***\n" + entry('s', nullptr, "Close", "twelve") + kArchiveMarker);
  EXPECT_STREQ(load_text(kMsgClose), "Close");
}

TEST_F(MessageFile, TheBlockEndsAfterItsLargestSize) {
  std::string head = kMarker + "\n" + entry('s', nullptr, "Close", "inside");
  std::string filler = "; " + std::string(kMessageBlockMax - head.size() - 2 - 1, '-') + "\n";
  ASSERT_EQ((head + filler).size(), kMessageBlockMax);
  load(image(100) + head + filler + entry('s', nullptr, "Cancel", "outside") + std::string(1, '\0'));
  EXPECT_EQ(translated("Close"), "inside");
  EXPECT_EQ(translated("Cancel"), "Cancel");
  EXPECT_LE(message_table.size, kMessageBlockMax);
}

TEST_F(MessageFile, LayoutSwitch) {
  struct Case {
    std::string layout;
    bool rtl;
  };
  const Case cases[] = {{"RTL", true}, {"LTR", false}, {"RTL ", false}, {"rtl", false}};
  for (const Case& c : cases) {
    load(image(50) + kMarker + "\n" + entry('$', "LTR", "LTR", c.layout) + kArchiveMarker);
    EXPECT_EQ(message_table.rtl, c.rtl) << c.layout;
  }
  // Another context or kind is not the switch.
  load(image(50) + kMarker + "\n" + entry('$', "STARTDLG", "LTR", "RTL") + entry('s', nullptr, "LTR", "RTL") + kArchiveMarker);
  EXPECT_FALSE(message_table.rtl);
}

TEST_F(MessageFile, ABareNameIsLookedUpInTheProgramsFolder) {
  char self[kMaxName];
  ASSERT_GT(os::get_module_file_name(self, sizeof self), 0u);
  std::string folder = self;
  folder.erase(folder.find_last_of("\\/") + 1);
#ifndef _WIN32
  for (char& c : folder)
    if (c == '\\') c = '/';
#endif
  const std::string name = "texts-test-module.bin";
  write_file_bytes(folder + name, image(64) + kMarker + "\n" + entry('s', nullptr, "Close", "beside") + kArchiveMarker);
  load_messages(name.c_str());
  remove((folder + name).c_str());
  EXPECT_STREQ(load_text(kMsgClose), "beside");
}

}  // namespace
