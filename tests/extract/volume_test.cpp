// Multi-volume archives: next volume names, and the switch from one volume to the next
// inside the data path and between blocks, with the next-volume question answered by the
// scripted front end. Volumes are built block by block with the author tool's builders.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/errors.h"
#include "archive/archive.h"
#include "archive/volume.h"
#include "extract/crc32.h"
#include "extract/extract_run.h"
#include "extract/extraction_fixture.h"
#include "platform/os/os.h"
#include "qel/format/blocks.h"
#include "support/scripted_frontend.h"
#include "support/test_env.h"

namespace fmt = qel::format;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

uint32_t crc_of(const std::string& data) { return ~crc32(0xFFFFFFFFu, data.data(), data.size()); }

std::string next_name(std::string name, bool old_numbering) {
  char buffer[kMaxName];
  copy_text_truncated(buffer, name.c_str(), sizeof buffer);
  next_volume_name(buffer, old_numbering);
  return buffer;
}

TEST(NextVolumeName, BothNumberings) {
  struct Case {
    const char* name;
    bool old_numbering;
    const char* next;
  } cases[] = {
      // New numbering: the volume number counts up, growing by a digit when it must.
      {"setup.part1.qel", false, "setup.part2.qel"},
      {"setup.part9.qel", false, "setup.part10.qel"},
      {"x.part09.qel", false, "x.part10.qel"},
      {"x.part99.qel", false, "x.part100.qel"},
      {"vol99.qel", false, "vol100.qel"},
      {"99.qel", false, "100.qel"},
      {"dir9\\x.part1.qel", false, "dir9\\x.part2.qel"},
      {"backup.part01b3.qel", false, "backup.part02b3.qel"},
      // No extension, an empty one, and the program extensions in any case become .qel.
      {"vol1", false, "vol2.qel"},
      {"vol1.", false, "vol2.qel"},
      {"x.part1.exe", false, "x.part2.qel"},
      {"x.part1.EXE", false, "x.part2.qel"},
      {"x.part1.Sfx", false, "x.part2.qel"},
      {"x.part1.dat", false, "x.part2.dat"},
      // Old numbering: the extension counts.
      {"setup.exe", true, "setup.q00"},
      {"setup.q00", true, "setup.q01"},
      {"setup.q05", true, "setup.q06"},
      {"setup.q09", true, "setup.q10"},
      {"setup.q99", true, "setup.r00"},
      {"setup.999", true, "setup.A00"},
      {"setup.SFX", true, "setup.q00"},
      {"setup", true, "setup.q00"},
      {"setup.", true, "setup.q00"},
      {"setup.dat", true, "setup.d00"},
      {"dir.d\\setup", true, "dir.d\\setup.q00"},
      // The new numbering goes on from an old-numbering name.
      {"setup.q09", false, "setup.q10"},
      {"setup.q99", false, "setup.q100"},
  };
  for (const Case& c : cases) EXPECT_EQ(next_name(c.name, c.old_numbering), c.next) << c.name;
  // setup.exe with old numbering is followed by setup.q00, then setup.q01.
  EXPECT_EQ(next_name(next_name("setup.exe", true), true), "setup.q01");
}

TEST(NextVolumeName, ANameThatFillsTheBufferStaysTerminated) {
  // The number grows by a digit; the name cannot, and loses its last character.
  std::string long_name = std::string(kMaxName - 7, 'a') + "99.qel";
  ASSERT_EQ(long_name.size(), kMaxName - 1);
  std::string next = next_name(long_name, false);
  EXPECT_EQ(next.size(), kMaxName - 1);
  EXPECT_EQ(next.substr(kMaxName - 7), "100.qe");
}

// One stored part of a file: its header and its bytes.
struct Part {
  std::string name;
  std::string data;        // this part's packed (stored) bytes
  uint16_t split = 0;      // kFileContinuedFromPrevious / kFileContinuedInNext
  uint32_t file_crc = 0;   // the part's packed CRC, or the file's CRC on its last part
  uint64_t unp_size = 0;   // the whole file's size
};

