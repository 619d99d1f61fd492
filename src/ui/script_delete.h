// The Delete command of the installation script: removes entries of the destination folder
// (the current folder while the clean-up pass runs) before the extraction.
#pragma once

// Deletes the entries of the current folder that match `value` (a name or wildcard mask,
// possibly below a subfolder of the current folder): files, and folders with everything in
// them. An entry in use is moved aside to "<name>.<n>.tmp" and, on the NT family, marked
// for deletion at the next restart. A value that climbs out of the current folder (a ".."
// element), and a mask with wildcards when the current folder is a drive root, delete
// nothing. Failures are silent.
void delete_script_entries(const char* value);
