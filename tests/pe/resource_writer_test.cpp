// `qel sfx --icon --version --elevation` on small programs laid out like the stub: the
// written installer is read back by the tests' own reader, which checks its structure and
// checksum and finds the new resources beside the untouched ones.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>

#include "pe/pe_fixture.h"
#include "pe/pe_reader.h"
#include "qel/commands/cli.h"
#include "qel/commands/sfx_command.h"
#include "qel/format/blocks.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace pe_test {
namespace {

// The fixture stub already names highestAvailable, so tests can see the level replaced while the
// assembly identity stays.
const char kStubManifest[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
    "  <assemblyIdentity type=\"win32\" name=\"Qel.Installer\" version=\"1.0.0.0\"/>\n"
    "  <trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\">\n"
    "    <security><requestedPrivileges>\n"
    "      <requestedExecutionLevel level=\"highestAvailable\" uiAccess=\"false\"/>\n"
    "    </requestedPrivileges></security>\n"
    "  </trustInfo>\n"
    "</assembly>\n";

std::string as_string(const Bytes& b) { return std::string(b.begin(), b.end()); }
Bytes as_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Sets the variable, or removes it when value is null. On Windows, _putenv_s with an empty value
// removes it.
void set_env(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value ? value : "");
#else
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
#endif
}

// Numbered entries match on id with an empty name. Named entries carry id 0, so when a name is
// given the id argument is ignored and 0 is compared.
const ReadResource* find(const std::vector<ReadResource>& all, uint32_t type, uint32_t id, const std::u16string& name = u"") {
  for (const ReadResource& r : all)
    if (r.type == type && r.id == (name.empty() ? id : 0) && r.name == name) return &r;
  return nullptr;
}

// Little-endian reads through at(), so a field past the end throws instead of reading beyond the
// buffer.
uint16_t get16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b.at(at) | b.at(at + 1) << 8); }
uint32_t get32(const Bytes& b, size_t at) { return get16(b, at) | static_cast<uint32_t>(get16(b, at + 2)) << 16; }

class ResourceWriter : public testing::Test {
 protected:
  // Each test starts with SOURCE_DATE_EPOCH unset and a fresh archive of one small file. Its bytes
  // are kept so they can be found at the end of every installer.
  void SetUp() override {
    set_env("SOURCE_DATE_EPOCH", nullptr);
    write_file_bytes(dir_ / "payload.txt", "the installed file\n");
    ASSERT_EQ(qel::commands::qel_main({"a", "-m0", dir_ / "a.qel", dir_ / "payload.txt"}), 0);
    archive_ = as_bytes(read_file_bytes(dir_ / "a.qel"));
  }
  // Clears the variable again so a value set by one test cannot reach the next.
  void TearDown() override { set_env("SOURCE_DATE_EPOCH", nullptr); }

