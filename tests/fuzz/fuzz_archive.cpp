// Fuzz target of the header reader and the extraction run. The input is an archive, or the
// volumes of one joined by kVolumeSeparator. They are written to a private folder as
// fuzz.part1.qel, fuzz.part2.qel, ... (each later volume also under the old numbering,
// fuzz.part1.q00, ...), and then taken through what the installer and the author tool do:
//   1. the comment is read, as the start dialog does first;
//   2. every block is listed, as `qel l` does, and the data of every sub-block is
//      unpacked into memory;
//   3. the archive is tested (command T), and
//   4. extracted (command X) into an empty folder, as the installer does.
// The password "fuzz" is known beforehand (the seeds with encryption use it); every other
// question is answered Cancel, except that existing files are replaced.
//
// Checked: nothing is read or written outside the buffers (the sanitizers); no stage
// allocates more than the limits allow (libFuzzer's malloc limit); block positions move
// forward and sizes are never negative; nothing is created outside the destination; and
// every block the engine allocates through its heap wrappers is given back when a run ends
// normally. A fatal exit (out of memory, a volume that is not an archive, a Cancel) ends
// the stage instead of the process: the front end's end-of-run step jumps back here, and
// the blocks the run still held are freed.
#include <setjmp.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/errors.h"
#include "app/run_state.h"
#include "archive/archive.h"
#include "archive/disk_file.h"
#include "extract/crc32.h"
#include "extract/extract_options.h"
#include "extract/extract_run.h"
#include "extract/wait_step.h"
#include "platform/os/os.h"
#include "platform/runtime.h"
#include "platform/text.h"
#include "support/scripted_frontend.h"
#include "support/test_env.h"
#include "ui/script_settings.h"

namespace fs = std::filesystem;

namespace {

// Joins the volumes of one input; the seed maker writes the same bytes.
constexpr char kVolumeSeparator[] = "\xFF\xFEqel-next-volume\xFE\xFF";
constexpr size_t kVolumeSeparatorSize = sizeof kVolumeSeparator - 1;
constexpr int kMaxVolumes = 8;
constexpr char kPassword[] = "fuzz";

void check(bool condition) {
  if (!condition) __builtin_trap();
}

// The engine's live heap blocks.
std::unordered_set<void*>& live_blocks() {
  static auto* blocks = new std::unordered_set<void*>;
  return *blocks;
}

void block_allocated(void*, void* block) { live_blocks().insert(block); }
void block_freed(void*, void* block) { live_blocks().erase(block); }

jmp_buf fatal_exit_jump;

// Runs one stage; a fatal exit inside it comes back here. After a normal end the engine
// must have given back every block; after a fatal exit the blocks it held are freed here,
// as the end of the process would.
template <typename Stage>
void run_stage(Stage stage) {
  reset_process_state();
  reset_open_files_for_tests();
  reset_wait_step_for_tests(false);
  scripted::state().quiet = true;
  scripted::state().on_end_of_run = [] { longjmp(fatal_exit_jump, 1); };
  live_blocks().clear();
  heap_watch = {block_allocated, block_freed, nullptr};
  if (setjmp(fatal_exit_jump) == 0) {
    stage();
    heap_watch = {};
    check(live_blocks().empty());
  } else {
    heap_watch = {};
    for (void* block : live_blocks()) mem_free(block);
    live_blocks().clear();
    reset_open_files_for_tests();
  }
  scripted::reset();
}

struct Workspace {
  std::string root;  // holds the volumes and the destination folder
  std::string dest;
  std::string first_volume;
};

Workspace& workspace() {
  static Workspace* w = [] {
    static TempDir dir;
    auto* made = new Workspace;
    made->root = dir.path();
    made->dest = dir / "dest";
    made->first_volume = dir / "fuzz.part1.qel";
    return made;
  }();
  return *w;
}

// Writable again, then gone: extraction restores read-only attributes.
void remove_tree(const std::string& path) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path, ec);
}

