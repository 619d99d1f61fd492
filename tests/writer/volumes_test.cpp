// `qel a -v`: the names of the volumes, how the blocks and the file parts are laid out
// over them, and round trips through the installer's engine and `qel t`, also for an
// installer made by `qel sfx` from the first volume.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>

#include "app/errors.h"
#include "archive/disk_file.h"
#include "archive/volume.h"
#include "extract/crc32.h"
#include "extract/extract_run.h"
#include "platform/runtime.h"
#include "qel/commands/add_command.h"
#include "qel/commands/cli.h"
#include "qel/error.h"
#include "qel/host/host.h"
#include "support/scripted_frontend.h"
#include "support/test_env.h"
#include "writer/walker.h"

namespace fs = std::filesystem;
using writer_test::Block;

namespace {

using Bytes = std::vector<uint8_t>;

fs::path u8(const std::string& text) { return qel::host::path_from_utf8(text); }

Bytes read_bytes(const std::string& path) {
  std::string text = read_file_bytes(path);
  return Bytes(text.begin(), text.end());
}

std::string random_text(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string out(size, 0);
  for (char& c : out) c = static_cast<char>(random());
  return out;
}

// CRC-32 with an all-ones start and a final inversion, the form the file headers' file_crc is
// compared against.
uint32_t crc_of(const Bytes& data) { return ~crc32(0xFFFFFFFFu, data.data(), data.size()); }

TEST(VolumeNames, NumbersSortAndFollowTheInstallersCount) {
  // The digit count follows the volume count: one digit for up to nine volumes, two for 12 and
  // three for 100, so the names sort in order. The extensions .qel, .EXE, .sfx and an empty one
  // become .qel, while .dat is kept.
  EXPECT_EQ(qel::commands::volume_names("x.qel", 3),
            (std::vector<std::string>{"x.part1.qel", "x.part2.qel", "x.part3.qel"}));
  EXPECT_EQ(qel::commands::volume_names("out/setup", 2),
            (std::vector<std::string>{"out/setup.part1.qel", "out/setup.part2.qel"}));
  EXPECT_EQ(qel::commands::volume_names("a.d/b.EXE", 1), std::vector<std::string>{"a.d/b.part1.qel"});
  EXPECT_EQ(qel::commands::volume_names("b.sfx", 1), std::vector<std::string>{"b.part1.qel"});
  EXPECT_EQ(qel::commands::volume_names("b.", 1), std::vector<std::string>{"b.part1.qel"});
  EXPECT_EQ(qel::commands::volume_names("b.dat", 1), std::vector<std::string>{"b.part1.dat"});
  std::vector<std::string> twelve = qel::commands::volume_names("x.qel", 12);
  EXPECT_EQ(twelve.front(), "x.part01.qel");
  EXPECT_EQ(twelve.back(), "x.part12.qel");
  EXPECT_TRUE(std::is_sorted(twelve.begin(), twelve.end()));
  std::vector<std::string> many = qel::commands::volume_names("x.qel", 100);
  EXPECT_EQ(many.front(), "x.part001.qel");
  // Each name is the one the installer derives from the one before.
  for (const std::vector<std::string>* names : {&twelve, &many}) {
    for (size_t i = 0; i + 1 < names->size(); i++) {
      char next[kMaxName];
      copy_text_truncated(next, (*names)[i].c_str(), sizeof next);
      // The installer's next_volume_name must turn each generated name into the next one, or
      // extraction would look for a volume that was never written.
      next_volume_name(next, false);
      EXPECT_EQ(std::string(next), (*names)[i + 1]);
    }
  }
}

TEST(VolumeNames, Sizes) {
  // k, m and g multiply by 1024, 1024² and 1024³, in either case.
  EXPECT_EQ(qel::commands::parse_volume_size("1000"), 1000u);
  EXPECT_EQ(qel::commands::parse_volume_size("4k"), 4096u);
  EXPECT_EQ(qel::commands::parse_volume_size("2M"), 2u << 20);
  EXPECT_EQ(qel::commands::parse_volume_size("1g"), 1u << 30);
  // Empty, zero, negative, fractional and suffix-only sizes throw QelError, as does any text after
  // the suffix.
  for (const char* bad : {"", "k", "0", "12x", "1.5m", "-3", "4kb"})
    EXPECT_THROW(qel::commands::parse_volume_size(bad), qel::QelError) << bad;
}

// Runs in a fresh folder that is the current folder for the test's length.
class Volumes : public testing::Test {
 protected:
  void SetUp() override {
    // Open-file state is global, so it is reset before each test.
    reset_open_files_for_tests();
    previous_ = fs::current_path();
    fs::current_path(dir_.path());
    fs::create_directories(u8("tree/sub"));
    write_file_bytes("tree/a.txt", "hello");
    // The 10000 bytes of big come from a seeded generator, so every run writes the same content.
    write_file_bytes("tree/big.bin", big);  // incompressible: spans volumes whatever the method
    write_file_bytes("tree/sub/text.txt", text);
    write_file_bytes("tree/sub/empty.txt", "");
    fs::create_directory(u8("dest"));
  }
  void TearDown() override { fs::current_path(previous_); }

