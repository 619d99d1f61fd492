#include "qel/commands/add_command.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <set>
#include <thread>

#include "archive/volume.h"
#include "crypt/key_derivation.h"
#include "platform/runtime.h"
#include "platform/types.h"
#include "qel/commands/masks.h"
#include "qel/commands/progress.h"
#include "qel/commands/shown_text.h"
#include "qel/crypto/password.h"
#include "qel/error.h"
#include "qel/filters/filter_encoder.h"
#include "qel/format/blocks.h"
#include "qel/format/utf.h"
#include "qel/host/host.h"
#include "qel/ppm/ppm_encoder.h"
#include "qel/ppm/ppm_packer.h"
#include "qel/script/script_check.h"
#include "qel/writer/archive_writer.h"
#include "qel/writer/store_plan.h"

namespace qel::commands {

namespace fs = std::filesystem;

namespace {

// Windows attributes worth restoring; the ones the file system manages itself
// (compressed, encrypted, sparse, reparse point, offline) are left out.
constexpr uint32_t kKeptWindowsAttributes = 0x01 | 0x02 | 0x04 | 0x10 | 0x20 | 0x80 | 0x100 | 0x2000;

struct Item {
  fs::path path;
  std::u16string name;  // inside the archive, with backslashes
  host::EntryInfo info;
};

std::string display(const fs::path& path) { return "\"" + host::path_to_utf8(path) + "\""; }
std::string display(const std::u16string& name) { return "\"" + format::utf16_to_utf8(name) + "\""; }

void warn(const std::string& text) { fprintf(stderr, "qel: warning: %s\n", shown_text(text).c_str()); }

std::u16string fold_ascii(std::u16string text) {
  for (char16_t& c : text)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  return text;
}

// Walks the inputs and lists what goes into the archive, folders after their contents:
// the installer sets a folder's time when it reaches the folder's entry, so that entry
// comes once nothing more is written into the folder.
class Collector {
 public:
  Collector(const ExclusionMasks& masks, std::vector<fs::path> outputs) : masks_(masks), outputs_(std::move(outputs)) {
    for (const fs::path& out : outputs_) {
      std::u16string name;
      if (host::element_to_utf16(out.filename(), &name)) output_names_.insert(fold_ascii(name));
    }
  }

  void add_given(const fs::path& given) {
    std::u16string name = stored_name_of(given);
    host::EntryInfo info;
    std::string error;
    if (!host::query_entry(given, &info, &error))
      throw QelError(kExitOpenError, "cannot find " + display(given) + ": " + error);
    if (!name.empty() && masks_.excludes(name)) return;
    if (info.kind == host::EntryKind::kFolder) {
      walk_folder(given, name);
      if (!name.empty()) push(Item{given, name, info});
    } else if (info.kind == host::EntryKind::kFile) {
      if (name.empty()) throw QelError(kExitBadArguments, "no name to store for " + display(given));
      if (!is_output(given, name)) push(Item{given, name, info});
    } else {
      skip(display(given) + " is neither a file nor a folder");
    }
  }

  std::vector<Item>& items() { return items_; }
  int skipped() const { return skipped_; }

 private:
  void walk_folder(const fs::path& folder, const std::u16string& prefix) {
    std::vector<fs::path> names;
    std::string error;
    if (!host::list_folder(folder, &names, &error))
      throw QelError(kExitOpenError, "cannot read the folder " + display(folder) + ": " + error);
    std::sort(names.begin(), names.end());
    for (const fs::path& element : names) {
      fs::path path = folder / element;
      std::u16string element_name;
      if (!host::element_to_utf16(element, &element_name))
        throw QelError(kExitOpenError, "the name " + display(path) + " is not valid UTF-8");
      std::u16string name = prefix.empty() ? element_name : prefix + u'\\' + element_name;
      if (masks_.excludes(name)) continue;
      host::EntryInfo info;
      if (!host::query_entry(path, &info, &error))
        throw QelError(kExitOpenError, "cannot read " + display(path) + ": " + error);
      if (info.kind == host::EntryKind::kFolder) {
        // Links to folders are not followed inside a tree: they may lead back up.
        if (info.is_link) {
          skip(display(path) + " is a link to a folder");
          continue;
        }
        walk_folder(path, name);
        push(Item{path, name, info});
      } else if (info.kind == host::EntryKind::kFile) {
        if (!is_output(path, element_name)) push(Item{path, name, info});
      } else {
        skip(display(path) + " is neither a file nor a folder");
      }
    }
  }

