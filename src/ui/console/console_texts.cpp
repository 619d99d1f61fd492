/*
 * Translates the front end's own texts into rotating buffers and matches typed answers against
 * comma-separated choice lists, either by the bracketed access keys or by the whole words.
 */
#include "ui/console/console_texts.h"

#include "platform/runtime.h"
#include "ui/texts.h"

const char kConsoleContext[] = "CONSOLE";

namespace {

const char* const kSources[] = {
#define QEL_CONSOLE_TEXT(name, text) text,
#include "resources/console_texts.def"
#undef QEL_CONSOLE_TEXT
};
static_assert(sizeof kSources / sizeof kSources[0] == kConsoleTextCount, "one source per id");

// Eight buffers, so up to eight translated texts stay valid at once; when ring_next wraps, the
// rotation stays in step because 8 divides the unsigned range.
char ring[8][kMaxTranslation + 1];
unsigned ring_next;

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether the answer equals text[0, length) lower-cased, leaving out brackets when asked.
bool answer_equals(const char* answer, const char* text, size_t length, bool skip_brackets) {
  const char* a = answer;
  for (size_t i = 0; i < length; i++) {
    if (skip_brackets && (text[i] == '[' || text[i] == ']')) continue;
    if (*a == 0 || *a != lower_ascii(text[i])) return false;
    a++;
  }
  return *a == 0;
}

}  // namespace

const char* console_source_text(ConsoleTextId id) { return kSources[id]; }

const char* console_text(ConsoleTextId id) {
  char* buffer = ring[ring_next++ % 8];
  translate(kSources[id], buffer, sizeof ring[0], kConsoleContext, kTextKindDialog);
  return buffer;
}

int match_choice(const char* answer, const char* choices) {
  // An empty answer would otherwise equal the empty key of a choice written "[]".
  if (answer[0] == 0) return -1;
  int index = 0;
  const char* p = choices;
  while (*p) {
    // One choice: up to the next comma, without blanks around it or the question mark and
    // colon that end the list.
    const char* end = p;
    while (*end && *end != ',') end++;
    const char* start = p;
    const char* last = end;
    while (start < last && *start == ' ') start++;
    while (last > start && (last[-1] == ' ' || last[-1] == '?' || last[-1] == ':')) last--;
    const char* open = start;
    while (open < last && *open != '[') open++;
    const char* close = open;
    while (close < last && *close != ']') close++;
    // Both brackets lie inside this choice, so "Yes to [A]ll" matches "a" here, giving index 1.
    if (open < last && close < last && answer_equals(answer, open + 1, static_cast<size_t>(close - open - 1), false))
      return index;
    // This is the whole-word match with the brackets left out, so "yes to all" matches too.
    if (last > start && answer_equals(answer, start, static_cast<size_t>(last - start), true)) return index;
    index++;
    // Step past the comma, or stay on the terminator so the loop ends.
    p = *end ? end + 1 : end;
  }
  return -1;
}
