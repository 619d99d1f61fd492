// Unpacking the data of a sub-block (archive comment, NTFS data, streams).
#include "app/errors.h"
#include "archive/archive.h"
#include "extract/copy_stored.h"
#include "extract/extract_options.h"
#include "platform/runtime.h"
#include "resources/message_ids.h"
#include "ui/texts.h"

namespace {

// The most data a sub-block may unpack into memory (archive/headers.h): its declared size
// is a claim of the archive, and above these limits the sub-block is damaged, whatever its
// packed data. Streams ("STM") are unpacked into a file, not into memory, and keep the size
// they declare.
int64_t memory_limit(const char* name) {
  return text_equal(name, "CMT") == 0 ? kMaxCommentSize : kMaxDescriptorSize;
}

}  // namespace

bool Archive::unpack_sub_block(GrowArray<uint8_t>* out, DiskFile* dest) {
  FileHeader& h = sub_header;
  // The header is checked again here, since sub-blocks can be read without a CRC check
  // of their data; the texts of these three reports are empty in the English table.
  if ((header_crc & 0xFFFF) != h.head_crc) {
    ReportMessage(load_text(kMsgSubBlockHeaderCorrupt), name);
    SetExitCode(ExitCrcError);
    return false;
  }
  if (h.method < '0' || h.method > '5' || h.unp_ver > 36) {
    ReportMessage(load_text(kMsgSubBlockUnknownMethod), name);
    return false;
  }
  bool split = (h.flags & kFileSplitAfter) != 0;
  bool size_known = unpacked_size_known(h);
  // A declared size above what the kind holds in memory, or above what the packed data can
  // give (a stored item gives at most its packed bytes, no packed bytes give nothing; a
  // split item has only part of its packed data here), is a damaged sub-block, found before
  // anything is read or allocated.
  if ((!dest && h.full_unp_size > memory_limit(h.file_name)) ||
      (!split && h.full_unp_size > h.full_pack_size && (h.method == '0' || h.full_pack_size == 0))) {
    ReportMessage(load_text(kMsgSubBlockHeaderCorrupt), name);
    SetExitCode(ExitCrcError);
    return false;
  }
  if (h.full_pack_size == 0 && !split) return true;

  if (h.flags & kFileEncrypted) {
    // Encrypted sub-block data needs the run's password.
    if (commands->password[0] == 0) return false;
  }
  sub_io.init();
  if (!dest) sub_io.output_to_memory(out, h.full_unp_size);
  if (h.flags & kFileEncrypted)
    sub_io.set_decryption(h.unp_ver, commands->password, (h.flags & kFileSalt) ? h.salt : nullptr, h.unp_ver >= 36);
  sub_io.set_item_packed_size(h.full_pack_size);
  sub_io.progress_enabled = false;
  sub_io.bind_files(this, dest);
  sub_io.continued_in_next = split;
  sub_io.governing_header = &h;
  if (h.method == '0')
    copy_stored(&sub_io, h.full_unp_size);
  else
    decode_packed_item(&sub_io, h.unp_ver, false, h.full_unp_size);

  // Data that ends before its declared size is as damaged as data with a wrong CRC, even
  // when the CRC covers just the bytes that are there.
  bool short_data = size_known && sub_io.item_unpacked_written != static_cast<uint64_t>(h.full_unp_size);
  if (~sub_io.output_crc != h.file_crc || short_data) {
    ReportMessage(load_text(kMsgSubBlockCrcFailed), name, h.file_name);
    SetExitCode(ExitCrcError);
    if (out) out->clear();
    return false;
  }
  return true;
}
