#include "qel/writer/archive_writer.h"

#include <string.h>

#include <algorithm>
#include <memory>

#include "extract/crc32.h"
#include "qel/error.h"
#include "qel/format/blocks.h"
#include "qel/format/ext_time.h"

namespace qel::writer {

namespace {

// Bytes read from an input per step.
constexpr size_t kReadChunk = 1 << 20;

// Passes packed bytes on to the archive and counts them.
class CountingSink : public PackedSink {
 public:
  explicit CountingSink(ArchiveOutput& out) : out_(out) {}
  void write(const uint8_t* data, size_t size) override {
    out_.write(data, size);
    count_ += size;
  }
  uint64_t count() const { return count_; }

 private:
  ArchiveOutput& out_;
  uint64_t count_ = 0;
};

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
  if (position_ + size > bytes_.size()) bytes_.resize(position_ + size);
  memcpy(bytes_.data() + position_, data, size);
  position_ += size;
}

size_t MemorySource::read(uint8_t* buffer, size_t size) {
  size_t n = std::min(size, data_.size() - offset_);
  memcpy(buffer, data_.data() + offset_, n);
  offset_ += n;
  return n;
}

bool needs_large_sizes(uint64_t unpacked_size, uint64_t max_packed_size) {
  return unpacked_size >= 0xFFFFFFFFu || max_packed_size > 0xFFFFFFFFu;
}

void ArchiveWriter::begin(uint16_t main_flags) {
  out_.write(format::kMarker.data(), format::kMarker.size());
  format::MainHeader main;
  main.flags = main_flags;
  if (encryption_ && encryption_->headers()) {
    main.flags |= format::kMainEncryptedHeaders | format::kMainEncryptVersion;
    main.encrypt_ver = static_cast<uint8_t>(encryption_->key_version());
  }
  write(format::build_main_header(main));
}

void ArchiveWriter::write_block(const std::vector<uint8_t>& header) {
  if (encryption_ && encryption_->headers())
    write(encryption_->seal_header(header));
  else
    write(header);
}

void ArchiveWriter::mark_encrypted(format::FileHeader* h, KeyMaterial* key) const {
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
  packer.begin_item(false);
  if (encrypt) {
    EncryptingSink sealed(packed, key);
    packer.pack(data.data(), data.size(), sealed);
    packer.end_item(sealed);
    sealed.finish();
  } else {
    packer.pack(data.data(), data.size(), packed);
    packer.end_item(packed);
  }
  if (packed.bytes.size() > 0xFFFFFFFFu) throw QelError(kExitFatal, "the \"" + name + "\" data is too large");
  h.pack_size = packed.bytes.size();
  write_block(format::build_file_header(h));
  write(packed.bytes);
}

void ArchiveWriter::add_comment(const std::vector<uint8_t>& text, bool utf16, ItemPacker& packer, uint8_t host_os) {
  add_sub_block("CMT", text, utf16 ? format::kCommentUtf16 : 0, packer, host_os);
}

void ArchiveWriter::add_folder(const EntryMeta& meta) {
  format::FileHeader h = entry_header(meta);
  h.flags |= format::kFileDirectory;
  h.method = format::kMethodStored;
  write_block(format::build_file_header(h));
}

FileResult ArchiveWriter::add_file(const EntryMeta& meta, uint64_t size, DataSource& source, ItemPacker& packer,
                                   bool solid, const std::function<void(size_t)>& progress) {
  // Empty files carry no data: they are stored and leave the packer's history alone.
  StoredPacker stored;
  ItemPacker& p = size == 0 ? static_cast<ItemPacker&>(stored) : packer;
  bool solid_item = solid && p.supports_solid();

  format::FileHeader h = entry_header(meta);
  h.flags |= p.dictionary_flags();
  if (solid_item) h.flags |= format::kFileSolid;
  h.method = p.method();
  h.unp_ver = p.unpack_version();
  // Empty files have no data to encrypt.
  KeyMaterial key;
  bool encrypt = encryption_ && size > 0;
  if (encrypt) mark_encrypted(&h, &key);
  uint64_t max_packed = p.max_packed_size(size);
  if (encrypt) max_packed = padded_to_unit(max_packed);
  bool large = needs_large_sizes(size, max_packed);
  if (large) h.flags |= format::kFileLargeSizes;

  uint64_t header_pos = out_.position();
  std::vector<uint8_t> placeholder = format::build_file_header(h);
  write_block(placeholder);

  CountingSink sink(out_);
  std::unique_ptr<EncryptingSink> sealed;
  if (encrypt) sealed = std::make_unique<EncryptingSink>(sink, key);
  PackedSink& target = encrypt ? static_cast<PackedSink&>(*sealed) : sink;
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(size, kReadChunk)));
  uint32_t crc = 0xFFFFFFFFu;
  uint64_t total = 0;
  p.begin_item(solid_item);
  while (total < size) {
    size_t n = source.read(buffer.data(), static_cast<size_t>(std::min<uint64_t>(size - total, buffer.size())));
    if (n == 0) break;
    crc = crc32(crc, buffer.data(), n);
    p.pack(buffer.data(), n, target);
    total += n;
    if (progress) progress(n);
  }
  p.end_item(target);
  if (sealed) sealed->finish();

  if (!large && needs_large_sizes(total, sink.count()))
    throw QelError(kExitFatal, "internal error: the packed size exceeds the packer's bound");
  h.pack_size = sink.count();
  h.unp_size = total;
  h.file_crc = ~crc;
  std::vector<uint8_t> header = format::build_file_header(h);
  if (header.size() != placeholder.size()) throw QelError(kExitFatal, "internal error: the header changed its size");
  uint64_t end_pos = out_.position();
  out_.seek(header_pos);
  write_block(header);
  out_.seek(end_pos);
  return FileResult{total, sink.count(), ~crc};
}

void ArchiveWriter::end() { write_block(format::build_end_header(format::EndHeader())); }

}  // namespace qel::writer
