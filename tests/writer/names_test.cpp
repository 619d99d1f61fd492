// Name fields: the encoded Unicode form against the decoding rule, its shortness, and the
// choice between the OEM, encoded and UTF-8 forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "qel/format/names.h"
#include "qel/format/utf.h"
#include "writer/walker.h"

using namespace qel::format;
using writer_test::decode_encoded_name;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes oem_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

TEST(EncodedUnicodeName, HandComputedShortestForms) {
  // 'Ж' (U+0416) through the high byte, then eight characters copied from the OEM name:
  // high 04, flags 01 11 .. .., 0x16, length 8 - 2.
  EXPECT_EQ(encode_unicode_name("?abcdefgh", u"Жabcdefgh"), (Bytes{0x04, 0x70, 0x16, 0x06}));
  // Four characters whose low bytes lie at a fixed distance from the OEM bytes: one
  // corrected copy, length 4 - 2 with the top bit, correction 0x16 - 0x86.
  EXPECT_EQ(encode_unicode_name("\x86\x87\x88\x89", u"ЖЗИЙ"), (Bytes{0x04, 0xC0, 0x82, 0x90}));
  // A character below 0x100 as it is, the other one through the high byte.
  EXPECT_EQ(encode_unicode_name("??", u"é\u3042"), (Bytes{0x30, 0x10, 0xE9, 0x42}));
  // Two high bytes: the rarer one takes two bytes.
  EXPECT_EQ(encode_unicode_name("???", u"\u3042\u3043Ж"), (Bytes{0x30, 0x58, 0x42, 0x43, 0x16, 0x04}));
}

TEST(EncodedUnicodeName, DecodesBackToTheName) {
  const std::u16string names[] = {
      u"Привет мир.txt",
      u"docs\\Łódź — notes.txt",
      u"日本語のファイル名.txt",
      u"mixed Ж a あ b é c.dat",
      u"emoji \U0001F600 name",
      std::u16string(300, u'Ж') + u".bin",
      std::u16string(1023, u'あ'),
  };
  for (const std::u16string& name : names) {
    OemName oem = oem_name(name);
    Bytes encoded = encode_unicode_name(oem.bytes, name);
    EXPECT_EQ(decode_encoded_name(oem_bytes(oem.bytes), encoded), name) << utf16_to_utf8(name);
  }
}

// Every sequence of operations that produces `name`, tried exhaustively for short names.
size_t brute_force_size(const std::string& oem, const std::u16string& name) {
  std::vector<uint8_t> highs = {0};
  for (char16_t c : name) highs.push_back(static_cast<uint8_t>(c >> 8));
  size_t best = SIZE_MAX;
  for (uint8_t high : highs) {
    std::function<void(size_t, size_t, size_t)> go = [&](size_t pos, size_t ops, size_t bytes) {
      if (pos == name.size()) {
        best = std::min(best, 1 + bytes + (ops + 3) / 4);
        return;
      }
      char16_t c = name[pos];
      if (c < 0x100 || (c >> 8) == high) go(pos + 1, ops + 1, bytes + 1);
      go(pos + 1, ops + 1, bytes + 2);
      for (size_t len = 2; pos + len <= name.size() && pos + len <= oem.size(); len++) {
        bool plain = true, corrected = true;
        uint8_t correction = static_cast<uint8_t>((name[pos] & 0xFF) - static_cast<uint8_t>(oem[pos]));
        for (size_t k = pos; k < pos + len; k++) {
          uint8_t n = static_cast<uint8_t>(oem[k]);
          plain = plain && name[k] == n;
          corrected = corrected && (name[k] >> 8) == high && static_cast<uint8_t>(n + correction) == (name[k] & 0xFF);
        }
        if (plain) go(pos + len, ops + 1, bytes + 1);        // the length byte
        if (corrected) go(pos + len, ops + 1, bytes + 2);  // length and correction
      }
    };
    go(0, 0, 0);
  }
  return best;
}