  // The archive being written (and its temporary file) never goes into itself.
  bool is_output(const fs::path& path, const std::u16string& name) {
    size_t last = name.rfind(u'\\');
    std::u16string element = fold_ascii(last == std::u16string::npos ? name : name.substr(last + 1));
    if (!output_names_.count(element)) return false;
    for (const fs::path& out : outputs_)
      if (host::same_file(path, out)) return true;
    return false;
  }

  void push(Item item) {
    // The same name given twice (or reached twice) is stored once.
    if (seen_.insert(item.name).second) items_.push_back(std::move(item));
  }

  void skip(const std::string& why) {
    warn("skipping " + why);
    skipped_++;
  }

  const ExclusionMasks& masks_;
  std::vector<fs::path> outputs_;
  std::set<std::u16string> output_names_;
  std::vector<Item> items_;
  std::set<std::u16string> seen_;
  int skipped_ = 0;
};

// The archive file, written through a buffer: a file header is written ahead of its data
// and again once the data is packed, and for small files both, with the data between,
// stay in the buffer (a few system calls for many files, not a few per file).
class FileOutput : public writer::ArchiveOutput {
 public:
  FileOutput(host::OutputFile& file, const fs::path& path)
      : file_(file), path_(path), start_(file.position()), position_(file.position()) {}
  void write(const void* data, size_t size) override {
    // The buffer holds the file's bytes from start_ on; a write elsewhere starts it anew.
    if (buffer_.empty() || position_ < start_ || position_ > start_ + buffer_.size()) {
      hand_on();
      start_ = position_;
    }
    size_t offset = static_cast<size_t>(position_ - start_);
    if (offset + size > kBufferSize) {
      hand_on();
      start_ = position_;
      offset = 0;
      if (size >= kBufferSize) {
        write_at(position_, data, size);
        position_ += size;
        start_ = position_;
        return;
      }
    }
    if (offset + size > buffer_.size()) buffer_.resize(offset + size);
    memcpy(buffer_.data() + offset, data, size);
    position_ += size;
  }
  uint64_t position() const override { return position_; }
  void seek(uint64_t position) override { position_ = position; }
  void flush() override { hand_on(); }

 private:
  static constexpr size_t kBufferSize = 1u << 20;

  // Writes the buffer out.
  void hand_on() {
    if (buffer_.empty()) return;
    write_at(start_, buffer_.data(), buffer_.size());
    buffer_.clear();
  }
  void write_at(uint64_t position, const void* data, size_t size) {
    std::string error;
    if (file_.position() != position && !file_.seek(position, &error))
      throw QelError(kExitWriteError, "seek error in " + display(path_) + ": " + error);
    if (!file_.write(data, size, &error))
      throw QelError(kExitWriteError, "write error in " + display(path_) + ": " + error);
  }

  host::OutputFile& file_;
  fs::path path_;
  std::vector<uint8_t> buffer_;
  uint64_t start_ = 0;     // file position of the buffer's first byte
  uint64_t position_ = 0;  // where the next write goes
};

class FileSource : public writer::DataSource {
 public:
  FileSource(host::InputFile& file, const fs::path& path) : file_(file), path_(path) {}
  size_t read(uint8_t* buffer, size_t size) override {
    std::string error;
    long long n = file_.read(buffer, size, &error);
    if (n < 0) throw QelError(kExitFatal, "read error in " + display(path_) + ": " + error);
    return static_cast<size_t>(n);
  }

