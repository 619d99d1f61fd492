// Extracting one file: what each block means for the extraction, and how a file header
// becomes a file or folder below the current folder.
#include "app/errors.h"
#include "app/run_state.h"
#include "archive/archive.h"
#include "archive/volume.h"
#include "extract/copy_stored.h"
#include "extract/extract_options.h"
#include "extract/extract_run.h"
#include "extract/ntfs_data.h"
#include "platform/dir_scan.h"
#include "platform/paths.h"
#include "platform/runtime.h"
#include "platform/text.h"
#include "platform/times.h"
#include "resources/message_ids.h"
#include "ui/frontend.h"
#include "ui/texts.h"
#include "unpack/unpacker.h"

namespace {

// Preallocation is skipped for implausible ratios, so that a damaged header cannot make
// the program reserve a huge file.
constexpr int64_t kMaxPlausibleRatio = 2048;
constexpr int64_t kLargeOutput = 100000000;
// A file this small is written in a few writes and ends up in one piece anyway; sizing it
// first would only cost calls.
constexpr int64_t kSmallOutput = 65536;

bool is_supported_version(int unp_ver) { return unp_ver == 29 || unp_ver == 36; }

}  // namespace

bool ExtractRun::extract_current_file(Archive* archive, int header_size) {
  if (header_size <= 0) {
    if (!io.continued_in_next) return false;
    // The last file continues in the next volume but this one ended early.
    if (!switch_volume(archive, nullptr, options_->command[0])) {
      SetExitCode(ExitWarning);
      return false;
    }
    verification_found = false;
  }

  switch (archive->cur_header_type) {
    case kOldVerifyHead1:
    case kOldVerifyHead2:
      verification_found = true;
      break;
    case kSubHead:
      if (text_equal(archive->sub_header.file_name, "AV") == 0) verification_found = true;
      // NTFS security data and streams belong to the file just extracted.
      if (prev_extracted && options_->command[0] != 'T')
        apply_sub_block(options_, archive, dest_name, dest_name_w[0] ? dest_name_w : nullptr);
      break;
    case kEndHead:
      if (archive->end_header.flags & kEndNextVolume) {
        if (!switch_volume(archive, nullptr, options_->command[0])) {
          SetExitCode(ExitWarning);
          return false;
        }
        verification_found = false;
        archive->seek(archive->cur_block_pos, seek_from_start);
        return true;
      }
      return false;
    case kFileHead:
      return extract_file_header(archive);
    default:
      break;
  }
  archive->seek_to_next();
  return true;
}

