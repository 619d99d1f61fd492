#include "archive/archive.h"

#include "app/errors.h"
#include "archive/unicode_name.h"
#include "archive/volume.h"
#include "extract/crc32.h"
#include "extract/extract_options.h"
#include "extract/wait_step.h"
#include "crypt/aes.h"
#include "crypt/wipe.h"
#include "ui/frontend.h"
#include "platform/runtime.h"
#include "platform/text.h"
#include "resources/message_ids.h"
#include "ui/texts.h"

namespace {

// The marker may lie anywhere in the first 7 + 524,272 bytes of the module file.
constexpr int kScanBufferSize = 524288;
constexpr int kScanLength = kScanBufferSize - 16;
// Only the first 4095 bytes of a name field are read.
constexpr int kMaxNameField = 4095;
// Headers between two wait steps while searching.
constexpr int kHeadersPerWait = 128;

// Little-endian reads from a header buffer that never go past its bytes: a read beyond the
// end gives 0 and records the overrun, so that a header whose declared size is smaller
// than its fields is recognised as corrupt.
class HeaderCursor {
 public:
  HeaderCursor(const GrowArray<uint8_t>& bytes, int start) : data_(bytes.data), size_(bytes.size), pos_(start) {}
  uint8_t get8() {
    if (pos_ + 1 > size_) return overrun();
    return data_[pos_++];
  }
  uint16_t get16() {
    if (pos_ + 2 > size_) return overrun();
    uint16_t v = static_cast<uint16_t>(data_[pos_] | data_[pos_ + 1] << 8);
    pos_ += 2;
    return v;
  }
  uint32_t get32() {
    if (pos_ + 4 > size_) return overrun();
    uint32_t v = static_cast<uint32_t>(data_[pos_]) | static_cast<uint32_t>(data_[pos_ + 1]) << 8 |
                 static_cast<uint32_t>(data_[pos_ + 2]) << 16 | static_cast<uint32_t>(data_[pos_ + 3]) << 24;
    pos_ += 4;
    return v;
  }
  // Copies n bytes (fewer when the header ends first; the rest is zero).
  void get_bytes(uint8_t* out, int n) {
    for (int i = 0; i < n; i++) out[i] = get8();
  }
  void skip(int n) {
    if (n < 0 || pos_ + n > size_) {
      overrun();
      pos_ = size_;
      return;
    }
    pos_ += n;
  }
  int position() const { return pos_; }
  bool overran() const { return overrun_; }

