// The plug-in's identity: the information strings, the preview and
// settings exports, and the module entry.
#include <cstdint>
#include <cstring>

#include "plugin/dll_main.h"
#include "plugin/plugin_api.h"
#include "plugin/result_codes.h"

namespace {

// Index order is what a viewer expects: interface kind, name, pattern, type.
// Index 1 keeps the loader name viewers have always shown, "Ver 1.00"
// included, whatever the version block says.
constexpr const char* kPluginInfo[] = {
    "00IN",
    "RAGNAROK Online Embrem loader Ver 1.00",
    "*.ebm",
    "RAGNAROK Online Embrem (*.ebm)",
};
constexpr std::uint32_t kPluginInfoCount = sizeof kPluginInfo / sizeof kPluginInfo[0];

// "There are no settings" in Shift_JIS (code page 932), spelled as bytes so
// that neither the source file's encoding nor the compiler's execution
// character set can change them; the last byte is the terminator.
constexpr unsigned char kNoSettingsText[] = {
    0x90, 0xDD, 0x92, 0xE8, 0x82, 0xCD, 0x82, 0xA0, 0x82,
    0xE8, 0x82, 0xDC, 0x82, 0xB9, 0x82, 0xF1, 0x81, 0x42, 0x00,
};
static_assert(sizeof kNoSettingsText == 19, "18 Shift_JIS bytes and a terminator");
constexpr char kNoSettingsCaption[] = "ZIR Overuz";

// The viewer's request for the settings dialog.
constexpr int kFunctionSettings = 1;

}  // namespace

extern "C" {

DADAZAVA_EXPORT int WINAPI GetPluginInfo(int infoNo, LPSTR buf, int bufLen) {
  // Compared unsigned, so a negative index is out of range too.
  if (static_cast<std::uint32_t>(infoNo) >= kPluginInfoCount) {
    return 0;
  }
  // A length of 0 stores nothing; so does a negative one, which would
  // otherwise become a huge count.
  if (bufLen <= 0) {
    return 0;
  }
  const char* text = kPluginInfo[infoNo];
  const int length = lstrlenA(text) + 1;  // with the terminator
  if (length < bufLen) {
    std::memcpy(buf, text, static_cast<std::size_t>(length));
    return length;
  }
  // Exactly bufLen bytes: a cut string carries no terminator.
  std::memcpy(buf, text, static_cast<std::size_t>(bufLen));
  return bufLen;
}

DADAZAVA_EXPORT int WINAPI GetPreview(LPCSTR, LONG_PTR, UINT, HLOCAL*, HLOCAL*, FARPROC,
                                      LONG_PTR) {
  return kResultNotSupported;
}

DADAZAVA_EXPORT int WINAPI ConfigurationDlg(HWND parent, int function) {
  if (function != kFunctionSettings) {
    return kResultNotSupported;
  }
  MessageBoxA(parent, reinterpret_cast<LPCSTR>(kNoSettingsText), kNoSettingsCaption, MB_OK);
  return kResultSuccess;
}

// Never exported: the Windows build makes it the entry point, and elsewhere
// it is an ordinary hidden function. There is nothing to set up or tear down.
BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return kTrue; }

}  // extern "C"
