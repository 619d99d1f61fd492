// The host layer on Windows: the wide calls of the operating-system seam, so that every
// name keeps its UTF-16 form.
#ifdef _WIN32

#include <io.h>
#include <process.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>

#include "qel/format/utf.h"
#include "qel/host/host.h"

namespace qel::host {

namespace {

// wide_of and the casts below treat wchar_t units as char16_t, which needs both to be 16 bits.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wide characters");

// FILE_ATTRIBUTE_REPARSE_POINT: links and junctions.
constexpr uint32_t kAttrReparsePoint = 0x400;

// A unit-for-unit copy; nothing is converted.
std::u16string wide_of(const fs::path& path) {
  const std::wstring& native = path.native();
  return std::u16string(native.begin(), native.end());
}

// Short texts for common error codes, and the number for any other.
std::string error_text(uint32_t code) {
  switch (code) {
    case os::kErrorFileNotFound: return "file not found";
    case os::kErrorPathNotFound: return "path not found";
    case os::kErrorAccessDenied: return "access denied";
    case os::kErrorSharingViolation: return "the file is in use";
    case os::kErrorDiskFull: return "the disk is full";
    case os::kErrorInvalidName: return "invalid name";
    case os::kErrorFilenameExcedRange: return "name too long";
    case os::kErrorNotReady: return "device not ready";
    case os::kErrorWriteProtect: return "write-protected";
    default: return "system error " + std::to_string(code);
  }
}

std::string last_error_text() { return error_text(os::get_last_error()); }

// The kind is only folder or file here. A zero creation or access time counts as absent.
void fill_from_find(const os::FindDataW& data, EntryInfo* info) {
  info->attributes = data.attributes;
  info->kind = (data.attributes & os::kAttrDirectory) ? EntryKind::kFolder : EntryKind::kFile;
  info->is_link = (data.attributes & kAttrReparsePoint) != 0;
  info->size = static_cast<uint64_t>(data.size_high) << 32 | data.size_low;
  info->mtime = data.write_time;
  info->ctime = data.creation_time;
  info->atime = data.access_time;
  info->has_ctime = data.creation_time.low != 0 || data.creation_time.high != 0;
  info->has_atime = data.access_time.low != 0 || data.access_time.high != 0;
}

}  // namespace

uint8_t host_os_field() { return 2; }

bool query_entry(const fs::path& path, EntryInfo* info, std::string* error) {
  *info = EntryInfo();
  std::u16string name = wide_of(path);
  // The attribute query comes first. It fails for a path that does not exist, and its error is the
  // one reported.
  uint32_t attributes = os::get_file_attributes_w(name.c_str());
  if (attributes == os::kInvalidFileAttributes) {
    *error = last_error_text();
    return false;
  }
  // The search finds an entry by its name: a trailing separator (as in "dir/") is dropped.
  fs::path entry = path;
  // A path that is only a root has no relative path and is searched as given.
  if (!entry.has_filename() && entry.has_relative_path()) entry = entry.parent_path();
  std::u16string entry_name = wide_of(entry);
  os::FindDataW data;
  os::Handle search = os::find_first_file_w(entry_name.c_str(), &data);
  // When the search fails, size and times stay zero and only the attributes below fill the entry.
  if (search != os::kInvalidHandle) {
    os::find_close(search);
    fill_from_find(data, info);
  }
  // A drive root has no entry of its own to find; the attributes still tell what it is.
  info->attributes = attributes;
  // These override what the search gave, so the attribute query decides the kind and the link
  // flag.
  info->kind = (attributes & os::kAttrDirectory) ? EntryKind::kFolder : EntryKind::kFile;
  info->is_link = (attributes & kAttrReparsePoint) != 0;
  return true;
}

bool list_folder(const fs::path& folder, std::vector<fs::path>* names, std::string* error) {
  names->clear();
  // The pattern folder\* matches every entry.
  std::u16string pattern = wide_of(folder / L"*");
  os::FindDataW data;
  os::Handle search = os::find_first_file_w(pattern.c_str(), &data);
  if (search == os::kInvalidHandle) {
    if (os::get_last_error() == os::kErrorFileNotFound) return true;  // an empty drive
    *error = last_error_text();
    return false;
  }
  // A do-while, because find_first_file_w already returned the first entry. The loop ends on a
  // failed step, and its last error separates a normal end (kErrorNoMoreFiles) from a real
  // failure.
  do {
    std::wstring name(reinterpret_cast<const wchar_t*>(data.name));
    if (name != L"." && name != L"..") names->emplace_back(name);
  } while (os::find_next_file_w(search, &data));
  bool ok = os::get_last_error() == os::kErrorNoMoreFiles;
  if (!ok) *error = last_error_text();
  os::find_close(search);
  return ok;
}

bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  // Both paths are made absolute and resolved as far as they exist. One error code serves every
  // call, and any error gives false.
  fs::path ca = fs::weakly_canonical(fs::absolute(a, ec), ec);
  fs::path cb = fs::weakly_canonical(fs::absolute(b, ec), ec);
  if (ec) return false;
  std::u16string wa = wide_of(ca), wb = wide_of(cb);
  if (wa.size() != wb.size()) return false;
  // Compares unit by unit, folding only ASCII a to z to upper case; every other character must
  // match exactly.
  for (size_t i = 0; i < wa.size(); i++) {
    char16_t x = wa[i], y = wb[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char16_t>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char16_t>(y - 32);
    if (x != y) return false;
  }
  // Equal names are not enough on their own: the file must also exist.
  return os::get_file_attributes_w(wa.c_str()) != os::kInvalidFileAttributes;
}

InputFile::~InputFile() { close(); }

bool InputFile::open(const fs::path& path, std::string* error) {
  close();
  std::u16string name = wide_of(path);
  // Read and write sharing let the file be read while another process has it open for writing. The
  // sequential flag is a read-ahead hint.
  handle_ = os::create_file_w(name.c_str(), os::kGenericRead, os::kShareRead | os::kShareWrite,
                              os::kOpenExisting, os::kFlagSequentialScan);
  if (handle_ == os::kInvalidHandle) {
    *error = last_error_text();
    return false;
  }
  return true;
}

long long InputFile::read(void* buffer, size_t size, std::string* error) {
  size_t done = 0;
  while (done < size) {
    // read_file takes a 32-bit count, so a request goes in pieces of at most 2^30 bytes. A 3 GiB
    // request takes three.
    uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(size - done, 1u << 30));
    uint32_t got = 0;
    if (!os::read_file(handle_, static_cast<char*>(buffer) + done, chunk, &got)) {
      *error = last_error_text();
      return -1;
    }
    // Zero bytes read means the end, so a count below `size` means the end of the file.
    if (got == 0) break;
    done += got;
  }
  return static_cast<long long>(done);
}

