// The browser page of the text viewer. A child window of its own class ("host window")
// lies over the dialog's text control and embeds the system's web browser control as an
// in-place OLE object; the page is built in memory and handed to the browser's document
// through a stream, never through a file or the network. Any failure on that path (an NT
// older than 5, no browser, no document, out of memory, a stream or load error) leaves
// `loaded` false, and the text goes into the dialog's own control as plain text.
#include "ui/win32/html_view.h"

#include <ole2.h>
#include <commctrl.h>
#include <exdisp.h>

#include "platform/nt_version.h"
#include "platform/runtime.h"
#include "ui/frontend.h"
#include "ui/html_text.h"
#include "ui/win32/browser_site.h"

namespace {

const char kHostClass[] = "QelHtmlClassName";
// Save bits, own device context, double clicks.
constexpr UINT kHostClassStyle = CS_SAVEBITS | CS_OWNDC | CS_DBLCLKS;
static_assert(kHostClassStyle == 0x828, "host window class styles");
// How long the browser may take to bring up the document of "about:blank".
constexpr DWORD kDocumentWaitMs = 10000;
// While waiting for the document with no message pending: sleep at most this long for
// the next message instead of spinning.
constexpr DWORD kIdleWaitMs = 10;
// The system's HTML document class, which the browser uses to make its documents.
const CLSID kHtmlDocumentClass = {0x25336920, 0x03F9, 0x11CF, {0x8F, 0xD0, 0x00, 0xAA, 0x00, 0x68, 0x6F, 0x13}};

HtmlView* view_of(HWND host) { return reinterpret_cast<HtmlView*>(GetWindowLongPtrA(host, GWLP_USERDATA)); }

// The page goes to the browser in UTF-8, except on the first releases of the Windows 95
// family (builds before 1998), whose browser may not know that charset.
bool page_in_utf8() {
  OSVERSIONINFOA version;
  fill_bytes(&version, 0, sizeof version);
  version.dwOSVersionInfoSize = sizeof version;
  if (!GetVersionExA(&version)) return true;
  return !(version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS && LOWORD(version.dwBuildNumber) < 1998);
}

// The browser makes its documents with the system's HTML engine. Where that engine cannot
// be loaded (a system without it, or with it switched off) the browser control itself
// still comes up and navigates, but no document ever arrives.
bool html_engine_present() {
  IClassFactory* factory;
  if (FAILED(CoGetClassObject(kHtmlDocumentClass, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                              reinterpret_cast<void**>(&factory))))
    return false;
  factory->Release();
  return true;
}

// Waits for the browser's document (it comes once "about:blank" is loaded), dispatching
// one pending window message per round, for at most kDocumentWaitMs, or not at all when
// no document can come; then loads the stream into it.
bool load_stream(IWebBrowser2* browser, IStream* stream) {
  IDispatch* document = nullptr;
  DWORD start = GetTickCount();
  for (bool first = true;; first = false) {
    if (SUCCEEDED(browser->get_Document(&document)) && document) break;
    document = nullptr;
    if ((first && !html_engine_present()) || GetTickCount() - start >= kDocumentWaitMs) return false;
    if (HIWORD(GetQueueStatus(QS_ALLINPUT)) == 0) MsgWaitForMultipleObjects(0, nullptr, FALSE, kIdleWaitMs, QS_ALLINPUT);
    pump_one_message();
  }
  bool loaded = false;
  IPersistStreamInit* persist;
  if (SUCCEEDED(document->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&persist)))) {
    if (SUCCEEDED(persist->InitNew())) loaded = SUCCEEDED(persist->Load(stream));
    persist->Release();
  }
  document->Release();
  return loaded;
}

void navigate_to_blank(IWebBrowser2* browser) {
  BSTR url = SysAllocString(L"about:blank");
  if (!url) return;
  VARIANT none;
  fill_bytes(&none, 0, sizeof none);  // VT_EMPTY
  browser->Navigate(url, &none, &none, &none, &none);
  SysFreeString(url);
}

bool load_html(HtmlView* view, const char* text) {
  if (!view->browser) return false;
  navigate_to_blank(view->browser);
  // Movable memory: the stream takes it over and frees it when released.
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, html_buffer_size(text_length(text)));
  if (!memory) return false;
  char* page = static_cast<char*>(GlobalLock(memory));
  if (!page) {
    GlobalFree(memory);
    return false;
  }
  size_t length = build_page(page, text, page_in_utf8());
  GlobalUnlock(memory);
  IStream* stream;
  if (FAILED(CreateStreamOnHGlobal(memory, TRUE, &stream))) {
    GlobalFree(memory);
    return false;
  }
  // The stream ends with the page, not with the zeros behind it in the buffer.
  ULARGE_INTEGER size;
  size.QuadPart = length;
  stream->SetSize(size);
  bool loaded = load_stream(view->browser, stream);
  stream->Release();
  return loaded;
}

