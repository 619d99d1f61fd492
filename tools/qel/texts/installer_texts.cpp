/*
 * Gathers every installer text that a translation can replace into one list, each with its English
 * source, where it shows and the key the installer looks it up by. The string-table and dialog
 * entries come from tables expanded from build-time include files, and the console and layout
 * entries are added after them. Entries whose keys coincide are merged into the first one. The
 * list is built once and then shared by every caller.
 */
#include "qel/texts/installer_texts.h"

#include "extract/crc32.h"
#include "ui/console/console_texts.h"
#include "ui/texts.h"

namespace qel::texts {

namespace {

// One string-table text, expanded from messages.def: its resource id and English text.
struct StringEntry {
  int id;
  const char* text;
};
const StringEntry kStringTable[] = {
#define QEL_TEXT(id, text) {id, text},
#include "resources/messages.def"
#undef QEL_TEXT
};

struct DialogEntry {
  const char* dialog;
  const char* text;   // null: the start of the dialog's entries
  const char* where;
};
// Generated at build time from the resource script (cmake/DialogTexts.cmake).
const DialogEntry kDialogTexts[] = {
#define QEL_DIALOG(name) {#name, nullptr, nullptr},
#define QEL_DIALOG_TEXT(name, text, where) {#name, text, where},
#include "qel/dialog_texts.inc"
#undef QEL_DIALOG
#undef QEL_DIALOG_TEXT
};

// The key is computed from the kind, the context (passed as null when empty) and the source; the 0
// in the initializer is only a placeholder until then.
InstallerText make(TextUse use, char kind, const std::string& context, const std::string& source,
                   const std::string& where) {
  build_crc_table();
  InstallerText text{use, kind, context, source, where, 0};
  text.key = text_key(kind, context.empty() ? nullptr : context.c_str(), source.c_str());
  return text;
}

std::vector<InstallerText> collect() {
  std::vector<InstallerText> all;
  for (const StringEntry& e : kStringTable)
    all.push_back(make(TextUse::kString, kTextKindString, "", e.text, "string " + std::to_string(e.id)));
  std::string dialog;
  // Adds the finished dialog's scale entry, which has an empty source, so its key depends only on
  // the kind and the dialog name. It does nothing before the first dialog header, and it runs
  // again after the loop so that the last dialog also gets its entry.
  auto end_dialog = [&] {
    if (!dialog.empty()) all.push_back(make(TextUse::kScale, kTextKindDialog, dialog, "", dialog + " size"));
  };
  for (const DialogEntry& e : kDialogTexts) {
    if (!e.text) {
      end_dialog();
      dialog = e.dialog;
      continue;
    }
    all.push_back(make(TextUse::kDialog, kTextKindDialog, e.dialog, e.text, std::string(e.dialog) + " " + e.where));
  }
  end_dialog();
  // The console texts all share one context and are taken by index, from 0 to kConsoleTextCount -
  // 1.
  for (int id = 0; id < kConsoleTextCount; id++)
    all.push_back(make(TextUse::kConsole, kTextKindDialog, kConsoleContext,
                       console_source_text(static_cast<ConsoleTextId>(id)), "Linux installer"));
  all.push_back(make(TextUse::kLayout, kTextKindDialog, kLayoutContext, kLayoutContext, "layout"));
  // One entry per key: a text used twice in one dialog is translated once.
  std::vector<InstallerText> unique;
  // Quadratic merge: the first entry with a key keeps its use, source and position, and each later
  // one only appends its `where`. For example, "OK" used twice in one dialog becomes a single
  // entry whose `where` lists both places.
  for (const InstallerText& text : all) {
    bool merged = false;
    for (InstallerText& seen : unique)
      if (seen.key == text.key) {
        seen.where += ", " + text.where;
        merged = true;
        break;
      }
    if (!merged) unique.push_back(text);
  }
  return unique;
}

}  // namespace

const std::vector<InstallerText>& installer_texts() {
  // Built on the first call (a function-local static) and returned unchanged by every later call.
  static const std::vector<InstallerText> all = collect();
  return all;
}

std::string key_text(uint32_t key) {
  // Eight hex digits plus the terminating zero.
  char text[9];
  format_text_key(key, text);
  return text;
}

}  // namespace qel::texts