void InputFile::close() {
  if (handle_ != os::kInvalidHandle) os::close_handle(handle_);
  handle_ = os::kInvalidHandle;
}

OutputFile::~OutputFile() {
  if (handle_ != os::kInvalidHandle) os::close_handle(handle_);
}

bool OutputFile::create(const fs::path& path, std::string* error) {
  std::u16string name = wide_of(path);
  // kCreateAlways truncates an existing file. While it is open here, others may only read it.
  handle_ = os::create_file_w(name.c_str(), os::kGenericWrite, os::kShareRead, os::kCreateAlways, 0);
  if (handle_ == os::kInvalidHandle) {
    *error = last_error_text();
    return false;
  }
  position_ = size_ = 0;
  return true;
}

bool OutputFile::write(const void* data, size_t size, std::string* error) {
  size_t done = 0;
  while (done < size) {
    uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(size - done, 1u << 30));
    uint32_t written = 0;
    // A short write is taken as failure, since nothing retries the rest.
    if (!os::write_file(handle_, static_cast<const char*>(data) + done, chunk, &written) || written != chunk) {
      *error = last_error_text();
      return false;
    }
    done += chunk;
  }
  position_ += size;
  if (position_ > size_) size_ = position_;
  return true;
}

bool OutputFile::seek(uint64_t position, std::string* error) {
  // The 64-bit position goes in as a signed low half and a high half passed by pointer.
  int32_t high = static_cast<int32_t>(position >> 32);
  // A valid low half can equal kInvalidSetFilePointer. Clearing the last error first means only a
  // nonzero error marks a failure.
  os::set_last_error(0);
  uint32_t low = os::set_file_pointer(handle_, static_cast<int32_t>(position), &high, os::kFileBegin);
  if (low == os::kInvalidSetFilePointer && os::get_last_error() != 0) {
    *error = last_error_text();
    return false;
  }
  position_ = position;
  return true;
}

