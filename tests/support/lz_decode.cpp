/*
 * Decodes items from memory with one Unpacker kept across calls; the output tap, installed once,
 * appends each write to whichever item the running unpack call points it at.
 */
#include "support/lz_decode.h"

#include "platform/runtime.h"

namespace lztest {

MemoryUnpacker::MemoryUnpacker(bool fast, bool capture) : capture_(capture) {
  unpacker_ = create_object<Unpacker>(&io_);
  unpacker_->fast_paths = fast;
  unpacker_->init();
  io_.output_tap_context = this;
  io_.output_tap = [](void* context, const uint8_t* data, uint32_t count) {
    MemoryUnpacker* self = static_cast<MemoryUnpacker*>(context);
    if (!self->capture_ || !self->current_) return;
    self->current_->output.insert(self->current_->output.end(), data, data + count);
    self->current_->writes.push_back(count);
  };
}

MemoryUnpacker::~MemoryUnpacker() { destroy_object(unpacker_); }

DecodedItem MemoryUnpacker::unpack(const uint8_t* packed, size_t size, int64_t output_limit,
                                   bool solid, int version) {
  DecodedItem item;
  current_ = &item;
  // Only the data path is reset per call, so a solid item continues from the Unpacker's previous
  // state.
  io_.init();
  io_.input_from_memory(packed, static_cast<int64_t>(size));
  io_.discard_output = true;
  io_.no_output_crc = !capture_;
  unpacker_->set_output_limit(output_limit);
  unpacker_->unpack(version, solid);
  // Cleared so tap calls outside a decode are dropped instead of writing into a returned local.
  current_ = nullptr;
  item.crc = ~io_.output_crc;
  item.written = unpacker_->written;
  item.packed_read = io_.item_packed_read;
  return item;
}

}  // namespace lztest
