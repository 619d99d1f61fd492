// Repeatable archives: reading the inputs changes their access times, which therefore do
// not go into the archive unless asked for.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include <filesystem>

#include "archive/archive.h"
#include "authoring/authoring_support.h"
#include "extract/crc32.h"

namespace authoring {
namespace {

namespace fs = std::filesystem;

class Repeatable : public AuthoringTest {
 protected:
  // The access time of the first file of an archive (year 0: none stored).
  unsigned stored_access_year(const std::string& archive) {
    build_crc_table();
    Archive reader;
    EXPECT_TRUE(reader.open_archive(path(archive).c_str(), nullptr));
    while (reader.read_header() > 0 && reader.cur_header_type != kFileHead) reader.seek_to_next();
    return reader.file_header.atime.year;
  }
  void set_access_time(const std::string& name, int64_t unix_seconds) {
#ifdef _WIN32
    (void)name;
    (void)unix_seconds;
#else
    struct timespec times[2] = {{unix_seconds, 0}, {0, UTIME_OMIT}};
    ASSERT_EQ(utimensat(AT_FDCWD, path(name).c_str(), times, 0), 0);
#endif
  }
};

TEST_F(Repeatable, AccessTimesDoNotReachTheArchive) {
  write_text(path("data.txt"), "the same content\n");
  set_access_time("data.txt", 1000000000);
  ASSERT_EQ(qel({"a", "-m3", path("one.qel"), "data.txt"}), 0);
  set_access_time("data.txt", 1500000000);
  ASSERT_EQ(qel({"a", "-m3", path("two.qel"), "data.txt"}), 0);
  EXPECT_EQ(read_bytes(path("one.qel")), read_bytes(path("two.qel")));
  EXPECT_EQ(stored_access_year("one.qel"), 0u);

  ASSERT_EQ(qel({"a", "-m3", "--all-times", path("all.qel"), "data.txt"}), 0);
  EXPECT_NE(stored_access_year("all.qel"), 0u);
}

}  // namespace
}  // namespace authoring
