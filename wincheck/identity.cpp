// The module's identity: GetPluginInfo's strings and the settings
// message box of ConfigurationDlg.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "wincheck/host_view.h"

namespace wincheck {

// ---- GetPluginInfo -----------------------------------------------------

void CheckPluginInfo(const Module& m) {
  // Indexed by the number passed to GetPluginInfo, so the order here is part of what is checked;
  // index 4 and beyond have no string.
  const char* strings[] = {"00IN", "RAGNAROK Online Embrem loader Ver 1.00", "*.ebm",
                           "RAGNAROK Online Embrem (*.ebm)"};
  struct Case {
    int index;
    int bufLen;
  };
  std::vector<Case> cases;
  for (int i = 0; i < 4; ++i) {
    const int full = static_cast<int>(std::strlen(strings[i])) + 1;
    // The lengths straddle the full size, terminator included. For "*.ebm", full is 6, so the
    // buffer lengths are 256, 7, 6, 5, 3, 1 and 0.
    for (int len : {256, full + 1, full, full - 1, 3, 1, 0}) {
      cases.push_back({i, len});
    }
  }
  for (const Case& c : cases) {
    char buf[300];
    std::memset(buf, 0xCC, sizeof buf);
    const int full = static_cast<int>(std::strlen(strings[c.index])) + 1;
    // The terminator counts as a stored byte, and a short buffer gets a cut string without one.
    // For "*.ebm", length 256 expects 6, length 5 expects the 5 characters alone, and length 0
    // expects 0.
    const int expected = full < c.bufLen ? full : c.bufLen;
    const int got = m.getPluginInfo(c.index, buf, c.bufLen);
    Check(got == expected, "GetPluginInfo(%d, buf, %d) returned %d, expected %d", c.index, c.bufLen, got,
          expected);
    Check(std::memcmp(buf, strings[c.index], static_cast<std::size_t>(expected)) == 0,
          "GetPluginInfo(%d, buf, %d) stored other bytes", c.index, c.bufLen);
    // The scan runs to the end of all 300 bytes, so zero padding up to bufLen fails as well as a
    // write beyond it.
    bool untouched = true;
    for (std::size_t i = static_cast<std::size_t>(expected); i < sizeof buf; ++i) {
      untouched = untouched && static_cast<unsigned char>(buf[i]) == 0xCC;
    }
    Check(untouched, "GetPluginInfo(%d, buf, %d) wrote past its %d bytes", c.index, c.bufLen, expected);
  }
  // Indexes just past the last string, a negative one and the largest int must all return 0 and
  // leave the buffer alone.
  for (int index : {4, 5, -1, 0x7FFFFFFF}) {
    char buf[64];
    std::memset(buf, 0xCC, sizeof buf);
    const int got = m.getPluginInfo(index, buf, sizeof buf);
    bool untouched = true;
    for (char b : buf) {
      untouched = untouched && static_cast<unsigned char>(b) == 0xCC;
    }
    Check(got == 0 && untouched, "GetPluginInfo(%d) returned %d or wrote to the buffer", index, got);
  }
  // A negative length stores nothing (the value returned is not fixed).
  char buf[64];
  std::memset(buf, 0xCC, sizeof buf);
  m.getPluginInfo(0, buf, -1);
  Check(static_cast<unsigned char>(buf[0]) == 0xCC, "GetPluginInfo with length -1 stored bytes");
}

// ---- ConfigurationDlg --------------------------------------------------

const wchar_t kCaption[] = L"ZIR Overuz";
// "There are no settings": the module's Shift_JIS bytes, read as UTF-16.
const wchar_t kNoSettings[] = L"\u8A2D\u5B9A\u306F\u3042\u308A\u307E\u305B\u3093\u3002";

// Filled in by the watcher thread while the main thread sits inside ConfigurationDlg. There is no
// lock: the main thread reads the findings only after waiting for the watcher.
struct DialogWatch {
  HWND owner = nullptr;
  bool found = false;
  bool pressed = false;
  std::wstring caption;
  std::wstring text;
  int buttons = 0;
  bool okButton = false;
  HWND boxOwner = nullptr;
};

// Runs once per child window of the box. Statics without text are passed over so that an icon
// cannot replace the message, and returning TRUE keeps the enumeration going to the last child.
BOOL CALLBACK CollectChild(HWND child, LPARAM param) {
  auto* w = reinterpret_cast<DialogWatch*>(param);
  wchar_t cls[64] = {};
  GetClassNameW(child, cls, 64);
  wchar_t text[256] = {};
  GetWindowTextW(child, text, 256);
  if (lstrcmpiW(cls, L"Button") == 0) {
    ++w->buttons;
    w->okButton = w->okButton || GetDlgCtrlID(child) == IDOK;
  } else if (lstrcmpiW(cls, L"Static") == 0 && text[0] != L'\0') {
    w->text = text;
  }
  return TRUE;
}

// Polls every 50 ms, 600 times at most, for a visible dialog-class window with the exact caption.
// It reads everything before it presses OK, because the box and its children are gone once it
// closes.
DWORD WINAPI WatchDialog(LPVOID param) {
  auto* w = static_cast<DialogWatch*>(param);
  for (int tries = 0; tries < 600 && !w->found; ++tries) {  // up to 30 s
    HWND box = FindWindowW(L"#32770", kCaption);
    if (box == nullptr || !IsWindowVisible(box)) {
      Sleep(50);
      continue;
    }
    w->found = true;
    wchar_t caption[64] = {};
    GetWindowTextW(box, caption, 64);
    w->caption = caption;
    w->boxOwner = GetWindow(box, GW_OWNER);
    EnumChildWindows(box, CollectChild, reinterpret_cast<LPARAM>(w));
    w->pressed = true;
    // Posted rather than sent, so the watcher does not wait for the box to handle it. The message
    // has the form a click on OK gives: the control's id and BN_CLICKED in wParam, the button's
    // handle in lParam.
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
  }
  return 0;
}

// Codes other than 1 must be refused with -1 and leave no window with the caption. Code 1 opens a
// modal box, so it is tried only when `dialog` is set.
void CheckConfiguration(const Module& m, bool dialog) {
  for (int code : {0, 2, -1, 3}) {
    Check(m.configurationDlg(nullptr, code) == -1, "ConfigurationDlg(code %d) did not return -1", code);
    Check(FindWindowW(nullptr, kCaption) == nullptr, "ConfigurationDlg(code %d) left a window", code);
  }
  if (!dialog) {
    std::puts("note: the message box itself was not shown (no --dialog)");
    return;
  }
  // The expected text holds only if the module's bytes are converted as Shift_JIS, which depends
  // on this code page.
  Check(GetACP() == 932, "the ANSI code page is %u, not Shift_JIS (932): the locale is not Japanese", GetACP());
  // The viewer's main window, which owns the box.
  HWND owner = CreateWindowExW(0, L"STATIC", L"viewer", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
  if (!Check(owner != nullptr, "cannot create the owner window (no display?), error %lu", GetLastError())) {
    return;
  }
  DialogWatch w;
  w.owner = owner;
  // The watcher must be running before the next call, which does not return until someone closes
  // the box.
  HANDLE thread = CreateThread(nullptr, 0, WatchDialog, &w, 0, nullptr);
  const int result = m.configurationDlg(owner, 1);
  // The 35 s limit exceeds the watcher's 30 s of polling, so a watcher that finds no box has time
  // to give up by itself. It writes into `w` on this stack and has to end before this function
  // does.
  WaitForSingleObject(thread, 35000);
  CloseHandle(thread);
  Check(result == 0, "ConfigurationDlg(code 1) returned %d, expected 0", result);
  // Without a box the remaining fields hold their defaults, and comparing them would only add
  // misleading failures.
  if (Check(w.found, "ConfigurationDlg(code 1) showed no box captioned \"ZIR Overuz\"")) {
    Check(w.pressed, "ConfigurationDlg returned before the box was closed");
    Check(w.caption == kCaption, "the box's caption differs");
    Check(w.text == kNoSettings, "the box's text is not \"%ls\" (got %u UTF-16 units)", L"(no settings)",
          static_cast<unsigned>(w.text.size()));
    Check(w.buttons == 1 && w.okButton, "the box has %d buttons, not one OK button", w.buttons);
    Check(w.boxOwner == owner, "the box is not owned by the viewer's window");
  }
  DestroyWindow(owner);
}

}  // namespace wincheck