  int qel(std::vector<std::string> args) { return qel::commands::qel_main(args); }

  std::vector<std::string> volumes_present(const std::string& base) {
    std::vector<std::string> out;
    for (auto& entry : fs::directory_iterator(fs::path(dir_.path())))
      if (entry.path().filename().u8string().rfind(base, 0) == 0) out.push_back(entry.path().filename().u8string());
    std::sort(out.begin(), out.end());
    return out;
  }

  // The installer's extraction into dest/; the exit code.
  int extract(const std::string& first) {
    std::string path = (fs::path(dir_.path()) / first).string();
    fs::current_path(u8("dest"));
    // The extraction runs from dest so the tree lands under dest/. The exit code is read from the
    // global error_reporter.
    run_extraction(path.c_str());
    fs::current_path(dir_.path());
    return error_reporter.exit_code;
  }

  void expect_tree_extracted() {
    EXPECT_EQ(read_file_bytes("dest/tree/a.txt"), "hello");
    EXPECT_EQ(read_file_bytes("dest/tree/big.bin"), big);
    EXPECT_EQ(read_file_bytes("dest/tree/sub/text.txt"), text);
    EXPECT_TRUE(fs::exists(u8("dest/tree/sub/empty.txt")));
  }

  const std::string big = random_text(10000, 7);
  const std::string text = [] {
    std::string t;
    // 400 numbered lines built from the same phrase give a file that compresses well.
    for (int i = 0; i < 400; i++) t += "line " + std::to_string(i * 7919 % 1000) + " of a text that packs well\n";
    return t;
  }();
  TempDir dir_;
  fs::path previous_;
};

TEST_F(Volumes, LayoutOfTheVolumesAndTheFileParts) {
  // -m0 stores the data, so the volume layout depends only on the sizes with 4096-byte volumes.
  ASSERT_EQ(qel({"a", "-m0", "-v", "4k", "x.qel", "tree"}), 0);
  std::vector<std::string> names = volumes_present("x.");
  ASSERT_GE(names.size(), 4u);  // 10000 + 10800 + a few bytes in 4 KiB volumes
  EXPECT_EQ(names.front(), "x.part1.qel");
  EXPECT_FALSE(fs::exists(u8("x.qel")));

  // Per stored name: its parts' data, joined, and how many parts there were.
  std::map<std::vector<uint8_t>, Bytes> joined;
  std::map<std::vector<uint8_t>, int> part_count;
  std::map<std::vector<uint8_t>, std::string> originals = {
      {writer_test::bytes_of("tree\\big.bin"), big}, {writer_test::bytes_of("tree\\sub\\text.txt"), text}};
  bool continues = false;  // the previous volume ended inside a file
  for (size_t v = 0; v < names.size(); v++) {
    // Each volume must fit in 4 KiB, open with a main header carrying 0x0010, and close with an
    // end header. That end header has 0x0001 set on every volume but the last.
    Bytes bytes = read_bytes(names[v]);
    EXPECT_LE(bytes.size(), 4096u) << names[v];
    std::vector<Block> blocks = writer_test::walk_archive(bytes);
    ASSERT_GE(blocks.size(), 2u);
    EXPECT_EQ(blocks.front().type, 0x73);
    EXPECT_EQ(blocks.front().flags & 0x0010, 0x0010) << "new numbering";
    const Block& end = blocks.back();
    ASSERT_EQ(end.type, 0x7B);
    bool last = v + 1 == names.size();
    EXPECT_EQ(end.flags & 0x0001, last ? 0 : 1) << names[v];
    // Every block between the main and end headers must be a file header whose CRC checks.
    for (size_t i = 1; i + 1 < blocks.size(); i++) {
      const Block& b = blocks[i];
      EXPECT_TRUE(b.crc_ok);
      ASSERT_EQ(b.type, 0x74);
      // 0x0001 means the part continues from the previous volume, and 0x0002 means it runs on into
      // the next.
      bool before = b.flags & 0x0001, after = b.flags & 0x0002;
      // Only the first block of a volume continues, and only the last one runs on.
      EXPECT_EQ(before, i == 1 && continues) << names[v];
      if (after) {
        EXPECT_EQ(i, blocks.size() - 2) << names[v];
      }
      // Files that fit wholly in one volume are skipped; only split files are joined.
      if (!before && !after) continue;
      auto original = originals.find(b.name_field);
      ASSERT_NE(original, originals.end()) << names[v];
      Bytes whole(original->second.begin(), original->second.end());
      joined[b.name_field].insert(joined[b.name_field].end(), b.data.begin(), b.data.end());
      part_count[b.name_field]++;
      // Every part carries the whole file's unpacked size, not the part's.
      EXPECT_EQ(b.unp_size, whole.size());
      EXPECT_FALSE(b.data.empty());
      // A part that continues holds its packed CRC, the last part the file's CRC.
      EXPECT_EQ(b.file_crc, after ? crc_of(b.data) : crc_of(whole));
    }
    // The last file header of this volume decides whether the next volume must start with a
    // continuation. At least three blocks are needed for there to be one.
    continues = blocks.size() >= 3 && (blocks[blocks.size() - 2].flags & 0x0002);
  }
  // The last volume must not end inside a file.
  EXPECT_FALSE(continues);
  for (auto& [name, original] : originals) {
    EXPECT_EQ(joined[name], Bytes(original.begin(), original.end()));
    // Each of the two files, 10000 and about 10800 bytes, must be split over at least three
    // volumes.
    EXPECT_GE(part_count[name], 3);  // each file spans three volumes
  }
}

TEST_F(Volumes, RoundTripsThroughTheEngineAndTest) {
  struct Case {
    std::vector<std::string> options;
  } cases[] = {
      {{"-m0"}},
      {{"-m3"}},
      {{"-m5", "-s"}},
      {{"-m1", "-s", "-hp", "secret"}},
      {{"-m3", "-p", "secret"}},
  };
  // The cases cover stored, packed, solid and encrypted archives. Those with -hp also encrypt the
  // headers.
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& o : c.options) label += o + " ";
    std::vector<std::string> args = {"a", "-v", "3k"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("x.qel");
    args.push_back("tree");
    ASSERT_EQ(qel(args), 0) << label;
    EXPECT_GE(volumes_present("x.").size(), 4u) << label;

    // Global state from writing is cleared so that the extraction's exit code and open files start
    // fresh.
    reset_process_state();
    reset_open_files_for_tests();
    bool encrypted = std::find(c.options.begin(), c.options.end(), "secret") != c.options.end();
    // The scripted front end answers the password prompt.
    if (encrypted) scripted::state().password_answers = {std::string("secret")};
    EXPECT_EQ(extract("x.part1.qel"), ExitSuccess) << label;
    expect_tree_extracted();
    EXPECT_TRUE(scripted::error_lines().empty()) << label;
    // No volume questions means the installer found every next volume by name on its own.
    EXPECT_TRUE(scripted::state().volume_questions.empty()) << label;

    reset_process_state();
    reset_open_files_for_tests();
    std::vector<std::string> test_args = {"t"};
    if (encrypted) test_args.insert(test_args.end(), {"-p", "secret"});
    test_args.push_back("x.part1.qel");
    EXPECT_EQ(qel(test_args), 0) << label;

    // Every volume is removed so the next case's count and extraction see only its own files.
    fs::remove_all(u8("dest"));
    fs::create_directory(u8("dest"));
    for (const std::string& name : volumes_present("x.")) fs::remove(u8(name));
  }
}

