// The resources of a PE image as a flat list (type, name, language, data), read from the
// resource directory tree and written back as a new one.
//
// The tree on disk has three levels of directories: types, names and languages. A
// directory is 16 bytes (characteristics, time stamp, version, the counts of named and of
// numbered entries) followed by its 8-byte entries, named ones first, each group sorted,
// because the loader searches them by halves. An entry holds a name or number and the
// offset of either a directory one level down (high bit set) or, at the language level, a
// 16-byte data entry (address of the data, size, code page). Names are counted UTF-16
// strings. Offsets count from the start of the tree; data addresses are image addresses.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "qel/pe/pe_image.h"

namespace qel::pe {

// Resource types used here.
constexpr uint16_t kTypeIcon = 3;
constexpr uint16_t kTypeGroupIcon = 14;
constexpr uint16_t kTypeVersion = 16;
constexpr uint16_t kTypeManifest = 24;

// A type or name: a number, or a string when `name` is not empty.
struct ResourceId {
  uint16_t number = 0;
  std::u16string name;

  static ResourceId of(uint16_t n) { return ResourceId{n, {}}; }
  bool is_name() const { return !name.empty(); }
  bool operator==(const ResourceId& other) const { return number == other.number && name == other.name; }
};

// The order of a directory's entries: names first, by their UTF-16 units, then numbers.
bool resource_id_before(const ResourceId& a, const ResourceId& b);

struct Resource {
  ResourceId type;
  ResourceId name;
  uint16_t language = 0;
  uint32_t code_page = 0;
  std::vector<uint8_t> data;
};

class ResourceTable {
 public:
  // Reads the tree that the resource directory of `image` names. False with a reason when
  // it does not hold together.
  bool read(const PeImage& image, std::string* error);
  // The tree laid out for the image address `address`, where it will start.
  std::vector<uint8_t> build(uint32_t address) const;

  std::vector<Resource>& entries() { return entries_; }
  const std::vector<Resource>& entries() const { return entries_; }
  // The first entry of this type and name (any language), or null.
  Resource* find(const ResourceId& type, const ResourceId& name);
  // Removes every entry of this type (and name, when given).
  void remove(const ResourceId& type);
  void remove(const ResourceId& type, const ResourceId& name);

 private:
  std::vector<Resource> entries_;
};

}  // namespace qel::pe
