// The file object: open/create rules, the open-files table, reads, writes with retry,
// seeks, and the fatal-exit cleanup.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "app/errors.h"
#include "archive/disk_file.h"
#include "platform/os/os.h"
#include "support/scripted_frontend.h"
#include "support/test_env.h"

namespace {

// Each test starts and ends with an empty open-files table, so a registration left over by one
// test cannot change the slot counts that another test checks.
class DiskFileTest : public testing::Test {
 protected:
  void SetUp() override { reset_open_files_for_tests(); }
  void TearDown() override {
    // Cancels any injected write failures a test set up but did not use, before the table is
    // cleared again.
    os::test::fail_next_writes(0, 0);
    reset_open_files_for_tests();
  }
  TempDir dir;
};

// Probes each of the kOpenFileSlots table entries and counts the occupied ones; for example, one
// created file and one opened file give 2.
int registered_count() {
  int n = 0;
  for (int i = 0; i < kOpenFileSlots; i++)
    if (open_file_slot(i)) n++;
  return n;
}

// A file that was never opened still reports success from close, and close_count grows on every
// call, so two calls leave it at 2.
TEST_F(DiskFileTest, CloseWithoutHandleSucceedsAndCounts) {
  DiskFile file;
  EXPECT_TRUE(file.close());
  EXPECT_TRUE(file.close());
  EXPECT_EQ(file.close_count, 2u);
}

TEST_F(DiskFileTest, FailedOpenLeavesNamesAndHandleAlone) {
  std::string path = dir / "a.bin";
  write_file_bytes(path, "abc");
  DiskFile file;
  ASSERT_TRUE(file.open(path.c_str(), nullptr));
  os::Handle handle = file.handle;
  EXPECT_FALSE(file.open((dir / "missing").c_str(), nullptr));
  EXPECT_EQ(file.handle, handle);
  EXPECT_EQ(std::string(file.name), path);
  EXPECT_FALSE(file.created_here);
}

// The ANSI and wide names differ by the appended character, which shows that create stores both
// names as given rather than deriving one from the other. It sets them, along with created_here,
// even though the create fails, and it registers nothing.
TEST_F(DiskFileTest, FailedCreateStillStoresNamesAndMarksCreated) {
  std::string path = dir / "no\\such\\folder.bin";
  std::u16string wide = std::u16string(path.begin(), path.end()) + u"\u00e9";
  DiskFile file;
  EXPECT_FALSE(file.create(path.c_str(), wide.c_str()));
  EXPECT_TRUE(file.created_here);
  EXPECT_EQ(std::string(file.name), path);
  EXPECT_EQ(std::u16string(file.wide_name), wide);
  EXPECT_EQ(registered_count(), 0);
}

// On failure, create_or_report sets the reporter's exit code to ExitCreateError and emits exactly
// one "Cannot create <path>" line.
TEST_F(DiskFileTest, CreateOrReportRecordsCode9AndMessage) {
  std::string path = dir / "missing-folder\\x.bin";
  DiskFile file;
  EXPECT_FALSE(file.create_or_report(path.c_str(), nullptr));
  EXPECT_EQ(error_reporter.exit_code, ExitCreateError);
  EXPECT_EQ(scripted::error_lines(), std::vector<std::string>{"Cannot create " + path});
}

// Only the wide name is given, so file.name must be produced from it and match the ANSI path that
// was used to build it.
TEST_F(DiskFileTest, OpenByWideNameOnlyDerivesTheAnsiName) {
  std::string path = dir / "wide.bin";
  write_file_bytes(path, "x");
  std::u16string wide(path.begin(), path.end());
  DiskFile file;
  ASSERT_TRUE(file.open(nullptr, wide.c_str()));
  EXPECT_EQ(std::string(file.name), path);
}

// At the end of the file, read returns 0 and read_byte also returns 0 instead of -1.
TEST_F(DiskFileTest, ReadsEndWithZeroNotMinusOne) {
  std::string path = dir / "r.bin";
  write_file_bytes(path, "hello");
  DiskFile file;
  ASSERT_TRUE(file.open(path.c_str(), nullptr));
  char buffer[16];
  EXPECT_EQ(file.read(buffer, sizeof buffer), 5);
  EXPECT_EQ(file.read(buffer, sizeof buffer), 0);
  EXPECT_EQ(file.read_byte(), 0);
}

// length() reports 100 without moving the position. Seeking -10 from the end gives 90, then -5
// from the current position gives 85.
TEST_F(DiskFileTest, SeeksAndLength) {
  std::string path = dir / "s.bin";
  write_file_bytes(path, std::string(100, 'x'));
  DiskFile file;
  ASSERT_TRUE(file.open(path.c_str(), nullptr));
  EXPECT_EQ(file.length(), 100);
  EXPECT_EQ(file.position(), 0);  // length() keeps the position
  EXPECT_TRUE(file.try_seek(-10, seek_from_end));
  EXPECT_EQ(file.position(), 90);
  EXPECT_TRUE(file.try_seek(-5, seek_from_current));
  EXPECT_EQ(file.position(), 85);
  DiskFile closed;
  EXPECT_TRUE(closed.try_seek(1234, seek_from_start));  // no handle: nothing to do
}

// The read-ahead buffer changes how often the system is asked, never what a caller sees:
// the same steps on a buffered and a plain file give the same bytes, counts, positions and
// results, across the buffer's edges, behind the end and after a volume-like reopen.
TEST_F(DiskFileTest, ReadAheadGivesWhatPlainReadsGive) {
  const uint32_t kBuffer = DiskFile::kReadAheadSize;
  std::string bytes;
  // Mixing i*7 with i/251 keeps the byte pattern from repeating every 256 bytes, so a read served
  // from a shifted offset would show different bytes. The size, three full buffers plus 1234,
  // leaves a partial buffer at the tail.
  for (uint32_t i = 0; i < 3 * kBuffer + 1234; i++) bytes += static_cast<char>((i * 7 + i / 251) & 0xFF);
  std::string path = dir / "ahead.bin";
  write_file_bytes(path, bytes);
  // value is a read length for kRead and an offset for kSeek. origin is used only by kSeek.
  struct Step {
    enum Kind { kRead, kSeek, kLength, kReopen } kind;
    int64_t value;
    int origin;
  };
  const int64_t size = static_cast<int64_t>(bytes.size());
  // A traced example: after the large read from 20, the -17 seek leaves the position at kBuffer+3.
  // The 40-byte read brings it to kBuffer+43, and the 2*kBuffer+5 read ends at 3*kBuffer+48, still
  // inside the file. Seeking -100 from the end means the first 300-byte read returns 100.
  const Step steps[] = {
      {Step::kRead, 7, 0},                 // a block header
      {Step::kRead, 100, 0},
      {Step::kSeek, 5000, seek_from_start},  // forward inside the buffer
      {Step::kRead, 3, 0},
      {Step::kSeek, 20, seek_from_start},    // back inside the buffer
      {Step::kRead, kBuffer, 0},             // a large read across the buffer's end
      {Step::kSeek, -17, seek_from_current},
      {Step::kRead, 40, 0},
      {Step::kLength, 0, 0},                 // the length keeps the position
      {Step::kRead, 2 * kBuffer + 5, 0},     // straight into the caller's buffer
      {Step::kSeek, kBuffer - 3, seek_from_start},
      {Step::kRead, 10, 0},                  // the end of one buffer and the next
      {Step::kSeek, -100, seek_from_end},
      {Step::kRead, 300, 0},                 // short at the end of the file
      {Step::kRead, 300, 0},                 // then 0
      {Step::kSeek, size + 4096, seek_from_start},  // behind the end
      {Step::kRead, 10, 0},
      {Step::kSeek, -1, seek_from_start},    // refused by the system
      {Step::kRead, 5, 0},
      {Step::kReopen, 0, 0},                 // a new handle stands at 0
      {Step::kRead, 9, 0},
      {Step::kSeek, 1, seek_from_current},
      {Step::kRead, 9, 0},
  };
  DiskFile plain, ahead;
  // Read-ahead is switched on only for ahead, and before it is opened; plain keeps doing direct
  // reads.
  ahead.enable_read_ahead();
  ASSERT_TRUE(plain.open(path.c_str(), nullptr));
  ASSERT_TRUE(ahead.open(path.c_str(), nullptr));
  int index = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(index++);
    switch (step.kind) {
      case Step::kRead: {
        // Both buffers start zeroed, so any bytes written past the returned count would also show
        // up as a mismatch.
        std::string a(static_cast<size_t>(step.value), '\0'), b(a);
        int n = plain.read(&a[0], static_cast<uint32_t>(step.value));
        EXPECT_EQ(ahead.read(&b[0], static_cast<uint32_t>(step.value)), n);
        EXPECT_EQ(a, b);
        break;
      }
      case Step::kSeek:
        // The seek results are compared too, so a seek refused on the plain file, such as -1 from
        // the start, must also be refused on the buffered one.
        EXPECT_EQ(ahead.try_seek(step.value, step.origin), plain.try_seek(step.value, step.origin));
        break;
      case Step::kLength:
        EXPECT_EQ(ahead.length(), size);
        EXPECT_EQ(plain.length(), size);
        break;
      // Both files get fresh handles at 0. The reads that follow check that no bytes buffered from
      // the old handle are served.
      case Step::kReopen:
        plain.close();
        ahead.close();
        ASSERT_TRUE(plain.open(path.c_str(), nullptr));
        ASSERT_TRUE(ahead.open(path.c_str(), nullptr));
        break;
    }
    // Positions are compared after every step, including seeks, length queries and reopens.
    EXPECT_EQ(ahead.position(), plain.position());
  }
}

