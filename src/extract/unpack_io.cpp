#include "extract/unpack_io.h"

#include "extract/crc32.h"
#include "extract/wait_step.h"
#include "platform/runtime.h"

UnpackIO::UnpackIO() {
  fill_bytes(this, 0, sizeof *this);
  init();
}

void UnpackIO::init() {
  memory_output = false;
  packed_left = 0;
  progress_enabled = true;
  discard_output = false;
  no_output_crc = false;
  src_archive = nullptr;
  dest_file = nullptr;
  governing_header = nullptr;
  command_letter = 0;
  continued_in_next = false;
  volume_switch_failed = false;
  item_packed_read = 0;
  item_unpacked_written = 0;
  output_crc = 0xFFFFFFFFu;
  split_packed_crc = 0xFFFFFFFFu;
  memory_input = false;
  memory_in_ptr = nullptr;
}

void UnpackIO::bind_files(Archive* archive, DiskFile* file) {
  if (archive) src_archive = archive;
  if (file) dest_file = file;
}

void UnpackIO::output_to_memory(uint8_t* address, uint32_t size) {
  memory_output = true;
  memory_out_ptr = address;
  memory_out_left = size;
}

void UnpackIO::input_from_memory(const uint8_t* data, int64_t size) {
  memory_input = true;
  memory_in_ptr = data;
  packed_left = size;
}

int UnpackIO::read_packed(uint8_t* buffer, uint32_t count) {
  if (!memory_input) {
    // Reading from an archive file arrives with the archive reader.
    return -1;
  }
  uint32_t n = count;
  if (static_cast<int64_t>(n) > packed_left) n = static_cast<uint32_t>(packed_left);
  if (n > 0) copy_bytes(buffer, memory_in_ptr, n);
  memory_in_ptr += n;
  packed_left -= n;
  item_packed_read += n;
  pump_and_check_break();
  return static_cast<int>(n);
}

void UnpackIO::write_unpacked(const uint8_t* buffer, uint32_t count) {
  if (memory_output) {
    // A write that does not fit is dropped whole; it still counts below.
    if (count <= memory_out_left) {
      copy_bytes(memory_out_ptr, buffer, count);
      memory_out_ptr += count;
      memory_out_left -= count;
    }
  }
  if (output_tap) output_tap(output_tap_context, buffer, count);
  item_unpacked_written += count;
  if (!no_output_crc) output_crc = crc32(output_crc, buffer, count);
  pump_and_check_break();
}