 private:
  uint8_t overrun() {
    overrun_ = true;
    pos_ = size_;
    return 0;
  }
  const uint8_t* data_;
  int size_;
  int pos_;
  bool overrun_ = false;
};

// The header CRC covers the bytes from offset 2 (after head_crc) up to `end`.
uint32_t header_crc_of(const GrowArray<uint8_t>& bytes, int end) {
  if (end <= 2) return 0;
  return ~crc32(0xFFFFFFFFu, bytes.data + 2, static_cast<size_t>(end - 2));
}

// Extended time: four 4-bit groups (modification, creation, access, archiving) from the
// highest nibble down; bit 3 present, bit 2 one second more, bits 0-1 fraction bytes.
void read_extended_time(HeaderCursor* cursor, FileHeader* header) {
  uint16_t flags = cursor->get16();
  TimeValue* times[4] = {&header->mtime, &header->ctime, &header->atime, &header->arctime};
  for (int i = 0; i < 4; i++) {
    unsigned group = flags >> ((3 - i) * 4) & 0x0F;
    if (!(group & 8)) continue;
    TimeValue* t = times[i];
    if (i != 0) time_from_dos(t, cursor->get32());
    if (group & 4) t->second++;
    unsigned count = group & 3;
    uint32_t fraction = 0;
    // The fraction bytes are the most significant bytes of a 24-bit count of 100 ns.
    for (unsigned j = 0; j < count; j++) fraction |= static_cast<uint32_t>(cursor->get8()) << (8 * (j + 3 - count));
    t->remainder = fraction;
  }
}

// Bytes of an extended-time field with this flag word: the word itself, a 4-byte DOS time
// for each present time but the modification time (which is file_time), and the fraction
// bytes of each present time.
int extended_time_size(uint16_t flags) {
  int size = 2;
  for (int i = 0; i < 4; i++) {
    unsigned group = flags >> ((3 - i) * 4) & 0x0F;
    if (!(group & 8)) continue;
    if (i != 0) size += 4;
    size += static_cast<int>(group & 3);
  }
  return size;
}

// The size of the data a sub-block stores inside its header. It lies between the name
// field (ending at `data_start`) and the trailing fields: the salt (flag 0x0400) and the
// extended time (flag 0x1000), which closes the header and whose length follows from its
// own flag word. That word therefore stands where the data ends: the data ends at the
// first place whose word describes exactly the bytes that are left. A word with the
// modification time, which every writer that stores times stores, is taken before one
// without it, so that data such as a UTF-16 stream name (whose units are below 0x8000) is
// not cut where one of its units happens to describe the rest. Without a fitting word the
// whole room is data, and the extended time then runs past the header: a corrupt header.
int sub_block_data_size(const GrowArray<uint8_t>& bytes, int data_start, uint16_t flags) {
  int salt = (flags & kFileSalt) ? 8 : 0;
  int room = bytes.size - data_start - salt;  // the data and the extended time
  if (!(flags & kFileExtendedTime) || room < 2) return room;
  for (int pass = 0; pass < 2; pass++) {
    for (int n = 0; n + 2 <= room; n++) {
      const uint8_t* at = bytes.data + data_start + n + salt;
      uint16_t word = static_cast<uint16_t>(at[0] | at[1] << 8);
      if (pass == 0 && !(word & 0x8000)) continue;
      if (n + extended_time_size(word) == room) return n;
    }
  }
  return room;
}

// pos += by, for positions and sizes that are never negative; false when the sum would
// not fit, which only a corrupt header asks for.
bool advance_position(int64_t* pos, int64_t by) {
  if (by < 0 || *pos > INT64_MAX - by) return false;
  *pos += by;
  return true;
}

void slashes_to_backslashes_dbcs(char* name) {
  for (char* p = name; *p; p = next_char(p))
    if (*p == '/') *p = '\\';
}

void slashes_to_backslashes_wide(wchar16* name) {
  for (; *name; name++)
    if (*name == '/') *name = '\\';
}

}  // namespace

Archive::Archive(ExtractOptions* options) : own_options_(nullptr) {
  // Headers and small files' data are read in many small pieces with a seek between them.
  enable_read_ahead();
  cipher_state_init(&header_cipher);
  fill_bytes(&main_header, 0, sizeof main_header);
  main_header.head_type = kMainHead;
  main_header.head_size = 13;
  end_header.flags = 0;
  if (!options) {
    own_options_ = create_object<ExtractOptions>();
    options = own_options_;
  }
  commands = options;
  file_header.file_name[0] = 0;
  file_header.file_name_w[0] = 0;
  sub_header.file_name[0] = 0;
  sub_header.file_name_w[0] = 0;
}

Archive::~Archive() {
  // The file is closed here, while the archive's own members still exist.
  if (is_open()) {
    if (created_here)
      delete_created();
    else
      close();
  }
  destroy_object(own_options_);
  // The key schedule of encrypted headers outlives no archive.
  wipe_secret(&header_cipher, sizeof header_cipher);
}

bool Archive::open_archive(const char* archive_name, const wchar16* name_w) {
  if (!open_or_report(archive_name, name_w)) return false;
  if (!is_archive(false)) {
    ReportMessage(load_text(kMsgUnknownFormat));
    close();
    return false;
  }
  return true;
}

void Archive::check_archive(bool enable_broken) {
  if (!is_archive(enable_broken)) {
    ReportMessage(load_text(kMsgUnknownFormat));
    FatalExit(ExitFatal);
  }
}

bool Archive::locate_marker() {
  uint8_t head[kMarkerSize];
  seek(0, seek_from_start);
  if (read(head, kMarkerSize) != kMarkerSize) return false;
  if (is_marker(head)) {
    sfx_size = 0;
    return true;
  }
  uint8_t* buffer = static_cast<uint8_t*>(mem_alloc_or_die(kScanBufferSize));
  int n = read(buffer, kScanLength);
  int64_t found = -1;
  for (int i = 0; i + kMarkerSize <= n; i++) {
    if (is_marker(buffer + i)) {
      found = i;
      break;
    }
  }
  mem_free(buffer);
  if (found < 0) return false;
  sfx_size = kMarkerSize + found;
  seek(sfx_size, seek_from_start);
  return read(head, kMarkerSize) == kMarkerSize && is_marker(head);
}