Bytes part_block(const Part& p) {
  fmt::FileHeader h;
  h.name.assign(p.name.begin(), p.name.end());
  h.flags = fmt::kFlagDataSize | p.split;
  h.pack_size = p.data.size();
  h.unp_size = p.unp_size;
  h.file_crc = p.file_crc;
  h.file_time = 0x5A8C6B2E;
  h.host_os = fmt::kHostWindows;
  h.file_attr = 0x20;
  Bytes out = fmt::build_file_header(h);
  out.insert(out.end(), p.data.begin(), p.data.end());
  return out;
}

// The parts of `data` cut at `cuts`, each with the CRC its header must hold.
std::vector<Part> split_file(const std::string& name, const std::string& data, std::vector<size_t> cuts) {
  std::vector<Part> parts;
  size_t start = 0;
  cuts.push_back(data.size());
  for (size_t i = 0; i < cuts.size(); i++) {
    Part p;
    p.name = name;
    p.data = data.substr(start, cuts[i] - start);
    p.unp_size = data.size();
    bool last = i + 1 == cuts.size();
    if (i > 0) p.split |= fmt::kFileContinuedFromPrevious;
    if (!last) p.split |= fmt::kFileContinuedInNext;
    p.file_crc = last ? crc_of(data) : crc_of(p.data);
    parts.push_back(p);
    start = cuts[i];
  }
  return parts;
}

// A volume: marker, main header, the blocks, and an end block that says whether another
// volume follows.
Bytes volume(const std::vector<Bytes>& blocks, bool more, uint16_t main_flags = fmt::kMainNewNumbering) {
  Bytes out(fmt::kMarker.begin(), fmt::kMarker.end());
  fmt::MainHeader main;
  main.flags = main_flags;
  append(out, fmt::build_main_header(main));
  for (const Bytes& b : blocks) append(out, b);
  fmt::EndHeader end;
  end.flags = more ? fmt::kEndNextVolume : 0;
  append(out, fmt::build_end_header(end));
  return out;
}

Bytes stored(const std::string& name, const std::string& data) {
  return part_block(Part{name, data, 0, crc_of(data), data.size()});
}

class VolumeTest : public ExtractionFixture {
 protected:
  void put(const std::string& name, const Bytes& bytes) {
    write_file_bytes(root / name, std::string(bytes.begin(), bytes.end()));
  }
  int run(const std::string& first) {
    EXPECT_TRUE(os::set_current_directory(dest.c_str()));
    run_extraction((root / first).c_str());
    os::set_current_directory(saved_cwd.c_str());
    return error_reporter.exit_code;
  }
  // A file of three parts, one per volume, with a file before and after it.
  void three_volumes(const std::string& first, const std::string& second, const std::string& third,
                     uint16_t main_flags = fmt::kMainNewNumbering) {
    std::vector<Part> parts = split_file("big.txt", big, {10, 25});
    put(first, volume({stored("a.txt", "first"), part_block(parts[0])}, true, main_flags));
    put(second, volume({part_block(parts[1])}, true, main_flags));
    put(third, volume({part_block(parts[2]), stored("z.txt", "last")}, false, main_flags));
  }
  const std::string big = "0123456789abcdefghijklmnopqrstuvwxyz-the-end";
};

TEST_F(VolumeTest, AFileSpanningThreeVolumes) {
  three_volumes("x.part1.qel", "x.part2.qel", "x.part3.qel");
  EXPECT_EQ(run("x.part1.qel"), ExitSuccess);
  EXPECT_EQ(read_file_bytes(at("a.txt")), "first");
  EXPECT_EQ(read_file_bytes(at("big.txt")), big);
  EXPECT_EQ(read_file_bytes(at("z.txt")), "last");
  EXPECT_TRUE(scripted::error_lines().empty());
  EXPECT_TRUE(scripted::state().volume_questions.empty());
  std::vector<std::string> plain = scripted::plain_lines();
  EXPECT_NE(std::find(plain.begin(), plain.end(), "Extracting from x.part2.qel"), plain.end());
  EXPECT_NE(std::find(plain.begin(), plain.end(), "Extracting from x.part3.qel"), plain.end());
  // The continued parts are announced but only the first one writes.
  EXPECT_EQ(scripted::state().reported_files, (std::vector<std::string>{"a.txt", "big.txt", "z.txt"}));
}