 private:
  host::InputFile& file_;
  fs::path path_;
};

// The volumes after the first, each in a temporary file of its own until the archive is
// complete and the number of volumes (and so the width of the numbers) is known.
class VolumeFiles : public writer::VolumeSequence {
 public:
  VolumeFiles(host::OutputFile& first_file, const fs::path& first_temp) : temps_{first_temp}, current_(&first_file) {}
  writer::ArchiveOutput& next_volume() override {
    std::string error;
    if (!current_->close(&error)) throw QelError(kExitWriteError, "write error in " + display(temps_.back()) + ": " + error);
    fs::path temp = temps_.front();
    temp += "." + std::to_string(temps_.size() + 1);
    temps_.push_back(temp);
    files_.push_back(std::make_unique<host::OutputFile>());
    current_ = files_.back().get();
    if (!current_->create(temp, &error)) throw QelError(kExitCreateError, "cannot create " + display(temp) + ": " + error);
    outputs_.push_back(std::make_unique<FileOutput>(*current_, temp));
    return *outputs_.back();
  }
  // Closes the last volume; the first one's file is the caller's.
  void close_last() {
    std::string error;
    if (!files_.empty() && !current_->close(&error))
      throw QelError(kExitWriteError, "write error in " + display(temps_.back()) + ": " + error);
  }
  // Removes the temporary files of the volumes after the first.
  void discard() {
    std::string error;
    for (auto& file : files_) file->close(&error);
    for (size_t i = 1; i < temps_.size(); i++) host::remove_file(temps_[i]);
  }
  const std::vector<fs::path>& temps() const { return temps_; }