TEST_F(Volumes, ManyVolumesArePaddedAndStaleOnesAreRemoved) {
  // A leftover of an earlier archive that would look like the continuation.
  write_file_bytes("x.part13.qel", "stale");
  // Leftovers under names a continuation of x could take. The new set must still have uniform
  // names and extract.
  write_file_bytes("x.part14.qel", "stale");
  ASSERT_EQ(qel({"a", "-m0", "-v", "2k", "x.qel", "tree"}), 0);
  std::vector<std::string> names = volumes_present("x.");
  // 2 KiB volumes give between 10 and 99 volumes, so every name has a two-digit number.
  ASSERT_GE(names.size(), 10u);
  ASSERT_LT(names.size(), 100u);
  EXPECT_EQ(names.front(), "x.part01.qel");
  for (const std::string& n : names) EXPECT_EQ(n.size(), std::string("x.part01.qel").size()) << n;
  EXPECT_EQ(extract("x.part01.qel"), ExitSuccess);
  expect_tree_extracted();
}

TEST_F(Volumes, TooSmallAVolumeIsRefused) {
  // A 40-byte volume is refused with kExitBadArguments before any volume is written.
  EXPECT_EQ(qel({"a", "-m0", "-v", "40", "x.qel", "tree"}), qel::kExitBadArguments);
  EXPECT_TRUE(volumes_present("x.").empty());
}

