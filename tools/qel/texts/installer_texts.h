// Every text of the installer that a translation can replace, taken from the sources the
// stub is built from: the string table (resources/messages.def), the dialog templates
// (resources/qelsfx.rc, read at build time), the Linux installer's terminal texts
// (resources/console_texts.def), each dialog's size scale and the layout switch.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace qel::texts {

enum class TextUse {
  kString,    // a string-table text
  kDialog,    // a dialog's title or a control's text
  kScale,     // a dialog's size scale: "WIDTH*HEIGHT" in percent
  kLayout,    // the layout switch: "RTL" for right-to-left languages
  kConsole,   // a text of the Linux installer's terminal front end
};

struct InstallerText {
  TextUse use;
  char kind;            // the key's kind character
  std::string context;  // the key's context (a template name, "LTR", "CONSOLE"), or empty
  std::string source;   // the English text
  std::string where;    // where it shows, for the translator ("string 101", "STARTDLG title")
  uint32_t key;
};

// In the order of the template: string table, dialogs (each with its scale entry), the
// terminal texts, the layout switch.
const std::vector<InstallerText>& installer_texts();

// The key as the installer writes it: 8 lowercase hexadecimal digits.
std::string key_text(uint32_t key);

}  // namespace qel::texts