TEST_F(DiskFileTest, CreateNewOnlyWhereNothingStands) {
  std::string path = dir / "new.txt";
  DiskFile first;
  ASSERT_TRUE(first.create_new(path.c_str(), nullptr));
  EXPECT_TRUE(first.created_here);
  EXPECT_TRUE(first.write("one", 3));
  // Cleared so that first, which created the file, is not allowed to delete it.
  first.may_delete = false;
  first.close();
  DiskFile second;
  EXPECT_FALSE(second.create_new(path.c_str(), nullptr));
  EXPECT_EQ(os::get_last_error(), os::kErrorFileExists);
  EXPECT_EQ(read_file_bytes(path), "one");
  DiskFile missing_folder;
  // A missing folder fails with kErrorPathNotFound instead of kErrorFileExists, so get_last_error
  // tells the two refusals apart.
  EXPECT_FALSE(missing_folder.create_new((dir / "no/such/new.txt").c_str(), nullptr));
  EXPECT_EQ(os::get_last_error(), os::kErrorPathNotFound);
}

TEST_F(DiskFileTest, ReserveLengthSetsTheSizeAndRewinds) {
  // A 10-byte and a 5000-byte start show that reserve_length(1000) both grows and shrinks the file
  // to 1000 and rewinds the position to 0.
  for (int before : {10, 5000}) {
    std::string path = dir / ("reserve" + std::to_string(before));
    DiskFile file;
    ASSERT_TRUE(file.create(path.c_str(), nullptr));
    ASSERT_TRUE(file.write(std::string(static_cast<size_t>(before), 'a').data(), static_cast<uint32_t>(before)));
    file.reserve_length(1000);
    EXPECT_EQ(file.position(), 0);
    EXPECT_EQ(file.length(), 1000);
    file.close();
  }
}

