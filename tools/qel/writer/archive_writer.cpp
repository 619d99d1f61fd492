/*
 * Writes an archive to an ArchiveOutput block by block and starts a new volume whenever a block or
 * packed data no longer fits. A caller runs begin first, then any sub-blocks, comments, folders
 * and files, and end last. A file's bytes go from the DataSource through the packer, an optional
 * EncryptingSink and a PartSink, which counts and checksums what is stored and splits it into
 * parts across volumes. Each part's header is written first as a placeholder by begin_part, and
 * finish_part overwrites it by seeking back once the sizes and CRC are known. room keeps space for
 * the end block free in every volume, so next_volume and end can always write it.
 */
#include "qel/writer/archive_writer.h"

#include <string.h>

#include <algorithm>
#include <memory>

#include "archive/headers.h"
#include "extract/crc32.h"
#include "qel/error.h"
#include "qel/format/blocks.h"
#include "qel/format/ext_time.h"

namespace qel::writer {

namespace {

// Bytes read from an input per step.
constexpr size_t kReadChunk = 1 << 20;

// Collects a sub-block's packed stream in memory, so its packed size is known before the header is
// built and its room is checked.
class VectorSink : public PackedSink {
 public:
  void write(const uint8_t* data, size_t size) override { bytes.insert(bytes.end(), data, data + size); }
  std::vector<uint8_t> bytes;
};

// The header fields shared by files and folders.
format::FileHeader entry_header(const EntryMeta& meta) {
  format::FileHeader h;
  h.type = format::kFileHeaderType;
  h.flags = format::kFlagDataSize;
  if (meta.name.unicode_flag()) h.flags |= format::kFileUnicodeName;
  h.host_os = meta.host_os;
  h.file_attr = meta.attributes;
  h.name = meta.name.bytes;
  format::ExtendedTime times;
  times.mtime = format::ext_time_entry(meta.mtime);
  times.ctime = format::ext_time_entry(meta.ctime);
  times.atime = format::ext_time_entry(meta.atime);
  h.file_time = times.mtime.dos_time;
  if (times.mtime.present || times.ctime.present || times.atime.present) {
    h.flags |= format::kFileExtendedTime;
    h.extended_time = format::encode_extended_time(times);
  }
  return h;
}

}  // namespace

void MemoryOutput::write(const void* data, size_t size) {
  // The vector grows only when a write goes past its end. After a seek back, as finish_part does,
  // the write overwrites the bytes in place.
  if (position_ + size > bytes_.size()) bytes_.resize(position_ + size);
  memcpy(bytes_.data() + position_, data, size);
  position_ += size;
}

size_t MemorySource::read(uint8_t* buffer, size_t size) {
  // offset_ only grows by at most what remains, so the subtraction cannot underflow. Once the data
  // is used up this returns 0, which ends add_file's read loop.
  size_t n = std::min(size, data_.size() - offset_);
  memcpy(buffer, data_.data() + offset_, n);
  offset_ += n;
  return n;
}

bool needs_large_sizes(uint64_t unpacked_size, uint64_t max_packed_size) {
  // An unpacked size of exactly 0xFFFFFFFF already needs the large fields (>=), while a packed
  // bound of exactly 0xFFFFFFFF still fits (>).
  return unpacked_size >= 0xFFFFFFFFu || max_packed_size > 0xFFFFFFFFu;
}

void ArchiveWriter::begin(uint16_t main_flags) {
  main_flags_ = main_flags;
  // write_volume_start reuses main_flags_ for every volume, so each main header carries the
  // new-numbering flag.
  if (volumes_) main_flags_ |= format::kMainNewNumbering;
  write_volume_start();
  // The first volume must hold at least its start, a reserved end block, a fixed-size file header
  // and one data byte. Otherwise no file could ever be placed.
  if (volumes_ && volume_start_ + block_size(format::kBaseHeaderSize) + format::kFileHeaderFixedSize + 1 >
                      volume_size_)
    throw QelError(kExitBadArguments, "the volume size " + std::to_string(volume_size_) + " is too small");
}

void ArchiveWriter::write_volume_start() {
  out_->write(format::kMarker.data(), format::kMarker.size());
  format::MainHeader main;
  main.flags = main_flags_;
  if (encryption_ && encryption_->headers()) {
    main.flags |= format::kMainEncryptedHeaders | format::kMainEncryptVersion;
    main.encrypt_ver = static_cast<uint8_t>(encryption_->key_version());
  }
  write(format::build_main_header(main));
  // This records where the volume's first block begins, so ensure_room can tell that a volume is
  // still empty.
  volume_start_ = out_->position();
}

size_t ArchiveWriter::block_size(size_t header_size) const {
  return encryption_ && encryption_->headers() ? ArchiveEncryption::sealed_size(header_size) : header_size;
}

uint64_t ArchiveWriter::room() const {
  if (!volumes_) return UINT64_MAX;
  // For example, with a volume size of 1000, a position of 900 and a 20-byte end block, the room
  // is 80.
  uint64_t used = out_->position() + block_size(format::kBaseHeaderSize);  // the end block stays free
  return used >= volume_size_ ? 0 : volume_size_ - used;
}

void ArchiveWriter::ensure_room(uint64_t bytes, const char* what) {
  if (!volumes_ || bytes <= room()) return;
  // A fresh volume that is still too small cannot be helped by another one. Otherwise the comma
  // operator runs next_volume first and then checks the room again.
  if (out_->position() == volume_start_ || (next_volume(), bytes > room()))
    throw QelError(kExitBadArguments, std::string("the volume size ") + std::to_string(volume_size_) +
                                          " is too small for " + what);
}

void ArchiveWriter::next_volume() {
  format::EndHeader end;
  end.flags = format::kEndNextVolume;
  // The end block goes into the volume being closed, using the space that room held back. The
  // output is flushed before out_ moves to the next volume.
  write_block(format::build_end_header(end));
  out_->flush();
  out_ = &volumes_->next_volume();
  volume_count_++;
  write_volume_start();
}

// Packed bytes go into the current volume while there is room, and into a new part in the
// next volume when there is none. A part is split only when more bytes arrive, so a part
// that fills its volume exactly is not continued.
class ArchiveWriter::PartSink : public PackedSink {
 public:
  // expected_size is the file's declared unpacked size. Parts closed before the end record it
  // because the real total is not yet known.
  PartSink(ArchiveWriter& writer, Part& part, uint64_t expected_size)
      : writer_(writer), part_(part), expected_size_(expected_size) {}
  void write(const uint8_t* data, size_t size) override {
    while (size > 0) {
      uint64_t room = writer_.room();
      // The current part is closed with its own CRC and the continued-in-next flag, and a new part
      // opens in the next volume. part_.header keeps the continued-from-previous flag for every
      // later part.
      if (room == 0) {
        writer_.finish_part(&part_, true, 0, expected_size_);
        writer_.next_volume();
        part_.header.flags |= format::kFileContinuedFromPrevious;
        writer_.begin_part(&part_);
        parts_++;
        continue;
      }
      // For example, with a room of 100 and 250 bytes to write, 100 bytes are written, and the
      // next pass finds the room at 0 and splits the part.
      size_t n = static_cast<size_t>(std::min<uint64_t>(room, size));
      writer_.out_->write(data, n);
      // The CRC covers the bytes as stored, so it covers ciphertext when an EncryptingSink sits in
      // front.
      part_.crc = crc32(part_.crc, data, n);
      part_.count += n;
      total_ += n;
      data += n;
      size -= n;
    }
  }
  uint64_t total() const { return total_; }
  int parts() const { return parts_; }

