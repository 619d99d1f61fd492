// The text viewer of a dialog's text area: shows the installation text or the licence in
// place of a dialog's text control, as a page in the system's browser control hosted in a
// child window of its own. When the browser cannot be used, the text is shown as plain
// text in the control itself.
#pragma once

#include "ui/win32/windows_api.h"

struct IWebBrowser2;
class BrowserSite;

struct HtmlView {
  HINSTANCE instance;     // the module the host window's class is registered for
  HWND host_window;       // the child window over the text control, or null
  BrowserSite* site;      // the browser's site object, or null
  IWebBrowser2* browser;  // the browser's automation interface, or null
  const char* text;       // the text being shown (borrowed while show_text runs)
  bool ole_ready;         // OLE was initialised for this view
  bool loaded;            // the last text was loaded into the browser
};

// Shows `text` (8-bit ANSI, HTML or plain) in place of `text_control`, a child control of
// a dialog. The caller keeps owning the text.
void show_text(HtmlView* view, HINSTANCE instance, HWND text_control, const char* text);
// Destroys the host window with its browser, if any (the message log takes over the text
// area).
void hide_view(HtmlView* view);
// The end of a view: its window is gone with the dialog; OLE is uninitialised when the
// view initialised it.
void end_view(HtmlView* view);
