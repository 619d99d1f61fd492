#include "extract/copy_stored.h"

#include "extract/unpack_io.h"
#include "platform/runtime.h"
#include "unpack/unpacker.h"

namespace {
constexpr uint32_t kStoredBlock = 65536;
}

void copy_stored(UnpackIO* io, int64_t size) {
  uint8_t* buffer = static_cast<uint8_t*>(mem_alloc_or_die(kStoredBlock));
  for (;;) {
    int n = io->read_packed(buffer, kStoredBlock);
    if (n <= 0) break;
    int64_t w = n < size ? n : size;
    if (w > 0) io->write_unpacked(buffer, static_cast<uint32_t>(w));
    size -= w;
  }
  mem_free(buffer);
}

void decode_packed_item(UnpackIO* io, int version, bool solid, int64_t unpacked_size) {
  // A decoder of its own, with its own window, so that the run's decoder and its solid
  // history stay untouched.
  Unpacker* unpacker = create_object<Unpacker>(io);
  unpacker->init();
  unpacker->set_output_limit(unpacked_size);
  unpacker->unpack(version, solid);
  destroy_object(unpacker);
}