TEST_F(Volumes, AnInstallerWithVolumesBesideIt) {
  ASSERT_EQ(qel({"a", "-m3", "-v", "3k", "x.qel", "tree"}), 0);
  size_t count = volumes_present("x.").size();
  ASSERT_GE(count, 4u);
  write_file_bytes("stub", std::string(1000, 'S'));
  ASSERT_EQ(qel({"sfx", "--stub", "stub", "x.part1.qel", "setup.exe"}), 0);
  // setup.exe is followed by setup.q00, setup.q01, ...
  std::vector<std::string> parts = volumes_present("setup.");
  // The installer replaces the first volume, and every other volume is renamed, so the count is
  // unchanged.
  ASSERT_EQ(parts.size(), count);
  EXPECT_EQ(parts.front(), "setup.exe");
  EXPECT_EQ(parts[1], "setup.q00");
  // setup.exe is volume one and q00 volume two, so the last suffix is count - 2, padded to two
  // digits. For example, five volumes end at setup.q03.
  EXPECT_EQ(parts.back(), "setup.q" + std::string(count - 2 < 10 ? "0" : "") + std::to_string(count - 2));
  // Old numbering in every volume, so that the names count in the extension.
  Bytes installer = read_bytes("setup.exe");
  // The archive starts after the 1000-byte stub.
  std::vector<Block> blocks = writer_test::walk_archive(installer, 1000);
  // The numbering flag 0x0010 is cleared, and the main header's CRC is recomputed to match.
  EXPECT_EQ(blocks.front().flags & 0x0010, 0);
  EXPECT_TRUE(blocks.front().crc_ok);
  EXPECT_EQ(writer_test::walk_archive(read_bytes("setup.q00")).front().flags & 0x0010, 0);

  EXPECT_EQ(extract("setup.exe"), ExitSuccess);
  expect_tree_extracted();
  EXPECT_TRUE(scripted::error_lines().empty());
  EXPECT_TRUE(scripted::state().volume_questions.empty());
}

}  // namespace
