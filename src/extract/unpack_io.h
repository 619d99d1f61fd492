// UnpackIO: the data path between the archive and the decoders.
//
// It reads an item's packed data (counting down the packed size, continuing into the next
// volume when the item is split, decrypting what it read) and takes the decoders' unpacked
// output (updating the CRC-32, writing to the output file or into a growable memory block,
// or discarding it in test mode). After every read and every write it runs the wait step.
//
// Packed data can also come from memory (input_from_memory): the author tool, the fuzz
// targets and the decoder tests feed streams that way without an archive file.
#pragma once

#include <stdint.h>

#include "crypt/key_derivation.h"
#include "platform/grow_array.h"

class Archive;
class DiskFile;

class UnpackIO {
 public:
  bool memory_output;             // unpacked output is appended to a memory block
  GrowArray<uint8_t>* memory_out; // that block: it grows with the output, never ahead of it
  int64_t memory_out_left;        // bytes it may still take
  int64_t packed_left;            // packed bytes of the item still to read from this volume
  bool progress_enabled;          // report the archive position on every read
  bool discard_output;            // output is checked but written nowhere
  bool no_output_crc;             // do not compute the CRC-32 of the output
  Archive* src_archive;           // where packed data comes from
  DiskFile* dest_file;            // where unpacked data goes when not memory_output
  const void* governing_header;   // header whose flags decide the split CRC; null: the current file header
  int decrypt_version;            // unpack version used for decryption; 0: not encrypted
  CipherState decrypt_state;      // decryption state of the current item
  char command_letter;            // handed to the volume switch
  bool continued_in_next;         // the item continues in the next volume
  bool volume_switch_failed;      // a volume switch inside read_packed failed
  int64_t archive_size;           // length of the current volume: the 100 % mark of the progress
  int64_t item_packed_read;       // packed bytes read for the item from this volume
  uint64_t item_unpacked_written; // unpacked bytes passed to write_unpacked for the item
  uint32_t output_crc;            // running CRC-32 of the unpacked output
  uint32_t split_packed_crc;      // running CRC-32 of the packed bytes of a split item

  const uint8_t* memory_in_ptr;   // packed input from memory, when memory_input is set
  bool memory_input;
  // Tests and tools: when set, sees every block passed to write_unpacked, as passed (the
  // sizes show where the decoder flushed). Zero after construction; init leaves it alone.
  void (*output_tap)(void* context, const uint8_t* data, uint32_t count);
  void* output_tap_context;

  UnpackIO();
  ~UnpackIO();  // wipes the decryption state: its key schedule and chain
  void init();
  void set_item_packed_size(int64_t size) { packed_left = size; }
  void bind_files(Archive* archive, DiskFile* file);
  // Unpacked output is appended to `block` (emptied first), at most `limit` bytes in all: a
  // write that does not fit is dropped whole. The block grows only as output arrives, so a
  // declared size alone never allocates anything.
  void output_to_memory(GrowArray<uint8_t>* block, int64_t limit);
  // Sets up decryption of the item's packed data: `version` is the item's unpack version
  // (0 when it is not encrypted); an empty password means no decryption. `salt` is 8 bytes
  // or null.
  void set_decryption(int version, const char* password, const uint8_t* salt, bool preserve_input);
  // Packed data from memory instead of an archive: `size` bytes at `data`, as one item.
  void input_from_memory(const uint8_t* data, int64_t size);
  // The packed bytes delivered (0 at the end of the item's data), or -1 on failure.
  int read_packed(uint8_t* buffer, uint32_t count);
  void write_unpacked(const uint8_t* buffer, uint32_t count);
};
