/*
 * Converts between the on-disk resource tree and ResourceTable's flat list of entries. read finds
 * the section that holds the resource directory and walks the types, names and languages
 * recursively. A bounds-checking reader refuses any offset past that section's raw data, and each
 * resource's bytes are copied out of the image. build sorts the entries and groups them into the
 * same three levels. It computes every offset in one pass, then writes the directories, name
 * strings, data entries and data into one zero-filled buffer. find and remove change the list in
 * between, and nothing of the old tree's layout is kept.
 */
#include "qel/pe/resource_tree.h"

#include <algorithm>
#include <map>

namespace qel::pe {

namespace {

// Sizes on disk of a directory header, of one directory entry and of a data entry.
constexpr size_t kDirectorySize = 16;
constexpr size_t kEntrySize = 8;
constexpr size_t kDataEntrySize = 16;
// Set in an entry's id field for a name given by a string offset, and in its target for a
// subdirectory.
constexpr uint32_t kHighBit = 0x80000000u;
// More resources than any program carries: a tree that claims more is damaged.
constexpr size_t kMaxResources = 20000;

// Reads inside the tree's bytes; a read past them fails instead of going on.
class TreeReader {
 public:
  TreeReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // Written as two comparisons so that a huge offset or count cannot wrap around. u16 and u32 do
  // not check bounds, so each read needs a has call that covers it first.
  bool has(size_t offset, size_t n) const { return offset <= size_ && n <= size_ - offset; }
  uint16_t u16(size_t offset) const { return static_cast<uint16_t>(data_[offset] | data_[offset + 1] << 8); }
  // Little-endian: the bytes 01 02 03 04 read as 0x04030201.
  uint32_t u32(size_t offset) const { return u16(offset) | static_cast<uint32_t>(u16(offset + 2)) << 16; }

 private:
  const uint8_t* data_;
  size_t size_;
};

void put16(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  out[at] = static_cast<uint8_t>(value);
  out[at + 1] = static_cast<uint8_t>(value >> 8);
}
void put32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  put16(out, at, value & 0xFFFF);
  put16(out, at + 2, value >> 16);
}

// Rounds up to a multiple of `to`, which must not be zero: align(13, 4) is 16 and align(16, 4)
// stays 16.
size_t align(size_t value, size_t to) { return (value + to - 1) / to * to; }

}  // namespace

bool resource_id_before(const ResourceId& a, const ResourceId& b) {
  if (a.is_name() != b.is_name()) return a.is_name();
  if (a.is_name()) return a.name < b.name;
  return a.number < b.number;
}