TEST_F(VolumeTest, SwitchAtAnEndBlockBetweenFiles) {
  put("v.part1.qel", volume({stored("one.txt", "1")}, true));
  put("v.part2.qel", volume({stored("two.txt", "2")}, false));
  EXPECT_EQ(run("v.part1.qel"), ExitSuccess);
  EXPECT_EQ(tree(), (std::vector<std::string>{"one.txt", "two.txt"}));
}

TEST_F(VolumeTest, OldNumberingVolumesAreFoundWithoutAsking) {
  // New numbering in the headers, but the installer's name holds no number: setup.exe
  // is followed by setup.q00 (the old scheme), and setup.q00 by setup.q01.
  three_volumes("setup.exe", "setup.q00", "setup.q01");
  EXPECT_EQ(run("setup.exe"), ExitSuccess);
  EXPECT_EQ(read_file_bytes(at("big.txt")), big);
  EXPECT_EQ(read_file_bytes(at("z.txt")), "last");
  EXPECT_TRUE(scripted::state().volume_questions.empty());
}

TEST_F(VolumeTest, OldNumberingInTheHeaders) {
  three_volumes("setup", "setup.q00", "setup.q01", 0);
  EXPECT_EQ(run("setup"), ExitSuccess);
  EXPECT_EQ(read_file_bytes(at("big.txt")), big);
  EXPECT_TRUE(scripted::state().volume_questions.empty());
}

TEST_F(VolumeTest, ThePromptMayNameAnotherFile) {
  three_volumes("x.part1.qel", "moved.qel", "x.part3.qel");
  fs::create_directory(fs::u8path(root / "other"));
  fs::rename(fs::u8path(root / "moved.qel"), fs::u8path(root / "other/x.part2.qel"));
  // The second volume is in another folder; the third one is looked for next to it, and
  // the user names it where it is.
  scripted::state().volume_answers = {root / "other/x.part2.qel", root / "x.part3.qel"};
  EXPECT_EQ(run("x.part1.qel"), ExitSuccess);
  EXPECT_EQ(read_file_bytes(at("big.txt")), big);
  EXPECT_EQ(read_file_bytes(at("z.txt")), "last");
  EXPECT_EQ(scripted::state().volume_questions,
            (std::vector<std::string>{root / "x.part2.qel", root / "other/x.part3.qel"}));
}

TEST_F(VolumeTest, OkWithTheNameUnchangedAsksAgainWhileTheVolumeIsMissing) {
  fs::create_directory(fs::u8path(root / "other"));
  three_volumes("x.part1.qel", "other/x.part2.qel", "other/x.part3.qel");
  std::string expected = root / "x.part2.qel";
  scripted::state().volume_answers = {std::string(), root / "other/x.part2.qel"};
  EXPECT_EQ(run("x.part1.qel"), ExitSuccess);
  EXPECT_EQ(read_file_bytes(at("big.txt")), big);
  EXPECT_EQ(read_file_bytes(at("z.txt")), "last");
  EXPECT_EQ(scripted::state().volume_questions, (std::vector<std::string>{expected, expected}));
}

TEST_F(VolumeTest, CancelBetweenFilesEndsTheArchiveWithAWarning) {
  put("v.part1.qel", volume({stored("one.txt", "1")}, true));
  EXPECT_EQ(run("v.part1.qel"), ExitWarning);
  EXPECT_EQ(tree(), std::vector<std::string>{"one.txt"});
  EXPECT_EQ(scripted::error_lines(), std::vector<std::string>{"The required volume is absent"});
  EXPECT_EQ(scripted::state().volume_questions, std::vector<std::string>{root / "v.part2.qel"});
}

