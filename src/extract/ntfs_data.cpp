#include "extract/ntfs_data.h"

#include "app/errors.h"
#include "archive/archive.h"
#include "archive/disk_file.h"
#include "extract/extract_options.h"
#include "platform/dir_scan.h"
#include "platform/grow_array.h"
#include "platform/nt_version.h"
#include "platform/os/os.h"
#include "platform/runtime.h"
#include "platform/text.h"
#include "platform/times.h"
#include "resources/message_ids.h"
#include "ui/texts.h"

NtfsState ntfs_state;

void reset_ntfs_state_for_tests() { ntfs_state = NtfsState(); }

namespace {

// Security information flags of SetFileSecurity.
constexpr uint32_t kOwnerGroupDacl = 0x1 | 0x2 | 0x4;
constexpr uint32_t kSacl = 0x8;
constexpr uint32_t kReadOnly = 0x1;

bool ntfs_data_here() { return nt_major_version() != 0 && os::has_ntfs_data(); }

}  // namespace

void enable_restore_privileges() {
  if (ntfs_state.privileges_done) return;
  ntfs_state.privileges_done = true;
  void* token = os::open_privilege_token();
  if (!token) return;
  if (os::enable_token_privilege(token, "SeSecurityPrivilege")) ntfs_state.sacl_allowed = true;
  os::enable_token_privilege(token, "SeRestorePrivilege");
  os::close_privilege_token(token);
}

void apply_security(Archive* archive, const char* name, const wchar16* wide) {
  if (!ntfs_data_here()) return;
  GrowArray<uint8_t> descriptor;
  if (!archive->unpack_sub_block(&descriptor, nullptr) || descriptor.size == 0) return;
  enable_restore_privileges();
  uint32_t information = kOwnerGroupDacl | (ntfs_state.sacl_allowed ? kSacl : 0);
  if (!os::set_file_security(name, wide, information, descriptor.data)) {
    ReportMessage(load_text(kMsgSecurityNotSet), name);
    SetExitCode(ExitWarning);
  }
}

StreamPathResult build_stream_path(const wchar16* target, const uint8_t* stream_name, uint32_t stream_bytes,
                                   wchar16* out, char* out_ansi) {
  // Both outputs are terminated whatever the result: empty unless the path is built.
  out[0] = 0;
  out_ansi[0] = 0;
  size_t target_units = wide_length_of(target);
  // Without a file name the stream would belong to the current folder.
  if (target_units == 0) return stream_path_unsafe;
  size_t prefix = target_units == 1 ? 2 : 0;
  uint32_t units = stream_bytes / 2;
  if (prefix + target_units + units > static_cast<size_t>(kMaxStreamPath)) return stream_path_too_long;
  size_t pos = 0;
  if (prefix) {
    out[pos++] = '.';
    out[pos++] = '\\';
  }
  for (size_t i = 0; i < target_units; i++) out[pos++] = target[i];
  uint32_t copied = 0;
  for (; copied < units; copied++) {
    wchar16 c = static_cast<wchar16>(stream_name[2 * copied] | (stream_name[2 * copied + 1] << 8));
    if (c == 0) break;
    // The stored name carries its own colon; without it, or with a separator, the name
    // would leave the file and reach another one.
    if ((copied == 0 && c != ':') || c == '\\' || c == '/') {
      out[0] = 0;
      return stream_path_unsafe;
    }
    out[pos++] = c;
  }
  // Without a stream name the path would be the file itself.
  if (copied == 0) {
    out[0] = 0;
    return stream_path_unsafe;
  }
  out[pos] = 0;
  // The ANSI form names the stream in messages (and for systems without wide calls); a
  // path whose ANSI form does not fit its buffer keeps an empty one rather than a cut or
  // unterminated one.
  if (!wide_to_ansi(out, out_ansi, kMaxName)) out_ansi[0] = 0;
  return stream_path_ok;
}

void apply_stream(Archive* archive, const char* name, const wchar16* wide) {
  if (!ntfs_data_here()) return;
  wchar16 target[kMaxName];
  if (wide && wide[0])
    copy_wide_truncated(target, wide, kMaxName);
  else if (!ansi_to_wide(name, target, kMaxName))
    target[0] = 0;  // refused below: a stream needs the name of its file

  wchar16 path[kMaxStreamPath + 1];
  char path_ansi[kMaxName];
  const GrowArray<uint8_t>& stream_name = archive->sub_header.block_data;
  if (build_stream_path(target, stream_name.data, static_cast<uint32_t>(stream_name.size), path, path_ansi) !=
      stream_path_ok) {
    SetExitCode(ExitCrcError);
    return;
  }

  FoundFile found;
  bool was_found = find_one(name, wide, &found);
  bool cleared_read_only = false;
  if (was_found && (found.attributes & kReadOnly)) {
    set_attributes_by_name(name, wide, found.attributes & ~kReadOnly);
    cleared_read_only = true;
  }

  DiskFile stream;
  DiskFile file;
  if (stream.create_or_report(path_ansi, path)) {
    // A stream whose data fails to unpack stays open and is deleted with its object.
    if (archive->unpack_sub_block(nullptr, &stream)) stream.close();
  }
  if (was_found) {
    // Writing the stream moved the file's own times: put them back.
    file.report_errors = false;
    if (file.open(name, wide, true, true))
      os::set_file_time(file.handle, &found.creation_ft, &found.access_ft, &found.write_ft);
  }
  if (cleared_read_only) set_attributes_by_name(name, wide, found.attributes);
}

void apply_sub_block(const ExtractOptions* options, Archive* archive, const char* name, const wchar16* wide) {
  const char* block = archive->sub_header.file_name;
  if (text_equal(block, "ACL") == 0) {
    if (options->restore_security) apply_security(archive, name, wide);
  } else if (text_equal(block, "STM") == 0) {
    apply_stream(archive, name, wide);
  }
}