bool Archive::is_archive(bool enable_broken) {
  fill_bytes(&main_header, 0, sizeof main_header);
  main_header.head_type = kMainHead;
  main_header.head_size = 13;
  encrypted_headers = false;
  next_block_pos = 0;
  if (!locate_marker()) return false;
  // The main header starts behind the marker. Should it not be readable at all, the
  // reader stays there and never goes back into the program's bytes before the marker.
  next_block_pos = sfx_size + kMarkerSize;

  read_header();
  seek_to_next();
  main_header_crc_ok = (header_crc & 0xFFFF) == main_header.head_crc && cur_header_type == kMainHead;
  if (!main_header_crc_ok) {
    ReportMessage(load_text(kMsgArchiveHeaderCorrupt));
    if (!enable_broken) return false;
  }
  solid = (main_header.flags & kMainSolid) != 0;
  has_comment = (main_header.flags & kMainOldComment) != 0;
  encrypted_headers = (main_header.flags & kMainEncryptedHeaders) != 0;
  if (main_header.encrypt_ver > 36) {
    SetExitCode(ExitWarning);
    return false;
  }

  // A "CMT" sub-block among the blocks that directly follow the main header marks a
  // comment too. This look-ahead stays quiet: a damaged header it meets is reported once,
  // when it is read for real.
  int64_t saved_position = position();
  int64_t saved_cur = cur_block_pos, saved_next = next_block_pos;
  bool saved_broken = broken_header;
  quiet_ = true;
  while (read_header() > 0 && cur_header_type == kSubHead) {
    if (text_equal(sub_header.file_name, "CMT") == 0) has_comment = true;
    seek_to_next();
  }
  quiet_ = false;
  broken_header = saved_broken;
  cur_block_pos = saved_cur;
  next_block_pos = saved_next;
  if (is_open()) seek(saved_position, seek_from_start);
  return true;
}

void Archive::seek_to_next() {
  // A block position that no file can reach (a corrupt size) is the end of the data, as a
  // position beyond the end of this file is: the next read finds nothing there.
  if (!try_seek(next_block_pos, seek_from_start)) seek(0, seek_from_end);
}

bool Archive::read_header_bytes(GrowArray<uint8_t>* buffer, int count, bool decrypt) {
  int32_t old_size = buffer->size;
  buffer->add_items(count);
  if (!decrypt) {
    int n = read(buffer->data + old_size, static_cast<uint32_t>(count));
    if (n < 0) n = 0;
    buffer->resize(old_size + n);
    return n == count;
  }
  // Read and decrypt whole units until the header has the bytes it asks for.
  int available = header_units_.size - header_units_used_;
  if (available < count) {
    int needed = (count - available + 15) & ~15;
    int32_t units_size = header_units_.size;
    header_units_.add_items(needed);
    int n = read(header_units_.data + units_size, static_cast<uint32_t>(needed));
    if (n < 0) n = 0;
    n &= ~15;
    header_units_.resize(units_size + n);
    aes_cbc_decrypt(&header_cipher.aes, header_units_.data + units_size, n, header_units_.data + units_size);
    available = header_units_.size - header_units_used_;
  }
  int take = available < count ? available : count;
  if (take > 0) copy_bytes(buffer->data + old_size, header_units_.data + header_units_used_, static_cast<size_t>(take));
  header_units_used_ += take;
  buffer->resize(old_size + take);
  return take == count;
}

bool Archive::start_header_decryption() {
  if (read(headers_salt, 8) != 8) return false;
  if (commands->password[0] == 0) {
    // A password typed earlier in the run is returned without asking again.
    if (!ask_password(2, name, commands->password)) {
      close();
      FatalExit(ExitUserBreak);
    }
  }
  derive_key(&header_cipher, commands->password, headers_salt, main_header.encrypt_ver >= 36, false);
  header_units_.resize(0);
  header_units_used_ = 0;
  return true;
}

