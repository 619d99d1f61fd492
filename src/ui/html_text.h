// Conversions between plain text and the HTML pages of the text viewer: the installation
// text and the licence text may be either; the browser gets a page built here, and the
// plain-text fall-back (a dialog's own text control) gets plain text.
#pragma once

#include <stddef.h>

// A page buffer must hold this many bytes for a text of `length` characters: every
// character may become "&nbsp;" (6 bytes) or three bytes of UTF-8 (at most 6 bytes either
// way), plus room for the page head and the byte-order mark.
inline size_t html_buffer_size(size_t length) { return 6 * length + 256; }

// True when the text holds a closing tag: a "<" directly followed by "/" with a ">" at
// most 19 characters after the "<". Texts without one are taken as plain text.
bool has_closing_tag(const char* text);

// In place: the page head (a default style) followed by the text, where a run of n >= 2
// CR LF pairs becomes n - 1 "<br>" and a space after a space becomes "&nbsp;"; a single
// CR LF stays (the browser joins such lines). `buffer` holds html_buffer_size(length).
void plain_to_html(char* buffer);

// The page the browser loads for `text` (8-bit ANSI, HTML or plain), written to `page`
// (html_buffer_size(text_length(text)) bytes); returns its length in bytes.
//   "<html>", with `utf8` a head declaring the charset utf-8, then the text; a text that
//   begins (after spaces) with its own "<html>" continues after that tag and brings its
//   own end, any other text is followed by "</html>". A plain text (no closing tag) is
//   converted as by plain_to_html, so the default style comes first.
//   With `utf8` the page is converted from the ANSI code page to UTF-8 behind a byte-order
//   mark. When that conversion fails the page stays in ANSI and the charset name is spoilt
//   ("_tf-8"), so that the browser reads it in its default code page.
size_t build_page(char* page, const char* text, bool utf8);
// The UTF-8 step of build_page: `page` (ANSI, `length` bytes, in a buffer of `capacity`
// bytes) converted in place behind the byte-order mark; returns the new length. When the
// conversion fails or would not fit, the page stays as it was and page[charset_at], the
// first letter of its charset name, becomes "_".
size_t page_to_utf8(char* page, size_t length, size_t capacity, size_t charset_at);

// A new text (heap; at most the input's length; running out of memory ends the run) with
// the tags of an HTML text removed: "</p>" gives a blank line, "<br>" a line break, style
// blocks are dropped, and runs of spaces shrink to one. In an HTML text, as the browser
// shows it, line breaks are spaces, spaces at the start of a line are dropped, and entity
// references are resolved ("&amp;", "&lt;", "&gt;", "&quot;", "&apos;", "&nbsp;", and
// "&#N;" of a printable ASCII character) or dropped (any other name). Nothing that is not
// markup is lost: a "<" that opens no tag (not followed by a letter, "/", "!" or "?", or
// with no ">" after it) and an "&" that starts no reference are copied as text.
char* html_to_plain(const char* text);
