/*
 * Prepares a stub before an archive is glued behind it. A file that does not start with "MZ" or
 * does not parse passes through unchanged. A PE image loses any signature, has its resources
 * rebuilt with the requested icon, version information and execution level, and gets its time
 * stamp set and its checksum zeroed. The resources are edited as a flat ResourceTable and written
 * back as a new section at the same address. Errors throw QelError with an exit code: bad
 * arguments for wrong user input, fatal for a stub or icon that cannot be used.
 */
#include "qel/pe/stub_edit.h"

#include <stdlib.h>

#include "qel/error.h"
#include "qel/pe/icon_group.h"
#include "qel/pe/manifest_level.h"
#include "qel/pe/pe_image.h"
#include "qel/pe/resource_tree.h"
#include "qel/pe/version_info.h"

namespace qel::pe {

namespace {

// CREATEPROCESS_MANIFEST_RESOURCE_ID: the manifest the loader reads for a program.
constexpr uint16_t kProgramManifest = 1;
// The name under which the version resource is stored.
constexpr uint16_t kVersionNumber = 1;

QelError cannot_edit(const std::string& stub_name, const std::string& reason) {
  return QelError(kExitFatal, "cannot change the resources of the stub " + stub_name + ": " + reason);
}

void edit_resources(PeImage* image, const StubEdits& edits, const std::string& stub_name) {
  std::string error;
  DataDirectory dir = image->directory(kDirectoryResources);
  // A zero-sized directory counts as no resources, just like an address outside every section.
  int section = dir.size ? image->section_of(dir.address) : -1;
  if (section < 0) throw cannot_edit(stub_name, "it has no resources");
  uint32_t address = image->sections()[section].virtual_address;
  // The whole section is rebuilt, so it must hold the resources and nothing before them.
  if (dir.address != address)
    throw cannot_edit(stub_name, "its resources share section " + image->sections()[section].name + " with other data");
  ResourceTable table;
  if (!table.read(*image, &error)) throw cannot_edit(stub_name, error);
  // New resources take the language of the first resource read; kVersionLanguage is used only when
  // the table is empty.
  uint16_t language = table.entries().empty() ? kVersionLanguage : table.entries().front().language;

  if (!edits.icon.empty()) {
    std::vector<IconImage> images;
    if (!read_ico(edits.icon, &images, &error)) throw QelError(kExitFatal, "the icon: " + error);
    replace_icon_group(&table, images, language);
  }
  if (!edits.version.empty()) {
    Resource version;
    version.type = ResourceId::of(kTypeVersion);
    version.name = ResourceId::of(kVersionNumber);
    version.language = kVersionLanguage;
    if (!build_version_info(edits.version, &version.data, &error)) throw QelError(kExitBadArguments, error);
    // Every version resource is removed, whatever its name or language, so only the new one
    // remains.
    table.remove(version.type);
    table.entries().push_back(std::move(version));
  }
  if (!edits.elevation.empty()) {
    // Only the manifest named 1 is edited; when it exists in several languages, find returns the
    // first in the table.
    Resource* manifest = table.find(ResourceId::of(kTypeManifest), ResourceId::of(kProgramManifest));
    if (manifest) {
      std::string text(manifest->data.begin(), manifest->data.end());
      if (!set_execution_level(&text, edits.elevation, &error)) throw cannot_edit(stub_name, error);
      manifest->data.assign(text.begin(), text.end());
    } else {
      Resource added;
      added.type = ResourceId::of(kTypeManifest);
      added.name = ResourceId::of(kProgramManifest);
      added.language = language;
      std::string text = manifest_with_level(edits.elevation);
      added.data.assign(text.begin(), text.end());
      table.entries().push_back(std::move(added));
    }
  }

  // Built for the section's own address, because replace_section keeps that address and only
  // changes the size.
  std::vector<uint8_t> tree = table.build(address);
  if (!image->replace_section(section, tree, &error)) throw cannot_edit(stub_name, error);
  // The directory records the unpadded tree size, while replace_section pads the section itself to
  // the file alignment.
  image->set_directory(kDirectoryResources, {address, static_cast<uint32_t>(tree.size())});
}

}  // namespace

PreparedStub prepare_stub(std::vector<uint8_t> stub, const StubEdits& edits, const std::string& stub_name) {
  PreparedStub prepared;
  // Only the two magic bytes are checked here; parse does the full check.
  bool looks_windows = stub.size() >= 2 && stub[0] == 'M' && stub[1] == 'Z';
  if (!looks_windows) {
    if (edits.edits_resources())
      throw QelError(kExitBadArguments,
                     "--icon, --version and --elevation change Windows stubs; " + stub_name + " is not one");
    prepared.bytes = std::move(stub);
    return prepared;
  }
  PeImage image;
  std::string error;
  // parse takes the bytes by value and they are moved in, so a copy is kept to return when parsing
  // fails.
  std::vector<uint8_t> original = stub;
  if (!image.parse(std::move(stub), &error)) {
    if (edits.edits_resources()) throw cannot_edit(stub_name, error);
    // Not a program this code understands: glued as it is, as any other stub.
    prepared.bytes = std::move(original);
    return prepared;
  }
  // Removed before the resources are rebuilt: the certificate table lies at the file's tail, which
  // replace_section moves without updating the security directory.
  if (image.has_signature()) {
    if (!image.strip_signature(&error))
      throw QelError(kExitFatal, "cannot remove the signature of the stub " + stub_name + ": " + error);
    prepared.signature_removed = true;
  }
  if (edits.edits_resources()) edit_resources(&image, edits, stub_name);
  if (edits.time_stamp) image.set_time_stamp(*edits.time_stamp);
  // Left zero, with its offset handed on, because the checksum covers the whole written file,
  // archive included.
  image.set_checksum(0);
  prepared.windows = true;
  prepared.checksum_offset = image.checksum_offset();
  prepared.bytes = image.bytes();
  return prepared;
}

std::optional<uint32_t> source_date_epoch() {
  const char* value = getenv("SOURCE_DATE_EPOCH");
  if (!value || !*value) return std::nullopt;
  uint64_t seconds = 0;
  for (const char* p = value; *p; p++) {
    // The 32-bit check comes before the multiply, so seconds stays below 2^36 and cannot overflow.
    // Any non-digit, a sign included, or a value past 32 bits sets a marker above the limit.
    if (*p < '0' || *p > '9' || seconds > 0xFFFFFFFFu) {
      seconds = 0x100000000u;
      break;
    }
    seconds = seconds * 10 + static_cast<uint64_t>(*p - '0');
  }
  // "4294967296" passes the loop, reaching 2^32 only on its last digit, and is caught here;
  // "4294967295" is returned.
  if (seconds > 0xFFFFFFFFu)
    throw QelError(kExitBadArguments, std::string("SOURCE_DATE_EPOCH is \"") + value +
                                          "\", not a number of seconds since 1970 up to 4294967295");
  return static_cast<uint32_t>(seconds);
}

}  // namespace qel::pe