bool ResourceTable::read(const PeImage& image, std::string* error) {
  entries_.clear();
  DataDirectory dir = image.directory(kDirectoryResources);
  // An image without a resource directory reads as an empty table, not as an error.
  if (dir.size == 0) return true;
  int section = image.section_of(dir.address);
  size_t start = 0;
  if (section < 0 || !image.offset_of(dir.address, kDirectorySize, &start)) {
    *error = "its resource directory lies outside its sections";
    return false;
  }
  const Section& s = image.sections()[section];
  // The tree may reach only to the end of the section's raw data, counted from the directory's
  // start; every offset inside the tree counts from `start`.
  size_t tree_size = s.raw_offset + static_cast<size_t>(s.raw_size) - start;
  TreeReader tree(image.bytes().data() + start, tree_size);

  // A field without the high bit is a number, and only its low 16 bits are kept. With the high
  // bit, the low 31 bits are the tree offset of a counted string: a 16-bit length, then that many
  // UTF-16 units.
  auto read_id = [&](uint32_t field, ResourceId* id) {
    if (!(field & kHighBit)) {
      *id = ResourceId::of(static_cast<uint16_t>(field));
      return true;
    }
    size_t at = field & ~kHighBit;
    if (!tree.has(at, 2)) return false;
    size_t length = tree.u16(at);
    // An empty name is refused because ResourceId tells a name from a number by the name being
    // non-empty, so it would read back as number 0.
    if (length == 0 || !tree.has(at + 2, 2 * length)) return false;
    // Zeroed so that two equal names also compare equal under operator==.
    id->number = 0;
    id->name.clear();
    for (size_t i = 0; i < length; i++) id->name += static_cast<char16_t>(tree.u16(at + 2 + 2 * i));
    return true;
  };

  // The three levels, walked with an explicit path; the depth is fixed, so a tree whose
  // entries point back to a directory above cannot loop.
  Resource current;
  size_t directories_seen = 0;
  // `current` is filled level by level: depth 0 sets its type and depth 1 its name. Depth 2 sets
  // its language, code page and data, then pushes a copy. The lambda passes itself as `self` so
  // that it can recurse.
  auto walk = [&](auto&& self, size_t offset, int depth) -> bool {
    // Entries of a damaged tree may share directories: the work stays bounded all the same.
    if (++directories_seen > kMaxResources || !tree.has(offset, kDirectorySize)) return false;
    // The named and the numbered counts sit at offsets 12 and 14 and are walked together as one
    // run of entries.
    size_t count = static_cast<size_t>(tree.u16(offset + 12)) + tree.u16(offset + 14);
    if (!tree.has(offset + kDirectorySize, count * kEntrySize)) return false;
    for (size_t i = 0; i < count; i++) {
      size_t entry = offset + kDirectorySize + i * kEntrySize;
      uint32_t id_field = tree.u32(entry);
      uint32_t target = tree.u32(entry + 4);
      // At the type and name levels, every target must point to a subdirectory, with the high bit
      // set.
      if (depth < 2) {
        ResourceId id;
        if (!read_id(id_field, &id) || !(target & kHighBit)) return false;
        (depth == 0 ? current.type : current.name) = id;
        if (!self(self, target & ~kHighBit, depth + 1)) return false;
        continue;
      }
      // At the language level, the id must be a number and the target a data entry inside the
      // tree. A subdirectory here is refused, which keeps the depth at three.
      if ((id_field & kHighBit) || (target & kHighBit) || !tree.has(target, kDataEntrySize)) return false;
      current.language = static_cast<uint16_t>(id_field);
      uint32_t address = tree.u32(target);
      uint32_t size = tree.u32(target + 4);
      current.code_page = tree.u32(target + 8);
      size_t data_offset = 0;
      // The data address is an image address: offset_of requires all `size` bytes inside one
      // section's raw data, which may be another section than the tree's.
      if (!image.offset_of(address, size, &data_offset)) return false;
      current.data.assign(image.bytes().begin() + data_offset, image.bytes().begin() + data_offset + size);
      if (entries_.size() >= kMaxResources) return false;
      entries_.push_back(current);
    }
    return true;
  };
  if (!walk(walk, 0, 0)) {
    // A failed walk leaves no partial list behind.
    entries_.clear();
    *error = "its resource directory is damaged";
    return false;
  }
  return true;
}

