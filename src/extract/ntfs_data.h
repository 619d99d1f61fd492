// NTFS data that follows an extracted file in the archive: its security descriptor
// ("ACL" sub-block) and its named data streams (one "STM" sub-block per stream).
//
// Applied only where the file system has them (Windows NT); elsewhere these sub-blocks are
// passed over.
#pragma once

#include <stdint.h>

#include "platform/types.h"

class Archive;
struct ExtractOptions;

// Applies the archive's current sub-block to the file just extracted under `name` (ANSI)
// and `wide` (null when there is no wide name). Names other than "ACL" and "STM" (compared
// exactly) do nothing; "ACL" only when the options restore security data.
void apply_sub_block(const ExtractOptions* options, Archive* archive, const char* name, const wchar16* wide);

void apply_security(Archive* archive, const char* name, const wchar16* wide);
void apply_stream(Archive* archive, const char* name, const wchar16* wide);

// Asks once per process for the privileges that setting security data needs.
void enable_restore_privileges();

// The largest stream path, in UTF-16 units without the terminator: what a file object can
// hold, so the path is never cut back to the file's own name.
constexpr int kMaxStreamPath = kMaxName - 1;

enum StreamPathResult { stream_path_ok, stream_path_too_long, stream_path_unsafe };

// The path of a named stream: `target` (the file's wide name; a one-character name gets
// ".\" in front so that it is not read as a drive) followed by the stream name stored in the
// sub-block, `stream_bytes` bytes of UTF-16LE units with their leading colon; the copy stops
// at a zero unit. A stream name that does not start with a colon or holds a path separator
// would name another file, and one without a target would name a stream of the current
// folder: unsafe. `out` holds kMaxStreamPath + 1 units; `out_ansi` (kMaxName bytes) gets
// the ANSI form, empty when that does not fit. Both are terminated whatever the result.
StreamPathResult build_stream_path(const wchar16* target, const uint8_t* stream_name, uint32_t stream_bytes,
                                   wchar16* out, char* out_ansi);

struct NtfsState {
  bool privileges_done;  // the privileges were asked for (successfully or not)
  bool sacl_allowed;     // the system access control list may be written
};
extern NtfsState ntfs_state;
void reset_ntfs_state_for_tests();