bool ExtractRun::extract_file_header(Archive* archive) {
  FileHeader& h = archive->file_header;
  prev_extracted = false;
  if (verification_found) return false;

  oem_to_ansi(h.file_name, h.file_name, kMaxName);
  char arc_name[kMaxName];
  wchar16 arc_name_w[kMaxName];
  copy_text_truncated(arc_name, h.file_name, kMaxName);
  arc_name_w[0] = 0;

  bool selected = is_selected_file(options_, h) != 0;
  bool has_wide_name = (h.flags & kFileUnicodeName) != 0;
  // Both names are made safe before anything is opened: nothing above or at the
  // destination, no device, no stream of another file.
  bool devices = system_has_device_names();
  bool streams = system_has_named_streams();
  if (has_wide_name) {
    safe_relative_path_w(h.file_name_w, arc_name_w);
    make_reserved_names_safe_w(arc_name_w, devices, streams);
    char converted[kMaxName];
    if (wide_to_ansi(arc_name_w, converted, kMaxName) && is_valid_name(converted))
      copy_text_truncated(arc_name, converted, kMaxName);
  }
  safe_relative_path(arc_name, arc_name);
  make_reserved_names_safe(arc_name, devices, streams);
  // A name with nothing left ("x\..", "..") names the destination itself or a folder
  // above it: a folder entry has nothing to create there, a file cannot be created.
  bool names_nothing = arc_name[0] == 0 && arc_name_w[0] == 0;

  // A volume label has no data to extract; whatever data a header gives it is passed over,
  // as every reader of the archive does.
  if (archive->is_volume_label()) {
    archive->seek_to_next();
    return true;
  }
  if (h.flags & kFileVersioned) selected = false;
  // The permission bits of an entry made on a Unix host: the plain attributes below
  // cannot hold them, and where the system has such bits they are restored after those.
  has_unix_mode = h.host_os == kHostUnix;
  unix_mode = h.file_attr;
  if (h.host_os >= 3) h.file_attr = archive->is_directory() ? 0x10 : 0x20;

  io.continued_in_next = (h.flags & kFileSplitAfter) != 0;
  io.volume_switch_failed = false;
  archive->seek(archive->next_block_pos - h.full_pack_size, seek_from_start);

  bool decode_only = false;
  bool do_extract = false;
  if (!selected && !archive->solid) goto finish;
  if (!selected) decode_only = true;

  // The name shown is the one the file gets: with a Unicode name that is that name, even
  // when arc_name had to fall back to the narrow one.
  char shown_name[kMaxName];
  if (!has_wide_name || !arc_name_w[0] || !wide_to_ansi(arc_name_w, shown_name, kMaxName))
    copy_text_truncated(shown_name, arc_name, kMaxName);

  if (!report_file(shown_name, decode_only)) return false;

  if ((h.flags & kFileEncrypted) && password[0] == 0) {
    if (!ask_password(1, shown_name, password)) {
      CountError();
      ReportMessageAlways(load_text(kMsgWrongPassword), shown_name);
      return false;
    }
  }

  copy_text_truncated(dest_name, options_->dest_root, kMaxName);
  {
    size_t used = text_length(dest_name);
    copy_text_truncated(dest_name + used, arc_name, kMaxName - used);
  }
  dest_name_w[0] = 0;
  if (has_wide_name) {
    if (options_->dest_root_w[0])
      copy_wide_truncated(dest_name_w, options_->dest_root_w, kMaxName);
    else if (!ansi_to_wide(options_->dest_root, dest_name_w, kMaxName))
      dest_name_w[0] = 0;
    size_t used = wide_length_of(dest_name_w);
    copy_wide_truncated(dest_name_w + used, arc_name_w, kMaxName - used);
  }

  do_extract = !decode_only && !(h.flags & kFileSplitBefore);

  if (!is_supported_version(h.unp_ver) && h.method != '0') {
    ReportMessage(load_text(kMsgUnknownMethod), shown_name);
    do_extract = false;
    SetExitCode(ExitWarning);
  }

  if (archive->is_directory()) {
    if (!names_nothing) {
      if (options_->command[0] != 'T')
        extract_folder(archive, do_extract);
      else if (do_extract)
        total_file_count++;
    }
    // A folder has no data of its own: data that a damaged or hostile header gives it is
    // passed over, never read as further headers.
    archive->seek_to_next();
    return true;
  }

  {
    // The output file; when it is still open at the end of this scope (a damaged file, or
    // a run that stops), its destructor deletes it.
    DiskFile out;
    // Testing decodes and checks every file but creates nothing.
    bool testing = options_->command[0] == 'T';
    if (do_extract && !testing && names_nothing) {
      ReportMessage(load_text(kMsgCannotCreate), h.file_name);
      SetExitCode(ExitCreateError);
      do_extract = false;
    } else if (do_extract && !testing) {
      bool user_rejected = false;
      if (!create_output_file(options_, &out, dest_name, dest_name_w, static_cast<uint64_t>(h.full_unp_size),
                              h.file_time, &user_rejected)) {
        do_extract = false;
        if (!user_rejected) {
          ReportMessage(load_text(kMsgCannotCreate), dest_name);
          SetExitCode(ExitCreateError);
          if (!is_valid_name(dest_name)) {
            make_name_usable(dest_name);
            create_path(dest_name, nullptr, true);
            if (create_output_file(options_, &out, dest_name, nullptr, static_cast<uint64_t>(h.full_unp_size),
                                   h.file_time, &user_rejected))
              do_extract = true;
            else
              ReportMessage(load_text(kMsgCannotCreate), dest_name);
          }
        }
      }
    }

    // In a solid archive a file that is not written is still decoded, so that the files
    // after it decode correctly.
    if (!do_extract && archive->solid) decode_only = do_extract = true;

    if (do_extract) {
      if (!decode_only) {
        if (out.is_char_or_pipe()) WriteError(dest_name);
        total_file_count++;
      }
      io.item_packed_read = 0;
      io.item_unpacked_written = 0;
      io.output_crc = 0xFFFFFFFFu;
      io.split_packed_crc = 0xFFFFFFFFu;
      io.set_decryption((h.flags & kFileEncrypted) ? h.unp_ver : 0, password, (h.flags & kFileSalt) ? h.salt : nullptr,
                        h.unp_ver >= 36);
      io.set_item_packed_size(h.full_pack_size);
      io.bind_files(archive, &out);
      io.discard_output = decode_only || testing;
      io.no_output_crc = decode_only;

      if (!decode_only && !testing && !archive->broken_header && h.full_unp_size > kSmallOutput &&
          h.full_pack_size > h.full_unp_size / kMaxPlausibleRatio &&
          (h.full_unp_size < kLargeOutput || archive->length() > h.full_pack_size))
        out.reserve_length(h.full_unp_size);
      out.may_delete = true;

      if (!(h.flags & kFileSplitBefore)) {
        if (h.method == '0')
          copy_stored(&io, h.full_unp_size);
        else {
          unpacker->set_output_limit(h.full_unp_size);
          unpacker->unpack(h.unp_ver, (h.flags & kFileSolid) != 0);
        }
      }
      if (archive->is_open()) archive->seek_to_next();

      // Data that ends before the declared size fails like a wrong CRC, even when the CRC
      // covers just the bytes that are there: a file is never kept cut short or padded.
      bool short_data = unpacked_size_known(h) && io.item_unpacked_written != static_cast<uint64_t>(h.full_unp_size);
      bool broken = false;
      if (!decode_only && (io.output_crc != ~h.file_crc || short_data)) {
        ReportMessage(load_text((h.flags & kFileEncrypted) ? kMsgEncryptedCrcFailed : kMsgCrcFailed), shown_name);
        broken = true;
        SetExitCode(ExitCrcError);
      }
      if (!decode_only && !broken && !testing) {
        out.set_times(options_->restore_mtime ? &h.mtime : nullptr, options_->restore_ctime ? &h.ctime : nullptr,
                      options_->restore_atime ? &h.atime : nullptr);
        // Where the system can, the attributes and permissions go through the open file:
        // the name is not looked up again, and nothing else can stand under it by then.
        bool attributes_set = out.set_open_attributes(h.file_attr, has_unix_mode, unix_mode);
        out.close();
        if (!attributes_set) {
          out.set_attributes(h.file_attr);
          if (has_unix_mode) set_unix_mode(out.name, out.wide_name, unix_mode);
        }
        prev_extracted = true;
      }
    }
  }

finish:
  if (io.volume_switch_failed || !archive->is_open()) return false;
  if (!do_extract) archive->seek_to_next();
  return true;
}

