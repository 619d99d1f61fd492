// printf-style formatting for the program's texts. The program's own formatter rather than
// the C library's: the installer stub has no language runtime start-up, and the library's
// formatter would bring floating-point conversion code that nothing here uses.
//
// Supported: the conversions d i u x X c s %, the flags - 0 + space #, a width and a
// precision (either may be *), and the length modifiers hh h l ll z j t. Results equal
// the C library's for these.
#include <stdarg.h>
#include <stdint.h>

#include "platform/runtime.h"

namespace {

// Appends to a bounded buffer; counts what would have been written.
struct Output {
  char* dest;
  size_t size;   // including the terminator
  size_t length;

  void put(char c) {
    if (length + 1 < size) dest[length] = c;
    length++;
  }
  void repeat(char c, int count) {
    for (int i = 0; i < count; i++) put(c);
  }
};

struct Conversion {
  bool left;      // '-'
  bool zero;      // '0'
  bool plus;      // '+'
  bool space;     // ' '
  bool alternate; // '#'
  int width;
  int precision;  // -1: none
};

// value / base, leaving the remainder in *rest, through 32-bit divisions only (the high
// word, then two 16-bit halves of the low word below the running remainder): a 32-bit
// build then needs no 64-bit division from the compiler's runtime. base <= 16.
uint64_t divide_small(uint64_t value, uint32_t base, uint32_t* rest) {
  const uint32_t high = static_cast<uint32_t>(value >> 32);
  const uint32_t low = static_cast<uint32_t>(value);
  uint32_t r = high % base;
  const uint32_t mid = r << 16 | low >> 16;
  r = mid % base;
  const uint32_t bottom = r << 16 | (low & 0xFFFF);
  *rest = bottom % base;
  return static_cast<uint64_t>(high / base) << 32 | (mid / base) << 16 | bottom / base;
}

// Digits of `value` in `base`, last digit first; returns the count.
int digits_reversed(uint64_t value, unsigned base, bool upper, char* out) {
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  int n = 0;
  do {
    uint32_t digit;
    value = divide_small(value, base, &digit);
    out[n++] = set[digit];
  } while (value);
  return n;
}

void put_integer(Output& out, const Conversion& conv, uint64_t magnitude, bool negative, unsigned base, bool upper,
                 bool is_signed) {
  char digits[24];
  int count = digits_reversed(magnitude, base, upper, digits);
  // An explicit precision of 0 prints nothing for the value 0.
  if (conv.precision == 0 && magnitude == 0) count = 0;
  int zeros = conv.precision > count ? conv.precision - count : 0;
  const char* prefix = "";
  if (is_signed) {
    if (negative) prefix = "-";
    else if (conv.plus) prefix = "+";
    else if (conv.space) prefix = " ";
  } else if (conv.alternate && base == 16 && magnitude != 0) {
    prefix = upper ? "0X" : "0x";
  }
  int prefix_length = static_cast<int>(text_length(prefix));
  int body = prefix_length + zeros + count;
  int pad = conv.width > body ? conv.width - body : 0;
  // The '0' flag pads with zeros after the sign, unless a precision is given.
  bool zero_pad = conv.zero && !conv.left && conv.precision < 0;
  if (!conv.left && !zero_pad) out.repeat(' ', pad);
  for (const char* p = prefix; *p; p++) out.put(*p);
  if (zero_pad) out.repeat('0', pad);
  out.repeat('0', zeros);
  while (count > 0) out.put(digits[--count]);
  if (conv.left) out.repeat(' ', pad);
}

void put_text(Output& out, const Conversion& conv, const char* text) {
  if (!text) text = "(null)";
  int length = 0;
  while (text[length] && (conv.precision < 0 || length < conv.precision)) length++;
  int pad = conv.width > length ? conv.width - length : 0;
  if (!conv.left) out.repeat(' ', pad);
  for (int i = 0; i < length; i++) out.put(text[i]);
  if (conv.left) out.repeat(' ', pad);
}

int read_number(const char** p) {
  int value = 0;
  while (**p >= '0' && **p <= '9') {
    if (value < 100000) value = value * 10 + (**p - '0');
    (*p)++;
  }
  return value;
}

enum Length { length_int, length_char, length_short, length_long, length_long_long, length_size };

}  // namespace

