// Text from outside on its way to a terminal: names and paths from the archive, the
// script's titles, texts and licence, translated texts. A terminal takes control
// characters as commands (escape sequences retitle the window, recolour the screen or
// write the clipboard; carriage returns and backspaces overwrite what was shown;
// bidirectional overrides reorder it), so every such character is shown in a visible,
// harmless form instead:
//   C0 controls and DEL                     caret notation: ^[ for ESC, ^M for CR, ^? for DEL
//   when the ANSI code page is UTF-8:
//     C1 controls (U+0080-U+009F) and the bidirectional marks, embeddings, overrides and
//     isolates (U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069)       <U+202E>
//     bytes that do not form UTF-8 (a terminal may take a lone 0x9B for CSI)   <9B>
// A block of lines (terminal_block) keeps its line feeds and tabs, and drops a carriage
// return before a line feed; a single line (terminal_line: a name, a title) keeps neither.
// Everything else is passed on unchanged.
#pragma once

#include <stddef.h>

enum TerminalTextForm {
  terminal_line,
  terminal_block,
};

// Receives the harmless form piece by piece; each piece is terminated, at most
// kTerminalPieceSize - 1 bytes long, and ends on a character boundary, so that it can be
// converted to the terminal's code page on its own.
using TerminalTextSink = void (*)(void* context, const char* piece);
constexpr size_t kTerminalPieceSize = 512;

// The harmless form of the whole of `text`, whatever its length.
void write_terminal_text(const char* text, TerminalTextForm form, TerminalTextSink sink, void* context);

// The harmless form into `out` (size > 0; always terminated), cut at a character boundary
// when it does not fit.
void terminal_text(const char* text, TerminalTextForm form, char* out, size_t size);