std::vector<uint8_t> ResourceTable::build(uint32_t address) const {
  // The entries in the order of the tree: type, name, language.
  std::vector<const Resource*> sorted;
  for (const Resource& r : entries_) sorted.push_back(&r);
  // Stable, so entries with equal type, name and language keep their order in entries_.
  // resource_id_before puts names before numbers, the order write_directory must emit.
  std::stable_sort(sorted.begin(), sorted.end(), [](const Resource* a, const Resource* b) {
    if (!(a->type == b->type)) return resource_id_before(a->type, b->type);
    if (!(a->name == b->name)) return resource_id_before(a->name, b->name);
    return a->language < b->language;
  });

  // The directories: the root, one per type, one per name within its type.
  struct NameDir {
    size_t first, count;  // languages: sorted[first .. first + count)
  };
  struct TypeDir {
    std::vector<NameDir> names;
  };
  std::vector<TypeDir> types;
  // Sorting makes each type, and each name within it, one consecutive run. A type change starts a
  // TypeDir, a type or name change starts a NameDir, and every entry adds one language.
  for (size_t i = 0; i < sorted.size(); i++) {
    bool new_type = i == 0 || !(sorted[i]->type == sorted[i - 1]->type);
    bool new_name = new_type || !(sorted[i]->name == sorted[i - 1]->name);
    if (new_type) types.emplace_back();
    if (new_name) types.back().names.push_back({i, 0});
    types.back().names.back().count++;
  }

  // Offsets: directories, then the name strings, then the data entries, then the data.
  size_t offset = kDirectorySize + kEntrySize * types.size();
  // With one type, one name and one language, the root spans 0..24 and the type directory 24..48.
  // The language directory then spans 48..72, the data entry 72..88, and the data starts at 88.
  std::vector<size_t> type_dir_at(types.size());
  for (size_t t = 0; t < types.size(); t++) {
    type_dir_at[t] = offset;
    offset += kDirectorySize + kEntrySize * types[t].names.size();
  }
  std::vector<std::vector<size_t>> name_dir_at(types.size());
  for (size_t t = 0; t < types.size(); t++)
    for (const NameDir& n : types[t].names) {
      name_dir_at[t].push_back(offset);
      offset += kDirectorySize + kEntrySize * n.count;
    }
  // Each distinct string is stored once, even when it serves both as a type and as a name.
  std::map<std::u16string, size_t> string_at;
  for (const Resource* r : sorted)
    for (const ResourceId* id : {&r->type, &r->name})
      if (id->is_name() && !string_at.count(id->name)) {
        string_at[id->name] = offset;
        // A string takes 2 bytes of length plus 2 per unit, so the offset stays even and the align
        // to 4 below adds at most 2.
        offset += 2 + 2 * id->name.size();
      }
  offset = align(offset, 4);
  const size_t data_entries_at = offset;
  offset += kDataEntrySize * sorted.size();
  std::vector<size_t> data_at(sorted.size());
  for (size_t i = 0; i < sorted.size(); i++) {
    // Each resource's data starts on an 8-byte boundary, and the gaps stay zero.
    offset = align(offset, 8);
    data_at[i] = offset;
    offset += sorted[i]->data.size();
  }

  // Zero-filled: each directory's characteristics, time stamp and version, every language
  // directory's named count and each data entry's last field are never written.
  std::vector<uint8_t> out(offset, 0);
  // Writes a directory's two counts and each entry's id field. The ids must already be in on-disk
  // order with names first, because the named count only says how many come first.
  auto write_directory = [&](size_t at, const std::vector<const ResourceId*>& ids) {
    uint16_t named = 0;
    for (const ResourceId* id : ids) named = static_cast<uint16_t>(named + id->is_name());
    put16(out, at + 12, named);
    put16(out, at + 14, static_cast<uint32_t>(ids.size() - named));
    for (size_t i = 0; i < ids.size(); i++) {
      const ResourceId& id = *ids[i];
      put32(out, at + kDirectorySize + i * kEntrySize,
            id.is_name() ? kHighBit | static_cast<uint32_t>(string_at[id.name]) : id.number);
    }
  };
  auto set_target = [&](size_t dir, size_t index, uint32_t value) {
    put32(out, dir + kDirectorySize + index * kEntrySize + 4, value);
  };

  std::vector<const ResourceId*> type_ids;
  for (const TypeDir& t : types) type_ids.push_back(&sorted[t.names[0].first]->type);
  write_directory(0, type_ids);
  for (size_t t = 0; t < types.size(); t++) {
    // Directory targets carry the high bit, and language-level targets do not, which is how read
    // tells a data entry from a subdirectory.
    set_target(0, t, kHighBit | static_cast<uint32_t>(type_dir_at[t]));
    std::vector<const ResourceId*> name_ids;
    for (const NameDir& n : types[t].names) name_ids.push_back(&sorted[n.first]->name);
    write_directory(type_dir_at[t], name_ids);
    for (size_t n = 0; n < types[t].names.size(); n++) {
      const NameDir& name = types[t].names[n];
      size_t at = name_dir_at[t][n];
      set_target(type_dir_at[t], n, kHighBit | static_cast<uint32_t>(at));
      // Languages are always numbers, so only the numbered count at offset 14 is set.
      put16(out, at + 14, static_cast<uint32_t>(name.count));
      for (size_t k = 0; k < name.count; k++) {
        size_t i = name.first + k;
        put32(out, at + kDirectorySize + k * kEntrySize, sorted[i]->language);
        // Data entry i belongs to sorted[i], so its place follows from the index alone.
        set_target(at, k, static_cast<uint32_t>(data_entries_at + kDataEntrySize * i));
      }
    }
  }
  // The map's own order is used for writing, but each string lands at the offset it was given
  // while the sorted list was scanned.
  for (const auto& [text, at] : string_at) {
    put16(out, at, static_cast<uint32_t>(text.size()));
    for (size_t i = 0; i < text.size(); i++) put16(out, at + 2 + 2 * i, text[i]);
  }
  for (size_t i = 0; i < sorted.size(); i++) {
    size_t entry = data_entries_at + kDataEntrySize * i;
    // Data entries hold image addresses, which is why build needs the address where the tree will
    // start.
    put32(out, entry, address + static_cast<uint32_t>(data_at[i]));
    put32(out, entry + 4, static_cast<uint32_t>(sorted[i]->data.size()));
    put32(out, entry + 8, sorted[i]->code_page);
    std::copy(sorted[i]->data.begin(), sorted[i]->data.end(), out.begin() + data_at[i]);
  }
  return out;
}

// Searches entries_ in its stored order, not the built tree's, so with several languages the first
// one read or added wins.
Resource* ResourceTable::find(const ResourceId& type, const ResourceId& name) {
  for (Resource& r : entries_)
    if (r.type == type && r.name == name) return &r;
  return nullptr;
}

void ResourceTable::remove(const ResourceId& type) {
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [&](const Resource& r) { return r.type == type; }),
                 entries_.end());
}

void ResourceTable::remove(const ResourceId& type, const ResourceId& name) {
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                [&](const Resource& r) { return r.type == type && r.name == name; }),
                 entries_.end());
}

}  // namespace qel::pe
