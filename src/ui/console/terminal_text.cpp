#include "ui/console/terminal_text.h"

#include <stdint.h>

#include "platform/os/os.h"
#include "platform/runtime.h"

namespace {

// The longest form one character takes: "<U+202E>".
constexpr size_t kMaxShown = 8;
static_assert(kTerminalPieceSize > kMaxShown + 1, "a piece holds every form");

enum class Encoding { single_byte, double_byte, utf8 };

Encoding ansi_encoding() {
  const uint32_t max_char = os::ansi_max_char_size();
  if (max_char >= 3) return Encoding::utf8;
  return max_char == 2 ? Encoding::double_byte : Encoding::single_byte;
}

bool is_c0_or_del(uint8_t c) { return c < 0x20 || c == 0x7F; }

// Code points a terminal acts on or that reorder what it shows.
bool is_hidden_code_point(uint32_t c) {
  return (c >= 0x80 && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

// The length of the well-formed UTF-8 sequence at p (1 to 4) and its code point, or 0 when
// the bytes there do not form one (stray continuation bytes, overlong forms, surrogates,
// values past U+10FFFF, a sequence cut short).
int utf8_sequence(const uint8_t* p, uint32_t* code_point) {
  const uint8_t b = p[0];
  int length;
  uint32_t c;
  uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
  if (b < 0x80) {
    *code_point = b;
    return 1;
  } else if (b >= 0xC2 && b <= 0xDF) {
    length = 2, c = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3, c = b & 0x0F;
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4, c = b & 0x07;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (int i = 1; i < length; i++) {
    const uint8_t next = p[i];  // a terminator ends the loop as a bad byte
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return 0;
    c = (c << 6) | (next & 0x3F);
  }
  *code_point = c;
  return length;
}

const char kHex[] = "0123456789ABCDEF";

// Hands on the shown form of every character, one at a time, to `out`, which has
// add(const char* shown, size_t length).
template <typename Out>
void show_characters(const char* text, TerminalTextForm form, Out& out) {
  const Encoding encoding = ansi_encoding();
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
  while (*p) {
    const uint8_t c = *p;
    if (is_c0_or_del(c)) {
      if (form == terminal_block && (c == '\n' || c == '\t')) {
        out.add(reinterpret_cast<const char*>(p), 1);
      } else if (!(form == terminal_block && c == '\r' && p[1] == '\n')) {
        const char shown[2] = {'^', static_cast<char>(c == 0x7F ? '?' : c + 0x40)};
        out.add(shown, 2);
      }
      p++;
      continue;
    }
    size_t length = 1;
    if (encoding == Encoding::utf8) {
      uint32_t cp;
      const int n = utf8_sequence(p, &cp);
      if (n == 0) {
        const char shown[4] = {'<', kHex[c >> 4], kHex[c & 15], '>'};
        out.add(shown, 4);
        p++;
        continue;
      }
      if (is_hidden_code_point(cp)) {
        const char shown[kMaxShown] = {'<', 'U', '+', kHex[(cp >> 12) & 15], kHex[(cp >> 8) & 15],
                                       kHex[(cp >> 4) & 15], kHex[cp & 15], '>'};
        out.add(shown, kMaxShown);
        p += n;
        continue;
      }
      length = static_cast<size_t>(n);
    } else if (encoding == Encoding::double_byte && os::is_dbcs_lead_byte(c) && p[1] != 0 && !is_c0_or_del(p[1])) {
      // A lead byte takes the next byte with it, unless that is a control, which is shown
      // on its own.
      length = 2;
    }
    out.add(reinterpret_cast<const char*>(p), length);
    p += length;
  }
}

// Collects characters into pieces for a sink; a character is never split between pieces.
struct Pieces {
  TerminalTextSink sink;
  void* context;
  char buffer[kTerminalPieceSize];
  size_t used = 0;

  void add(const char* shown, size_t length) {
    if (used + length >= kTerminalPieceSize) flush();
    copy_bytes(buffer + used, shown, length);
    used += length;
  }
  void flush() {
    if (used == 0) return;
    buffer[used] = 0;
    sink(context, buffer);
    used = 0;
  }
};

// Fills a buffer with whole characters for as long as they fit.
struct Filler {
  char* out;
  size_t size;
  size_t used = 0;
  bool full = false;

  void add(const char* shown, size_t length) {
    if (full || used + length >= size) {
      full = true;
      return;
    }
    copy_bytes(out + used, shown, length);
    used += length;
  }
};

}  // namespace

void write_terminal_text(const char* text, TerminalTextForm form, TerminalTextSink sink, void* context) {
  Pieces pieces;
  pieces.sink = sink;
  pieces.context = context;
  show_characters(text, form, pieces);
  pieces.flush();
}

void terminal_text(const char* text, TerminalTextForm form, char* out, size_t size) {
  if (size == 0) return;
  Filler filler{out, size};
  show_characters(text, form, filler);
  out[filler.used] = 0;
}
