// `qel sfx`: where the installer will find the marker, and the stubs that would hide it.
#include <gtest/gtest.h>

#include <string.h>

#include <filesystem>

#include "qel/commands/cli.h"
#include "qel/commands/sfx_command.h"
#include "qel/format/blocks.h"
#include "support/test_env.h"

namespace fs = std::filesystem;
using qel::commands::marker_offset_seen_by_reader;

namespace {

const std::string kMarker(reinterpret_cast<const char*>(qel::format::kMarker.data()), 7);

// Places the marker at offset within a buffer of 'S' bytes and returns the reader's answer, which
// is -1 when it accepts no marker.
long long seen_with_marker_at(size_t offset, size_t size) {
  std::vector<uint8_t> data(size, 'S');
  memcpy(data.data() + offset, kMarker.data(), 7);
  return marker_offset_seen_by_reader(data.data(), data.size());
}

TEST(SfxMarker, OffsetsTheReaderAccepts) {
  EXPECT_EQ(seen_with_marker_at(0, 100), 0);
  EXPECT_EQ(seen_with_marker_at(7, 100), 7);
  // Offsets 1 to 6 are rejected, while 0 and 7 are accepted.
  for (size_t offset = 1; offset <= 6; offset++) EXPECT_EQ(seen_with_marker_at(offset, 100), -1) << offset;
  // The marker ends exactly at the end of a 524279-byte buffer and is accepted.
  EXPECT_EQ(seen_with_marker_at(524272, 524279), 524272);
  // One byte further on it is rejected even though the buffer is longer, which shows where the
  // search stops.
  EXPECT_EQ(seen_with_marker_at(524273, 524290), -1);
  // The first marker wins.
  std::vector<uint8_t> two(200, 'S');
  memcpy(two.data() + 50, kMarker.data(), 7);
  memcpy(two.data() + 120, kMarker.data(), 7);
  EXPECT_EQ(marker_offset_seen_by_reader(two.data(), two.size()), 50);
}

class SfxCommand : public testing::Test {
 protected:
  std::string path(const std::string& name) { return dir_ / name; }
  void make_archive() { write_file_bytes(path("a.qel"), kMarker + "rest of the archive"); }
  int sfx(const std::string& stub) {
    return qel::commands::qel_main({"sfx", "--stub", path(stub), path("a.qel"), path("setup")});
  }
  TempDir dir_;
};

TEST_F(SfxCommand, StubFollowedByTheArchive) {
  make_archive();
  std::string stub(1000, 'S');
  write_file_bytes(path("stub"), stub);
  ASSERT_EQ(sfx("stub"), 0);
  // The output is the stub followed by the archive's bytes unchanged.
  EXPECT_EQ(read_file_bytes(path("setup")), stub + kMarker + "rest of the archive");
#ifndef _WIN32
  fs::perms perms = fs::status(path("setup")).permissions();
  EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none);
#endif
  // An empty stub leaves the bare archive, marker at 0; the largest stub still works.
  write_file_bytes(path("empty"), "");
  EXPECT_EQ(sfx("empty"), 0);
  write_file_bytes(path("largest"), std::string(qel::commands::kMaxStubSize, 'S'));
  EXPECT_EQ(sfx("largest"), 0);
}

TEST_F(SfxCommand, StubsThatHideTheArchiveAreRefused) {
  make_archive();
  write_file_bytes(path("short"), "SSS");
  write_file_bytes(path("big"), std::string(qel::commands::kMaxStubSize + 1, 'S'));
  write_file_bytes(path("marked"), std::string(100, 'S') + kMarker + std::string(100, 'S'));
  write_file_bytes(path("stub"), std::string(100, 'S'));
  // Exit 2 is returned for each of these. A three-byte stub puts the marker at offset 3, which the
  // reader rejects. A stub above kMaxStubSize is refused, and so is a stub holding a marker of its
  // own, which the reader would find first.
  EXPECT_EQ(sfx("short"), 2);
  EXPECT_EQ(sfx("big"), 2);
  EXPECT_EQ(sfx("marked"), 2);
  // A missing stub gives exit 6, and no refusal leaves a setup file behind.
  EXPECT_EQ(sfx("missing"), 6);
  EXPECT_FALSE(fs::exists(path("setup")));
  write_file_bytes(path("a.qel"), "not an archive");
  // An archive that does not start with the marker is refused as well.
  EXPECT_EQ(sfx("stub"), 2);
  EXPECT_FALSE(fs::exists(path("setup")));
  // With too few arguments the command exits with 7.
  EXPECT_EQ(qel::commands::qel_main({"sfx", path("a.qel")}), 7);
}

}  // namespace