void ExtractRun::extract_folder(Archive* archive, bool do_extract) {
  FileHeader& h = archive->file_header;
  if (!do_extract) return;
  total_file_count++;
  bool mode_set = false;
  if (make_dir(dest_name, dest_name_w, h.file_attr) == 0) {
    prev_extracted = true;
  } else {
    uint32_t attributes = get_attributes(dest_name, dest_name_w);
    if (attributes != os::kInvalidFileAttributes && !is_directory_attr(attributes)) {
      // A file stands where the folder goes: the replace question decides.
      bool user_rejected = false;
      create_output_file(options_, nullptr, dest_name, dest_name_w, 0, h.file_time, &user_rejected);
    }
    if (is_directory_attr(attributes)) {
      // The folder is there already (its files came first): making its path and the
      // folder again could only fail the same way. Where the Unix permission bits can be
      // set they decide the folder's permissions whole, and the plain attributes would
      // only be overwritten.
      mode_set = has_unix_mode && set_unix_mode(dest_name, dest_name_w, unix_mode);
      if (!mode_set) set_attributes_by_name(dest_name, dest_name_w, h.file_attr);
      prev_extracted = true;
    } else if (create_path(dest_name, dest_name_w, true), make_dir(dest_name, dest_name_w, h.file_attr) == 0) {
      prev_extracted = true;
    } else if (is_directory_attr(get_attributes(dest_name, dest_name_w))) {
      set_attributes_by_name(dest_name, dest_name_w, h.file_attr);
      prev_extracted = true;
    } else {
      ReportMessage(load_text(kMsgCannotCreateFolder), dest_name);
      SetExitCode(ExitCreateError);
    }
  }
  if (prev_extracted && has_unix_mode && !mode_set) set_unix_mode(dest_name, dest_name_w, unix_mode);
  if (prev_extracted) set_folder_times(dest_name, options_->restore_mtime ? &h.mtime : nullptr, nullptr, nullptr);
}