std::vector<std::string> write_volumes(const uint8_t* data, size_t size) {
  const Workspace& w = workspace();
  for (auto& entry : fs::directory_iterator(w.root)) remove_tree(entry.path().string());
  std::vector<std::string> names;
  size_t start = 0;
  for (int volume = 1;; volume++) {
    const uint8_t* found = nullptr;
    if (volume < kMaxVolumes) {
      const uint8_t* end = data + size;
      const uint8_t* separator = reinterpret_cast<const uint8_t*>(kVolumeSeparator);
      found = std::search(data + start, end, separator, separator + kVolumeSeparatorSize);
      if (found == end) found = nullptr;
    }
    size_t stop = found ? static_cast<size_t>(found - data) : size;
    std::string bytes(reinterpret_cast<const char*>(data) + start, stop - start);
    std::vector<std::string> files = {"fuzz.part" + std::to_string(volume) + ".qel"};
    if (volume >= 2) {
      char old_name[32];
      snprintf(old_name, sizeof old_name, "fuzz.part1.q%02d", volume - 2);
      files.push_back(old_name);
    }
    for (const std::string& f : files) {
      write_file_bytes(w.root + "/" + f, bytes);
      names.push_back(f);
    }
    if (!found) break;
    start = stop + kVolumeSeparatorSize;
  }
  return names;
}

void read_comment() {
  // The password of encrypted headers is asked for as the installer opens.
  scripted::state().password_answers.push_back(std::string(kPassword));
  char* text = nullptr;
  int32_t length = 0;
  if (read_archive_comment(workspace().first_volume.c_str(), &text, &length)) {
    check(text != nullptr && length > 0 && strlen(text) == static_cast<size_t>(length));
    mem_free(text);
  }
}

void check_name(const FileHeader& h) {
  check(strnlen(h.file_name, kMaxName) < static_cast<size_t>(kMaxName));
  size_t n = 0;
  while (n < static_cast<size_t>(kMaxName) && h.file_name_w[n]) n++;
  check(n < static_cast<size_t>(kMaxName));
}

void list_blocks() {
  ExtractOptions options;
  copy_text_truncated(options.password, kPassword, sizeof options.password);
  Archive archive(&options);
  if (!archive.open_archive(workspace().first_volume.c_str(), nullptr)) return;
  while (archive.read_header() > 0) {
    check(archive.next_block_pos > archive.cur_block_pos);
    uint8_t type = archive.cur_header_type;
    if (type == kFileHead || type == kSubHead) {
      const FileHeader& h = type == kSubHead ? archive.sub_header : archive.file_header;
      check(h.full_pack_size >= 0 && h.full_unp_size >= 0);
      check(h.block_data.size >= 0 && h.block_data.size <= h.head_size);
      check_name(h);
    }
    // A sub-block that continues in the next volume would move the listing there.
    if (type == kSubHead && !(archive.sub_header.flags & kFileSplitAfter)) {
      GrowArray<uint8_t> data;
      if (archive.unpack_sub_block(&data, nullptr)) check(data.size == archive.sub_header.full_unp_size);
    }
    if (type == kEndHead) break;
    archive.seek_to_next();
  }
}

void test_archive() { run_extraction_of(workspace().first_volume.c_str(), nullptr, 'T', kPassword); }

void extract_archive() {
  const Workspace& w = workspace();
  script_settings.overwrite_all = true;
  check(os::set_current_directory(w.dest.c_str()));
  run_extraction_of(w.first_volume.c_str(), nullptr, 'X', kPassword);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = [] {
    build_crc_table();
    build_dbcs_table();
    return true;
  }();
  (void)started;
  const Workspace& w = workspace();
  std::vector<std::string> volumes = write_volumes(data, size);

  run_stage(read_comment);
  run_stage(list_blocks);
  run_stage(test_archive);

  // The extraction runs in the destination, as the installer does; the caller's current
  // folder comes back afterwards.
  std::error_code ec;
  fs::path caller_folder = fs::current_path(ec);
  fs::create_directory(w.dest);
  run_stage(extract_archive);
  fs::current_path(caller_folder, ec);
  // Nothing lands beside the destination: the folder holds the volumes and it, no more.
  std::set<std::string> expected(volumes.begin(), volumes.end());
  expected.insert("dest");
  std::set<std::string> found;
  for (auto& entry : fs::directory_iterator(w.root)) found.insert(entry.path().filename().string());
  check(found == expected);
  remove_tree(w.dest);
  return 0;
}