TEST_F(DiskFileTest, PositionKeeperSkipsAFileThatWasClosedMeanwhile) {
  std::string path = dir / "k.bin";
  write_file_bytes(path, std::string(50, 'k'));
  DiskFile file;
  ASSERT_TRUE(file.open(path.c_str(), nullptr));
  file.seek(20, seek_from_start);
  {
    // When the keeper leaves scope it restores position 20, undoing the seek to 40.
    FilePositionKeeper keeper(&file);
    file.seek(40, seek_from_start);
  }
  EXPECT_EQ(file.position(), 20);
  {
    // The file is closed and reopened while this keeper lives, so on exit the keeper leaves the
    // new position of 33 alone.
    FilePositionKeeper keeper(&file);
    file.close();
    ASSERT_TRUE(file.open(path.c_str(), nullptr));
    file.seek(33, seek_from_start);
  }
  EXPECT_EQ(file.position(), 33);  // reopened in between: not restored
}

TEST_F(DiskFileTest, WriteRetryRewindsThePartialWrite) {
  std::string path = dir / "w.bin";
  DiskFile file;
  ASSERT_TRUE(file.create(path.c_str(), nullptr));
  ASSERT_TRUE(file.write("head", 4));
  // The next write fails after 3 bytes reach the disk. The single retry answer accepts one retry,
  // and the final content proves the retry rewrote from offset 4. Continuing after the 3 partial
  // bytes would have garbled the result.
  os::test::fail_next_writes(1, 3);  // one failure that wrote 3 bytes first
  scripted::state().retry_answers = {true};
  ASSERT_TRUE(file.write("0123456789", 10));
  file.close();
  EXPECT_EQ(read_file_bytes(path), "head0123456789");
  ASSERT_EQ(scripted::state().retry_texts.size(), 1u);
}

