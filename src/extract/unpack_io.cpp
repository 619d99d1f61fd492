/*
 * Moves an item's bytes between the archive (or a memory buffer) and the decoders. Construction
 * zeroes the whole object before init resets the per-item fields. Callers then set the packed
 * size, bind files, optionally set decryption and memory output, and drive read_packed and
 * write_unpacked. read_packed counts down packed_left, switches volumes for split items and
 * decrypts in place. write_unpacked routes the output, counts it and updates the CRC. Both end
 * with the wait step.
 */
#include "extract/unpack_io.h"

#include "archive/archive.h"
#include "archive/disk_file.h"
#include "archive/volume.h"
#include "crypt/aes.h"
#include "crypt/wipe.h"
#include "ui/frontend.h"

#include "extract/crc32.h"
#include "extract/wait_step.h"
#include "platform/runtime.h"

UnpackIO::UnpackIO() {
  // Zeroing first covers the fields init leaves alone, such as output_tap, archive_size and
  // memory_out_left.
  fill_bytes(this, 0, sizeof *this);
  cipher_state_init(&decrypt_state);
  init();
}

UnpackIO::~UnpackIO() { wipe_secret(&decrypt_state, sizeof decrypt_state); }

void UnpackIO::init() {
  memory_output = false;
  packed_left = 0;
  progress_enabled = true;
  discard_output = false;
  no_output_crc = false;
  src_archive = nullptr;
  dest_file = nullptr;
  governing_header = nullptr;
  decrypt_version = 0;
  command_letter = 0;
  continued_in_next = false;
  volume_switch_failed = false;
  item_packed_read = 0;
  item_unpacked_written = 0;
  // Both CRCs start at all ones; callers compare the complement (~output_crc) with the stored
  // value.
  output_crc = 0xFFFFFFFFu;
  split_packed_crc = 0xFFFFFFFFu;
  memory_input = false;
  memory_in_ptr = nullptr;
}

void UnpackIO::bind_files(Archive* archive, DiskFile* file) {
  if (archive) src_archive = archive;
  if (file) dest_file = file;
}

void UnpackIO::output_to_memory(GrowArray<uint8_t>* block, int64_t limit) {
  memory_output = true;
  memory_out = block;
  // A negative limit becomes 0, so every later write is dropped.
  memory_out_left = limit < 0 ? 0 : limit;
  block->resize(0);
}

void UnpackIO::set_decryption(int version, const char* password, const uint8_t* salt, bool preserve_input) {
  // A null or empty password turns decryption off, though a key is still derived from an empty
  // string.
  decrypt_version = password && password[0] ? version : 0;
  derive_key(&decrypt_state, password ? password : "", salt, preserve_input, version < 29);
}

void UnpackIO::input_from_memory(const uint8_t* data, int64_t size) {
  memory_input = true;
  memory_in_ptr = data;
  packed_left = size;
}

int UnpackIO::read_packed(uint8_t* buffer, uint32_t count) {
  int64_t total = 0;
  int result = 0;
  if (memory_input) {
    uint32_t n = count;
    // Memory input delivers min(count, packed_left): 10 bytes when 100 are asked and 10 remain,
    // then 0.
    if (static_cast<int64_t>(n) > packed_left) n = static_cast<uint32_t>(packed_left);
    if (n > 0) copy_bytes(buffer, memory_in_ptr, n);
    memory_in_ptr += n;
    packed_left -= n;
    item_packed_read += n;
    total = n;
  } else {
    uint8_t* read_ptr = buffer;
    while (count > 0) {
      uint32_t n = count;
      // packed_left caps each read; a negative value reads 0 bytes.
      if (static_cast<int64_t>(n) > packed_left) n = static_cast<uint32_t>(packed_left < 0 ? 0 : packed_left);
      if (!src_archive || !src_archive->is_open()) return -1;
      result = src_archive->read(read_ptr, n);
      if (result == -1) break;  // only without error reports; nothing is counted
      const FileHeader* governing =
          governing_header ? static_cast<const FileHeader*>(governing_header) : &src_archive->file_header;
      // The packed CRC of a split part covers the bytes actually read.
      if ((governing->flags & kFileSplitAfter) && result > 0)
        split_packed_crc = crc32(split_packed_crc, read_ptr, static_cast<size_t>(result));
      item_packed_read += result;
      total += result;
      read_ptr += result;
      count -= static_cast<uint32_t>(result);
      packed_left -= result;
      // A split item whose part in this volume is used up goes on filling the rest of count from
      // the next volume; otherwise one read is all.
      if (packed_left == 0 && continued_in_next) {
        if (!switch_volume(src_archive, this, command_letter)) {
          volume_switch_failed = true;
          return -1;
        }
        continue;
      }
      break;
    }
    if (src_archive && progress_enabled)
      report_progress(static_cast<uint64_t>(archive_size),
                      static_cast<uint64_t>(src_archive->cur_block_pos + item_packed_read), 0, 0);
  }
  if (result != -1) {
    result = static_cast<int>(total);
    if (decrypt_version != 0 && total > 0) {
      // Whole 16-byte units: the decoders ask for multiples of 16 bytes and the stored copy
      // for 65,536, so the rounded length lies inside the caller's buffer.
      int units = static_cast<int>((total + 15) & ~static_cast<int64_t>(15));
      aes_cbc_decrypt(&decrypt_state.aes, buffer, units, buffer);
    }
  }
  pump_and_check_break();
  return result;
}

void UnpackIO::write_unpacked(const uint8_t* buffer, uint32_t count) {
  if (memory_output) {
    // A write that does not fit is dropped whole; it still counts below.
    if (count <= memory_out_left) {
      int32_t at = memory_out->size;
      memory_out->add_items(static_cast<int32_t>(count));
      copy_bytes(memory_out->data + at, buffer, count);
      memory_out_left -= count;
    }
  } else if (!discard_output && dest_file) {
    dest_file->write(buffer, count);
  }
  // The tap sees every block, even one that is discarded or does not fit in memory.
  if (output_tap) output_tap(output_tap_context, buffer, count);
  item_unpacked_written += count;
  if (!no_output_crc) output_crc = crc32(output_crc, buffer, count);
  pump_and_check_break();
}