  // qel sfx with this stub and these options; the exit code.
  int sfx(const Bytes& stub, const std::vector<std::string>& options, const std::string& out = "setup.exe") {
    // stub.exe is rewritten on every call, so one test can pass several stubs through the same
    // path.
    write_file_bytes(dir_ / "stub.exe", as_string(stub));
    std::vector<std::string> args = {"sfx", "--stub", dir_ / "stub.exe"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(dir_ / "a.qel");
    args.push_back(dir_ / out);
    return qel::commands::qel_main(args);
  }
  Bytes output(const std::string& name = "setup.exe") { return as_bytes(read_file_bytes(dir_ / name)); }
  std::string icon_file(const Bytes& ico) {
    write_file_bytes(dir_ / "app.ico", as_string(ico));
    return dir_ / "app.ico";
  }

  TempDir dir_;
  Bytes archive_;
};

// One stub layout: PE32 or PE32+, what follows the resource section, and whether a symbol table is
// present.
struct Layout {
  const char* name;
  bool pe32_plus;
  Fixture::Behind behind;
  bool symbols;
};

class EveryLayout : public ResourceWriter, public testing::WithParamInterface<Layout> {};

// Runs all three options at once. The output must pass every structure check and keep its
// sections, code, relocations, symbols and unrelated resources. It must also hold the new icon
// group, version resource and manifest level.
TEST_P(EveryLayout, IconVersionAndLevelAreWrittenAndTheRestStays) {
  Fixture f;
  f.pe32_plus = GetParam().pe32_plus;
  f.behind = GetParam().behind;
  f.symbols = GetParam().symbols;
  f.resources = stub_like_resources(kStubManifest);
  Bytes stub = build_fixture(f);
  ReadImage before;
  // The only problem allowed here is the checksum, which the fixture leaves unset.
  ASSERT_TRUE(check_structure(stub, &before).size() <= 1);  // the fixture carries no checksum
  Bytes ico = make_ico({16, 32, 48});
  ASSERT_EQ(sfx(stub, {"--icon", icon_file(ico), "--version", "ProductName=Example App", "--version",
                       "FileDescription=Example App Setup", "--version", "CompanyName=Example Ltd", "--version",
                       "LegalCopyright=(c) 2024 Example Ltd", "--version", "FileVersion=2.5.1", "--version",
                       "ProductVersion=2.5.1.77 beta", "--elevation", "requireAdministrator"}),
            0);
  Bytes out = output();

  ReadImage image;
  std::vector<std::string> problems = check_structure(out, &image);
  EXPECT_TRUE(problems.empty()) << testing::PrintToString(problems);
  EXPECT_EQ(image.pe32_plus, f.pe32_plus);
  // With SOURCE_DATE_EPOCH cleared in SetUp, the header time stamp must stay as it was.
  EXPECT_EQ(image.time_stamp, 0x12345678u);
  ASSERT_EQ(image.sections.size(), before.sections.size());

  // The archive follows the program unchanged, where the installer finds it.
  ASSERT_GE(out.size(), archive_.size());
  // The archive must fill the last archive_.size() bytes. The reader's marker offset must be
  // exactly where those bytes start.
  EXPECT_TRUE(std::equal(archive_.begin(), archive_.end(), out.end() - static_cast<long>(archive_.size())));
  EXPECT_EQ(qel::commands::marker_offset_seen_by_reader(out.data(), out.size()),
            static_cast<long long>(out.size() - archive_.size()));

  // Code, relocations and symbols as they were, the relocations where their directory
  // says.
  Bytes code = image.section_bytes(out, image.sections[0].virtual_address);
  EXPECT_TRUE(std::equal(kFixtureCode.begin(), kFixtureCode.end(), code.begin()));
  // Relocations behind the resources move when the resources grow. They must stay the last
  // section, with data directory 5 naming the new address and the old size.
  if (f.behind == Fixture::Behind::kRelocations) {
    const ReadSection& reloc = image.sections.back();
    EXPECT_EQ(reloc.name, ".reloc");
    EXPECT_EQ(image.directories[5].first, reloc.virtual_address);
    EXPECT_EQ(image.directories[5].second, kFixtureRelocations.size());
    Bytes moved = image.section_bytes(out, reloc.virtual_address);
    EXPECT_TRUE(std::equal(kFixtureRelocations.begin(), kFixtureRelocations.end(), moved.begin()));
  }
  if (f.symbols) {
    ASSERT_NE(image.symbol_table, 0u);
    // symbol_table is a file offset, so the symbols must appear unchanged at that position.
    EXPECT_TRUE(std::equal(kFixtureSymbols.begin(), kFixtureSymbols.end(), out.begin() + image.symbol_table));
  }
  // Adds the raw sizes of the sections flagged 0x40 (initialised data). The header field must
  // equal this sum after resizing.
  uint32_t initialised = 0;
  for (const ReadSection& s : image.sections)
    if (s.characteristics & 0x40) initialised += s.raw_size;
  EXPECT_EQ(image.size_of_initialised_data, initialised);

  std::vector<ReadResource> resources;
  ASSERT_TRUE(read_resources(out, image, &resources));
  // Untouched resources.
  for (const FixtureResource& r : stub_like_resources(kStubManifest)) {
    // Types 3, 14 and 24 (icon images, icon groups, manifests) are rewritten here. Every other
    // resource must keep its data and language.
    if (r.type == 3 || r.type == 14 || r.type == 24) continue;
    const ReadResource* found = find(resources, r.type, r.id, r.name);
    ASSERT_NE(found, nullptr) << r.type;
    EXPECT_EQ(found->data, r.data);
    EXPECT_EQ(found->language, r.language);
  }
  // The icon group lists every image of the .ico, each stored as an icon of its own.
  const ReadResource* group = find(resources, 14, 100);
  ASSERT_NE(group, nullptr);
  // The group has a 6-byte header whose count at offset 4 must be 3, then 14-byte entries: width
  // at 0, bit count at 6, byte count at 8 and icon id at 12. In the .ico, the 16-byte entries hold
  // the byte count at 8 and the file offset at 12.
  ASSERT_EQ(get16(group->data, 4), 3);
  for (size_t i = 0; i < 3; i++) {
    size_t entry = 6 + 14 * i;
    EXPECT_EQ(group->data[entry], ico[6 + 16 * i]);  // width
    EXPECT_EQ(get16(group->data, entry + 6), 32);    // bits per pixel
    const ReadResource* image_resource = find(resources, 3, get16(group->data, entry + 12));
    ASSERT_NE(image_resource, nullptr);
    uint32_t size = get32(ico, 6 + 16 * i + 8), offset = get32(ico, 6 + 16 * i + 12);
    EXPECT_EQ(get32(group->data, entry + 8), size);
    EXPECT_EQ(image_resource->data, Bytes(ico.begin() + offset, ico.begin() + offset + size));
  }
  size_t icons = 0;
  for (const ReadResource& r : resources) icons += r.type == 3;
  // Only the three new images may exist, so the stub's own icon image must be gone with its group.
  EXPECT_EQ(icons, 3u) << "the old image went with its group";

  const ReadResource* version = find(resources, 16, 1);
  ASSERT_NE(version, nullptr);
  // Language 0x0409 matches table "040904B0". translation holds the language in the low word and
  // code page 0x04B0 in the high word.
  EXPECT_EQ(version->language, 0x0409);
  VersionInfo info;
  ASSERT_TRUE(read_version(version->data, &info));
  EXPECT_EQ(info.table, "040904B0");
  EXPECT_EQ(info.translation, 0x04B00409u);
  EXPECT_EQ(info.texts["ProductName"], "Example App");
  EXPECT_EQ(info.texts["FileDescription"], "Example App Setup");
  EXPECT_EQ(info.texts["CompanyName"], "Example Ltd");
  EXPECT_EQ(info.texts["LegalCopyright"], "(c) 2024 Example Ltd");
  EXPECT_EQ(info.texts["FileVersion"], "2.5.1");
  EXPECT_EQ(info.texts["ProductVersion"], "2.5.1.77 beta");
  EXPECT_EQ(std::vector<uint16_t>(info.file_version, info.file_version + 4), (std::vector<uint16_t>{2, 5, 1, 0}));
  EXPECT_EQ(std::vector<uint16_t>(info.product_version, info.product_version + 4), (std::vector<uint16_t>{2, 5, 1, 77}));

  const ReadResource* manifest = find(resources, 24, 1);
  ASSERT_NE(manifest, nullptr);
  std::string text = as_string(manifest->data);
  EXPECT_NE(text.find("level=\"requireAdministrator\""), std::string::npos) << text;
  EXPECT_EQ(text.find("highestAvailable"), std::string::npos);
  EXPECT_NE(text.find("Qel.Installer"), std::string::npos);
}

// Names each instance after Layout::name.
INSTANTIATE_TEST_SUITE_P(Layouts, EveryLayout,
                         testing::Values(Layout{"pe32_relocations", false, Fixture::Behind::kRelocations, false},
                                         Layout{"pe32plus_relocations", true, Fixture::Behind::kRelocations, false},
                                         Layout{"pe32_last", false, Fixture::Behind::kNothing, false},
                                         Layout{"pe32plus_symbols", true, Fixture::Behind::kRelocations, true}),
                         [](const testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

// Each option runs alone on the same stub. Every resource type except the one it changes (plus
// icon images for --icon) must stay identical. A version resource exists only with --version,
// because the stub has none.
TEST_F(ResourceWriter, EachOptionChangesOnlyItsOwnResource) {
  Fixture f;
  f.resources = stub_like_resources(kStubManifest);
  Bytes stub = build_fixture(f);
  struct Case {
    std::vector<std::string> options;
    uint32_t changed_type;  // the only resource type that differs (16: added)
  };
  for (const Case& c : {Case{{"--version", "ProductName=X"}, 16}, Case{{"--elevation", "asInvoker"}, 24},
                        Case{{"--icon", icon_file(make_ico({32}))}, 14}}) {
    ASSERT_EQ(sfx(stub, c.options), 0) << c.options[0];
    Bytes out = output();
    ReadImage image;
    EXPECT_TRUE(check_structure(out, &image).empty()) << c.options[0];
    std::vector<ReadResource> resources;
    ASSERT_TRUE(read_resources(out, image, &resources));
    for (const FixtureResource& r : stub_like_resources(kStubManifest)) {
      if (r.type == c.changed_type || (c.changed_type == 14 && r.type == 3)) continue;
      const ReadResource* found = find(resources, r.type, r.id, r.name);
      ASSERT_NE(found, nullptr) << c.options[0] << " lost type " << r.type;
      EXPECT_EQ(found->data, r.data) << c.options[0] << " changed type " << r.type;
    }
    EXPECT_EQ(find(resources, 16, 1) != nullptr, c.changed_type == 16) << c.options[0];
  }
}

TEST_F(ResourceWriter, ElevationIsAddedToAManifestWithoutOne) {
  // The stub's manifest as it was before it named a level.
  const std::string plain =
      "<?xml version=\"1.0\"?>\n<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
      "  <dependency/>\n</assembly>\n";
  Fixture f;
  f.resources = stub_like_resources(plain);
  ASSERT_EQ(sfx(build_fixture(f), {"--elevation", "highestAvailable"}), 0);
  Bytes out = output();
  ReadImage image;
  std::vector<ReadResource> resources;
  ASSERT_TRUE(check_structure(out, &image).empty());
  ASSERT_TRUE(read_resources(out, image, &resources));
  std::string text = as_string(find(resources, 24, 1)->data);
  size_t level = text.find("<requestedExecutionLevel level=\"highestAvailable\"");
  EXPECT_NE(level, std::string::npos) << text;
  // The new element must sit inside the assembly element, after the existing content and before
  // the closing tag.
  EXPECT_LT(text.find("<dependency/>"), level);
  EXPECT_LT(level, text.find("</assembly>"));
}

// With no options the output is the stub followed by the archive. Only the four checksum bytes may
// differ, and that checksum covers the whole installer, archive included.
TEST_F(ResourceWriter, PlainStubGetsTheChecksumOfTheWholeInstaller) {
  Fixture f;
  f.resources = stub_like_resources(kStubManifest);
  Bytes stub = build_fixture(f);
  ASSERT_EQ(sfx(stub, {}), 0);
  Bytes out = output();
  ReadImage image;
  EXPECT_TRUE(check_structure(out, &image).empty());
  ASSERT_EQ(out.size(), stub.size() + archive_.size());
  // Apart from the checksum, the stub's bytes are as they were.
  for (size_t i = 0; i < stub.size(); i++) {
    if (i >= image.checksum_offset && i < image.checksum_offset + 4) continue;
    ASSERT_EQ(out[i], stub[i]) << i;
  }
}

// A valid value becomes the header time stamp. Values with trailing text, a sign, more than 32
// bits or an exponent must fail with exit code 7 and leave no file.
TEST_F(ResourceWriter, SourceDateEpochSetsTheTimeStamp) {
  Fixture f;
  f.resources = stub_like_resources(kStubManifest);
  Bytes stub = build_fixture(f);
  set_env("SOURCE_DATE_EPOCH", "1700000000");
  ASSERT_EQ(sfx(stub, {"--version", "ProductName=X"}), 0);
  ReadImage image;
  EXPECT_TRUE(check_structure(output(), &image).empty());
  EXPECT_EQ(image.time_stamp, 1700000000u);
  for (const char* bad : {"12abc", "-5", "4294967296", "1e9"}) {
    set_env("SOURCE_DATE_EPOCH", bad);
    EXPECT_EQ(sfx(stub, {}, "bad.exe"), 7) << bad;
    EXPECT_FALSE(fs::exists(dir_ / "bad.exe")) << bad;
  }
}

// A signing tool appends a certificate table, padded to 8 bytes, and names it in the
// security directory.
Bytes signed_copy(Bytes stub, size_t table_size, bool at_end = true) {
  ReadImage image;
  check_structure(stub, &image);
  // The checksum sits 64 bytes into the optional header, and the data directories start 96 (PE32)
  // or 112 (PE32+) bytes in. The security directory is entry 4 of 8-byte entries, hence dirs + 32
  // for its offset and dirs + 36 for its size.
  size_t dirs = image.checksum_offset - 64 + (image.pe32_plus ? 112 : 96);
  while (stub.size() % 8) stub.push_back(0);
  size_t table = stub.size();
  // The table is filler bytes; only its position and length matter.
  for (size_t i = 0; i < table_size; i++) stub.push_back(static_cast<uint8_t>(0x30 + i % 7));
  // Sixteen bytes after the table keep it from reaching the file's end.
  if (!at_end) stub.insert(stub.end(), 16, 'x');
  for (int k = 0; k < 4; k++) {
    stub[dirs + 32 + k] = static_cast<uint8_t>(table >> (8 * k));
    stub[dirs + 36 + k] = static_cast<uint8_t>(table_size >> (8 * k));
  }
  return stub;
}

// For both formats, with and without a resource change, a signed stub must give exactly the
// installer its unsigned copy gives. The table, its padding and the security directory entry must
// all be gone.
TEST_F(ResourceWriter, AnOldSignatureOfTheStubComesOff) {
  for (bool plus : {false, true}) {
    Fixture f;
    f.pe32_plus = plus;
    f.resources = stub_like_resources(kStubManifest);
    Bytes stub = build_fixture(f);
    stub.push_back(0x11);  // an odd length, so that the signing tool pads
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, std::vector<std::string>{"--version", "ProductName=X"}}) {
      ASSERT_EQ(sfx(stub, options, "unsigned.exe"), 0);
      ASSERT_EQ(sfx(signed_copy(stub, 1200), options, "from-signed.exe"), 0);
      Bytes out = output("from-signed.exe");
      EXPECT_EQ(out, output("unsigned.exe")) << plus;
      ReadImage image;
      EXPECT_TRUE(check_structure(out, &image).empty());
      EXPECT_EQ(image.directories[4].first, 0u);
      EXPECT_EQ(image.directories[4].second, 0u);
    }
    // A table that is not at the end is no signature this tool can take off.
    EXPECT_EQ(sfx(signed_copy(stub, 1200, false), {}, "odd.exe"), 2);
    EXPECT_FALSE(fs::exists(dir_ / "odd.exe"));
  }
}

// Each case must fail with its code and leave no output file. Code 2 covers stubs or icons the
// writer cannot take, 6 a missing icon file, and 7 input that is not a program or a rejected
// option value.
TEST_F(ResourceWriter, RefusedStubsAndOptions) {
  Fixture f;
  f.resources = stub_like_resources(kStubManifest);
  Bytes good = build_fixture(f);
  Fixture data_behind = f;
  data_behind.behind = Fixture::Behind::kData;
  Fixture off_start = f;
  off_start.resources_off_start = true;
  Fixture no_resources = f;
  no_resources.resources.clear();
  Fixture large = f;
  // The code is made large enough to bring the stub close to kMaxStubSize. The icon case is
  // refused, while a version-only run on the same stub succeeds.
  large.code_size = static_cast<uint32_t>(qel::commands::kMaxStubSize - 6000);
  std::string ico = icon_file(make_ico({48}));
  Bytes bad_ico_beyond = make_ico({16});
  bad_ico_beyond[6 + 8] = 0xFF;  // byte count past the end
  Bytes bad_ico_kind = make_ico({16});
  bad_ico_kind[6 + 16] = 0x10;   // image header size 16: no bitmap header
  Bytes no_images = {0, 0, 1, 0, 0, 0};
  write_file_bytes(dir_ / "beyond.ico", as_string(bad_ico_beyond));
  write_file_bytes(dir_ / "kind.ico", as_string(bad_ico_kind));
  write_file_bytes(dir_ / "none.ico", as_string(no_images));
  write_file_bytes(dir_ / "text.ico", "not an icon");
  struct Case {
    const char* what;
    Bytes stub;
    std::vector<std::string> options;
    int code;
  };
  const std::vector<Case> cases = {
      {"data behind the resources", build_fixture(data_behind), {"--icon", ico}, 2},
      {"resources after other data in their section", build_fixture(off_start), {"--icon", ico}, 2},
      {"no resources", build_fixture(no_resources), {"--elevation", "asInvoker"}, 2},
      {"not a Windows program", as_bytes(std::string(4000, 'S')), {"--icon", ico}, 7},
      {"icon past the archive's reach", build_fixture(large), {"--icon", ico}, 2},
      {"icon with an image beyond its end", good, {"--icon", dir_ / "beyond.ico"}, 2},
      {"icon image of no known kind", good, {"--icon", dir_ / "kind.ico"}, 2},
      {"icon without images", good, {"--icon", dir_ / "none.ico"}, 2},
      {"not an icon", good, {"--icon", dir_ / "text.ico"}, 2},
      {"missing icon", good, {"--icon", dir_ / "missing.ico"}, 6},
      {"unknown level", good, {"--elevation", "admin"}, 7},
      {"version without =", good, {"--version", "ProductName"}, 7},
      {"version without key", good, {"--version", "=1.0"}, 7},
      {"version number too large", good, {"--version", "FileVersion=1.70000"}, 7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sfx(c.stub, c.options, "refused.exe"), c.code) << c.what;
    EXPECT_FALSE(fs::exists(dir_ / "refused.exe")) << c.what;
  }
  // The large stub itself is fine without the icon.
  EXPECT_EQ(sfx(build_fixture(large), {"--version", "ProductName=X"}, "large.exe"), 0);
}

}  // namespace
}  // namespace pe_test