int format_text_v(char* dest, size_t dest_size, const char* format, va_list args) {
  if (dest_size == 0) return 0;
  Output out = {dest, dest_size, 0};
  va_list ap;
  va_copy(ap, args);
  for (const char* p = format; *p; p++) {
    if (*p != '%') {
      out.put(*p);
      continue;
    }
    const char* start = p++;
    Conversion conv = {false, false, false, false, false, 0, -1};
    for (;; p++) {
      if (*p == '-') conv.left = true;
      else if (*p == '0') conv.zero = true;
      else if (*p == '+') conv.plus = true;
      else if (*p == ' ') conv.space = true;
      else if (*p == '#') conv.alternate = true;
      else break;
    }
    if (*p == '*') {
      conv.width = va_arg(ap, int);
      if (conv.width < 0) {
        conv.left = true;
        conv.width = -conv.width;
      }
      p++;
    } else {
      conv.width = read_number(&p);
    }
    if (*p == '.') {
      p++;
      if (*p == '*') {
        conv.precision = va_arg(ap, int);
        if (conv.precision < 0) conv.precision = -1;
        p++;
      } else {
        conv.precision = read_number(&p);
      }
    }
    Length length = length_int;
    if (p[0] == 'h' && p[1] == 'h') length = length_char, p += 2;
    else if (p[0] == 'h') length = length_short, p++;
    else if (p[0] == 'l' && p[1] == 'l') length = length_long_long, p += 2;
    else if (p[0] == 'l') length = length_long, p++;
    else if (p[0] == 'z' || p[0] == 'j' || p[0] == 't') length = p[0] == 'j' ? length_long_long : length_size, p++;

    char conversion = *p;
    switch (conversion) {
      case 'd':
      case 'i': {
        int64_t value;
        switch (length) {
          case length_long: value = va_arg(ap, long); break;
          case length_long_long: value = va_arg(ap, long long); break;
          case length_size: value = static_cast<int64_t>(va_arg(ap, ptrdiff_t)); break;
          case length_char: value = static_cast<signed char>(va_arg(ap, int)); break;
          case length_short: value = static_cast<short>(va_arg(ap, int)); break;
          default: value = va_arg(ap, int); break;
        }
        uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        put_integer(out, conv, magnitude, value < 0, 10, false, true);
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        uint64_t value;
        switch (length) {
          case length_long: value = va_arg(ap, unsigned long); break;
          case length_long_long: value = va_arg(ap, unsigned long long); break;
          case length_size: value = va_arg(ap, size_t); break;
          case length_char: value = static_cast<unsigned char>(va_arg(ap, unsigned)); break;
          case length_short: value = static_cast<unsigned short>(va_arg(ap, unsigned)); break;
          default: value = va_arg(ap, unsigned); break;
        }
        put_integer(out, conv, value, false, conversion == 'u' ? 10 : 16, conversion == 'X', false);
        break;
      }
      case 'c': {
        char c[2] = {static_cast<char>(va_arg(ap, int)), 0};
        Conversion one = conv;
        one.precision = 1;
        if (c[0] == 0) {
          // A zero character is written as it is.
          int pad = conv.width > 1 ? conv.width - 1 : 0;
          if (!conv.left) out.repeat(' ', pad);
          out.put(0);
          if (conv.left) out.repeat(' ', pad);
        } else {
          put_text(out, one, c);
        }
        break;
      }
      case 's': put_text(out, conv, va_arg(ap, const char*)); break;
      case '%': out.put('%'); break;
      default:
        // Not a conversion this formatter knows: the text stays as written.
        for (const char* q = start; q <= p && *q; q++) out.put(*q);
        if (!*p) p--;
        break;
    }
  }
  va_end(ap);
  size_t written = out.length < dest_size ? out.length : dest_size - 1;
  dest[written] = 0;
  return static_cast<int>(written);
}

int format_text(char* dest, size_t dest_size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = format_text_v(dest, dest_size, format, args);
  va_end(args);
  return n;
}
