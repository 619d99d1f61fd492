#include "qel/writer/packer.h"

#include "qel/format/blocks.h"

namespace qel::writer {

uint8_t StoredPacker::method() const { return format::kMethodStored; }
uint8_t StoredPacker::unpack_version() const { return format::kUnpackVersion; }

std::unique_ptr<ItemPacker> make_packer(int level, std::string* error) {
  if (level == 0) return std::make_unique<StoredPacker>();
  // Levels 1 to 5 belong to the LZ encoder; this is where it is created.
  *error = "method -m" + std::to_string(level) + " is not available yet (use -m0, stored)";
  return nullptr;
}

}  // namespace qel::writer