// On the host window's creation: the browser control, its site, in-place activation,
// and the page.
void create_browser(HtmlView* view, HWND host) {
  // Windows NT 3 and 4: no browser control that can be hosted like this.
  uint32_t nt = nt_major_version();
  if (nt >= 1 && nt <= 4) return;
  BrowserSite* site = BrowserSite::create(host);
  if (!site) return;
  view->site = site;
  CLSID explorer;
  IUnknown* object = nullptr;
  if (SUCCEEDED(CLSIDFromString(L"Shell.Explorer", &explorer)) &&
      FAILED(CoCreateInstance(explorer, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IUnknown,
                              reinterpret_cast<void**>(&object))))
    object = nullptr;
  if (object) {
    site->browser = object;
    IOleObject* ole;
    if (SUCCEEDED(object->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&ole)))) {
      ole->SetClientSite(site);
      IPersistStreamInit* persist;
      if (SUCCEEDED(object->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&persist)))) {
        persist->InitNew();
        persist->Release();
      }
      static const LONG kVerbs[] = {OLEIVERB_INPLACEACTIVATE, OLEIVERB_SHOW, OLEIVERB_UIACTIVATE};
      for (LONG verb : kVerbs) ole->DoVerb(verb, nullptr, site, 0, host, &site->position);
      ole->Release();
    }
    if (FAILED(object->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(&view->browser))))
      view->browser = nullptr;
    if (view->browser) view->browser->put_Offline(1);
  }
  view->loaded = load_html(view, view->text);
}

// The browser follows the host window's size.
void place_browser(HtmlView* view, int width, int height) {
  if (!view->site) return;
  RECT& place = view->site->position;
  place.left = place.top = 0;
  place.right = width;
  place.bottom = height;
  IOleInPlaceObject* in_place;
  if (view->browser &&
      SUCCEEDED(view->browser->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&in_place)))) {
    in_place->SetObjectRects(&place, &place);
    in_place->Release();
  }
}

// On the host window's destruction: the browser is closed, deactivated and let go, and
// with the last reference the site goes too.
void close_site(HtmlView* view) {
  if (view->browser) view->browser->Release();
  view->browser = nullptr;
  BrowserSite* site = view->site;
  view->site = nullptr;
  view->host_window = nullptr;
  if (!site) return;
  if (IUnknown* object = site->browser) {
    IOleObject* ole;
    if (SUCCEEDED(object->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&ole)))) {
      ole->Close(OLECLOSE_NOSAVE);
      ole->SetClientSite(nullptr);
      ole->Release();
    }
    IOleInPlaceObject* in_place;
    if (SUCCEEDED(object->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&in_place)))) {
      in_place->UIDeactivate();
      in_place->InPlaceDeactivate();
      in_place->Release();
    }
    site->browser = nullptr;
    object->Release();
  }
  site->Release();
}

LRESULT CALLBACK host_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_NCCREATE:
      SetWindowLongPtrA(window, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTA*>(lparam)->lpCreateParams));
      break;
    case WM_CREATE:
      if (HtmlView* view = view_of(window)) create_browser(view, window);
      break;
    case WM_SIZE:
      if (HtmlView* view = view_of(window)) place_browser(view, LOWORD(lparam), HIWORD(lparam));
      break;
    case WM_DESTROY:
      if (HtmlView* view = view_of(window)) close_site(view);
      SetWindowLongPtrA(window, GWLP_USERDATA, 0);
      break;
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

void register_host_class(HINSTANCE instance) {
  WNDCLASSA window_class;
  fill_bytes(&window_class, 0, sizeof window_class);
  window_class.style = kHostClassStyle;
  window_class.lpfnWndProc = host_window_proc;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.lpszClassName = kHostClass;
  // Registered once per module; the second registration fails harmlessly.
  RegisterClassA(&window_class);
}

// The plain-text fall-back in the dialog's own control: a plain text is laid out as the
// page would be (paragraphs, joined lines, runs of spaces), then the markup is removed.
void show_plain(HWND text_control, const char* text) {
  size_t length = text_length(text);
  char* page = static_cast<char*>(mem_alloc_or_die(html_buffer_size(length)));
  text_copy(page, text);
  if (!has_closing_tag(page)) plain_to_html(page);
  char* plain = html_to_plain(page);
  SetWindowTextA(text_control, plain);
  mem_free(plain);
  mem_free(page);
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
  register_host_class(instance);
  view->instance = instance;
  view->text = text;

  HWND dialog = GetParent(text_control);
  RECT r;
  GetWindowRect(text_control, &r);
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
  hide_view(view);
  // Creating the window creates the browser and loads the page (WM_CREATE), which sets
  // `loaded`.
  view->host_window = CreateWindowExA(0, kHostClass, "", WS_CHILD, r.left + 1, r.top, r.right - r.left - 2,
                                      r.bottom - r.top, dialog, nullptr, instance, view);
  if (view->host_window) {
    ShowWindow(view->host_window, SW_SHOW);
    UpdateWindow(view->host_window);
  }
  if (!view->loaded) {
    hide_view(view);
    ShowWindow(text_control, SW_SHOW);
    show_plain(text_control, text);
  }
  view->text = nullptr;
}

void hide_view(HtmlView* view) {
  if (view->host_window) {
    // Its destruction closes the browser and the site and clears host_window.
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
