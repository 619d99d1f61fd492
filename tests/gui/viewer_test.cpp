// The text viewer in this process: texts shown on a licence dialog made from the
// installer's own template, and the browser's site object.
//
// Under Wine the browser control comes up ("Shell.Explorer" is Wine's own), takes its
// site, is activated in place and navigates, but never gets a document: its HTML engine
// is switched off (the project's WINEDLLOVERRIDES, so that no installer for it appears),
// and the engine it needs is not packaged for Debian anyway. The viewer sees the engine
// missing and shows the plain-text fall-back at once. On Windows the page is shown.
#include <gtest/gtest.h>

#include <olectl.h>

#include <string>

#include "gui/driver.h"
#include "gui/installer_fixture.h"
#include "resources/dialog_ids.h"
#include "ui/win32/browser_site.h"
#include "ui/win32/html_view.h"

namespace gui {
namespace {

INT_PTR CALLBACK quiet_dialog(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

class TextViewer : public testing::Test {
 protected:
  void SetUp() override {
    OleInitialize(nullptr);
    dialog = CreateDialogParamA(GetModuleHandleA(nullptr), "LICENSEDLG", nullptr, quiet_dialog, 0);
    ASSERT_NE(dialog, nullptr);
    text_control = GetDlgItem(dialog, IDC_LICENSE_TEXT);
  }
  void TearDown() override {
    hide_view(&view);
    end_view(&view);
    if (dialog) DestroyWindow(dialog);
    OleUninitialize();
  }

  // Shows the text; the time it took in milliseconds.
  DWORD show(const char* text) {
    DWORD start = GetTickCount();
    show_text(&view, GetModuleHandleA(nullptr), text_control, text);
    return GetTickCount() - start;
  }
  HWND host() const { return FindWindowExA(dialog, nullptr, "QelHtmlClassName", nullptr); }

  HWND dialog = nullptr;
  HWND text_control = nullptr;
  HtmlView view = {};
};

TEST_F(TextViewer, PageOrPlainTextWithoutWaiting) {
  const char licence[] = "Warranty void if age < 18.\r\n\r\nSecond paragraph.";
  DWORD took = show(licence);
  if (view.loaded) {
    // The page is in the browser: the host window over the hidden text control.
    EXPECT_EQ(host(), view.host_window);
    EXPECT_TRUE(IsWindowVisible(view.host_window));
    EXPECT_FALSE(IsWindowVisible(text_control));
  } else {
    // The plain text in the dialog's own control, every word of both paragraphs; no host
    // window left behind, and none of the 10 seconds the browser is given for its
    // document spent when no document can come.
    EXPECT_EQ(host(), nullptr);
    EXPECT_EQ(view.host_window, nullptr);
    EXPECT_EQ(view.browser, nullptr);
    EXPECT_EQ(view.site, nullptr);
    EXPECT_TRUE(IsWindowVisible(text_control));
    EXPECT_EQ(text_of(text_control), "Warranty void if age < 18.\r\nSecond paragraph.");
    EXPECT_LT(took, 5000u);
  }
  // A long licence: the text control scrolls.
  EXPECT_NE(GetWindowLongA(text_control, GWL_STYLE) & WS_VSCROLL, 0);
  std::string longer;
  for (int i = 1; i <= 60; i++) longer += "<p>Clause " + std::to_string(i) + " of the terms &amp; conditions.</p>\r\n";
  show(longer.c_str());
  if (!view.loaded) {
    std::string shown = text_of(text_control);
    EXPECT_EQ(shown.rfind("Clause 1 of the terms & conditions.\r\n\r\nClause 2 ", 0), 0u) << shown;
    EXPECT_NE(shown.find("Clause 60 of the terms & conditions.\r\n\r\n"), std::string::npos);
  }
  screenshot(dialog, "licensedlg-long");
}

TEST_F(TextViewer, ShowingAgainReplacesTheText) {
  show("<b>first</b>");
  show("second");
  if (!view.loaded) {
    EXPECT_EQ(text_of(text_control), "second");
  }
  // At most one host window, whichever path was taken.
  HWND first = host();
  EXPECT_EQ(first ? FindWindowExA(dialog, first, "QelHtmlClassName", nullptr) : nullptr, nullptr);
  hide_view(&view);
  EXPECT_EQ(host(), nullptr);
}

// The installer's own licence dialog: a licence with a "<" in it is shown whole, both
// paragraphs, before the user is asked to accept it.
TEST_F(Installer, LicenceWithALessThanSignIsShownWhole) {
  start({{"x.txt", "x"}}, "", "",
        "License=Terms\r\n{\r\nWarranty void if age < 18.\r\n\r\nSecond paragraph: no refunds.\r\n}\r\n");
  HWND license = wait_window(process.pid, "Terms");
  ASSERT_NE(license, nullptr) << "no licence dialog";
  // The dialog fills its text as it opens; wait for it rather than racing it.
  std::string shown;
  wait_until([&] { return !(shown = item_text(license, IDC_LICENSE_TEXT)).empty(); });
  // (The block's last line break is joined as a space, as the page joins lines.)
  EXPECT_EQ(shown, "Warranty void if age < 18.\r\nSecond paragraph: no refunds. ");
  screenshot(license, "licensedlg-less-than");
  press(license, IDCANCEL);
  EXPECT_EQ(process.wait_exit(), 255);
}

// The site answers as a client site, an in-place site, an in-place frame and a dispatch
// interface, each at its own place in one object with one reference count.
TEST(BrowserSite, InterfacesShareOneObject) {
  HWND host = CreateWindowExA(0, "STATIC", "", WS_POPUP, 10, 20, 300, 200, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(host, nullptr);
  BrowserSite* site = BrowserSite::create(host);
  ASSERT_NE(site, nullptr);
  IUnknown* unknown = static_cast<IOleClientSite*>(site);

  void* client = nullptr;
  void* in_place = nullptr;
  void* frame = nullptr;
  void* dispatch = nullptr;
  void* identity = nullptr;
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(unknown->QueryInterface(IID_IOleClientSite, &client), S_OK);
  EXPECT_EQ(unknown->QueryInterface(IID_IOleInPlaceSite, &in_place), S_OK);
  EXPECT_EQ(unknown->QueryInterface(IID_IOleInPlaceFrame, &frame), S_OK);
  EXPECT_EQ(unknown->QueryInterface(IID_IDispatch, &dispatch), S_OK);
  EXPECT_EQ(static_cast<IDispatch*>(dispatch)->QueryInterface(IID_IUnknown, &identity), S_OK);
  EXPECT_EQ(unknown->QueryInterface(IID_IOleInPlaceObject, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(unknown->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  // Four places, one identity: asking any interface for IUnknown gives the client site.
  EXPECT_EQ(client, static_cast<void*>(unknown));
  EXPECT_EQ(identity, static_cast<void*>(unknown));
  EXPECT_NE(in_place, client);
  EXPECT_NE(frame, client);
  EXPECT_NE(dispatch, client);
  EXPECT_NE(frame, in_place);

  auto* place_site = static_cast<IOleInPlaceSite*>(in_place);
  HWND window = nullptr;
  EXPECT_EQ(place_site->GetWindow(&window), S_OK);
  EXPECT_EQ(window, host);
  IOleInPlaceFrame* frame_out = nullptr;
  IOleInPlaceUIWindow* document = reinterpret_cast<IOleInPlaceUIWindow*>(1);
  RECT position = {}, clip = {};
  OLEINPLACEFRAMEINFO info = {};
  info.cb = sizeof info;
  EXPECT_EQ(place_site->GetWindowContext(&frame_out, &document, &position, &clip, &info), S_OK);
  EXPECT_EQ(static_cast<void*>(frame_out), frame);
  EXPECT_EQ(document, nullptr);
  RECT client_area;
  GetClientRect(host, &client_area);
  EXPECT_EQ(position.left, 0);
  EXPECT_EQ(position.top, 0);
  EXPECT_EQ(position.right, client_area.right);
  EXPECT_EQ(position.bottom, client_area.bottom);
  EXPECT_TRUE(EqualRect(&position, &clip));
  EXPECT_EQ(info.hwndFrame, host);
  EXPECT_FALSE(info.fMDIApp);
  EXPECT_EQ(info.haccel, nullptr);
  EXPECT_EQ(info.cAccelEntries, 0u);

  DISPID id = 7;
  LPOLESTR name = const_cast<LPOLESTR>(L"AmbientUserMode");
  EXPECT_EQ(static_cast<IDispatch*>(dispatch)->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(id, DISPID_UNKNOWN);
  EXPECT_EQ(static_cast<IDispatch*>(dispatch)->Invoke(DISPID_AMBIENT_USERMODE, IID_NULL, 0, DISPATCH_PROPERTYGET,
                                                       nullptr, nullptr, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);

  // One count for all: the creator's, five answers and the frame of the window context.
  EXPECT_EQ(unknown->AddRef(), 8u);
  EXPECT_EQ(static_cast<IOleInPlaceFrame*>(frame)->Release(), 7u);
  // A destroyed host window: no window, nothing stored.
  DestroyWindow(host);
  window = reinterpret_cast<HWND>(1);
  EXPECT_EQ(static_cast<IOleInPlaceFrame*>(frame)->GetWindow(&window), S_FALSE);
  EXPECT_EQ(window, reinterpret_cast<HWND>(1));
  for (IUnknown* each : {static_cast<IUnknown*>(client), static_cast<IUnknown*>(in_place),
                         static_cast<IUnknown*>(frame), static_cast<IUnknown*>(dispatch),
                         static_cast<IUnknown*>(identity), static_cast<IUnknown*>(frame_out)})
    each->Release();
  EXPECT_EQ(unknown->Release(), 0u);
}

}  // namespace
}  // namespace gui
