/*
 * Reads the images of a .ico file and installs them as the program's icon group. read_ico checks
 * the header, the entry table, and each image's bounds and kind, and fills in planes and depth
 * that the file left at 0. replace_icon_group picks the group to replace in the ResourceTable and
 * removes it, along with the images that only it listed. It then appends one RT_ICON resource per
 * image under the lowest free numbers, and a fresh group that lists them.
 */
#include "qel/pe/icon_group.h"

#include <string.h>

#include <set>

namespace qel::pe {

namespace {

constexpr size_t kIcoHeaderSize = 6;
constexpr size_t kIcoEntrySize = 16;
// A group entry is the 16-byte file entry with its 4-byte file offset replaced by a 2-byte image
// number.
constexpr size_t kGroupEntrySize = 14;
// Image numbers are 16-bit; no real icon comes near this many sizes and depths.
constexpr size_t kMaxImages = 256;
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint32_t kBitmapInfoHeaderSize = 40;

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t get32(const uint8_t* p) { return get16(p) | static_cast<uint32_t>(get16(p + 2)) << 16; }

void put16(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

// The image numbers a group lists.
std::vector<uint16_t> images_of_group(const std::vector<uint8_t>& group) {
  std::vector<uint16_t> numbers;
  if (group.size() < kIcoHeaderSize) return numbers;
  size_t count = get16(group.data() + 4);
  // Stops at the stated count or at the last entry lying wholly inside the data: a 34-byte group
  // claiming 3 images yields 2 numbers, each read from byte 12 of its entry.
  for (size_t i = 0; i < count && kIcoHeaderSize + (i + 1) * kGroupEntrySize <= group.size(); i++)
    numbers.push_back(get16(group.data() + kIcoHeaderSize + i * kGroupEntrySize + 12));
  return numbers;
}

}  // namespace

bool read_ico(const std::vector<uint8_t>& file, std::vector<IconImage>* images, std::string* error) {
  images->clear();
  const uint8_t* p = file.data();
  if (file.size() < kIcoHeaderSize || get16(p) != 0 || get16(p + 2) != 1) {
    *error = "not an icon file (.ico)";
    return false;
  }
  size_t count = get16(p + 4);
  if (count == 0 || count > kMaxImages) {
    *error = count == 0 ? "the icon file holds no image" : "the icon file holds more than 256 images";
    return false;
  }
  // count is at most 256 here, so the product cannot overflow.
  if (file.size() < kIcoHeaderSize + count * kIcoEntrySize) {
    *error = "the icon file is cut short";
    return false;
  }
  for (size_t i = 0; i < count; i++) {
    const uint8_t* entry = p + kIcoHeaderSize + i * kIcoEntrySize;
    uint32_t size = get32(entry + 8);
    uint32_t offset = get32(entry + 12);
    std::string which = "image " + std::to_string(i + 1) + " of the icon file";
    // offset is checked first so that file.size() - offset cannot wrap.
    if (size == 0 || offset > file.size() || size > file.size() - offset) {
      *error = which + " lies beyond its end";
      return false;
    }
    IconImage image;
    image.width = entry[0];
    image.height = entry[1];
    image.colors = entry[2];
    image.planes = get16(entry + 4);
    image.bit_count = get16(entry + 6);
    image.data.assign(file.begin() + offset, file.begin() + offset + size);
    bool png = size >= sizeof kPngSignature && memcmp(image.data.data(), kPngSignature, sizeof kPngSignature) == 0;
    // A bitmap begins with its header's own size, which is at least 40 for a BITMAPINFOHEADER.
    bool bitmap = size >= kBitmapInfoHeaderSize && get32(image.data.data()) >= kBitmapInfoHeaderSize;
    if (!png && !bitmap) {
      *error = which + " is neither a bitmap nor a PNG image";
      return false;
    }
    // Many .ico writers leave planes and depth at 0; the system picks the image for a
    // screen by them, so the group gets the real values.
    if (image.planes == 0) image.planes = 1;
    // A bitmap's depth is the biBitCount word at byte 14 of its header, which the size test above
    // keeps inside the data.
    if (image.bit_count == 0) image.bit_count = png ? 32 : get16(image.data.data() + 14);
    images->push_back(std::move(image));
  }
  return true;
}

void replace_icon_group(ResourceTable* table, const std::vector<IconImage>& images, uint16_t language) {
  const ResourceId group_type = ResourceId::of(kTypeGroupIcon);
  const ResourceId icon_type = ResourceId::of(kTypeIcon);
  ResourceId group_name = ResourceId::of(kInstallerIconGroup);
  Resource* old = table->find(group_type, group_name);
  if (!old) {
    // The group that comes first in the tree is the one Explorer shows.
    for (Resource& r : table->entries())
      if (r.type == group_type && (!old || resource_id_before(r.name, old->name))) old = &r;
  }
  // The replaced group keeps its name and language, so `language` only counts when no group is
  // found.
  if (old) {
    group_name = old->name;
    language = old->language;
    std::vector<uint16_t> old_images = images_of_group(old->data);
    // Images that another group also lists stay, so that group keeps working.
    std::set<uint16_t> kept;
    for (const Resource& r : table->entries())
      if (r.type == group_type && !(r.name == group_name))
        for (uint16_t n : images_of_group(r.data)) kept.insert(n);
    for (uint16_t n : old_images)
      if (!kept.count(n)) table->remove(icon_type, ResourceId::of(n));
    table->remove(group_type, group_name);
  }

  std::set<uint16_t> used;
  for (const Resource& r : table->entries())
    if (r.type == icon_type && !r.name.is_name()) used.insert(r.name.number);
  std::vector<uint8_t> group;
  put16(group, 0);
  put16(group, 1);
  put16(group, static_cast<uint32_t>(images.size()));
  // Each image takes the lowest number not yet used: with icons 1, 2 and 4 present, three images
  // get 3, 5 and 6.
  uint16_t next = 1;
  for (const IconImage& image : images) {
    while (used.count(next)) next++;
    used.insert(next);
    Resource icon;
    icon.type = icon_type;
    icon.name = ResourceId::of(next);
    icon.language = language;
    icon.data = image.data;
    table->entries().push_back(std::move(icon));
    group.push_back(image.width);
    group.push_back(image.height);
    group.push_back(image.colors);
    group.push_back(0);
    put16(group, image.planes);
    put16(group, image.bit_count);
    put16(group, static_cast<uint32_t>(image.data.size()));
    // The byte count is written as two 16-bit halves, low first, giving the entry's 32-bit size.
    put16(group, static_cast<uint32_t>(image.data.size() >> 16));
    put16(group, next);
  }
  Resource entry;
  entry.type = group_type;
  entry.name = group_name;
  entry.language = language;
  entry.data = std::move(group);
  table->entries().push_back(std::move(entry));
}

}  // namespace qel::pe