TEST_F(VolumeTest, CancelInsideAFileJudgesTheFileAndEndsTheArchive) {
  three_volumes("x.part1.qel", "gone.qel", "x.part3.qel");
  EXPECT_EQ(run("x.part1.qel"), ExitCrcError);
  EXPECT_EQ(tree(), std::vector<std::string>{"a.txt"});  // the damaged file is removed
  EXPECT_EQ(scripted::error_lines(),
            (std::vector<std::string>{"The required volume is absent", "CRC failed in big.txt"}));
}

TEST_F(VolumeTest, CancelKeepsThePreviousVolumeOpenWhereItWas) {
  put("v.part1.qel", volume({stored("one.txt", "1")}, true));
  Archive archive;
  std::string first = root / "v.part1.qel";
  ASSERT_TRUE(archive.open_archive(first.c_str(), nullptr));
  while (archive.read_header() > 0 && archive.cur_header_type != kEndHead) archive.seek_to_next();
  ASSERT_EQ(archive.cur_header_type, kEndHead);
  int64_t position = archive.position();
  EXPECT_FALSE(switch_volume(&archive, nullptr, 'X'));
  EXPECT_TRUE(archive.is_open());
  EXPECT_EQ(std::string(archive.name), first);
  EXPECT_EQ(archive.position(), position);
  EXPECT_EQ(scripted::error_lines(), std::vector<std::string>{"The required volume is absent"});
}

TEST_F(VolumeTest, ANextVolumeThatIsNoArchiveIsFatal) {
  put("v.part1.qel", volume({stored("one.txt", "1")}, true));
  write_file_bytes(root / "v.part2.qel", "this is not an archive");
  ASSERT_TRUE(os::set_current_directory(dest.c_str()));
  std::string path = root / "v.part1.qel";
  EXPECT_EXIT(run_extraction(path.c_str()), testing::ExitedWithCode(2),
              "error: The archive is either in unknown format or damaged");
  os::set_current_directory(saved_cwd.c_str());
}

TEST_F(VolumeTest, APackedDataCrcFailureIsReportedAndTheSwitchGoesOn) {
  std::vector<Part> parts = split_file("big.txt", big, {20});
  parts[0].file_crc ^= 1;
  put("x.part1.qel", volume({part_block(parts[0])}, true));
  put("x.part2.qel", volume({part_block(parts[1])}, false));
  EXPECT_EQ(run("x.part1.qel"), ExitSuccess);
  EXPECT_EQ(read_file_bytes(at("big.txt")), big);
  EXPECT_EQ(scripted::error_lines(), std::vector<std::string>{"Packed data CRC failed in big.txt"});
}

TEST_F(VolumeTest, PackedCrcOfAllOnesIsNotChecked) {
  std::vector<Part> parts = split_file("big.txt", big, {20});
  parts[0].file_crc = 0xFFFFFFFFu;
  put("x.part1.qel", volume({part_block(parts[0])}, true));
  put("x.part2.qel", volume({part_block(parts[1])}, false));
  EXPECT_EQ(run("x.part1.qel"), ExitSuccess);
  EXPECT_TRUE(scripted::error_lines().empty());
}

TEST_F(VolumeTest, ASkippedSplitFileIsFollowedIntoTheNextVolume) {
  // "__qel_" names are never selected: in a non-solid archive the split file is skipped,
  // and the header that follows its first part cannot be read (the volume ends without
  // an end block), so the switch happens at the header and finds the continuation.
  std::vector<Part> parts = split_file("__qel_skip.txt", big, {20});
  Bytes first(fmt::kMarker.begin(), fmt::kMarker.end());
  fmt::MainHeader main;
  main.flags = fmt::kMainNewNumbering;
  append(first, fmt::build_main_header(main));
  append(first, part_block(parts[0]));
  put("x.part1.qel", first);
  put("x.part2.qel", volume({part_block(parts[1]), stored("z.txt", "last")}, false));
  EXPECT_EQ(run("x.part1.qel"), ExitSuccess);
  EXPECT_EQ(tree(), std::vector<std::string>{"z.txt"});
  std::vector<std::string> plain = scripted::plain_lines();
  EXPECT_NE(std::find(plain.begin(), plain.end(), "Extracting from x.part2.qel"), plain.end());
}

}  // namespace