TEST_F(DiskFileTest, WriteWithoutReportsJustFails) {
  std::string path = dir / "q.bin";
  DiskFile file;
  ASSERT_TRUE(file.create(path.c_str(), nullptr));
  // With reports off, a failed write returns false without asking the retry prompt.
  file.report_errors = false;
  os::test::fail_next_writes(1, 0);
  EXPECT_FALSE(file.write("x", 1));
  EXPECT_TRUE(scripted::state().retry_texts.empty());
  EXPECT_TRUE(file.write(nullptr, 0));  // nothing to write counts as success
}

TEST_F(DiskFileTest, DestructorDeletesCreatedFilesAndKeepsOpenedOnes) {
  std::string created = dir / "created.bin";
  std::string existing = dir / "existing.bin";
  write_file_bytes(existing, "keep");
  {
    DiskFile out;
    ASSERT_TRUE(out.create(created.c_str(), nullptr));
    DiskFile in;
    ASSERT_TRUE(in.open(existing.c_str(), nullptr));
    EXPECT_EQ(registered_count(), 2);
  }
  EXPECT_EQ(registered_count(), 0);
  EXPECT_FALSE(std::ifstream(created).good());
  EXPECT_EQ(read_file_bytes(existing), "keep");
}

TEST_F(DiskFileTest, DeleteCreatedHonoursMayDelete) {
  std::string path = dir / "m.bin";
  DiskFile file;
  ASSERT_TRUE(file.create(path.c_str(), nullptr));
  file.may_delete = false;
  // While may_delete is false, delete_created refuses and the file stays open. After it is set to
  // true, the file is removed.
  EXPECT_FALSE(file.delete_created());
  EXPECT_TRUE(file.is_open());
  file.may_delete = true;
  EXPECT_TRUE(file.delete_created());
  EXPECT_FALSE(std::ifstream(path).good());
}

TEST_F(DiskFileTest, CloseAllDeletesUnfinishedOutputAndSkipsUnregisteredFiles) {
  std::string input = dir / "in.bin";
  write_file_bytes(input, "in");
  std::vector<std::unique_ptr<DiskFile>> files;
  // Every slot is filled with an open of the same input, so the next create succeeds but finds no
  // free slot to register in.
  for (int i = 0; i < kOpenFileSlots; i++) {
    files.push_back(std::make_unique<DiskFile>());
    ASSERT_TRUE(files.back()->open(input.c_str(), nullptr));
  }
  std::string extra = dir / "extra.bin";
  DiskFile unregistered;
  ASSERT_TRUE(unregistered.create(extra.c_str(), nullptr));  // the table is full
  // close_all_files closes only registered files; the unregistered one stays open until it is
  // closed by hand.
  EXPECT_TRUE(DiskFile::close_all_files());
  for (auto& f : files) EXPECT_FALSE(f->is_open());
  EXPECT_TRUE(unregistered.is_open());
  unregistered.close();
  EXPECT_EQ(read_file_bytes(extra), "");
}

TEST_F(DiskFileTest, FatalExitRemovesThePartlyWrittenOutput) {
  std::string path = dir / "partial.bin";
  // This runs in a child process. out is never deleted, so only FatalExit's cleanup can remove the
  // file. The child must end with status 255, and the parent then checks that partial.bin is gone.
  EXPECT_EXIT(
      {
        DiskFile* out = new DiskFile;
        out->create(path.c_str(), nullptr);
        out->write("partial", 7);
        FatalExit(ExitUserBreak);
      },
      testing::ExitedWithCode(255), "");
  EXPECT_FALSE(std::ifstream(path).good());
}

TEST_F(DiskFileTest, ReadOnlyFilesRefuseReplacement) {
  if (running_under_wine()) GTEST_SKIP() << "Wine run as root ignores the read-only attribute";
  std::string path = dir / "ro.bin";
  write_file_bytes(path, "old");
  // While the read-only attribute is set, create fails with access denied. Clearing the attributes
  // to 0 lets the same create replace the file.
  ASSERT_TRUE(os::set_file_attributes(path.c_str(), os::kAttrReadOnly));
  DiskFile file;
  EXPECT_FALSE(file.create(path.c_str(), nullptr));
  EXPECT_EQ(os::get_last_error(), os::kErrorAccessDenied);
  ASSERT_TRUE(os::set_file_attributes(path.c_str(), 0));
  EXPECT_TRUE(file.create(path.c_str(), nullptr));
}

}  // namespace
