#include "ui/win32/html_view.h"

#include <ole2.h>
#include <commctrl.h>

#include "platform/runtime.h"
#include "ui/html_text.h"

namespace {

// The browser page: the host window with the embedded browser control. Not built into
// this program yet, so every text takes the plain-text fall-back below.
bool show_in_browser(HtmlView* view, HWND text_control) {
  view->host_window = nullptr;
  return false;
}

}  // namespace

void show_text(HtmlView* view, HINSTANCE instance, HWND text_control, const char* text) {
  if (!view->ole_ready) {
    OleInitialize(nullptr);
    InitCommonControls();
    view->ole_ready = true;
  }
  view->loaded = false;
  ShowWindow(text_control, SW_HIDE);
  view->instance = instance;
  view->text = text;
  hide_view(view);
  view->loaded = show_in_browser(view, text_control);
  if (view->loaded) return;

  // Plain text in the dialog's own control: a plain text is laid out as the page would be
  // (paragraphs, joined lines, runs of spaces), then every tag is removed.
  hide_view(view);
  ShowWindow(text_control, SW_SHOW);
  size_t length = text_length(text);
  char* page = static_cast<char*>(mem_alloc_or_die(html_buffer_size(length)));
  text_copy(page, text);
  if (!has_closing_tag(page)) plain_to_html(page);
  char* plain = html_to_plain(page);
  SetWindowTextA(text_control, plain);
  mem_free(plain);
  mem_free(page);
  view->text = nullptr;
}

void hide_view(HtmlView* view) {
  if (view->host_window) {
    DestroyWindow(view->host_window);
    view->host_window = nullptr;
  }
}

void end_view(HtmlView* view) {
  if (view->ole_ready) {
    OleUninitialize();
    view->ole_ready = false;
  }
}
