/*
 * Implements the browser control's site: one object that answers as client site, in-place site,
 * in-place frame and dispatch interface, all sharing one reference count. create gives it one
 * reference. Each successful QueryInterface and each GetWindowContext adds one, and the last
 * Release lets go of any browser still held and destroys the object. Most callbacks return a fixed
 * code; only GetWindow and GetWindowContext report the host window and its client area.
 */
#include "ui/win32/browser_site.h"

#include "platform/runtime.h"

// On a 32-bit build the frame information filled in by GetWindowContext must be 20 bytes.
static_assert(sizeof(void*) != 4 || sizeof(OLEINPLACEFRAMEINFO) == 20, "frame information of the 32-bit system");

BrowserSite* BrowserSite::create(HWND host) {
  // Not create_object: running out of memory here only costs the browser (the text is
  // then shown as plain text), it does not end the run.
  void* memory = mem_alloc(sizeof(BrowserSite));
  // Constructs in place in the raw memory, starting with one reference; a failed allocation
  // returns null without building anything.
  return memory ? new (memory) BrowserSite(host) : nullptr;
}

BrowserSite::BrowserSite(HWND host_window) : host(host_window), browser(nullptr), position(), references(1) {}

HRESULT BrowserSite::QueryInterface(REFIID iid, void** result) {
  if (!result) return E_POINTER;
  // IUnknown is answered with the client-site pointer, so every query for IUnknown yields the same
  // address.
  if (IsEqualIID(iid, IID_IOleClientSite) || IsEqualIID(iid, IID_IUnknown))
    *result = static_cast<IOleClientSite*>(this);
  else if (IsEqualIID(iid, IID_IOleInPlaceSite))
    *result = static_cast<IOleInPlaceSite*>(this);
  else if (IsEqualIID(iid, IID_IOleInPlaceFrame))
    *result = static_cast<IOleInPlaceFrame*>(this);
  else if (IsEqualIID(iid, IID_IDispatch))
    *result = static_cast<IDispatch*>(this);
  else {
    *result = nullptr;
    return E_NOINTERFACE;
  }
  // Every interface handed out carries a reference that the caller must release.
  AddRef();
  return S_OK;
}

ULONG BrowserSite::AddRef() { return ++references; }

ULONG BrowserSite::Release() {
  ULONG left = --references;
  if (left == 0) {
    // A browser still held when the count reaches zero is released before the memory goes.
    if (browser) browser->Release();
    browser = nullptr;
    destroy_object(this);
  }
  return left;
}

HRESULT BrowserSite::SaveObject() { return E_NOTIMPL; }
HRESULT BrowserSite::GetMoniker(DWORD, DWORD, IMoniker**) { return E_NOTIMPL; }
HRESULT BrowserSite::GetContainer(IOleContainer**) { return E_NOINTERFACE; }
HRESULT BrowserSite::ShowObject() { return S_OK; }
HRESULT BrowserSite::OnShowWindow(BOOL) { return S_OK; }
HRESULT BrowserSite::RequestNewObjectLayout() { return E_NOTIMPL; }

HRESULT BrowserSite::GetWindow(HWND* window) {
  // Once the host window is gone, S_FALSE is returned and *window is left unwritten.
  if (!IsWindow(host)) return S_FALSE;
  *window = host;
  return S_OK;
}
HRESULT BrowserSite::ContextSensitiveHelp(BOOL) { return E_NOTIMPL; }

HRESULT BrowserSite::CanInPlaceActivate() { return S_OK; }
HRESULT BrowserSite::OnInPlaceActivate() { return S_OK; }
HRESULT BrowserSite::OnUIActivate() { return S_OK; }

HRESULT BrowserSite::GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document, LPRECT place,
                                      LPRECT clip, LPOLEINPLACEFRAMEINFO info) {
  *frame = static_cast<IOleInPlaceFrame*>(this);
  // The frame is this same object, so the caller now owns one more reference to it.
  AddRef();
  *document = nullptr;
  RECT client;
  // Both the place and the clip are the host's whole client area, not the stored position.
  GetClientRect(host, &client);
  *place = client;
  *clip = client;
  info->cb = sizeof(OLEINPLACEFRAMEINFO);
  info->fMDIApp = FALSE;
  info->hwndFrame = host;
  info->haccel = nullptr;
  info->cAccelEntries = 0;
  return S_OK;
}

HRESULT BrowserSite::Scroll(SIZE) { return E_NOTIMPL; }
HRESULT BrowserSite::OnUIDeactivate(BOOL) { return E_NOTIMPL; }
HRESULT BrowserSite::OnInPlaceDeactivate() { return S_OK; }
HRESULT BrowserSite::DiscardUndoState() { return E_NOTIMPL; }
HRESULT BrowserSite::DeactivateAndUndo() { return E_NOTIMPL; }
HRESULT BrowserSite::OnPosRectChange(LPCRECT) { return S_OK; }

HRESULT BrowserSite::GetBorder(LPRECT) { return E_NOTIMPL; }
HRESULT BrowserSite::RequestBorderSpace(LPCBORDERWIDTHS) { return E_NOTIMPL; }
HRESULT BrowserSite::SetBorderSpace(LPCBORDERWIDTHS) { return E_NOTIMPL; }
HRESULT BrowserSite::SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) { return E_NOTIMPL; }
HRESULT BrowserSite::InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) { return E_NOTIMPL; }
HRESULT BrowserSite::SetMenu(HMENU, HOLEMENU, HWND) { return E_NOTIMPL; }
HRESULT BrowserSite::RemoveMenus(HMENU) { return E_NOTIMPL; }
HRESULT BrowserSite::SetStatusText(LPCOLESTR) { return S_OK; }
HRESULT BrowserSite::EnableModeless(BOOL) { return E_NOTIMPL; }
HRESULT BrowserSite::TranslateAccelerator(LPMSG, WORD) { return S_OK; }

HRESULT BrowserSite::GetTypeInfoCount(UINT*) { return E_NOTIMPL; }
HRESULT BrowserSite::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }
HRESULT BrowserSite::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID* ids) {
  // Only the first id is marked unknown, whatever the count.
  if (ids) ids[0] = DISPID_UNKNOWN;
  return DISP_E_UNKNOWNNAME;
}
HRESULT BrowserSite::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
  return DISP_E_MEMBERNOTFOUND;
}