 private:
  std::vector<fs::path> temps_;
  host::OutputFile* current_;
  std::vector<std::unique_ptr<host::OutputFile>> files_;
  std::vector<std::unique_ptr<FileOutput>> outputs_;
};

std::vector<uint8_t> read_whole_file(const fs::path& path) {
  host::InputFile file;
  std::string error;
  if (!file.open(path, &error)) throw QelError(kExitOpenError, "cannot open " + display(path) + ": " + error);
  std::vector<uint8_t> bytes;
  uint8_t buffer[65536];
  for (;;) {
    long long n = file.read(buffer, sizeof buffer, &error);
    if (n < 0) throw QelError(kExitFatal, "read error in " + display(path) + ": " + error);
    if (n == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  return bytes;
}

writer::EntryMeta entry_meta(const Item& item, format::UnicodeForm unicode_form, bool all_times, HostStyle style) {
  writer::EntryMeta meta;
  try {
    meta.name = format::build_name_field(item.name, unicode_form);
  } catch (const std::length_error&) {
    throw QelError(kExitFatal, "the name " + display(item.name) + " is too long for the archive");
  }
  meta.host_os = written_host_os(style);
  meta.attributes = written_attributes(style, item.info.attributes, item.info.kind == host::EntryKind::kFolder);
  meta.mtime = host::local_time_from_utc(item.info.mtime);
  // The access time changes as soon as the file is read (by this very command), and the
  // creation time is the time of the checkout or copy: stored, they would make two runs
  // over the same files differ.
  if (all_times && item.info.has_ctime) meta.ctime = host::local_time_from_utc(item.info.ctime);
  if (all_times && item.info.has_atime) meta.atime = host::local_time_from_utc(item.info.atime);
  return meta;
}

std::vector<uint8_t> utf16le_bytes(const std::u16string& text) {
  std::vector<uint8_t> out;
  for (char16_t c : text) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  return out;
}

// The installation script checked against the entries that go into the archive; with
// --strict a problem stops the command before anything is written.
void check_comment_script(const AddOptions& options, const std::vector<uint8_t>& file_bytes, Collector& collector) {
  script::ArchiveNames names;
  for (const Item& item : collector.items()) names.add(format::utf16_to_utf8(item.name));
  std::vector<script::ScriptWarning> warnings = script::check_script(script::script_text_of_file(file_bytes), &names);
  script::print_script_warnings(options.comment_file, warnings, options.strict_script);
  if (options.strict_script && !warnings.empty())
    throw QelError(kExitFatal, "the script " + options.comment_file + " has " + std::to_string(warnings.size()) +
                                   (warnings.size() == 1 ? " problem" : " problems") + " (--strict)");
}

// Runs work(i, lane) for i in [0, count) on two threads, lanes 0 (this thread) and 1, each
// taking a run of indexes with about half of the `weight`; the first exception is passed on.
void split_in_two(size_t count, const std::function<uint64_t(size_t)>& weight,
                  const std::function<void(size_t, int)>& work) {
  uint64_t total = 0;
  for (size_t i = 0; i < count; i++) total += weight(i);
  size_t middle = 0;
  for (uint64_t half = 0; middle < count && half < total / 2; middle++) half += weight(middle);
  std::exception_ptr failure;
  std::thread second([&] {
    try {
      for (size_t i = middle; i < count; i++) work(i, 1);
    } catch (...) {
      failure = std::current_exception();
    }
  });
  try {
    for (size_t i = 0; i < middle; i++) work(i, 0);
  } catch (...) {
    second.join();
    throw;
  }
  second.join();
  if (failure) std::rethrow_exception(failure);
}

// Which files (by their place in `items`) are stored rather than packed: those whose
// bytes the packer could not shrink (store_plan.h). Every file is read for its density,
// as far as it takes to rule out a dense file; when one is dense, every file is read once
// more, to its listed size, for the marks; and the files to be stored once more, as far
// as their first kRepeatBytes: if repeats within them would save more than a hundredth,
// they are packed after all. Both cores share the reading.
std::vector<bool> plan_stored_files(const std::vector<Item>& items) {
  constexpr size_t kRepeatBytes = 8 << 20;
  // Reads up to `limit` bytes of the item, handing them on a piece at a time, until `take`
  // says it has seen enough.
  const auto read_item = [](const Item& item, uint64_t limit, std::vector<uint8_t>& buffer,
                            const std::function<bool(const uint8_t*, size_t)>& take) {
    host::InputFile input;
    std::string error;
    if (!input.open(item.path, &error))
      throw QelError(kExitOpenError, "cannot open " + display(item.path) + ": " + error);
    FileSource source(input, item.path);
    while (limit > 0) {
      const size_t n = source.read(buffer.data(), static_cast<size_t>(std::min<uint64_t>(limit, buffer.size())));
      if (n == 0) break;
      if (!take(buffer.data(), n)) break;
      limit -= n;
    }
  };
  const auto is_data = [&](size_t i) { return items[i].info.kind == host::EntryKind::kFile && items[i].info.size > 0; };

  size_t data_files = 0;
  uint64_t total = 0;
  for (size_t i = 0; i < items.size(); i++) {
    if (!is_data(i)) continue;
    data_files++;
    total += items[i].info.size;
  }
  std::vector<writer::ContentScan> scans(items.size());
  writer::ContentScanner scanners[2];
  std::vector<uint8_t> buffers[2] = {std::vector<uint8_t>(1 << 20), std::vector<uint8_t>(1 << 20)};
  // Scans every file, with marks or for its density alone (then only as far as it takes
  // to rule out a dense file).
  const auto scan_all = [&](bool marks, int mark_bits) {
    split_in_two(
        items.size(), [&](size_t i) { return is_data(i) ? items[i].info.size : 0; },
        [&](size_t i, int lane) {
          if (!is_data(i)) return;
          writer::ContentScanner& scanner = scanners[lane];
          scanner.begin(marks, mark_bits);
          read_item(items[i], items[i].info.size, buffers[lane], [&](const uint8_t* data, size_t n) {
            scanner.add(data, n);
            return !scanner.settled(items[i].info.size);
          });
          scans[i] = scanner.finish();
        });
  };
  // The density first: most archives hold nothing dense, and then that is all. Marks
  // matter only when something dense is there (and another file it could share with).
  scan_all(false, 8);
  if (std::none_of(scans.begin(), scans.end(), [](const writer::ContentScan& s) { return s.dense; }))
    return std::vector<bool>(items.size(), false);
  if (data_files > 1) scan_all(true, writer::mark_bits_for(total));
  std::vector<bool> planned = writer::plan_stored(scans);

  std::vector<uint8_t> stored(items.size(), 0);  // bytes, not bits: the two threads write side by side
  split_in_two(
      items.size(), [&](size_t i) { return planned[i] ? std::min<uint64_t>(items[i].info.size, kRepeatBytes) : 0; },
      [&](size_t i, int lane) {
        if (!planned[i]) return;
        std::vector<uint8_t> head;
        read_item(items[i], kRepeatBytes, buffers[lane],
                  [&](const uint8_t* data, size_t n) {
                    head.insert(head.end(), data, data + n);
                    return true;
                  });
        stored[i] = writer::repeat_gain(head.data(), head.size()) * 100 < head.size();
      });
  return std::vector<bool>(stored.begin(), stored.end());
}

// Returns the number of volumes written.
int write_archive(const AddOptions& options, const writer::ArchiveEncryption* encryption, const fs::path& temp,
                  host::OutputFile& file, writer::VolumeSequence* volumes, Collector& collector) {
  std::string error;
  bool filters = options.filters.value_or(filters_default_for_level(options.level));
  std::unique_ptr<writer::ItemPacker> packer;
  if (options.text_method) {
    writer::PpmSettings settings;
    settings.order = options.ppm_order;
    settings.memory = options.ppm_memory;
    packer = writer::make_ppm_packer(settings);
  } else {
    packer = writer::make_packer(options.level, filters, &error);
  }
  if (!packer) throw QelError(kExitBadArguments, error);

  CommentData comment;
  std::vector<uint8_t> comment_file;
  if (!options.comment_file.empty()) {
    comment_file = read_whole_file(host::path_from_utf8(options.comment_file));
    comment = prepare_comment(comment_file);
  }

  for (const std::string& given : options.paths) collector.add_given(host::path_from_utf8(given));
  if (!options.comment_file.empty()) check_comment_script(options, comment_file, collector);

  FileOutput output(file, temp);
  writer::ArchiveWriter archive(output, encryption, volumes, options.volume_size);
  bool solid = options.solid && packer->supports_solid();
  archive.begin(solid ? format::kMainSolid : 0);
  // The comment comes right after the main header, where the installer looks for it.
  if (!comment.bytes.empty()) {
    std::unique_ptr<writer::ItemPacker> comment_packer = writer::make_packer(options.level, false, &error);
    archive.add_comment(comment.bytes, comment.utf16, *comment_packer, written_host_os(options.host));
  }

  std::vector<const Item*> order;
  if (solid) {
    std::vector<std::pair<std::u16string, bool>> entries;
    for (const Item& item : collector.items())
      entries.emplace_back(item.name, item.info.kind == host::EntryKind::kFolder);
    for (size_t i : solid_order(entries)) order.push_back(&collector.items()[i]);
  } else {
    for (const Item& item : collector.items()) order.push_back(&item);
  }

  uint64_t total = 0;
  for (const Item& item : collector.items())
    if (item.info.kind == host::EntryKind::kFile) total += item.info.size;
  ProgressDisplay progress(total, host::stderr_is_terminal());

  std::vector<bool> stored_files;
  if (packer->method() != format::kMethodStored) stored_files = plan_stored_files(collector.items());
  const auto to_store = [&](const Item& item) {
    return !stored_files.empty() && stored_files[static_cast<size_t>(&item - collector.items().data())];
  };
  writer::StoredPacker stored_packer;

  bool history = false;  // a packed file precedes: the next one may continue its history
  // Small files that continue the solid history are read and packed in groups (the packer
  // shares the work between threads, and may finish a group while it packs the next one),
  // then written one by one in order as their packed streams come.
  // Small files to be stored wait among them in their place.
  const size_t group_item = solid ? packer->max_group_item() : 0;
  std::vector<const Item*> group;
  size_t group_bytes = 0;
  struct ReadFile {
    const Item* item;
    std::vector<uint8_t> content;  // what the file held, up to its listed size
    bool stored;                   // not part of the packed stream
  };
  std::deque<ReadFile> waiting;  // read, in archive order, and not yet written
  // Writes the waiting files that `streams` (the next packed streams in order) complete.
  auto write_packed = [&](std::vector<std::vector<uint8_t>> streams) {
    size_t next = 0;
    while (!waiting.empty()) {
      ReadFile& file = waiting.front();
      const Item& item = *file.item;
      // A file that came out empty is written as an empty file, outside the stream, and so
      // is a file to be stored.
      const bool empty = file.content.empty();
      const bool outside = empty || file.stored;
      if (!outside && next == streams.size()) break;
      writer::EntryMeta meta = entry_meta(item, options.unicode_form, options.all_times, options.host);
      progress.set_item(format::utf16_to_utf8(item.name));
      std::vector<uint8_t> stream;
      if (!outside) stream = std::move(streams[next++]);
      writer::PrepackedPacker prepacked(*packer, std::move(stream));
      const uint64_t size = empty ? 0 : item.info.size;
      writer::ItemPacker& how = file.stored ? static_cast<writer::ItemPacker&>(stored_packer) : prepacked;
      writer::MemorySource source(std::move(file.content));
      archive.add_file(meta, size, source, how, !file.stored, [&](size_t n) { progress.advance(n); });
      waiting.pop_front();
    }
    if (next != streams.size()) throw QelError(kExitFatal, "internal error: more packed streams than files");
  };
  auto write_group = [&] {
    if (group.empty()) return;
    std::vector<std::pair<const uint8_t*, size_t>> packed_items;
    for (const Item* entry : group) {
      const Item& item = *entry;
      host::InputFile input;
      if (!input.open(item.path, &error))
        throw QelError(kExitOpenError, "cannot open " + display(item.path) + ": " + error);
      // What the file holds now, up to the size it was listed with (as for any file).
      ReadFile file{&item, std::vector<uint8_t>(static_cast<size_t>(item.info.size)), to_store(item)};
      FileSource source(input, item.path);
      size_t got = 0;
      while (got < file.content.size()) {
        size_t n = source.read(file.content.data() + got, file.content.size() - got);
        if (n == 0) break;
        got += n;
      }
      file.content.resize(got);
      waiting.push_back(std::move(file));
      if (got > 0 && !waiting.back().stored) packed_items.emplace_back(waiting.back().content.data(), got);
    }
    // A group of files to be stored alone gives the packer nothing to do.
    write_packed(packed_items.empty() ? std::vector<std::vector<uint8_t>>() : packer->pack_group(packed_items));
    group.clear();
    group_bytes = 0;
  };
  // Ends grouping: every file read is packed and written.
  auto finish_groups = [&] {
    write_group();
    write_packed(packer->finish_groups());
    if (!waiting.empty()) throw QelError(kExitFatal, "internal error: files left without their packed streams");
  };
  for (const Item* entry : order) {
    const Item& item = *entry;
    const uint64_t size = item.info.size;
    if (item.info.kind != host::EntryKind::kFolder && history && size > 0 && size <= group_item) {
      if (group_bytes + size > packer->max_group_size() || group.size() == packer->max_group_items()) write_group();
      group.push_back(&item);
      group_bytes += static_cast<size_t>(size);
      continue;
    }
    finish_groups();
    writer::EntryMeta meta = entry_meta(item, options.unicode_form, options.all_times, options.host);
    if (item.info.kind == host::EntryKind::kFolder) {
      archive.add_folder(meta);
      continue;
    }
    progress.set_item(format::utf16_to_utf8(item.name));
    host::InputFile input;
    if (!input.open(item.path, &error))
      throw QelError(kExitOpenError, "cannot open " + display(item.path) + ": " + error);
    FileSource source(input, item.path);
    if (to_store(item)) {
      archive.add_file(meta, item.info.size, source, stored_packer, false, [&](size_t n) { progress.advance(n); });
      continue;
    }
    archive.add_file(meta, item.info.size, source, *packer, solid && history,
                     [&](size_t n) { progress.advance(n); });
    if (item.info.size > 0) history = true;
  }
  finish_groups();
  archive.end();
  progress.finish();
  return archive.volume_count();
}

}  // namespace

uint8_t written_host_os(HostStyle style) {
  uint8_t native = host::host_os_field();
  switch (style) {
    case HostStyle::kWindows: return format::kHostWindows;
    case HostStyle::kUnix:
      if (native != format::kHostUnix) throw QelError(kExitBadArguments, "--host unix: this system has no Unix permission bits");
      return format::kHostUnix;
    default: return native;
  }
}

uint32_t written_attributes(HostStyle style, uint32_t attributes, bool folder) {
  if (written_host_os(style) >= format::kHostUnix) return attributes;
  if (host::host_os_field() <= format::kHostWindows) return attributes & kKeptWindowsAttributes;
  // Windows attributes from the permission bits: a folder, or a file; read-only when the
  // owner may not write. The execute bits have no Windows counterpart.
  constexpr uint32_t kOwnerWrite = 0200;
  uint32_t windows = folder ? 0x10 : 0x20;
  if ((attributes & kOwnerWrite) == 0) windows |= 0x01;
  return windows;
}

uint64_t parse_volume_size(const std::string& text) {
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') digits++;
  std::string rest = text.substr(digits);
  uint64_t unit = 1;
  if (rest == "k" || rest == "K")
    unit = 1024;
  else if (rest == "m" || rest == "M")
    unit = 1024 * 1024;
  else if (rest == "g" || rest == "G")
    unit = 1024 * 1024 * 1024;
  else if (!rest.empty())
    digits = 0;
  if (digits == 0 || digits > 15) throw QelError(kExitBadArguments, "the volume size " + text + " is not a size");
  uint64_t value = std::stoull(text.substr(0, digits)) * unit;
  if (value == 0) throw QelError(kExitBadArguments, "the volume size must not be 0");
  return value;
}

std::vector<std::string> volume_names(const std::string& archive, int count) {
  size_t separator = archive.find_last_of("/\\");
  size_t element = separator == std::string::npos ? 0 : separator + 1;
  size_t dot = archive.rfind('.');
  std::string base = archive, extension;
  if (dot != std::string::npos && dot >= element) {
    base = archive.substr(0, dot);
    extension = archive.substr(dot + 1);
  }
  std::string folded = extension;
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  if (folded.empty() || folded == "exe" || folded == "sfx") extension = "qel";
  size_t width = std::to_string(count).size();
  std::vector<std::string> names;
  for (int i = 1; i <= count; i++) {
    std::string number = std::to_string(i);
    names.push_back(base + ".part" + std::string(width - number.size(), '0') + number + "." + extension);
  }
  return names;
}

std::u16string stored_name_of(const fs::path& given) {
  std::vector<fs::path> parts;
  for (const fs::path& element : given.lexically_normal().relative_path()) {
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      // Leading ".." elements remain after normalising; they have no place in the archive.
      continue;
    }
    parts.push_back(element);
  }
  std::u16string name;
  for (const fs::path& part : parts) {
    std::u16string element;
    if (!host::element_to_utf16(part, &element))
      throw QelError(kExitOpenError, "the name " + display(given) + " is not valid UTF-8");
    if (!name.empty()) name += u'\\';
    name += element;
  }
  return name;
}

CommentData prepare_comment(const std::vector<uint8_t>& file_bytes) {
  CommentData data;
  if (file_bytes.size() >= 2 && file_bytes[0] == 0xFF && file_bytes[1] == 0xFE) {
    data.bytes.assign(file_bytes.begin() + 2, file_bytes.end());
    if (data.bytes.size() % 2) throw QelError(kExitFatal, "the UTF-16 comment has an odd number of bytes");
    data.utf16 = true;
    return data;
  }
  size_t start = 0;
  bool marked = file_bytes.size() >= 3 && file_bytes[0] == 0xEF && file_bytes[1] == 0xBB && file_bytes[2] == 0xBF;
  if (marked) start = 3;
  std::string text(file_bytes.begin() + static_cast<long>(start), file_bytes.end());
  bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; });
  std::u16string wide;
  if (ascii) {
    data.bytes.assign(text.begin(), text.end());
  } else if (format::utf8_to_utf16(text, &wide)) {
    data.bytes = utf16le_bytes(wide);
    data.utf16 = true;
  } else if (marked) {
    throw QelError(kExitFatal, "the comment is marked as UTF-8 but is not valid UTF-8");
  } else {
    data.bytes = file_bytes;  // 8-bit text in the installer's code page
  }
  return data;
}

