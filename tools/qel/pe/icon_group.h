// Icons: the images of a .ico file and the icon group resource that lists them.
//
// A .ico file is a 6-byte header (reserved 0, type 1, image count), one 16-byte entry per
// image (width, height, colour count, reserved, planes, bits per pixel, byte count, file
// offset) and the images: each a bitmap (a BITMAPINFOHEADER followed by the colour and
// mask bits) or a PNG file. In a program every image is a resource of type RT_ICON with a
// number of its own, and the group (RT_GROUP_ICON) repeats the header and the entries
// with that number in place of the file offset (14 bytes per entry).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "qel/pe/resource_tree.h"

namespace qel::pe {

// The icon group that the installer shows as its window icon and Explorer as the file's.
constexpr uint16_t kInstallerIconGroup = 100;

struct IconImage {
  uint8_t width = 0;   // 0 stands for 256
  uint8_t height = 0;
  uint8_t colors = 0;
  uint16_t planes = 0;
  uint16_t bit_count = 0;
  std::vector<uint8_t> data;  // the bitmap or PNG as stored in the .ico file
};

// The images of a .ico file; false with a reason when it is not one.
bool read_ico(const std::vector<uint8_t>& file, std::vector<IconImage>* images, std::string* error);

// Replaces the installer's icon group (group 100; the first group when the program has
// no group 100) and the images it listed by `images`, numbered with the lowest numbers no
// other icon uses. The group keeps its language (the first one present, else `language`).
void replace_icon_group(ResourceTable* table, const std::vector<IconImage>& images, uint16_t language);

}  // namespace qel::pe
