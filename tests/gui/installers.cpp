/*
 * Builds a small archive for the GUI tests and puts it behind the stub. Without a script,
 * archive_of starts with the bare marker and an empty main header. With a script, the archive
 * writer and a stored packer produce the marker, the main header and the script as the archive
 * comment. Each item then follows as a file header with its raw data, and an end header closes the
 * archive. write_installer writes the stub named in the settings, followed by that archive, to the
 * path.
 */
#include "gui/installers.h"

#include "extract/crc32.h"
#include "gui/driver.h"
#include "qel/format/blocks.h"
#include "qel/writer/archive_writer.h"
#include "qel/writer/packer.h"

namespace fmt = qel::format;

namespace gui {

namespace {
// 2024-03-05 12:34:56 in MS-DOS form.
constexpr uint32_t kDosTime = (44u << 25) | (3u << 21) | (5u << 16) | (12u << 11) | (34u << 5) | 28u;

void append(std::string& out, const std::vector<uint8_t>& bytes) { out.append(bytes.begin(), bytes.end()); }
}  // namespace

std::string archive_of(const std::vector<Item>& items, const std::string& comment) {
  // crc32 below uses this table.
  build_crc_table();
  std::string out;
  if (comment.empty()) {
    out.assign(fmt::kMarker.begin(), fmt::kMarker.end());
    append(out, fmt::build_main_header(fmt::MainHeader{}));
  } else {
    // The marker, the main header and the comment right after it, stored.
    qel::writer::MemoryOutput head;
    qel::writer::ArchiveWriter writer(head);
    qel::writer::StoredPacker stored;
    writer.begin(0);
    writer.add_comment(std::vector<uint8_t>(comment.begin(), comment.end()), false, stored, fmt::kHostWindows);
    append(out, head.bytes());
  }
  for (const Item& item : items) {
    fmt::FileHeader h;
    h.name.assign(item.name.begin(), item.name.end());
    // Items are stored as they are, so the packed and unpacked sizes are both the data length.
    h.pack_size = h.unp_size = item.data.size();
    // CRC-32 that starts from all ones and inverts the result. For bad_crc, XOR with 1 flips the
    // lowest bit, so the stored value no longer matches the data.
    h.file_crc = ~crc32(0xFFFFFFFFu, item.data.data(), item.data.size()) ^ (item.bad_crc ? 1u : 0u);
    h.file_time = kDosTime;
    h.host_os = fmt::kHostWindows;
    h.file_attr = item.folder ? 0x10 : 0x20;
    h.flags = static_cast<uint16_t>((item.folder ? fmt::kFileDirectory : 0) | (item.encrypted ? fmt::kFileEncrypted : 0));
    append(out, fmt::build_file_header(h));
    out += item.data;
  }
  append(out, fmt::build_end_header(fmt::EndHeader{}));
  return out;
}

void write_installer(const std::string& path, const std::string& archive) {
  write_file(path, read_file(settings().stub) + archive);
}

}  // namespace gui
