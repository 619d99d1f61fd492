/*
 * Builds the name field of a file header from a UTF-16 name. build_name_field stores plain ASCII
 * as it is. Otherwise it asks oem_name for the name in the OEM code page and uses those bytes when
 * they convert back to the same name. When they don't, it writes either UTF-8 or the OEM bytes, a
 * zero byte and the output of encode_unicode_name. That encoder runs shortest_for_high once for
 * each candidate high byte, keeps the cheapest plan and writes its steps out as flag bytes and
 * operands.
 */
#include "qel/format/names.h"

#include <algorithm>
#include <array>
#include <set>
#include <stdexcept>

#include "platform/os/os.h"
#include "qel/format/utf.h"

namespace qel::format {

namespace {

// Longest copy of one operation 3: a 7-bit length plus 2.
constexpr size_t kMaxCopy = 0x7F + 2;
// An operation 3 copies at least two characters. Its length byte stores the length less two, so
// lengths 2 to 129 fit in seven bits.
constexpr size_t kMinCopy = 2;

enum Op : uint8_t { kOpByte = 0, kOpHighByte = 1, kOpWord = 2, kOpCopy = 3 };

struct Step {
  Op op;
  size_t length;       // characters produced
  bool corrected;      // operation 3 with a correction byte
  uint8_t correction;
};

// Both ends are inclusive, so 0x7F passes and control characters below 0x20 do not. Names that
// pass are stored byte for byte.
bool plain_ascii(const std::u16string& name) {
  for (char16_t c : name)
    if (c < 0x20 || c > 0x7F) return false;
  return true;
}

// Shortest sequence of operations for one `high`; returns its byte count (without the
// leading high byte) and fills `steps`.
size_t shortest_for_high(const std::string& oem, const std::u16string& name, uint8_t high,
                         std::vector<Step>* steps) {
  const size_t n = name.size();
  const size_t oem_size = oem.size();
  auto oem_at = [&](size_t i) { return static_cast<uint8_t>(oem[i]); };

  // cost[i][k]: fewest bytes for the first i characters after a number of operations
  // congruent to k modulo 4 (the next operation needs a new flag byte when k is 0).
  constexpr size_t kInf = SIZE_MAX / 2;
  // For each reachable state, `via` keeps the last step and `from_k` the residue it came from, so
  // the plan can be rebuilt once the forward pass ends.
  std::vector<std::array<size_t, 4>> cost(n + 1);
  std::vector<std::array<Step, 4>> via(n + 1);
  std::vector<std::array<uint8_t, 4>> from_k(n + 1);
  for (auto& c : cost) c.fill(kInf);
  cost[0][0] = 0;

  for (size_t i = 0; i < n; i++) {
    for (int k = 0; k < 4; k++) {
      if (cost[i][k] >= kInf) continue;
      // Starting a new group of four operations pays for its flag byte. Take name "ab" and OEM
      // name "ab". From (0,0), a copy of length 2 costs 1+1 = 2 and reaches (2,1). Two operation-0
      // steps reach (2,2) at cost 3. So the copy wins.
      size_t base = cost[i][k] + (k == 0 ? 1 : 0);
      int next_k = (k + 1) & 3;
      auto relax = [&](size_t length, size_t bytes, Step step) {
        size_t& target = cost[i + length][next_k];
        if (base + bytes < target) {
          target = base + bytes;
          via[i + length][next_k] = step;
          from_k[i + length][next_k] = static_cast<uint8_t>(k);
        }
      };
      char16_t c = name[i];
      // Operations 0 and 1 apply only to characters below 0x100 or with the chosen high byte.
      // Operation 2 always applies, so position n is always reachable.
      if (c < 0x100) relax(1, 1, Step{kOpByte, 1, false, 0});
      if ((c >> 8) == high) relax(1, 1, Step{kOpHighByte, 1, false, 0});
      relax(1, 2, Step{kOpWord, 1, false, 0});
      // Copies from the OEM name, plain and corrected; every length is tried because the
      // flag-byte alignment can make a shorter copy cheaper overall.
      size_t limit = std::min({kMaxCopy, n - i, i < oem_size ? oem_size - i : 0});
      size_t plain = 0;
      while (plain < limit && name[i + plain] == oem_at(i + plain)) plain++;
      for (size_t len = kMinCopy; len <= plain; len++) relax(len, 1, Step{kOpCopy, len, false, 0});
      // A corrected copy uses one correction for its whole run, taken from the first character.
      // For OEM byte 0x3F and character 0x0431 with high 0x04, the correction is 0x31 - 0x3F =
      // 0xF2 modulo 256. The run goes on while each later OEM byte plus 0xF2 gives the later low
      // byte.
      if (limit > 0 && (c >> 8) == high) {
        uint8_t correction = static_cast<uint8_t>((c & 0xFF) - oem_at(i));
        size_t run = 0;
        while (run < limit && (name[i + run] >> 8) == high &&
               static_cast<uint8_t>(oem_at(i + run) + correction) == (name[i + run] & 0xFF))
          run++;
        for (size_t len = kMinCopy; len <= run; len++) relax(len, 2, Step{kOpCopy, len, true, correction});
      }
    }
  }

  // The plan may end after any number of operations, so the cheapest of the four residues at
  // position n is kept.
  int best_k = 0;
  for (int k = 1; k < 4; k++)
    if (cost[n][k] < cost[n][best_k]) best_k = k;
  const size_t best_cost = cost[n][best_k];
  steps->clear();
  for (size_t i = n; i > 0;) {
    const Step& step = via[i][best_k];
    steps->push_back(step);
    best_k = from_k[i][best_k];
    i -= step.length;
  }
  std::reverse(steps->begin(), steps->end());
  return best_cost;
}

}  // namespace

// Asks for the size first, then converts into a buffer of that size. An empty name is exact with
// no bytes; a failed size query leaves an empty, inexact result.
OemName oem_name(const std::u16string& name) {
  OemName result;
  if (name.empty()) {
    result.exact = true;
    return result;
  }
  int length = static_cast<int>(name.size());
  int size = os::wide_to_multi_byte(os::kCodePageOem, name.data(), length, nullptr, 0);
  if (size <= 0) return result;
  result.bytes.resize(static_cast<size_t>(size));
  os::wide_to_multi_byte(os::kCodePageOem, name.data(), length, &result.bytes[0], size);
  // Converting back and comparing catches the default character put in for anything the code page
  // lacks.
  std::u16string back(result.bytes.size(), u'\0');
  int units = os::multi_byte_to_wide(os::kCodePageOem, result.bytes.data(), size, &back[0],
                                     static_cast<int>(back.size()));
  back.resize(units > 0 ? static_cast<size_t>(units) : 0);
  result.exact = back == name;
  return result;
}

std::vector<uint8_t> encode_unicode_name(const std::string& oem, const std::u16string& name) {
  // 0 is always a candidate. The set tries each high byte once, in ascending order, and the strict
  // comparison below keeps the lowest one among equal costs.
  std::set<uint8_t> highs = {0};
  for (char16_t c : name) highs.insert(static_cast<uint8_t>(c >> 8));

  size_t best_size = SIZE_MAX;
  uint8_t best_high = 0;
  std::vector<Step> best_steps, steps;
  for (uint8_t high : highs) {
    size_t size = shortest_for_high(oem, name, high, &steps);
    if (size < best_size) {
      best_size = size;
      best_high = high;
      best_steps = steps;
    }
  }

  std::vector<uint8_t> out;
  out.push_back(best_high);
  size_t flag_pos = 0;
  for (size_t s = 0, pos = 0; s < best_steps.size(); s++) {
    const Step& step = best_steps[s];
    // Step s fills bits 7-6, 5-4, 3-2 or 1-0 of its group's flag byte for s modulo 4 = 0 to 3.
    // Each group of four opens a new flag byte.
    int slot = static_cast<int>(s & 3);
    if (slot == 0) {
      flag_pos = out.size();
      out.push_back(0);
    }
    out[flag_pos] = static_cast<uint8_t>(out[flag_pos] | step.op << (6 - 2 * slot));
    // `pos` is where the step begins in the name. Operations 0 to 2 write this character; a copy
    // writes only its operands.
    char16_t c = name[pos];
    switch (step.op) {
      case kOpByte:
      case kOpHighByte:
        out.push_back(static_cast<uint8_t>(c));
        break;
      case kOpWord:
        out.push_back(static_cast<uint8_t>(c));
        out.push_back(static_cast<uint8_t>(c >> 8));
        break;
      case kOpCopy:
        if (step.corrected) {
          // The top bit marks a corrected copy. A length of 5 is written as 0x83, followed by the
          // correction byte.
          out.push_back(static_cast<uint8_t>(0x80 | (step.length - kMinCopy)));
          out.push_back(step.correction);
        } else {
          out.push_back(static_cast<uint8_t>(step.length - kMinCopy));
        }
        break;
    }
    pos += step.length;
  }
  return out;
}

NameField build_name_field(const std::u16string& name, UnicodeForm unicode_form) {
  NameField field;
  // The character limit is checked here and again on the OEM bytes, since a multi-byte code page
  // can make them longer than the name.
  if (name.size() > kMaxNameChars) throw std::length_error("name longer than 1023 characters");
  if (plain_ascii(name)) {
    field.bytes.assign(name.begin(), name.end());
    return field;
  }
  OemName oem = oem_name(name);
  if (oem.bytes.size() > kMaxNameChars) throw std::length_error("name longer than 1023 characters");
  if (oem.exact) {
    field.bytes.assign(oem.bytes.begin(), oem.bytes.end());
    return field;
  }
  if (unicode_form == UnicodeForm::kUtf8) {
    field.form = NameForm::kUtf8;
    std::string utf8 = utf16_to_utf8(name);
    field.bytes.assign(utf8.begin(), utf8.end());
  } else {
    field.form = NameForm::kOemAndEncoded;
    field.bytes.assign(oem.bytes.begin(), oem.bytes.end());
    field.bytes.push_back(0);
    std::vector<uint8_t> encoded = encode_unicode_name(oem.bytes, name);
    field.bytes.insert(field.bytes.end(), encoded.begin(), encoded.end());
  }
  // Checked on the finished field, since both UTF-8 and the OEM name plus encoding can grow beyond
  // the character count.
  if (field.bytes.size() > kMaxNameFieldBytes) throw std::length_error("name field longer than 4095 bytes");
  return field;
}

}  // namespace qel::format