std::vector<size_t> solid_order(const std::vector<std::pair<std::u16string, bool>>& entries) {
  struct Key {
    std::u16string extension, element, name;
  };
  std::vector<Key> keys(entries.size());
  for (size_t i = 0; i < entries.size(); i++) {
    const std::u16string name = fold_ascii(entries[i].first);
    size_t slash = name.rfind(u'\\');
    std::u16string element = slash == std::u16string::npos ? name : name.substr(slash + 1);
    size_t dot = element.rfind(u'.');
    // "name." and ".name" have no extension worth grouping by.
    std::u16string extension = dot == std::u16string::npos || dot == 0 ? u"" : element.substr(dot + 1);
    keys[i] = Key{extension, element, name};
  }
  std::vector<size_t> files, folders;
  for (size_t i = 0; i < entries.size(); i++) (entries[i].second ? folders : files).push_back(i);
  std::stable_sort(files.begin(), files.end(), [&](size_t a, size_t b) {
    const Key& x = keys[a];
    const Key& y = keys[b];
    if (x.extension != y.extension) return x.extension < y.extension;
    if (x.element != y.element) return x.element < y.element;
    return x.name < y.name;
  });
  files.insert(files.end(), folders.begin(), folders.end());
  return files;
}

int run_add(AddOptions& options) {
  // Whatever happens, the password does not stay in memory: neither the command line's copy
  // nor the engine's key cache, which keeps the passwords of its last derivations.
  struct WipeOnExit {
    std::string* text;
    ~WipeOnExit() {
      wipe_string(text);
      key_cache_reset();
    }
  } wipe_password{&options.password};
  if (options.paths.empty()) throw QelError(kExitBadArguments, "no files or folders to add");
  if (options.level < 0 || options.level > 5) throw QelError(kExitBadArguments, "the method must be -m0 to -m5");
  if (options.text_method && (!ppm::valid_order(options.ppm_order) || options.ppm_memory < 1 || options.ppm_memory > 256))
    throw QelError(kExitBadArguments, "-mt takes an order of 2 to 16 or 19 to 64 in steps of 3 and 1 to 256 MiB");
  if (options.key_version != writer::kKeyVersionPreserving && options.key_version != writer::kKeyVersionOverwriting)
    throw QelError(kExitBadArguments, "the key version must be 29 or 36");
  written_host_os(options.host);  // refuses --host unix where there are no permission bits

  // The password is settled before anything is written.
  std::unique_ptr<writer::ArchiveEncryption> encryption;
  if (options.encryption != Encryption::kNone) {
    Password password;
    if (options.password == "-")
      obtain_password(options.password_file, &password);
    else
      password.set_from_utf8(options.password);
    wipe_string(&options.password);
    encryption = std::make_unique<writer::ArchiveEncryption>(
        password, options.encryption == Encryption::kDataAndHeaders, options.key_version);
  }
  ExclusionMasks masks;
  for (const std::string& mask : options.exclude_masks) {
    std::u16string wide;
    if (!format::utf8_to_utf16(mask, &wide)) throw QelError(kExitBadArguments, "the mask is not valid UTF-8");
    masks.add(wide);
  }

  fs::path out = host::path_from_utf8(options.archive);
  fs::path temp = out;
  temp += ".tmp" + std::to_string(host::process_id());
  host::OutputFile file;
  std::string error;
  if (!file.create(temp, &error)) throw QelError(kExitCreateError, "cannot create " + display(out) + ": " + error);

  Collector collector(masks, {out, temp});
  std::unique_ptr<VolumeFiles> volumes;
  if (options.volume_size) volumes = std::make_unique<VolumeFiles>(file, temp);
  try {
    int count = write_archive(options, encryption.get(), temp, file, volumes.get(), collector);
    if (volumes) volumes->close_last();
    if (!file.close(&error)) throw QelError(kExitWriteError, "write error in " + display(temp) + ": " + error);
    if (!volumes) {
      if (!host::replace_file(temp, out, &error))
        throw QelError(kExitCreateError, "cannot create " + display(out) + ": " + error);
    } else {
      std::vector<std::string> names = volume_names(options.archive, count);
      for (int i = 0; i < count; i++) {
        fs::path name = host::path_from_utf8(names[static_cast<size_t>(i)]);
        if (!host::replace_file(volumes->temps()[static_cast<size_t>(i)], name, &error))
          throw QelError(kExitCreateError, "cannot create " + display(name) + ": " + error);
      }
      // Volumes left behind by an earlier, longer archive of the same name would look
      // like its continuation: the ones the installer would look for next are removed.
      char next[kMaxName];
      copy_text_truncated(next, names.back().c_str(), sizeof next);
      for (;;) {
        next_volume_name(next, false);
        fs::path stale = host::path_from_utf8(next);
        std::error_code ignored;
        if (!fs::is_regular_file(stale, ignored) || !host::remove_file(stale)) break;
      }
    }
  } catch (...) {
    file.close(&error);
    host::remove_file(temp);
    if (volumes) volumes->discard();
    throw;
  }
  return collector.skipped() ? kExitWarning : kExitSuccess;
}

}  // namespace qel::commands
