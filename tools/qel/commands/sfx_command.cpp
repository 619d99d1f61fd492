#include "qel/commands/sfx_command.h"

#include <string.h>

#include <vector>

#include "qel/error.h"
#include "qel/format/blocks.h"
#include "qel/host/host.h"

namespace qel::commands {

namespace fs = std::filesystem;

namespace {

// The installer reads this many bytes after the first 7 when it looks for the marker.
constexpr size_t kScanWindow = 524272;

std::string display(const fs::path& path) { return "\"" + host::path_to_utf8(path) + "\""; }

std::vector<uint8_t> read_at_most(const fs::path& path, size_t limit, uint64_t* total_size) {
  host::InputFile file;
  std::string error;
  if (!file.open(path, &error)) throw QelError(kExitOpenError, "cannot open " + display(path) + ": " + error);
  std::vector<uint8_t> bytes(limit);
  long long n = file.read(bytes.data(), limit, &error);
  if (n < 0) throw QelError(kExitFatal, "read error in " + display(path) + ": " + error);
  bytes.resize(static_cast<size_t>(n));
  if (total_size) {
    host::EntryInfo info;
    *total_size = host::query_entry(path, &info, &error) ? info.size : bytes.size();
  }
  return bytes;
}

void copy_into(host::OutputFile& out, const fs::path& out_path, const fs::path& from) {
  host::InputFile in;
  std::string error;
  if (!in.open(from, &error)) throw QelError(kExitOpenError, "cannot open " + display(from) + ": " + error);
  std::vector<uint8_t> buffer(1 << 20);
  for (;;) {
    long long n = in.read(buffer.data(), buffer.size(), &error);
    if (n < 0) throw QelError(kExitFatal, "read error in " + display(from) + ": " + error);
    if (n == 0) break;
    if (!out.write(buffer.data(), static_cast<size_t>(n), &error))
      throw QelError(kExitWriteError, "write error in " + display(out_path) + ": " + error);
  }
}

fs::path default_stub() {
  fs::path self = host::running_executable();
  if (self.empty()) throw QelError(kExitOpenError, "cannot tell where qel is; name the stub with --stub");
  return self.parent_path() / (std::string("qelsfx") + host::executable_suffix());
}

}  // namespace

long long marker_offset_seen_by_reader(const uint8_t* data, size_t size) {
  const auto& marker = format::kMarker;
  if (size >= marker.size() && memcmp(data, marker.data(), marker.size()) == 0) return 0;
  size_t end = std::min(size, marker.size() + kScanWindow);
  for (size_t i = marker.size(); i + marker.size() <= end; i++)
    if (data[i] == marker[0] && memcmp(data + i, marker.data(), marker.size()) == 0) return static_cast<long long>(i);
  return -1;
}

int run_sfx(const SfxOptions& options) {
  fs::path stub_path = options.stub.empty() ? default_stub() : host::path_from_utf8(options.stub);
  fs::path archive_path = host::path_from_utf8(options.archive);
  fs::path out_path = host::path_from_utf8(options.output);

  uint64_t stub_size = 0;
  std::vector<uint8_t> stub = read_at_most(stub_path, kMaxStubSize + 1, &stub_size);
  if (stub_size > kMaxStubSize)
    throw QelError(kExitFatal, "the stub " + display(stub_path) + " is too big: " + std::to_string(stub_size) +
                                   " bytes; the archive must start within the first " +
                                   std::to_string(kMaxStubSize) + " bytes");
  if (stub.size() > 0 && stub.size() < format::kMarker.size())
    throw QelError(kExitFatal, "the stub " + display(stub_path) + " is " + std::to_string(stub.size()) +
                                   " bytes long; the archive must start at offset 0 or at 7 or later");

  std::vector<uint8_t> head = read_at_most(archive_path, format::kMarker.size(), nullptr);
  if (head.size() < format::kMarker.size() || memcmp(head.data(), format::kMarker.data(), head.size()) != 0)
    throw QelError(kExitFatal, display(archive_path) + " is not an archive");

  // The installer takes the first marker it meets: one inside the stub would hide the
  // archive.
  std::vector<uint8_t> joined = stub;
  joined.insert(joined.end(), head.begin(), head.end());
  long long seen = marker_offset_seen_by_reader(joined.data(), joined.size());
  if (seen != static_cast<long long>(stub.size()))
    throw QelError(kExitFatal, "the stub " + display(stub_path) + " contains the archive marker at offset " +
                                   std::to_string(seen) + "; the installer would look for the archive there");

  fs::path temp = out_path;
  temp += ".tmp" + std::to_string(host::process_id());
  host::OutputFile out;
  std::string error;
  if (!out.create(temp, &error)) throw QelError(kExitCreateError, "cannot create " + display(out_path) + ": " + error);
  try {
    if (!out.write(stub.data(), stub.size(), &error))
      throw QelError(kExitWriteError, "write error in " + display(temp) + ": " + error);
    copy_into(out, temp, archive_path);
    if (!out.close(&error)) throw QelError(kExitWriteError, "write error in " + display(temp) + ": " + error);
    if (!host::make_executable(temp, &error))
      throw QelError(kExitCreateError, "cannot make " + display(temp) + " executable: " + error);
    if (!host::replace_file(temp, out_path, &error))
      throw QelError(kExitCreateError, "cannot create " + display(out_path) + ": " + error);
  } catch (...) {
    out.close(&error);
    host::remove_file(temp);
    throw;
  }
  return kExitSuccess;
}

}  // namespace qel::commands