TEST(EncodedUnicodeName, NoShorterSequenceExists) {
  // Short names over an alphabet that exercises every operation, with OEM names in which
  // some characters copy as they are and others at a fixed distance.
  const char16_t alphabet[] = {u'a', u'b', u'Ж', u'З', u'あ', u'é', u'\x98'};
  auto oem_of = [](char16_t c) -> char {
    if (c < 0x80) return static_cast<char>(c);
    if ((c >> 8) == 0x04) return static_cast<char>((c & 0xFF) + 0x70);
    return '?';
  };
  uint32_t seed = 12345;
  for (int round = 0; round < 300; round++) {
    seed = seed * 1103515245u + 12345u;
    size_t length = 1 + (seed >> 16) % 8;
    std::u16string name;
    std::string oem;
    for (size_t i = 0; i < length; i++) {
      seed = seed * 1103515245u + 12345u;
      char16_t c = alphabet[(seed >> 16) % 7];
      name += c;
      oem += oem_of(c);
    }
    Bytes encoded = encode_unicode_name(oem, name);
    ASSERT_EQ(decode_encoded_name(oem_bytes(oem), encoded), name) << round;
    EXPECT_EQ(encoded.size(), brute_force_size(oem, name)) << round << " " << utf16_to_utf8(name);
  }
}

TEST(NameField, ChoosesTheFormPerName) {
  NameField ascii = build_name_field(u"dir\\readme.txt", UnicodeForm::kEncoded);
  EXPECT_EQ(ascii.form, NameForm::kOem);
  EXPECT_EQ(ascii.bytes, oem_bytes("dir\\readme.txt"));
  EXPECT_FALSE(ascii.unicode_flag());

  // No single-byte OEM code page holds these: OEM name, zero byte, encoded name.
  std::u16string name = u"日本\\ファイル.txt";
  NameField encoded = build_name_field(name, UnicodeForm::kEncoded);
  ASSERT_EQ(encoded.form, NameForm::kOemAndEncoded);
  EXPECT_TRUE(encoded.unicode_flag());
  auto zero = std::find(encoded.bytes.begin(), encoded.bytes.end(), 0);
  ASSERT_NE(zero, encoded.bytes.end());
  EXPECT_EQ(decode_encoded_name(Bytes(encoded.bytes.begin(), zero), Bytes(zero + 1, encoded.bytes.end())), name);

  NameField utf8 = build_name_field(name, UnicodeForm::kUtf8);
  EXPECT_EQ(utf8.form, NameForm::kUtf8);
  EXPECT_EQ(utf8.bytes, oem_bytes(utf16_to_utf8(name)));
  EXPECT_EQ(std::count(utf8.bytes.begin(), utf8.bytes.end(), 0), 0);
}

#ifndef _WIN32
TEST(NameField, NamesThatCodePage437HoldsStayOem) {
  NameField field = build_name_field(u"été.txt", UnicodeForm::kEncoded);
  EXPECT_EQ(field.form, NameForm::kOem);
  EXPECT_EQ(field.bytes, (Bytes{0x82, 't', 0x82, '.', 't', 'x', 't'}));
  // 'ā' is missing from it.
  EXPECT_EQ(build_name_field(u"ā.txt", UnicodeForm::kEncoded).form, NameForm::kOemAndEncoded);
}
#endif

TEST(NameField, RefusesNamesBeyondTheReadersLimits) {
  EXPECT_NO_THROW(build_name_field(std::u16string(1023, u'a'), UnicodeForm::kEncoded));
  EXPECT_THROW(build_name_field(std::u16string(1024, u'a'), UnicodeForm::kEncoded), std::length_error);
  NameField longest = build_name_field(std::u16string(1023, u'あ'), UnicodeForm::kUtf8);
  EXPECT_LE(longest.bytes.size(), kMaxNameFieldBytes);
}

}  // namespace
