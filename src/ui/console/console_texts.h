// The terminal front end's own texts (resources/console_texts.def), translated through the
// message table like every other text: kind "$", context "CONSOLE".
#pragma once

enum ConsoleTextId {
#define QEL_CONSOLE_TEXT(name, text) name,
#include "resources/console_texts.def"
#undef QEL_CONSOLE_TEXT
  kConsoleTextCount
};

extern const char kConsoleContext[];  // "CONSOLE"

// The English text of an id.
const char* console_source_text(ConsoleTextId id);
// The text translated; it lives in one of eight rotating buffers and stays valid until
// eight further calls.
const char* console_text(ConsoleTextId id);

// The answer (already without surrounding blanks and lower-cased in ASCII) matched against
// a choice list such as "[Y]es, Yes to [A]ll, [N]o? ": the index of the first choice whose
// bracketed letters or whole word (without the brackets) it equals, else -1.
int match_choice(const char* answer, const char* choices);
