// Unpacking the data of a sub-block (archive comment, NTFS data, streams).
#include "app/errors.h"
#include "archive/archive.h"
#include "extract/copy_stored.h"
#include "extract/extract_options.h"
#include "resources/message_ids.h"
#include "ui/texts.h"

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
  if (h.full_pack_size == 0 && !(h.flags & kFileSplitAfter)) return true;

  sub_io.init();
  uint32_t unp_size = h.unp_size;
  if (!dest) {
    out->resize(static_cast<int32_t>(unp_size));
    sub_io.output_to_memory(out->data, unp_size);
  }
  if (h.flags & kFileEncrypted) {
    // Encrypted sub-block data needs the run's password.
    if (commands->password[0] == 0) return false;
    sub_io.set_decryption(h.unp_ver, commands->password, (h.flags & kFileSalt) ? h.salt : nullptr, h.unp_ver >= 36);
  }
  sub_io.set_item_packed_size(h.pack_size);
  sub_io.progress_enabled = false;
  sub_io.bind_files(this, dest);
  sub_io.continued_in_next = (h.flags & kFileSplitAfter) != 0;
  sub_io.governing_header = &h;
  if (h.method == '0')
    copy_stored(&sub_io, unp_size);
  else
    decode_packed_item(&sub_io, h.unp_ver, false, unp_size);

  if (~sub_io.output_crc != h.file_crc) {
    ReportMessage(load_text(kMsgSubBlockCrcFailed), name, h.file_name);
    SetExitCode(ExitCrcError);
    if (out) out->clear();
    return false;
  }
  return true;
}
