// NTFS data behind a file: named streams ("STM") and security descriptors ("ACL").
#include <gtest/gtest.h>

#ifdef _WIN32
// The system headers declare a FatalExit of their own; keep it out of the way of ours.
#define FatalExit system_FatalExit
#include <windows.h>
#undef FatalExit
#endif

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "app/errors.h"
#include "extract/crc32.h"
#include "extract/extraction_fixture.h"
#include "extract/ntfs_data.h"
#include "platform/text.h"
#include "qel/format/blocks.h"
#include "support/test_env.h"

namespace fmt = qel::format;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes utf16(const std::u16string& text) {
  Bytes out;
  for (char16_t c : text) {
    out.push_back(static_cast<uint8_t>(c & 0xFF));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  return out;
}

// The wide path (empty unless built). Both buffers start full of non-zero units, so that a
// path left without its terminator shows.
std::u16string path_of(const std::u16string& target, const Bytes& stream, StreamPathResult* result,
                       std::string* ansi = nullptr) {
  // Room for kMaxStreamPath units plus a terminator, so a path of exactly the limit can still be
  // stored. Filling both buffers with '#' means the searches below find a zero only if
  // build_stream_path wrote one.
  wchar16 out[kMaxStreamPath + 1];
  char out_ansi[kMaxName];
  std::fill(std::begin(out), std::end(out), u'#');
  std::fill(std::begin(out_ansi), std::end(out_ansi), '#');
  *result = build_stream_path(reinterpret_cast<const wchar16*>(target.c_str()), stream.data(),
                              static_cast<uint32_t>(stream.size()), out, out_ansi);
  // When either buffer lacks a zero, the helper returns a marker that matches no expected path, so
  // the case fails instead of building a string past the buffer.
  const wchar16* wide_end = std::find(std::begin(out), std::end(out), 0);
  const char* ansi_end = std::find(std::begin(out_ansi), std::end(out_ansi), 0);
  EXPECT_NE(wide_end, std::end(out)) << "the wide path is not terminated";
  EXPECT_NE(ansi_end, std::end(out_ansi)) << "the ANSI path is not terminated";
  if (wide_end == std::end(out) || ansi_end == std::end(out_ansi)) return u"<unterminated>";
  if (ansi) *ansi = out_ansi;
  // Any result other than stream_path_ok must leave both outputs as empty strings, not as partial
  // paths.
  if (*result != stream_path_ok) {
    EXPECT_EQ(out[0], 0) << "a refused path is left empty";
    EXPECT_EQ(out_ansi[0], 0) << "a refused path is left empty";
  }
  // Builds the string up to the terminator found above, so the '#' fill after it is never part of
  // the path.
  return std::u16string(reinterpret_cast<const char16_t*>(out));
}

TEST(StreamPath, NamesAndLimits) {
  struct Case {
    const char* what;
    std::u16string target;
    Bytes stream;
    StreamPathResult result;
    std::u16string path;
  };
  // kMaxStreamPath - 4 units leave room for exactly four more. ":abc" brings the path to
  // kMaxStreamPath units, and ":abcd" to one over.
  const std::u16string long_target(kMaxStreamPath - 4, u'n');
  // A one-letter target is given a ".\\" prefix, which counts toward the limit. With ":" plus
  // kMaxStreamPath - 4 's' units, the path is 2 + 1 + 1 + (kMaxStreamPath - 4) = kMaxStreamPath
  // units, and one more unit is too long.
  const Case cases[] = {
      {"plain", u"dir\\file.txt", utf16(u":info"), stream_path_ok, u"dir\\file.txt:info"},
      {"with type", u"f", utf16(u":s:$DATA"), stream_path_ok, u".\\f:s:$DATA"},
      {"one-letter name is not a drive", u"a", utf16(u":x"), stream_path_ok, u".\\a:x"},
      {"stops at a zero unit", u"file", utf16(std::u16string(u":ab\0cd", 6)), stream_path_ok, u"file:ab"},
      {"odd byte count drops the half unit", u"file", [] { Bytes b = utf16(u":ab"); b.push_back('c'); return b; }(),
       stream_path_ok, u"file:ab"},
      {"fits exactly", long_target, utf16(u":abc"), stream_path_ok, long_target + u":abc"},
      {"one unit too long", long_target, utf16(u":abcd"), stream_path_too_long, u""},
      {"without its colon", u"file", utf16(u"evil.exe"), stream_path_unsafe, u""},
      {"backslash", u"file", utf16(u":..\\..\\evil.exe"), stream_path_unsafe, u""},
      {"slash", u"file", utf16(u":x/../../evil"), stream_path_unsafe, u""},
      {"empty name is the file itself", u"file", Bytes{}, stream_path_unsafe, u""},
      {"zero first unit", u"file", utf16(std::u16string(u"\0:x", 3)), stream_path_unsafe, u""},
      {"one-letter name one unit too long", u"a", utf16(u":" + std::u16string(kMaxStreamPath - 3, u's')),
       stream_path_too_long, u""},
      {"one-letter name that fits", u"a", utf16(u":" + std::u16string(kMaxStreamPath - 4, u's')), stream_path_ok,
       u".\\a:" + std::u16string(kMaxStreamPath - 4, u's')},
      {"no file name", u"", utf16(u":x"), stream_path_unsafe, u""},
  };
  // Each case also goes through the termination and empty-on-refusal checks in path_of; the `what`
  // label names the failing case.
  for (const Case& c : cases) {
    StreamPathResult result;
    std::u16string path = path_of(c.target, c.stream, &result);
    EXPECT_EQ(result, c.result) << c.what;
    EXPECT_TRUE(path == c.path) << c.what;
  }
}

// The wide path is accepted here even though its ANSI form may not fit. The expected ANSI text
// comes from wide_to_ansi on the same path, with a failed conversion mapped to an empty string, so
// the test holds whatever the code page.
TEST(StreamPath, TheAnsiFormIsTerminatedOrEmpty) {
  // Characters that take three bytes each in UTF-8 (the ANSI code page of the Linux build):
  // the ANSI form of this path does not fit 1024 bytes there.
  const std::u16string wide_target(600, u'\u65e5');
  StreamPathResult result;
  std::string ansi;
  std::u16string path = path_of(wide_target, utf16(u":note"), &result, &ansi);
  EXPECT_EQ(result, stream_path_ok);
  EXPECT_TRUE(path == wide_target + u":note");
  char expected[kMaxName];
  if (!wide_to_ansi(reinterpret_cast<const wchar16*>(path.c_str()), expected, kMaxName)) expected[0] = 0;
  EXPECT_EQ(ansi, expected);
  // The ANSI form is either dropped entirely or shorter than the buffer, never cut off at the
  // limit.
  EXPECT_TRUE(ansi.empty() || ansi.size() < static_cast<size_t>(kMaxName));

  // A plain ASCII path comes out byte for byte in its ANSI form.
  path_of(u"file.txt", utf16(u":plain"), &result, &ansi);
  EXPECT_EQ(ansi, "file.txt:plain");
}

// A DOS time: 2021-06-07 08:09:10.
constexpr uint32_t kDosTime = (41u << 25) | (6u << 21) | (7u << 16) | (8u << 11) | (9u << 5) | 5u;

// The header and data form one stored file block; method '0' keeps the data as is. The CRC is the
// usual CRC-32: start from all ones, then complement. The attribute 0x20 is the archive bit;
// callers pass 0x21 to add read-only.
Bytes file_block(const std::string& name, const std::string& data, uint32_t attributes = 0x20) {
  fmt::FileHeader h;
  h.name.assign(name.begin(), name.end());
  h.pack_size = h.unp_size = data.size();
  h.file_crc = ~crc32(0xFFFFFFFFu, data.data(), data.size());
  // The seconds field of kDosTime holds 5 in two-second units, which is why the Windows test
  // expects second 10.
  h.file_time = kDosTime;
  h.file_attr = attributes;
  h.host_os = 2;
  h.unp_ver = 29;
  h.method = '0';
  Bytes out = fmt::build_file_header(h);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// A sub-block carries its kind in the name ("STM" or "ACL") and, for streams, the stream name in
// header_data. The bytes that follow are its contents.
Bytes sub_block(const std::string& name, const Bytes& header_data, const std::string& data, bool bad_crc = false) {
  fmt::FileHeader h;
  h.type = fmt::kSubBlockType;
  h.name.assign(name.begin(), name.end());
  h.sub_data = header_data;
  h.pack_size = h.unp_size = data.size();
  // bad_crc flips the lowest CRC bit, so the stored CRC no longer matches the data.
  h.file_crc = ~crc32(0xFFFFFFFFu, data.data(), data.size()) ^ (bad_crc ? 1u : 0u);
  h.unp_ver = 29;
  h.method = '0';
  Bytes out = fmt::build_file_header(h);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// The end header keeps its default flags, so each archive built here is a single volume.
Bytes archive_of(const std::vector<Bytes>& blocks) {
  Bytes out(fmt::kMarker.begin(), fmt::kMarker.end());
  Bytes main = fmt::build_main_header(fmt::MainHeader{});
  out.insert(out.end(), main.begin(), main.end());
  for (const Bytes& b : blocks) out.insert(out.end(), b.begin(), b.end());
  Bytes end = fmt::build_end_header(fmt::EndHeader{});
  out.insert(out.end(), end.begin(), end.end());
  return out;
}

class NtfsData : public ExtractionFixture {
 protected:
  // The base SetUp runs first. The two resets clear process-wide and NTFS state left by earlier
  // tests, such as ntfs_state.privileges_done.
  void SetUp() override {
    ExtractionFixture::SetUp();
    reset_process_state();
    reset_ntfs_state_for_tests();
  }
};

#ifdef _WIN32

// A failed open returns "<missing>", so a stream that must not exist is checked like any content.
// At most 256 bytes are read, which is enough for the test streams.
std::string read_stream(const std::string& path) {
  std::wstring wide = std::filesystem::u8path(path).wstring();
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "<missing>";
  char buffer[256];
  DWORD got = 0;
  ReadFile(h, buffer, sizeof buffer, &got, nullptr);
  CloseHandle(h);
  return std::string(buffer, got);
}

// Wine keeps a stream as a file named "file:stream", which a directory walk reads as a
// drive-relative path ("a:note" is "note" on drive A:); removing the streams first keeps the
// clean-up of the test folder inside it.
void remove_streams(const std::vector<std::string>& paths) {
  // Failed deletions are ignored, because some of these paths may not exist.
  for (const std::string& p : paths) DeleteFileW(std::filesystem::u8path(p).wstring().c_str());
}

// The lowercase "stm" and "acl" blocks are passed over, as locked.txt:lower shows. The read-only
// file (attribute 0x21) still receives its stream, then keeps its read-only bit and its stored
// time.
TEST_F(NtfsData, StreamsAreWrittenBesideTheFileWhichKeepsItsTimesAndReadOnlyBit) {
  Bytes archive = archive_of({
      file_block("a", "one letter"), sub_block("STM", utf16(u":note"), "stream of a"),
      file_block("locked.txt", "locked", 0x21), sub_block("STM", utf16(u":meta:$DATA"), "stream of locked"),
      sub_block("stm", utf16(u":lower"), "ignored"), sub_block("acl", {}, "ignored"),
  });
  EXPECT_EQ(extract(archive), ExitSuccess);
  EXPECT_EQ(read_stream(at("a:note")), "stream of a");
  EXPECT_EQ(read_stream(at("locked.txt:meta:$DATA")), "stream of locked");
  EXPECT_EQ(read_file_bytes(at("locked.txt")), "locked");
  EXPECT_EQ(read_stream(at("locked.txt:lower")), "<missing>");

  WIN32_FILE_ATTRIBUTE_DATA data;
  std::wstring locked = std::filesystem::u8path(at("locked.txt")).wstring();
  ASSERT_TRUE(GetFileAttributesExW(locked.c_str(), GetFileExInfoStandard, &data));
  EXPECT_TRUE(data.dwFileAttributes & FILE_ATTRIBUTE_READONLY);
  SYSTEMTIME local;
  FILETIME local_ft;
  // DOS times hold local time, so the write time is turned back into local time before the year,
  // hour and second are checked.
  FileTimeToLocalFileTime(&data.ftLastWriteTime, &local_ft);
  FileTimeToSystemTime(&local_ft, &local);
  EXPECT_EQ(local.wYear, 2021);
  EXPECT_EQ(local.wHour, 8);
  EXPECT_EQ(local.wSecond, 10);
  // Clearing read-only lets the fixture remove the file afterwards.
  SetFileAttributesW(locked.c_str(), FILE_ATTRIBUTE_NORMAL);
  remove_streams({at("a:note"), at("locked.txt:meta:$DATA")});
}

// The backslash name is refused, and the stream with a flipped CRC is not created. The bad CRC
// sets the exit code, while the file itself comes out whole.
TEST_F(NtfsData, HostileOrDamagedStreamsCreateNothing) {
  Bytes archive = archive_of({
      file_block("file.txt", "data"), sub_block("STM", utf16(u":..\\..\\escape.txt"), "hostile"),
      sub_block("STM", utf16(u":broken"), "damaged", true),
  });
  EXPECT_EQ(extract(archive), ExitCrcError);
  // The traversal target is looked for under root, above the extraction folder, where "..\\..\\"
  // would lead.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(root / "escape.txt")));
  EXPECT_EQ(read_stream(at("file.txt:broken")), "<missing>");
  EXPECT_EQ(read_file_bytes(at("file.txt")), "data");
}

TEST_F(NtfsData, SecurityDescriptorIsAppliedOnceThePrivilegesWereAskedFor) {
  // The descriptor of a file of our own, in self-relative form, as an archive stores it.
  std::string probe = root / "probe.txt";
  write_file_bytes(probe, "x");
  char descriptor[4096];
  DWORD needed = 0;
  ASSERT_TRUE(GetFileSecurityA(probe.c_str(), OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                                  DACL_SECURITY_INFORMATION,
                               descriptor, sizeof descriptor, &needed));
  // The descriptor bytes become the contents of an ACL sub-block following the file's block.
  Bytes archive = archive_of({file_block("secured.txt", "s"), sub_block("ACL", {}, std::string(descriptor, needed))});
  EXPECT_EQ(extract(archive), ExitSuccess);
  // Extracting an ACL sub-block is what sets privileges_done; the non-Windows test checks that it
  // stays false.
  EXPECT_TRUE(ntfs_state.privileges_done);
  EXPECT_EQ(read_file_bytes(at("secured.txt")), "s");
}

#else

// Without NTFS data, the STM block creates no "a:note" file, and the ACL block is passed over
// without being parsed and without asking for privileges.
TEST_F(NtfsData, PassedOverWhereTheFileSystemHasNoStreams) {
  Bytes archive = archive_of({file_block("a", "one letter"), sub_block("STM", utf16(u":note"), "stream"),
                              sub_block("ACL", {}, "not a descriptor")});
  EXPECT_EQ(extract(archive), ExitSuccess);
  EXPECT_EQ(tree(), (std::vector<std::string>{"a"}));
  EXPECT_FALSE(ntfs_state.privileges_done);
}

#endif

}  // namespace
