// The pieces of the resource writer on their own: the execution level in manifests of
// every shape, version numbers, the checksum summed in pieces, and .ico files.
#include <gtest/gtest.h>

#include <random>

#include "pe/pe_fixture.h"
#include "pe/pe_reader.h"
#include "qel/pe/icon_group.h"
#include "qel/pe/manifest_level.h"
#include "qel/pe/pe_image.h"
#include "qel/pe/version_info.h"

namespace pe_test {
namespace {

// Each manifest shape goes through set_execution_level with all three levels and is read back with
// execution_level_of. The shapes cover a missing trustInfo, single quotes, a missing level
// attribute, empty requestedPrivileges, namespace prefixes, and a comment whose text looks like
// the element.
TEST(ManifestLevel, EveryShapeEndsWithTheLevelAsked) {
  struct Case {
    const char* what;
    std::string manifest;
  };
  const std::string head = "<?xml version=\"1.0\"?>\n<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\">\n";
  const std::vector<Case> cases = {
      {"no trust information", head + "  <dependency/>\n</assembly>\n"},
      {"a level", head + "<trustInfo><security><requestedPrivileges><requestedExecutionLevel level=\"asInvoker\" "
                         "uiAccess=\"false\"/></requestedPrivileges></security></trustInfo></assembly>"},
      {"single quotes", head + "<trustInfo><security><requestedPrivileges><requestedExecutionLevel level='asInvoker'/>"
                               "</requestedPrivileges></security></trustInfo></assembly>"},
      {"no level attribute", head + "<trustInfo><security><requestedPrivileges><requestedExecutionLevel "
                                    "uiAccess=\"false\"/></requestedPrivileges></security></trustInfo></assembly>"},
      {"privileges without the element", head + "<trustInfo><security><requestedPrivileges>\n"
                                                "</requestedPrivileges></security></trustInfo></assembly>"},
      {"prefixed names", "<asmv1:assembly xmlns:asmv1=\"urn:schemas-microsoft-com:asm.v1\"><v3:trustInfo xmlns:v3="
                         "\"urn:schemas-microsoft-com:asm.v3\"><v3:security><v3:requestedPrivileges>"
                         "<v3:requestedExecutionLevel level=\"asInvoker\"/></v3:requestedPrivileges></v3:security>"
                         "</v3:trustInfo></asmv1:assembly>"},
      {"a comment that looks like the element",
       head + "<!-- <requestedExecutionLevel level=\"requireAdministrator\"/> -->\n"
              "<description>a > in text</description></assembly>"},
  };
  for (const Case& c : cases) {
    for (const char* level : {"asInvoker", "highestAvailable", "requireAdministrator"}) {
      std::string text = c.manifest, error;
      ASSERT_TRUE(qel::pe::set_execution_level(&text, level, &error)) << c.what << ": " << error;
      EXPECT_EQ(qel::pe::execution_level_of(text), level) << c.what << "\n" << text;
      // Set twice: the element is replaced, not repeated.
      ASSERT_TRUE(qel::pe::set_execution_level(&text, level, &error));
      size_t first = text.find("requestedExecutionLevel ");
      size_t count = 0;
      for (size_t at = first; at != std::string::npos; at = text.find("requestedExecutionLevel ", at + 1)) count++;
      // Counting starts at the first match and needs the trailing space, so the element appears
      // once after the second set. The comment shape finds two because the commented-out text
      // stays in place and still matches.
      EXPECT_EQ(count, std::string(c.what) == "a comment that looks like the element" ? 2u : 1u) << c.what << "\n" << text;
    }
  }
  // A document without an assembly element gives the writer nowhere to put the level, so the call
  // must fail. A manifest made fresh by manifest_with_level must read back its own level.
  std::string no_assembly = "<?xml version=\"1.0\"?>\n<other/>\n", error;
  EXPECT_FALSE(qel::pe::set_execution_level(&no_assembly, "asInvoker", &error));
  EXPECT_EQ(qel::pe::execution_level_of(qel::pe::manifest_with_level("highestAvailable")), "highestAvailable");
}

// Up to four dot-separated numbers are read from the start of the text, and missing ones become 0.
// A fifth number, and anything after a non-digit, is ignored, so "10.0.19041-beta" gives
// 10.0.19041.0. Text that does not start with a digit leaves found false with all zeros. A number
// above 65535 makes the call fail.
TEST(VersionNumbers, FromTheStartOfTheText) {
  struct Case {
    const char* text;
    bool ok, found;
    std::vector<uint16_t> numbers;
  };
  const std::vector<Case> cases = {
      {"1.2.3.4", true, true, {1, 2, 3, 4}},
      {"1.2", true, true, {1, 2, 0, 0}},
      {"10.0.19041-beta", true, true, {10, 0, 19041, 0}},
      {"2.5.1.77.9", true, true, {2, 5, 1, 77}},
      {"65535.0", true, true, {65535, 0, 0, 0}},
      {"3.", true, true, {3, 0, 0, 0}},
      {"v1.0", true, false, {0, 0, 0, 0}},
      {"", true, false, {0, 0, 0, 0}},
      {"1.65536", false, true, {}},
  };
  for (const Case& c : cases) {
    uint16_t numbers[4];
    bool found = false;
    EXPECT_EQ(qel::pe::parse_version_numbers(c.text, numbers, &found), c.ok) << c.text;
    // A failing case lists no numbers, so there is nothing to compare.
    if (!c.ok) continue;
    EXPECT_EQ(found, c.found) << c.text;
    EXPECT_EQ(std::vector<uint16_t>(numbers, numbers + 4), c.numbers) << c.text;
  }
}

TEST(VersionResource, NumbersStandInForEachOther) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> texts;
    std::vector<uint16_t> file, product;
  };
  const std::vector<Case> cases = {
      {{{"ProductVersion", "3.1"}}, {3, 1, 0, 0}, {3, 1, 0, 0}},
      {{{"FileVersion", "4.0.2"}}, {4, 0, 2, 0}, {4, 0, 2, 0}},
      {{{"FileVersion", "1.0"}, {"ProductVersion", "2024 edition"}}, {1, 0, 0, 0}, {2024, 0, 0, 0}},
      {{{"FileVersion", "1.0"}, {"ProductVersion", "beta"}}, {1, 0, 0, 0}, {1, 0, 0, 0}},
      {{{"ProductName", "No numbers"}}, {0, 0, 0, 0}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> data;
    std::string error;
    ASSERT_TRUE(qel::pe::build_version_info(c.texts, &data, &error)) << error;
    VersionInfo info;
    ASSERT_TRUE(read_version(data, &info));
    EXPECT_EQ(std::vector<uint16_t>(info.file_version, info.file_version + 4), c.file);
    EXPECT_EQ(std::vector<uint16_t>(info.product_version, info.product_version + 4), c.product);
    for (const auto& [key, value] : c.texts) EXPECT_EQ(info.texts[key], value);
  }
  // A key given twice keeps its last value, once.
  std::vector<uint8_t> data;
  std::string error;
  ASSERT_TRUE(qel::pe::build_version_info({{"CompanyName", "A"}, {"ProductName", "P"}, {"CompanyName", "B"}}, &data, &error));
  VersionInfo info;
  ASSERT_TRUE(read_version(data, &info));
  EXPECT_EQ(info.texts.size(), 2u);
  EXPECT_EQ(info.texts["CompanyName"], "B");
  // A value of 70000 characters must be refused by build_version_info instead of being written.
  EXPECT_FALSE(qel::pe::build_version_info({{"Comments", std::string(70000, 'x')}}, &data, &error));
}

// The random lengths end before, inside or just past the four bytes at offset 64, and piece sizes
// such as 1, 3 and 7 split words. Fed in any chunking, PeChecksum must match reference_checksum,
// as pe_checksum does.
TEST(PeChecksum, SummedInPiecesAsInOneGo) {
  // A fixed seed gives the same bytes on every run, so a failure repeats.
  std::mt19937 random(12345);
  for (size_t length : {0u, 1u, 63u, 64u, 65u, 66u, 67u, 68u, 69u, 70u, 4097u, 100000u}) {
    Bytes file(length);
    for (uint8_t& b : file) b = static_cast<uint8_t>(random());
    const size_t field = 64;  // the checksum field may lie anywhere relative to the pieces
    uint32_t expected = reference_checksum(file, field);
    EXPECT_EQ(qel::pe::pe_checksum(file, field), expected) << length;
    for (size_t piece : {1u, 2u, 3u, 7u, 65u, 1000u}) {
      qel::pe::PeChecksum sum(field);
      // The last piece is cut to what remains: 4097 bytes in pieces of 1000 end with a piece of
      // 97.
      for (size_t at = 0; at < file.size(); at += piece) sum.add(file.data() + at, std::min(piece, file.size() - at));
      EXPECT_EQ(sum.finish(), expected) << length << " in pieces of " << piece;
    }
  }
  // All ones: every word folds its carry.
  Bytes ones(1000, 0xFF);
  EXPECT_EQ(qel::pe::pe_checksum(ones, 64), reference_checksum(ones, 64));
}

TEST(IcoFile, ImagesAndTheirDepth) {
  std::vector<qel::pe::IconImage> images;
  std::string error;
  // After the 6-byte header each directory entry is 16 bytes, so 6 + 4 and 6 + 6 are the low bytes
  // of the first entry's planes and bit count.
  Bytes ico = make_ico({16, 256});
  // Writers that leave planes and depth empty: the depth comes from the bitmap.
  ico[6 + 4] = ico[6 + 6] = 0;
  ASSERT_TRUE(qel::pe::read_ico(ico, &images, &error)) << error;
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].width, 16);
  EXPECT_EQ(images[0].planes, 1);
  EXPECT_EQ(images[0].bit_count, 32);
  // The one-byte width stores 256 as 0, and read_ico passes that 0 through.
  EXPECT_EQ(images[1].width, 0);  // 256
  // A PNG image is taken as it is.
  Bytes png = {0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12, 0, 0, 0, 22, 0, 0, 0,
               0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 'r', 'e', 's', 't'};
  // The hand-made file has one entry with zero sizes, a byte count of 12 and offset 22 (6 + 16,
  // right after the entry). Its data is the PNG signature plus four bytes. The entry's bit count
  // is 0, yet read_ico must report 32.
  ASSERT_TRUE(qel::pe::read_ico(png, &images, &error)) << error;
  EXPECT_EQ(images[0].bit_count, 32);
  EXPECT_EQ(images[0].data.size(), 12u);
}

}  // namespace
}  // namespace pe_test
