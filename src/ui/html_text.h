// Conversions between plain text and the HTML pages of the text viewer: the installation
// text and the licence text may be either; the browser gets HTML, and the plain-text
// fall-back (a dialog's own text control) gets plain text.
#pragma once

#include <stddef.h>

// A buffer for plain_to_html must hold this many bytes for a text of `length` characters:
// every character may become "&nbsp;" (6 bytes), plus room for the page head.
inline size_t html_buffer_size(size_t length) { return 6 * length + 256; }

// True when the text holds a closing tag: a "<" directly followed by "/" with a ">" at
// most 19 characters after the "<". Texts without one are taken as plain text.
bool has_closing_tag(const char* text);

// In place: the page head (a default style) followed by the text, where a run of n >= 2
// CR LF pairs becomes n - 1 "<br>" and a space after a space becomes "&nbsp;"; a single
// CR LF stays (the browser joins such lines). `buffer` holds html_buffer_size(length).
void plain_to_html(char* buffer);

// A new text (mem_alloc, at most the input's length) with the tags and entity references
// of an HTML text removed: "</p>" gives a blank line, "<br>" a line break, style blocks are
// dropped, and in an HTML text line breaks become single spaces. Runs of spaces shrink to
// one.
char* html_to_plain(const char* text);