 private:
  ArchiveWriter& writer_;
  Part& part_;
  uint64_t expected_size_;
  uint64_t total_ = 0;
  // Starts at 1 because add_file begins the first part before the sink exists.
  int parts_ = 1;
};

void ArchiveWriter::begin_part(Part* part) {
  // The placeholder has the final flags and name but not the final sizes. Its length must match
  // the rebuilt header, which finish_part checks.
  std::vector<uint8_t> placeholder = format::build_file_header(part->header);
  part->header_size = placeholder.size();
  // A part holds at least one byte of data.
  ensure_room(block_size(placeholder.size()) + 1, "a file header");
  // The position is taken after ensure_room because ensure_room may have moved to a new volume.
  part->header_pos = out_->position();
  write_block(placeholder);
  part->count = 0;
  part->crc = 0xFFFFFFFFu;
}

void ArchiveWriter::finish_part(Part* part, bool continues, uint32_t file_crc, uint64_t unpacked_size) {
  format::FileHeader h = part->header;
  h.pack_size = part->count;
  h.unp_size = unpacked_size;
  if (continues) {
    h.flags |= format::kFileContinuedInNext;
    // finish_part runs before next_volume, so header_pos still refers to the current output.
    h.file_crc = ~part->crc;
  } else {
    h.file_crc = file_crc;
  }
  std::vector<uint8_t> header = format::build_file_header(h);
  // A longer or shorter header would overwrite packed data or leave a gap.
  if (header.size() != part->header_size) throw QelError(kExitFatal, "internal error: the header changed its size");
  uint64_t end_pos = out_->position();
  out_->seek(part->header_pos);
  write_block(header);
  // Returning to the end lets later writes go after the part's data.
  out_->seek(end_pos);
}

void ArchiveWriter::write_block(const std::vector<uint8_t>& header) {
  if (encryption_ && encryption_->headers())
    write(encryption_->seal_header(header));
  else
    write(header);
}

void ArchiveWriter::mark_encrypted(format::FileHeader* h, KeyMaterial* key) const {
  // Each item gets its own salt and so its own key.
  std::array<uint8_t, kSaltSize> salt = random_salt();
  h->flags |= format::kFileEncrypted | format::kFileSalt;
  h->salt = salt;
  h->unp_ver = static_cast<uint8_t>(encryption_->key_version());
  derive_encryption_key(encryption_->password(), salt.data(), encryption_->key_version(), key);
}

void ArchiveWriter::add_sub_block(const std::string& name, const std::vector<uint8_t>& data, uint32_t sub_flags,
                                  ItemPacker& packer, uint8_t host_os) {
  // The reader takes a sub-block's sizes from the 32-bit fields alone.
  if (data.size() >= 0xFFFFFFFFu) throw QelError(kExitFatal, "the \"" + name + "\" data is too large");
  format::FileHeader h;
  h.type = format::kSubBlockType;
  h.flags = format::kFlagDataSize | packer.dictionary_flags();
  h.unp_size = data.size();
  h.host_os = host_os;
  // The CRC is that of the unpacked data, inverted as the final CRC-32 value.
  h.file_crc = ~crc32(0xFFFFFFFFu, data.data(), data.size());
  h.unp_ver = packer.unpack_version();
  h.method = packer.method();
  h.file_attr = sub_flags;
  h.name.assign(name.begin(), name.end());

  VectorSink packed;
  KeyMaterial key;
  // A sub-block without data stays unencrypted: there is nothing to hide.
  bool encrypt = encryption_ && encryption_->headers() && !data.empty();
  if (encrypt) mark_encrypted(&h, &key);
  // Sub-blocks never continue the solid history.
  packer.begin_item(false);
  if (encrypt) {
    EncryptingSink sealed(packed, key);
    packer.pack(data.data(), data.size(), sealed);
    packer.end_item(sealed);
    // Pads the last cipher unit, so pack_size below includes the padding.
    sealed.finish();
  } else {
    packer.pack(data.data(), data.size(), packed);
    packer.end_item(packed);
  }
  if (packed.bytes.size() > 0xFFFFFFFFu) throw QelError(kExitFatal, "the \"" + name + "\" data is too large");
  h.pack_size = packed.bytes.size();
  std::vector<uint8_t> header = format::build_file_header(h);
  // The header and its data must fit together in one volume, because sub-blocks are never split.
  ensure_room(block_size(header.size()) + packed.bytes.size(), ("the \"" + name + "\" sub-block").c_str());
  write_block(header);
  write(packed.bytes);
}

void ArchiveWriter::add_comment(const std::vector<uint8_t>& text, bool utf16, ItemPacker& packer, uint8_t host_os) {
  // The installer takes a larger comment for a damaged one.
  if (static_cast<int64_t>(text.size()) > kMaxCommentSize)
    throw QelError(kExitFatal, "the comment is larger than 16 MiB, the most the installer reads");
  // A UTF-16 comment is marked by a flag in the sub-block's attribute field.
  add_sub_block("CMT", text, utf16 ? format::kCommentUtf16 : 0, packer, host_os);
}

void ArchiveWriter::add_folder(const EntryMeta& meta) {
  format::FileHeader h = entry_header(meta);
  h.flags |= format::kFileDirectory;
  h.method = format::kMethodStored;
  std::vector<uint8_t> header = format::build_file_header(h);
  ensure_room(block_size(header.size()), "a folder header");
  write_block(header);
}

FileResult ArchiveWriter::add_file(const EntryMeta& meta, uint64_t size, DataSource& source, ItemPacker& packer,
                                   bool solid, const std::function<void(size_t)>& progress) {
  // Empty files carry no data: they are stored and leave the packer's history alone.
  StoredPacker stored;
  // An empty file uses the local StoredPacker, so the caller's packer sees no begin_item for it.
  ItemPacker& p = size == 0 ? static_cast<ItemPacker&>(stored) : packer;
  bool solid_item = solid && p.supports_solid();

  format::FileHeader h = entry_header(meta);
  h.flags |= p.dictionary_flags();
  if (solid_item) h.flags |= format::kFileSolid;
  h.method = p.method();
  h.unp_ver = p.unpack_version();
  // Empty files have no data to encrypt.
  KeyMaterial key;
  // Data is encrypted whenever an ArchiveEncryption is given, whether or not headers are.
  bool encrypt = encryption_ && size > 0;
  if (encrypt) mark_encrypted(&h, &key);
  uint64_t max_packed = p.max_packed_size(size);
  if (encrypt) max_packed = padded_to_unit(max_packed);
  // The flags must be fixed before packing because they set the placeholder's size. A 5 GiB file,
  // for example, always takes the 64-bit fields.
  bool large = needs_large_sizes(size, max_packed);
  if (large) h.flags |= format::kFileLargeSizes;

  Part part;
  part.header = h;
  // begin_part reserves room for one data byte, which an empty file does not need, so its header
  // is written here instead.
  if (size == 0) {
    // No data: the header alone.
    std::vector<uint8_t> header = format::build_file_header(h);
    ensure_room(block_size(header.size()), "a file header");
    part.header_size = header.size();
    part.header_pos = out_->position();
    write_block(header);
  } else {
    begin_part(&part);
  }

  PartSink sink(*this, part, size);
  std::unique_ptr<EncryptingSink> sealed;
  // The EncryptingSink sits between the packer and the PartSink, so parts split and count
  // encrypted bytes.
  if (encrypt) sealed = std::make_unique<EncryptingSink>(sink, key);
  PackedSink& target = encrypt ? static_cast<PackedSink&>(*sealed) : sink;
  // The buffer is at most 1 MiB and empty for an empty file.
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(size, kReadChunk)));
  uint32_t crc = 0xFFFFFFFFu;
  uint64_t total = 0;
  p.begin_item(solid_item);
  while (total < size) {
    size_t n = source.read(buffer.data(), static_cast<size_t>(std::min<uint64_t>(size - total, buffer.size())));
    // A source that ends early leaves total below size, and the header then records total.
    if (n == 0) break;
    crc = crc32(crc, buffer.data(), n);
    p.pack(buffer.data(), n, target);
    total += n;
    if (progress) progress(n);
  }
  p.end_item(target);
  // finish writes the padded last unit before finish_part reads the part's count.
  if (sealed) sealed->finish();

  // Without the large flag, the header's 32-bit fields could not hold these sizes.
  if (!large && needs_large_sizes(total, sink.total()))
    throw QelError(kExitFatal, "internal error: the packed size exceeds the packer's bound");
  // The headers of the earlier parts, in closed volumes, give the size that was expected.
  if (sink.parts() > 1 && total != size)
    throw QelError(kExitFatal, "the file changed its size while it was added");
  // The last part carries the CRC of the whole unpacked file.
  finish_part(&part, false, ~crc, total);
  return FileResult{total, sink.total(), ~crc};
}

void ArchiveWriter::end() {
  // Room for the end block was kept free in every volume.
  write_block(format::build_end_header(format::EndHeader()));
  // The flush hands on what the output still holds back after the final block.
  out_->flush();
}

}  // namespace qel::writer
