// Small Windows programs for the resource-writer tests, laid out the way the linker lays
// out the installer stub: headers, code, resources and, behind them, the base relocations
// (or, to be refused, other data), with an optional symbol table at the end.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace pe_test {

using Bytes = std::vector<uint8_t>;

struct FixtureResource {
  uint16_t type = 0;
  uint16_t id = 0;
  std::u16string name;  // used instead of `id` when not empty
  uint16_t language = 0x0409;
  Bytes data;
};

struct Fixture {
  bool pe32_plus = false;
  enum class Behind { kNothing, kRelocations, kData } behind = Behind::kRelocations;
  bool symbols = false;               // a COFF symbol table behind the sections
  bool resources_off_start = false;   // the tree starts 16 bytes into its section
  uint32_t code_size = 0;             // raw size of the code section (0: one file unit)
  std::vector<FixtureResource> resources;
};

// The installer stub's kind of resources: icon 1 in group 100, a named dialog, a string
// table block and a manifest with this text.
std::vector<FixtureResource> stub_like_resources(const std::string& manifest);

Bytes build_fixture(const Fixture& fixture);

// Section contents that must come through any edit unchanged.
extern const Bytes kFixtureCode;
extern const Bytes kFixtureRelocations;
extern const Bytes kFixtureSymbols;

// A .ico file with square images of the given sizes (bitmaps of one colour each).
Bytes make_ico(const std::vector<int>& sizes, uint32_t color = 0xFF2040C0);

}  // namespace pe_test
