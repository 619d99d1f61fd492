// Security descriptors and privileges do not exist here, and a colon is an ordinary name
// character, so named streams cannot be told from files: every call reports "not done".
#include "platform/os/os.h"

namespace os {

bool has_ntfs_data() { return false; }
bool has_device_names() { return false; }
void* open_privilege_token() { return nullptr; }
bool enable_token_privilege(void*, const char*) { return false; }
void close_privilege_token(void*) {}
bool set_file_security(const char*, const wchar16*, uint32_t, const void*) { return false; }

}  // namespace os