bool create_output_file(ExtractOptions* options, DiskFile* file, char* name, wchar16* name_w, uint64_t size,
                        uint32_t dos_time, bool* user_rejected) {
  *user_rejected = false;
  if (file) {
    // Most names are free: the exclusive create answers the existence question and
    // creates the file in one step. When the folder is missing it is made first, as
    // below. Anything else (an entry under the name, a read-only folder, a name the system
    // refuses) takes the full way below, with its question.
    if (file->create_new(name, name_w)) return true;
    if (os::get_last_error() == os::kErrorPathNotFound) {
      create_path(name, name_w, true);
      if (file->create_new(name, name_w)) return true;
    }
  }
  bool clash_checked = false;
  while (exists(name, name_w)) {
    if (!clash_checked) {
      clash_checked = true;
      if (fix_short_name_clash(name, name_w)) continue;
    }
    char new_name[kMaxName];
    copy_text_truncated(new_name, name, kMaxName);
    char answer = 0;
    ask_replace(&answer, new_name, size, dos_time);
    if (answer == 'Y') break;
    if (answer == 'N') {
      *user_rejected = true;
      return false;
    }
    if (answer == 'R') {
      // The new name replaces the destination as a whole, inside the destination folder.
      safe_relative_path(new_name, name);
      make_reserved_names_safe(name, system_has_device_names(), system_has_named_streams());
      if (name_w) name_w[0] = 0;
      continue;
    }
    if (answer == 'C') FatalExit(ExitUserBreak);
  }
  if (file && file->create(name, name_w)) return true;
  clear_attributes(name, name_w);
  create_path(name, name_w, true);
  if (file) return file->create(name, name_w);
  return delete_name(name, name_w);
}

bool fix_short_name_clash(const char* name, const wchar16* name_w) {
  FoundFile found;
  if (!find_one(name, name_w, &found)) return false;
  const char* long_name = name_part(found.name);
  if (long_name[0] == 0 || found.short_name[0] == 0) return false;
  if (compare_nocase(long_name, found.short_name) == 0 || compare_nocase(name_part(name), found.short_name) != 0)
    return false;

  // A free temporary name in the destination's folder.
  char folder[kMaxName];
  path_part(name, folder);
  char temp[kMaxName];
  bool free_name = false;
  for (int number = 0; number < 10000; number += 123) {
    format_text(temp, sizeof temp, "%srtmp%d", folder, number);
    if (!exists(temp, nullptr)) {
      free_name = true;
      break;
    }
  }
  if (!free_name) return false;

  char existing[kMaxName];
  format_text(existing, sizeof existing, "%s%s", folder, long_name);
  if (!os::move_file(existing, temp)) return false;
  DiskFile placeholder;
  bool created = false;
  if (!exists(name, name_w)) created = placeholder.create(name, name_w);
  os::move_file(temp, existing);
  if (created) {
    placeholder.close();
    delete_name(name, name_w);
  }
  return true;
}