void Archive::parse_file_header(FileHeader* h, const GrowArray<uint8_t>& bytes, int* parsed_end, bool* corrupt) {
  HeaderCursor in(bytes, kBaseHeaderSize);
  bool is_sub = h->head_type == kSubHead;
  h->pack_size = in.get32();
  h->unp_size = in.get32();
  h->host_os = in.get8();
  h->file_crc = in.get32();
  h->file_time = in.get32();
  h->unp_ver = in.get8();
  h->method = in.get8();
  h->name_size = in.get16();
  h->file_attr = in.get32();
  if (h->flags & kFileLargeSizes) {
    h->high_pack_size = in.get32();
    h->high_unp_size = in.get32();
  } else {
    h->high_pack_size = 0;
    h->high_unp_size = 0;
    // An unpacked size of 0xFFFFFFFF without high parts means "not given in advance".
    if (h->unp_size == 0xFFFFFFFFu) {
      h->unp_size = 0;
      h->high_unp_size = static_cast<uint32_t>(kUnpackedSizeNotGiven >> 32);
    }
  }
  // Sizes are signed 64-bit values: one with the top bit set is no size at all.
  bool impossible_size = ((h->high_pack_size | h->high_unp_size) & 0x80000000u) != 0;
  h->full_pack_size = static_cast<int64_t>(static_cast<uint64_t>(h->high_pack_size & 0x7FFFFFFFu) << 32 | h->pack_size);
  h->full_unp_size = static_cast<int64_t>(static_cast<uint64_t>(h->high_unp_size & 0x7FFFFFFFu) << 32 | h->unp_size);

  // The name field: only its first 4095 bytes are read.
  uint8_t field[kMaxNameField + 1];
  int field_size = h->name_size < kMaxNameField ? h->name_size : kMaxNameField;
  in.get_bytes(field, field_size);
  field[field_size] = 0;
  in.skip(h->name_size - field_size);
  copy_text_truncated(h->file_name, reinterpret_cast<const char*>(field), kMaxName);
  h->file_name_w[0] = 0;

  if (is_sub) {
    int data_size = sub_block_data_size(bytes, in.position(), h->flags);
    if (data_size > 0) {
      h->block_data.resize(data_size);
      in.get_bytes(h->block_data.data, data_size);
    } else {
      h->block_data.resize(0);
    }
  } else {
    if (h->flags & kFileUnicodeName) {
      int zero = 0;
      while (zero < field_size && field[zero] != 0) zero++;
      if (zero < field_size) {
        // The OEM name, a zero byte, then the encoded Unicode name.
        uint8_t oem[kMaxName];
        fill_bytes(oem, 0, sizeof oem);
        copy_bytes(oem, field, static_cast<size_t>(zero < kMaxName - 1 ? zero : kMaxName - 1));
        decode_unicode_name(oem, field + zero + 1, field_size - zero - 1, h->file_name_w, kMaxName);
      } else {
        // The whole field is UTF-8; the narrow name leaving the reader is still OEM.
        utf8_to_wide(reinterpret_cast<const char*>(field), h->file_name_w, kMaxName);
        char ansi[kMaxName];
        if (!wide_to_ansi(h->file_name_w, ansi, kMaxName)) ansi[0] = 0;
        ansi_to_oem(ansi, h->file_name, kMaxName);
      }
      if (h->file_name_w[0] == 0) h->flags &= static_cast<uint16_t>(~kFileUnicodeName);
    }
    if (h->unp_ver < 20 && (h->file_attr & 0x10)) h->flags |= kFileDirectoryMask;
    if (h->host_os >= 6) h->file_attr = (h->flags & kFileDirectoryMask) == kFileDirectoryMask ? 0x10 : 0x20;
    slashes_to_backslashes_dbcs(h->file_name);
    slashes_to_backslashes_wide(h->file_name_w);
  }

  if (h->flags & kFileSalt) in.get_bytes(h->salt, 8);
  time_from_dos(&h->mtime, h->file_time);
  time_clear(&h->ctime);
  time_clear(&h->atime);
  time_clear(&h->arctime);
  if (h->flags & kFileExtendedTime) read_extended_time(&in, h);
  *parsed_end = in.position();
  *corrupt = in.overran() || impossible_size;
}

