/*
 * Picks the ItemPacker for a compression level: level 0 stores the data, levels 1 to 5 go to the
 * LZ encoder, and any other level returns null.
 */
#include "qel/writer/packer.h"

#include "qel/filters/filter_encoder.h"
#include "qel/format/blocks.h"
#include "qel/lz/lz_packer.h"

namespace qel::writer {

uint8_t StoredPacker::method() const { return format::kMethodStored; }
uint8_t StoredPacker::unpack_version() const { return format::kUnpackVersion; }

std::unique_ptr<ItemPacker> make_packer(int level, std::string* error) {
  // When no filter choice is given, the level's default is used.
  return make_packer(level, filters_default_for_level(level), error);
}

std::unique_ptr<ItemPacker> make_packer(int level, bool filters, std::string* error) {
  if (level == 0) return std::make_unique<StoredPacker>();
  // Levels 1 to 5 belong to the LZ encoder.
  if (level >= 1 && level <= 5) return make_lz_packer(level, filters);
  *error = "method -m" + std::to_string(level) + " does not exist (use -m0 to -m5)";
  return nullptr;
}

}  // namespace qel::writer
