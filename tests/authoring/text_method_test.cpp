// `qel a -mt`: PPM blocks through the archive writer, extracted by the engine.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "authoring/authoring_support.h"
#include "lzenc/test_data.h"
#include "support/scripted_frontend.h"

namespace {

using namespace authoring;
namespace fs = std::filesystem;

class TextMethod : public AuthoringTest {};

TEST_F(TextMethod, PackedByPpmAndExtractedByTheEngine) {
  fs::create_directories("in");
  // Both inputs are deterministic for their seeds: the text should suit PPM, and the random bytes
  // check that data with no pattern still comes back unchanged.
  const Bytes text = text_bytes(200000, 1), noise = random_bytes(30000, 2);
  // A long repeat: the packer sends it as match commands.
  Bytes more = text_bytes(50000, 3);
  // Appends the first 30000 bytes of the buffer to its own end, so c.txt is 80000 bytes whose tail
  // repeats its head exactly.
  more.insert(more.end(), more.begin(), more.begin() + 30000);
  write_bytes("in/a.txt", text);
  write_bytes("in/b.bin", noise);
  write_bytes("in/c.txt", more);
  write_bytes("in/empty.txt", {});
  ASSERT_EQ(qel({"a", "-mt", "text.qel", "in"}), 0);
  // The suffix after -mt carries two numbers, split at the colon, and -s makes the archive solid,
  // so PPM state runs across the files in one stream.
  ASSERT_EQ(qel({"a", "-mt6:2", "-s", "solid.qel", "in"}), 0);
  ASSERT_EQ(qel({"a", "-m5", "lz.qel", "in/a.txt"}), 0);
  ASSERT_EQ(qel({"a", "-mt", "ppm.qel", "in/a.txt"}), 0);
  // The same file is packed once with -m5 and once with -mt, so the sizes compare the two methods
  // directly.
  EXPECT_LT(fs::file_size("ppm.qel"), fs::file_size("lz.qel"));

  for (const char* archive : {"text.qel", "solid.qel"}) {
    SCOPED_TRACE(archive);
    std::string dest = std::string("out-") + archive;
    ASSERT_EQ(extract(archive, "", dest), 0);
    EXPECT_TRUE(scripted::error_lines().empty());
    EXPECT_EQ(read_bytes(u8path(dest + "/in/a.txt")), text);
    EXPECT_EQ(read_bytes(u8path(dest + "/in/b.bin")), noise);
    EXPECT_EQ(read_bytes(u8path(dest + "/in/c.txt")), more);
    EXPECT_TRUE(read_bytes(u8path(dest + "/in/empty.txt")).empty());
  }
}

TEST_F(TextMethod, BadOrderOrMemoryIsACommandLineError) {
  write_bytes("a.txt", text_bytes(100, 1));
  for (const char* option : {"-mt1", "-mt17", "-mt65", "-mt8:0", "-mt8:257", "-mtx", "-mt8:"}) {
    SCOPED_TRACE(option);
    // Each malformed suffix is rejected before any archive is written, and exit code 7 is the
    // result every time.
    EXPECT_EQ(qel({"a", option, "bad.qel", "a.txt"}), 7);
  }
}

}  // namespace