void Archive::report(int message, const char* argument, int exit_code) {
  if (quiet_) return;
  if (message == kMsgFileHeaderCorrupt) broken_header = true;
  ReportMessage(load_text(message), argument);
  SetExitCode(exit_code);
}

int Archive::fail_encrypted_header() {
  // Reported even while only looking ahead: the archive is closed and ends here.
  ReportMessage(load_text(kMsgEncryptedCrcFailed), name);
  SetExitCode(ExitCrcError);
  close();
  broken_header = true;
  return 0;
}

int Archive::read_header() {
  cur_block_pos = position();
  bool decrypt = encrypted_headers && cur_block_pos >= sfx_size + kFirstEncryptedBlock;
  if (decrypt && !start_header_decryption()) return 0;

  GrowArray<uint8_t> bytes;
  if (!read_header_bytes(&bytes, kBaseHeaderSize, decrypt)) {
    // Nothing (or not even a whole base header) could be read: the end of the data. A
    // piece of a base header is a block that runs past the end of the file, as much as a
    // block position beyond it: the archive was cut, which must not pass as a clean end.
    int64_t file_length = length();
    if (bytes.size > 0 || cur_block_pos > file_length || next_block_pos > file_length)
      report(kMsgUnexpectedEnd, nullptr, ExitWarning);
    return 0;
  }

  HeaderCursor base(bytes, 0);
  uint16_t head_crc = base.get16();
  uint8_t head_type = base.get8();
  uint16_t flags = base.get16();
  uint16_t head_size = base.get16();
  if (head_size < kBaseHeaderSize) {
    report(kMsgFileHeaderCorrupt, "???", ExitCrcError);
    return 0;
  }

  bool short_form = head_type == kOldCommentHead || (head_type == kMainHead && (flags & kMainOldComment));
  int rest = short_form ? 6 : head_size - kBaseHeaderSize;
  if (!read_header_bytes(&bytes, rest, decrypt)) {
    // With encrypted headers a wrong key shows as a nonsense size: the CRC failure.
    if (decrypt) return fail_encrypted_header();
    // A header cut short by the end of the file is the end of the data.
    int64_t file_length = length();
    if (cur_block_pos + head_size > file_length) report(kMsgUnexpectedEnd, nullptr, ExitWarning);
    return 0;
  }
  next_block_pos = cur_block_pos + head_size;

  switch (head_type) {
    case kMainHead: {
      main_header.head_crc = head_crc;
      main_header.head_type = head_type;
      main_header.flags = flags;
      main_header.head_size = head_size;
      HeaderCursor in(bytes, kBaseHeaderSize);
      main_header.reserved1 = in.get16();
      main_header.reserved2 = in.get32();
      main_header.encrypt_ver = (flags & kMainEncryptVersion) ? in.get8() : 0;
      break;
    }
    case kFileHead:
    case kSubHead: {
      FileHeader* h = head_type == kFileHead ? &file_header : &sub_header;
      h->head_crc = head_crc;
      h->head_type = head_type;
      h->flags = flags;
      h->head_size = head_size;
      int parsed_end = 0;
      bool corrupt = false;
      parse_file_header(h, bytes, &parsed_end, &corrupt);
      // The declared size is smaller than the header's own fields, a size has its top bit
      // set, or the packed data would end beyond any position.
      if (!corrupt) corrupt = !advance_position(&next_block_pos, h->full_pack_size);
      if (corrupt && decrypt) return fail_encrypted_header();
      if (corrupt) {
        report(kMsgFileHeaderCorrupt, "???", ExitCrcError);
        return 0;
      }
      uint32_t crc = header_crc_of(bytes, (h->flags & kFileComment) ? parsed_end : bytes.size);
      if (!decrypt && (crc & 0xFFFF) != head_crc) {
        if (head_type == kSubHead) {
          size_t len = text_length(h->file_name);
          copy_text_truncated(h->file_name + len, "- ???", kMaxName - len);
        }
        report(kMsgFileHeaderCorrupt, oem_to_ansi_static(h->file_name), ExitWarning);
      }
      break;
    }
    case kEndHead: {
      end_header.flags = flags;
      break;
    }
    default: {
      if (flags & kLongBlock) {
        HeaderCursor in(bytes, kBaseHeaderSize);
        uint32_t data_size = in.get32();
        next_block_pos += data_size;
      }
      break;
    }
  }

  header_crc = header_crc_of(bytes, bytes.size);
  cur_header_type = head_type;
  cur_head_crc = head_crc;
  cur_flags = flags;
  cur_head_size = head_size;

  if (decrypt) {
    // The header occupied whole units, after its 8-byte salt.
    if (!advance_position(&next_block_pos, (header_units_.size - bytes.size) + 8)) return fail_encrypted_header();
    if ((header_crc & 0xFFFF) != head_crc) {
      bool reserved_zeros = false;
      if (head_type == kEndHead && (flags & kEndReservedSpace)) {
        uint8_t tail[7];
        seek(-7, seek_from_current);
        reserved_zeros = read(tail, 7) == 7;
        for (uint8_t b : tail) reserved_zeros = reserved_zeros && b == 0;
      }
      if (!reserved_zeros) return fail_encrypted_header();
    }
  }

  if (next_block_pos <= cur_block_pos) {
    report(kMsgFileHeaderCorrupt, "???", ExitCrcError);
    return 0;
  }
  return bytes.size;
}