bool OutputFile::close(std::string* error) {
  if (handle_ == os::kInvalidHandle) return true;
  bool ok = os::close_handle(handle_);
  // The handle is dropped even when closing fails, so a second call returns true.
  handle_ = os::kInvalidHandle;
  if (!ok) *error = last_error_text();
  return ok;
}

bool replace_file(const fs::path& from, const fs::path& to, std::string* error) {
  std::error_code ec;
  // std::filesystem::rename replaces an existing file at `to`.
  fs::rename(from, to, ec);
  if (ec) {
    *error = ec.message();
    return false;
  }
  return true;
}

bool remove_file(const fs::path& path) {
  std::u16string name = wide_of(path);
  return os::delete_file_w(name.c_str());
}

bool make_executable(const fs::path&, std::string*) { return true; }

bool stderr_is_terminal() { return _isatty(_fileno(stderr)) != 0; }
bool stdout_is_terminal() { return _isatty(_fileno(stdout)) != 0; }

fs::path running_executable() {
  // Set by the runtime's wide start-up (the program has wmain); msvcrt.dll has no
  // _get_wpgmptr.
  const wchar_t* self = _wpgmptr;
  // An empty name falls through to the module query.
  if (self && *self) return fs::path(self);
  char buffer[1024];
  uint32_t length = os::get_module_file_name(buffer, sizeof buffer);
  // A length that fills the buffer may be cut short, so it gives an empty path.
  return length > 0 && length < sizeof buffer ? fs::path(std::string(buffer, length)) : fs::path();
}

const char* executable_suffix() { return ".exe"; }

unsigned long process_id() { return static_cast<unsigned long>(_getpid()); }

bool utf8_to_code_page(const std::string& text, unsigned code_page, std::string* out, std::string* error) {
  std::u16string wide;
  // The text is first checked as strict UTF-8, so bad input is reported separately from an unknown
  // code page.
  if (!format::utf8_to_utf16(text, &wide)) {
    *error = "the text is not UTF-8";
    return false;
  }
  out->clear();
  // An empty text converts to nothing. Without this return, the size query's 0 would be taken as
  // an unknown code page.
  if (wide.empty()) return true;
  const wchar16* units = reinterpret_cast<const wchar16*>(wide.data());
  int length = static_cast<int>(wide.size());
  // The first call only measures. The second must fill exactly that many bytes.
  int needed = os::wide_to_multi_byte(code_page, units, length, nullptr, 0);
  if (needed <= 0) {
    *error = "code page " + std::to_string(code_page) + " is not known here";
    return false;
  }
  out->resize(static_cast<size_t>(needed));
  if (os::wide_to_multi_byte(code_page, units, length, &(*out)[0], needed) != needed) {
    *error = "code page " + std::to_string(code_page) + " is not known here";
    return false;
  }
  // The system puts a near match or a default character where the code page has no form:
  // only a text that converts back unchanged was held exactly.
  std::u16string back(wide.size() + 1, u'\0');
  int back_length = os::multi_byte_to_wide(code_page, out->data(), needed, reinterpret_cast<wchar16*>(&back[0]),
                                           static_cast<int>(back.size()));
  if (back_length != length || back.compare(0, wide.size(), wide) != 0) {
    *error = "a character has no form in code page " + std::to_string(code_page);
    return false;
  }
  return true;
}

}  // namespace qel::host

#endif  // _WIN32
