/*
 * Builds small PE images in memory, byte by byte, and .ico files to feed the resource-writer
 * tests. build_fixture writes the headers at fixed offsets, then the code section, then a resource
 * section whose tree comes from resource_tree, then optionally one more section and a symbol
 * table. The section table and the size fields are written last, because they depend on every
 * section placed before them. put16 and put32 pad the buffer with zeros when a write lands past
 * its end, so the builders can write at any offset without resizing first.
 */
#include "pe/pe_fixture.h"

#include <algorithm>

namespace pe_test {

namespace {

constexpr uint32_t kFileAlignment = 0x200;
constexpr uint32_t kSectionAlignment = 0x1000;
constexpr uint32_t kHeadersSize = 0x400;

// Rounds up to a multiple of `to`, which must be nonzero: align(0x201, 0x200) is 0x400, and
// align(0x400, 0x200) stays 0x400.
uint32_t align(uint64_t value, uint32_t to) { return static_cast<uint32_t>((value + to - 1) / to * to); }

// Little-endian; pads the buffer with zeros up to at + 2 first if it is shorter.
void put16(Bytes& b, size_t at, uint32_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
// Low half at `at`, high half after it; both writes may grow the buffer.
void put32(Bytes& b, size_t at, uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The tree, written depth first: each directory, then the directories below it; the
// name strings, the data entries and the data after all directories.
Bytes resource_tree(std::vector<FixtureResource> resources, uint32_t address) {
  // Puts resources in the order the tree lists them: by type, then named before numbered, names by
  // UTF-16 code units, ids ascending, then language. The stable sort keeps equal keys in their
  // input order. Each type, and each name or id within it, then forms one run, and the loops below
  // emit one directory entry per run.
  std::stable_sort(resources.begin(), resources.end(), [](const FixtureResource& a, const FixtureResource& b) {
    if (a.type != b.type) return a.type < b.type;
    bool an = !a.name.empty(), bn = !b.name.empty();
    if (an != bn) return an;
    if (an && a.name != b.name) return a.name < b.name;
    if (!an && a.id != b.id) return a.id < b.id;
    return a.language < b.language;
  });
  // Name and id are compared together, so two unnamed resources differ by id and two named ones by
  // name.
  auto same_name = [](const FixtureResource& a, const FixtureResource& b) { return a.name == b.name && a.id == b.id; };
  Bytes tree;
  // Entries whose targets are placed later: name strings and data entries go after every
  // directory, so their offsets are written into `at` in later passes.
  struct Patch {
    size_t at;
    size_t item;
    bool string;  // the entry's name field, else its data entry
  };
  std::vector<Patch> patches;
  // Appends a zeroed directory with a 16-byte header and 8 bytes per entry, stores the named and
  // numbered counts at header offsets 12 and 14, and returns the directory's offset in the tree.
  auto directory = [&](size_t named, size_t ids) {
    size_t at = tree.size();
    tree.resize(at + 16 + 8 * (named + ids), 0);
    put16(tree, at + 12, static_cast<uint32_t>(named));
    put16(tree, at + 14, static_cast<uint32_t>(ids));
    return at;
  };
  std::vector<uint16_t> types;
  for (const FixtureResource& r : resources)
    if (types.empty() || types.back() != r.type) types.push_back(r.type);
  size_t root = directory(0, types.size());
  size_t i = 0;
  for (size_t t = 0; t < types.size(); t++) {
    size_t first = i, named = 0, ids = 0;
    // Counts one entry per run of equal name or id. The two dialogs of stub_like_resources give
    // named = 2 and ids = 0, while several languages of one icon count once.
    for (size_t k = first; k < resources.size() && resources[k].type == types[t]; k++)
      if (k == first || !same_name(resources[k], resources[k - 1])) (resources[k].name.empty() ? ids : named)++;
    size_t type_dir = directory(named, ids);
    put32(tree, root + 16 + 8 * t, types[t]);
    // The high bit marks a subdirectory; the low bits are its offset from the tree's start.
    put32(tree, root + 16 + 8 * t + 4, 0x80000000u | static_cast<uint32_t>(type_dir));
    size_t n = 0;
    while (i < resources.size() && resources[i].type == types[t]) {
      size_t name_first = i;
      while (i < resources.size() && resources[i].type == types[t] && same_name(resources[i], resources[name_first])) i++;
      size_t lang_dir = directory(0, i - name_first);
      // Entries fill the type directory in sorted order, so the named ones come first, matching
      // the counts declared above.
      size_t entry = type_dir + 16 + 8 * n++;
      if (resources[name_first].name.empty())
        put32(tree, entry, resources[name_first].id);
      else
        patches.push_back({entry, name_first, true});
      put32(tree, entry + 4, 0x80000000u | static_cast<uint32_t>(lang_dir));
      for (size_t l = name_first; l < i; l++) {
        put32(tree, lang_dir + 16 + 8 * (l - name_first), resources[l].language);
        // The data-entry offset stays zero here and is filled in when the data entries are placed.
        patches.push_back({lang_dir + 16 + 8 * (l - name_first) + 4, l, false});
      }
    }
  }
  std::vector<size_t> data_entry(resources.size());
  // First pass: each name string is appended as a 16-bit length followed by its UTF-16 units, with
  // no terminator, and the directory entry gets the string's offset with the high bit set.
  for (const Patch& p : patches) {
    if (p.string) {
      size_t at = tree.size();
      const std::u16string& name = resources[p.item].name;
      put16(tree, at, static_cast<uint32_t>(name.size()));
      for (size_t c = 0; c < name.size(); c++) put16(tree, at + 2 + 2 * c, name[c]);
      put32(tree, p.at, 0x80000000u | static_cast<uint32_t>(at));
    }
  }
  tree.resize(align(tree.size(), 4), 0);
  for (const Patch& p : patches) {
    if (p.string) continue;
    // Each data entry takes 16 bytes: address and size are written below, while the code page and
    // the last field stay zero.
    data_entry[p.item] = tree.size();
    put32(tree, p.at, static_cast<uint32_t>(tree.size()));
    tree.resize(tree.size() + 16, 0);
  }
  // Resource data follows, each block on an 8-byte boundary. The data entry holds a memory
  // address, not a tree offset, because `address` is where the tree's first byte will be mapped.
  // With the tree at 0x2010 and a block at tree offset 0x1A8, the entry gets 0x21B8.
  for (size_t k = 0; k < resources.size(); k++) {
    tree.resize(align(tree.size(), 8), 0);
    put32(tree, data_entry[k], address + static_cast<uint32_t>(tree.size()));
    put32(tree, data_entry[k] + 4, static_cast<uint32_t>(resources[k].data.size()));
    tree.insert(tree.end(), resources[k].data.begin(), resources[k].data.end());
  }
  return tree;
}

}  // namespace

const Bytes kFixtureCode = bytes_of("\x55\x89\xE5\x31\xC0\x5D\xC3 the code of the program");
// One block of base relocations: page 0x1000, 12 bytes, two 32-bit entries.
const Bytes kFixtureRelocations = {0x00, 0x10, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x02, 0x30, 0x06, 0x30};
const Bytes kFixtureSymbols = bytes_of(std::string("SYMBOLS!", 8) + std::string(28, 'x') + std::string("\x04\0\0\0", 4));

// Six resources over five types; the two dialogs share type 5 and are named, so that type's
// directory has two named entries and no numbered ones.
std::vector<FixtureResource> stub_like_resources(const std::string& manifest) {
  std::vector<FixtureResource> r;
  r.push_back({3, 1, u"", 0x0409, bytes_of("old icon image")});
  Bytes group = {0, 0, 1, 0, 1, 0, 32, 32, 0, 0, 1, 0, 32, 0, 14, 0, 0, 0, 1, 0};
  r.push_back({14, 100, u"", 0x0409, group});
  r.push_back({5, 0, u"STARTDLG", 0x0409, bytes_of("the start dialog template")});
  r.push_back({5, 0, u"LICENSEDLG", 0x0409, bytes_of("the licence dialog template")});
  r.push_back({6, 7, u"", 0x0409, bytes_of("sixteen strings")});
  r.push_back({24, 1, u"", 0x0409, bytes_of(manifest)});
  return r;
}

Bytes build_fixture(const Fixture& f) {
  const bool plus = f.pe32_plus;
  // Optional-header sizes of PE32 and PE32+; the section table starts right after the optional
  // header.
  const size_t optional_size = plus ? 240 : 224;
  const size_t section_count = f.behind == Fixture::Behind::kNothing ? 2 : 3;
  Bytes out(kHeadersSize, 0);
  out[0] = 'M';
  out[1] = 'Z';
  // The PE header sits at 0x40, right after the 64-byte DOS header, with no DOS stub between them.
  put32(out, 0x3C, 0x40);
  out[0x40] = 'P';
  out[0x41] = 'E';
  // The file header follows the 4-byte signature, and the optional header follows the 20-byte file
  // header. For PE32 the section table starts at 0x138, and three entries end at 0x1B0, inside the
  // 0x400 bytes of headers.
  const size_t fh = 0x44, opt = fh + 20, table = opt + optional_size;
  put16(out, fh, plus ? 0x8664 : 0x14C);
  put16(out, fh + 2, static_cast<uint32_t>(section_count));
  put32(out, fh + 4, 0x12345678);  // a link time
  put16(out, fh + 16, static_cast<uint32_t>(optional_size));
  put16(out, fh + 18, plus ? 0x0022 : 0x0102);
  put16(out, opt, plus ? 0x20B : 0x10B);
  put32(out, opt + 16, 0x1000);  // entry point
  put32(out, opt + 20, 0x1000);  // base of code
  // In PE32+ the image base is 64 bits at offset 24, here 0x140000000 from its two halves; PE32
  // keeps a 32-bit base at offset 28.
  if (plus) {
    put32(out, opt + 24, 0x40000000);
    put32(out, opt + 28, 0x1);
  } else {
    put32(out, opt + 28, 0x400000);
  }
  put32(out, opt + 32, kSectionAlignment);
  put32(out, opt + 36, kFileAlignment);
  put16(out, opt + 40, 4);
  put16(out, opt + 48, 4);
  put32(out, opt + 60, kHeadersSize);
  put16(out, opt + 68, 2);  // GUI
  // Data directories start 96 or 112 bytes into the optional header, and the field just before
  // them declares 16 entries.
  const size_t dirs = opt + (plus ? 112 : 96);
  put32(out, dirs - 4, 16);

  struct S {
    const char* name;
    uint32_t va, vsize, raw, raw_size, characteristics;
  };
  std::vector<S> sections;
  // Code.
  const uint32_t code_size = align(std::max<uint32_t>(f.code_size, 1), kFileAlignment);
  out.resize(kHeadersSize + code_size, 0);
  std::copy(kFixtureCode.begin(), kFixtureCode.end(), out.begin() + kHeadersSize);
  sections.push_back({".text", 0x1000, code_size, kHeadersSize, code_size, 0x60000020});
  // Resources.
  const uint32_t rsrc_va = align(0x1000 + code_size, kSectionAlignment), skip = f.resources_off_start ? 16 : 0;
  Bytes tree = resource_tree(f.resources, rsrc_va + skip);
  Bytes rsrc(skip, 0xAB);
  rsrc.insert(rsrc.end(), tree.begin(), tree.end());
  uint32_t rsrc_raw = static_cast<uint32_t>(out.size());
  // The raw size is padded to file units, while the virtual size stays the unpadded length.
  uint32_t rsrc_raw_size = align(rsrc.size(), kFileAlignment);
  out.insert(out.end(), rsrc.begin(), rsrc.end());
  out.resize(rsrc_raw + rsrc_raw_size, 0);
  sections.push_back({".rsrc", rsrc_va, static_cast<uint32_t>(rsrc.size()), rsrc_raw, rsrc_raw_size, 0x40000040});
  // Without resources the section still holds an empty 16-byte root directory, but directory entry
  // 2 stays zero.
  if (!f.resources.empty()) {
    put32(out, dirs + 8 * 2, rsrc_va + skip);
    put32(out, dirs + 8 * 2 + 4, static_cast<uint32_t>(tree.size()));
  }
  // Behind the resources.
  if (f.behind != Fixture::Behind::kNothing) {
    uint32_t va = align(rsrc_va + rsrc.size(), kSectionAlignment);
    uint32_t raw = static_cast<uint32_t>(out.size());
    // Both kinds carry the same relocation block. Only kRelocations names the section .reloc and
    // points directory 5, the base relocation table, at it; kData marks the section as writable
    // data.
    const Bytes& data = kFixtureRelocations;
    out.insert(out.end(), data.begin(), data.end());
    out.resize(raw + kFileAlignment, 0);
    bool relocations = f.behind == Fixture::Behind::kRelocations;
    sections.push_back({relocations ? ".reloc" : ".data", va, static_cast<uint32_t>(data.size()), raw, kFileAlignment,
                        relocations ? 0x42000040u : 0xC0000040u});
    if (relocations) {
      put32(out, dirs + 8 * 5, va);
      put32(out, dirs + 8 * 5 + 4, static_cast<uint32_t>(data.size()));
    }
  }
  // Sums the raw sizes of sections flagged 0x40, here the resource section and the one behind it,
  // but not the code.
  uint32_t initialised = 0;
  for (size_t i = 0; i < sections.size(); i++) {
    const S& s = sections[i];
    size_t at = table + 40 * i;
    std::copy(s.name, s.name + std::char_traits<char>::length(s.name), out.begin() + at);
    put32(out, at + 8, s.vsize);
    put32(out, at + 12, s.va);
    put32(out, at + 16, s.raw_size);
    put32(out, at + 20, s.raw);
    put32(out, at + 36, s.characteristics);
    if (s.characteristics & 0x40) initialised += s.raw_size;
  }
  put32(out, opt + 4, code_size);
  put32(out, opt + 8, initialised);
  // SizeOfImage is the last section's end rounded up to the section alignment, the value
  // check_structure expects.
  put32(out, opt + 56, align(sections.back().va + static_cast<uint64_t>(sections.back().vsize), kSectionAlignment));
  // The symbol table goes after the last section's data, outside every section, and the file
  // header records a count of 2.
  if (f.symbols) {
    put32(out, fh + 8, static_cast<uint32_t>(out.size()));
    put32(out, fh + 12, 2);
    out.insert(out.end(), kFixtureSymbols.begin(), kFixtureSymbols.end());
  }
  return out;
}

// A 6-byte header and one 16-byte entry per size, then each image as a 40-byte bitmap header,
// 32-bit pixels and a 1-bit mask.
Bytes make_ico(const std::vector<int>& sizes, uint32_t color) {
  Bytes out;
  put16(out, 0, 0);
  put16(out, 2, 1);
  put16(out, 4, static_cast<uint32_t>(sizes.size()));
  out.resize(6 + 16 * sizes.size(), 0);
  for (size_t i = 0; i < sizes.size(); i++) {
    const uint32_t s = static_cast<uint32_t>(sizes[i]);
    // Mask rows are padded to 4 bytes. A 48-pixel image takes 8 bytes per mask row, so it is 40 +
    // 48*48*4 + 8*48 = 9640 bytes.
    const uint32_t mask_row = (s + 31) / 32 * 4;
    Bytes image(40, 0);
    put32(image, 0, 40);
    put32(image, 4, s);
    put32(image, 8, 2 * s);  // colour and mask bits
    put16(image, 12, 1);
    put16(image, 14, 32);
    for (uint32_t p = 0; p < s * s; p++)
      for (int k = 0; k < 4; k++) image.push_back(static_cast<uint8_t>(color >> (8 * k)));
    image.resize(image.size() + mask_row * s, 0);  // every pixel opaque
    size_t entry = 6 + 16 * i;
    // Sizes of 256 and up are stored as zero, the icon format's value for 256.
    out[entry] = static_cast<uint8_t>(s >= 256 ? 0 : s);
    out[entry + 1] = static_cast<uint8_t>(s >= 256 ? 0 : s);
    put16(out, entry + 4, 1);
    put16(out, entry + 6, 32);
    put32(out, entry + 8, static_cast<uint32_t>(image.size()));
    // The image's offset is the file's current length, since images are appended in entry order.
    put32(out, entry + 12, static_cast<uint32_t>(out.size()));
    out.insert(out.end(), image.begin(), image.end());
  }
  return out;
}

}  // namespace pe_test