int Archive::search_block(uint8_t type) {
  int count = 0;
  for (;;) {
    int size = read_header();
    if (size == 0) return 0;
    if (cur_header_type == type) return size;
    if (cur_header_type == kEndHead) return 0;
    seek_to_next();
    if (++count % kHeadersPerWait == 0) pump_and_check_break();
  }
}

int Archive::search_sub_block(const char* sub_name) {
  int count = 0;
  for (;;) {
    int size = read_header();
    if (size == 0) return 0;
    if (cur_header_type == kSubHead && text_equal(sub_header.file_name, sub_name) == 0) return size;
    if (cur_header_type == kEndHead) return 0;
    seek_to_next();
    if (++count % kHeadersPerWait == 0) pump_and_check_break();
  }
}

bool Archive::get_comment(char** text, int32_t* length_out) {
  *text = nullptr;
  *length_out = 0;
  if (!has_comment) return false;
  FilePositionKeeper keeper(this);
  if (main_header.flags & kMainOldComment) {
    // The old-style comment block is read past but its text is not extracted.
    seek(sfx_size + kFirstEncryptedBlock, seek_from_start);
    read_header();
    return false;
  }
  seek(sfx_size + kMarkerSize + main_header.head_size, seek_from_start);
  if (search_sub_block("CMT") == 0) return false;
  GrowArray<uint8_t> data;
  if (!unpack_sub_block(&data, nullptr)) return false;

  int32_t size = data.size;
  char* result;
  if (sub_header.file_attr & 1) {
    // UTF-16LE: half as many characters, converted with room for 4 bytes each. The comment
    // is at most 16 MiB (unpack_sub_block); the test keeps the sizes below 2^31 regardless.
    size_t chars = static_cast<size_t>(size) / 2;
    if (chars >= (INT32_MAX - 1) / 4) return false;
    wchar16* wide = static_cast<wchar16*>(mem_alloc_or_die((chars + 1) * sizeof(wchar16)));
    le_bytes_to_wide(data.data, wide, chars);
    wide[chars] = 0;
    size_t out_size = chars * 4 + 1;
    result = static_cast<char*>(mem_alloc_or_die(out_size));
    if (!wide_to_ansi(wide, result, static_cast<int>(out_size))) result[0] = 0;
    result[out_size - 1] = 0;
    mem_free(wide);
    size = static_cast<int32_t>(text_length(result));
  } else {
    result = static_cast<char*>(mem_alloc_or_die(static_cast<size_t>(size) + 1));
    if (size > 0) copy_bytes(result, data.data, static_cast<size_t>(size));
    result[size] = 0;
  }
  if (size == 0) {
    mem_free(result);
    return false;
  }
  *text = result;
  *length_out = size;
  return true;
}

bool read_archive_comment(const char* module_file, char** text, int32_t* length) {
  *text = nullptr;
  *length = 0;
  ResetErrors();
  build_crc_table();
  Archive archive;
  if (!archive.open_archive(module_file, nullptr)) return false;
  return archive.get_comment(text, length);
}
