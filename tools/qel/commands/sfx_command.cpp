/*
 * Builds an installer by writing a stub program, an optional block of translated texts and an
 * archive into one file. Further volumes of a multi-volume archive are copied beside it under the
 * names the installer derives. run_sfx checks everything that can be refused first: icon size,
 * stub size after prepare_stub edits it, and where the installer's reader would see the markers.
 * Only then does it write. write_joined writes each output to a temporary file, which replaces the
 * target only once it is complete. For a split archive, the main headers are rewritten to old
 * numbering so that the installer counts volumes in the extension.
 */
#include "qel/commands/sfx_command.h"

#include <stdio.h>
#include <string.h>

#include <optional>
#include <vector>

#include "archive/volume.h"
#include "platform/runtime.h"
#include "platform/types.h"
#include "qel/commands/shown_text.h"
#include "qel/error.h"
#include "qel/format/blocks.h"
#include "qel/commands/texts_command.h"
#include "qel/host/host.h"
#include "qel/pe/pe_image.h"
#include "qel/pe/stub_edit.h"
#include "qel/texts/message_block.h"
#include "ui/texts.h"

namespace qel::commands {

namespace fs = std::filesystem;

namespace {

// The installer reads this many bytes after the first 7 when it looks for the marker.
constexpr size_t kScanWindow = 524272;

std::string display(const fs::path& path) { return "\"" + host::path_to_utf8(path) + "\""; }

// Reads up to `limit` bytes from the start of the file. `total_size` gets the file's real size
// when the host can report it, otherwise the number of bytes read, so callers can tell that a file
// runs past the limit.
std::vector<uint8_t> read_at_most(const fs::path& path, size_t limit, uint64_t* total_size) {
  host::InputFile file;
  std::string error;
  if (!file.open(path, &error)) throw QelError(kExitOpenError, "cannot open " + display(path) + ": " + error);
  std::vector<uint8_t> bytes(limit);
  long long n = file.read(bytes.data(), limit, &error);
  if (n < 0) throw QelError(kExitFatal, "read error in " + display(path) + ": " + error);
  bytes.resize(static_cast<size_t>(n));
  if (total_size) {
    host::EntryInfo info;
    *total_size = host::query_entry(path, &info, &error) ? info.size : bytes.size();
  }
  return bytes;
}

// Main header of a volume that starts with the marker: the new-numbering flag cleared and
// the header CRC made to match. The installer then counts the next volumes in the
// extension (setup.exe, setup.q00, setup.q01, ...), which needs no number in its own name.
void clear_new_numbering(std::vector<uint8_t>& bytes, size_t size, const fs::path& from) {
  // The main header follows the marker directly. Its bytes 0-1 hold the CRC, 3-4 the flags and 5-6
  // the header size, all little-endian.
  const size_t at = format::kMarker.size();
  if (size < at + format::kMainHeaderSize) throw QelError(kExitFatal, display(from) + " is not an archive");
  uint8_t* main = bytes.data() + at;
  uint16_t flags = static_cast<uint16_t>(main[3] | main[4] << 8);
  size_t head_size = static_cast<size_t>(main[5] | main[6] << 8);
  flags = static_cast<uint16_t>(flags & ~format::kMainNewNumbering);
  // With the old-comment flag the CRC covers only the fixed header. Otherwise it covers head_size
  // bytes, which must lie within the bytes read.
  size_t crc_end = (flags & format::kMainOldComment) ? format::kMainHeaderSize : head_size;
  if (crc_end < format::kMainHeaderSize || at + crc_end > size) throw QelError(kExitFatal, display(from) + " is not an archive");
  main[3] = static_cast<uint8_t>(flags);
  main[4] = static_cast<uint8_t>(flags >> 8);
  // The CRC is computed after the new flags are stored, so it matches the edited header.
  uint16_t crc = format::header_crc16(main, crc_end);
  main[0] = static_cast<uint8_t>(crc);
  main[1] = static_cast<uint8_t>(crc >> 8);
}

void copy_into(host::OutputFile& out, const fs::path& out_path, const fs::path& from, bool old_numbering,
               pe::PeChecksum* checksum) {
  host::InputFile in;
  std::string error;
  if (!in.open(from, &error)) throw QelError(kExitOpenError, "cannot open " + display(from) + ": " + error);
  std::vector<uint8_t> buffer(1 << 20);
  // Only the first chunk is edited, because a volume starts with the marker and the main header.
  // If that first read is shorter than the header, clear_new_numbering refuses the file.
  for (bool first = true;; first = false) {
    long long n = in.read(buffer.data(), buffer.size(), &error);
    if (n < 0) throw QelError(kExitFatal, "read error in " + display(from) + ": " + error);
    if (n == 0) break;
    if (first && old_numbering) clear_new_numbering(buffer, static_cast<size_t>(n), from);
    // The checksum is summed over the edited bytes, which are the bytes actually written.
    if (checksum) checksum->add(buffer.data(), static_cast<size_t>(n));
    if (!out.write(buffer.data(), static_cast<size_t>(n), &error))
      throw QelError(kExitWriteError, "write error in " + display(out_path) + ": " + error);
  }
}

// Writes `prefix` followed by the file `from` to `out_path`, through a temporary file.
// With `checksum_offset`, the prefix is a Windows program whose header checksum, summed
// over the whole file, goes there.
void write_joined(const fs::path& out_path, const std::vector<uint8_t>& prefix, const fs::path& from,
                  bool old_numbering, bool executable, std::optional<size_t> checksum_offset = std::nullopt) {
  fs::path temp = out_path;
  // The process id in the temporary name gives two concurrent runs on the same output different
  // temporary files.
  temp += ".tmp" + std::to_string(host::process_id());
  host::OutputFile out;
  std::string error;
  if (!out.create(temp, &error)) throw QelError(kExitCreateError, "cannot create " + display(out_path) + ": " + error);
  try {
    if (!out.write(prefix.data(), prefix.size(), &error))
      throw QelError(kExitWriteError, "write error in " + display(temp) + ": " + error);
    std::optional<pe::PeChecksum> checksum;
    // The checksum is summed over the prefix and the archive as they stream out. The result is
    // patched into the header field at the end by seeking back, so until then the file holds the
    // stub's old value there.
    if (checksum_offset) {
      checksum.emplace(*checksum_offset);
      checksum->add(prefix.data(), prefix.size());
    }
    copy_into(out, temp, from, old_numbering, checksum ? &*checksum : nullptr);
    if (checksum) {
      uint32_t sum = checksum->finish();
      uint8_t field[4] = {static_cast<uint8_t>(sum), static_cast<uint8_t>(sum >> 8), static_cast<uint8_t>(sum >> 16),
                          static_cast<uint8_t>(sum >> 24)};
      if (!out.seek(*checksum_offset, &error) || !out.write(field, sizeof field, &error))
        throw QelError(kExitWriteError, "write error in " + display(temp) + ": " + error);
    }
    if (!out.close(&error)) throw QelError(kExitWriteError, "write error in " + display(temp) + ": " + error);
    // The executable bit is set on the temporary file, so the output appears with it already set.
    if (executable && !host::make_executable(temp, &error))
      throw QelError(kExitCreateError, "cannot make " + display(temp) + " executable: " + error);
    if (!host::replace_file(temp, out_path, &error))
      throw QelError(kExitCreateError, "cannot create " + display(out_path) + ": " + error);
  } catch (...) {
    out.close(&error);
    host::remove_file(temp);
    throw;
  }
}

// The volumes that follow `first`, found as the installer finds them: the next name by the
// numbering of the volume's main header, for as long as such a file exists.
std::vector<fs::path> following_volumes(const fs::path& first, const std::vector<uint8_t>& head) {
  std::vector<fs::path> volumes;
  // Needs the marker and main header bytes 3 and 4, the flags. A shorter file has no following
  // volumes.
  if (head.size() < format::kMarker.size() + 5) return volumes;
  uint16_t flags = static_cast<uint16_t>(head[format::kMarker.size() + 3] | head[format::kMarker.size() + 4] << 8);
  bool old_numbering = (flags & format::kMainNewNumbering) == 0;
  std::string name = host::path_to_utf8(first);
  // A name that does not fit the kMaxName buffer gives no following volumes.
  if (name.size() >= kMaxName) return volumes;
  char next[kMaxName];
  copy_text_truncated(next, name.c_str(), sizeof next);
  for (;;) {
    // next_volume_name advances the name in place, so each pass looks for the volume after the
    // last one found. The first missing file ends the list.
    next_volume_name(next, old_numbering);
    fs::path path = host::path_from_utf8(next);
    std::error_code ignored;
    if (!fs::is_regular_file(path, ignored)) break;
    // A file that exists under the next name but does not start with the marker is an error, not
    // the end of the set.
    std::vector<uint8_t> start = read_at_most(path, format::kMarker.size(), nullptr);
    if (start.size() < format::kMarker.size() || memcmp(start.data(), format::kMarker.data(), start.size()) != 0)
      throw QelError(kExitFatal, display(path) + " follows " + display(first) + " but is not an archive volume");
    volumes.push_back(path);
  }
  return volumes;
}

// Without --stub, uses qelsfx with the platform's executable suffix, next to the running qel.
fs::path default_stub() {
  fs::path self = host::running_executable();
  if (self.empty()) throw QelError(kExitOpenError, "cannot tell where qel is; name the stub with --stub");
  return self.parent_path() / (std::string("qelsfx") + host::executable_suffix());
}

}  // namespace

// A marker at offset 0 wins. Otherwise the scan starts at the marker's length, and a match must
// end within kScanWindow bytes of that point. Offsets from 1 to marker.size() - 1 are never
// reported, which is why run_sfx refuses stubs that short.
long long marker_offset_seen_by_reader(const uint8_t* data, size_t size) {
  const auto& marker = format::kMarker;
  if (size >= marker.size() && memcmp(data, marker.data(), marker.size()) == 0) return 0;
  size_t end = std::min(size, marker.size() + kScanWindow);
  for (size_t i = marker.size(); i + marker.size() <= end; i++)
    if (data[i] == marker[0] && memcmp(data + i, marker.data(), marker.size()) == 0) return static_cast<long long>(i);
  return -1;
}

int run_sfx(const SfxOptions& options) {
  fs::path stub_path = options.stub.empty() ? default_stub() : host::path_from_utf8(options.stub);
  fs::path archive_path = host::path_from_utf8(options.archive);
  fs::path out_path = host::path_from_utf8(options.output);

  // Everything that can be refused is checked before anything is written.
  pe::StubEdits edits;
  edits.version = options.version;
  edits.elevation = options.elevation;
  edits.time_stamp = pe::source_date_epoch();
  if (!options.icon.empty()) {
    fs::path icon_path = host::path_from_utf8(options.icon);
    uint64_t icon_size = 0;
    // Reads one byte more than the limit. icon_size holds the true size, so the error can report
    // it.
    edits.icon = read_at_most(icon_path, kMaxStubSize + 1, &icon_size);
    if (icon_size > kMaxStubSize)
      throw QelError(kExitFatal, "the icon " + display(icon_path) + " is too big for an installer: " +
                                     std::to_string(icon_size) + " bytes");
  }

  uint64_t stub_size = 0;
  // A signature appended to the stub comes off below: it may take the stub past the limit.
  constexpr size_t kSignatureAllowance = 1 << 16;
  // The allowance lets in a stub that is over the limit only because of a signature prepare_stub
  // removes. A stub_size above what was read means the file passed even that.
  std::vector<uint8_t> original = read_at_most(stub_path, kMaxStubSize + kSignatureAllowance + 1, &stub_size);
  if (stub_size > original.size())
    throw QelError(kExitFatal, "the stub " + display(stub_path) + " is too big: " + std::to_string(stub_size) +
                                   " bytes; the archive must start within the first " +
                                   std::to_string(kMaxStubSize) + " bytes");
  // prepare_stub applies the resource edits and may strip the signature. The size is checked again
  // on its result because new resources can make the stub grow.
  pe::PreparedStub prepared = pe::prepare_stub(std::move(original), edits, display(stub_path));
  if (prepared.signature_removed)
    fprintf(stderr, "qel: warning: the signature of the stub %s was removed: it cannot cover the installer; "
                    "sign the installer instead\n", display(stub_path).c_str());
  const std::vector<uint8_t>& stub = prepared.bytes;
  if (stub.size() > kMaxStubSize)
    throw QelError(kExitFatal, "the stub " + display(stub_path) + " is too big: " + std::to_string(stub.size()) +
                                   " bytes" + (edits.edits_resources() ? " with the new resources" : "") +
                                   "; the archive must start within the first " + std::to_string(kMaxStubSize) +
                                   " bytes" + (options.icon.empty() ? "" : " (a smaller icon would do)"));
  if (stub.size() > 0 && stub.size() < format::kMarker.size())
    throw QelError(kExitFatal, "the stub " + display(stub_path) + " is " + std::to_string(stub.size()) +
                                   " bytes long; the archive must start at offset 0 or at 7 or later");

  // The translated texts go between the stub and the archive, where the installer looks
  // for them before it meets the archive.
  std::vector<uint8_t> prefix = stub;
  if (!options.texts.empty()) {
    std::vector<uint8_t> block = translated_texts_block(options.texts, options.code_page, stub);
    prefix.insert(prefix.end(), block.begin(), block.end());
    // There are two limits. The stub alone must end by kMessageMarkerLastOffset so the installer
    // finds the texts, and stub plus texts must end by kMaxStubSize so it finds the archive.
    if (stub.size() > kMessageMarkerLastOffset || prefix.size() > kMaxStubSize)
      throw QelError(kExitFatal, "the stub and the translated texts take " + std::to_string(prefix.size()) +
                                     " bytes; the texts must start within the first " +
                                     std::to_string(kMessageMarkerLastOffset) + " bytes and the archive within the first " +
                                     std::to_string(kMaxStubSize));
  } else if (options.code_page != 0) {
    throw QelError(kExitBadArguments, "--codepage goes with --texts");
  }

  // Only the marker bytes are read here; the archive is streamed later by write_joined.
  std::vector<uint8_t> head = read_at_most(archive_path, format::kMarker.size(), nullptr);
  if (head.size() < format::kMarker.size() || memcmp(head.data(), format::kMarker.data(), head.size()) != 0)
    throw QelError(kExitFatal, display(archive_path) + " is not an archive");

  // The installer takes the first marker it meets: one inside the stub would hide the
  // archive.
  std::vector<uint8_t> joined = prefix;
  joined.insert(joined.end(), head.begin(), head.end());
  // The check runs on the prefix followed by the archive's marker. A marker inside the texts, or
  // one that spans the end of the stub and the start of the archive, makes `seen` differ from the
  // prefix size and is refused.
  long long seen = marker_offset_seen_by_reader(joined.data(), joined.size());
  if (seen != static_cast<long long>(prefix.size()))
    throw QelError(kExitFatal, "the stub " + display(stub_path) + " contains the archive marker at offset " +
                                   std::to_string(seen) + "; the installer would look for the archive there");
  // The texts block's own marker must likewise be the first the loader meets, right at the end of
  // the stub.
  if (!options.texts.empty() &&
      texts::message_marker_offset_seen_by_loader(joined.data(), joined.size()) != static_cast<long long>(stub.size()))
    throw QelError(kExitFatal, "the stub " + display(stub_path) +
                                   " contains a marker that hides the translated texts from the installer");

  // The first volume of a multi-volume archive: the installer is the stub and that volume,
  // and the other volumes go beside it under the names the installer derives from its
  // own (setup.exe or setup, then setup.q00, setup.q01, ...).
  std::vector<uint8_t> main_head = read_at_most(archive_path, format::kMarker.size() + format::kMainHeaderSize, nullptr);
  // Only the main header's flags matter here; they choose how the following volume names are
  // derived.
  std::vector<fs::path> volumes = following_volumes(archive_path, main_head);
  bool split = !volumes.empty();
  std::optional<size_t> checksum_offset;
  if (prepared.windows) checksum_offset = prepared.checksum_offset;
  // The first volume's header is rewritten to old numbering only when further volumes were found.
  write_joined(out_path, prefix, archive_path, split, true, checksum_offset);
  std::string name = host::path_to_utf8(out_path);
  // The volume names are derived from the output name inside a kMaxName buffer, so an output name
  // that does not fit is refused when the archive is split.
  if (split && name.size() >= kMaxName) throw QelError(kExitBadArguments, "the output name is too long");
  char next[kMaxName];
  copy_text_truncated(next, name.c_str(), sizeof next);
  for (const fs::path& volume : volumes) {
    // Each volume is named by old numbering from the output name and copied with its own header
    // edited the same way. It gets no prefix, no checksum and no executable bit.
    next_volume_name(next, true);
    write_joined(host::path_from_utf8(next), {}, volume, true, false);
    printf("%s\n", shown_text(next).c_str());
  }
  return kExitSuccess;
}

}  // namespace qel::commands
