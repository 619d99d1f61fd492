#include "ui/texts.h"

#include "platform/os/os.h"

namespace {
// Eight buffers of 256 characters, used in turn.
char text_ring[8][256];
unsigned text_ring_next;
}  // namespace

const char* load_text(int id) {
  char* buffer = text_ring[text_ring_next++ % 8];
  buffer[0] = 0;
  if (os::load_string(static_cast<uint32_t>(id), buffer, 256) <= 0) buffer[0] = 0;
  return buffer;
}

// No message table is read yet: every text stays English.
void load_messages(const char* module_file_name) {}
