// DllRegisterServer and DllUnregisterServer, machine-wide, from the rows of
// wic/registry.txt. Each bitness writes its own class in its own registry
// view; the file type and the shell's keys, which both share, go in the
// 64-bit view and are removed with the last bitness registered.
#include <windows.h>

#include <cwchar>

#include "wic/ids.h"
#include "wic/module.h"
#include "wic/registration.h"

namespace wic {

namespace {

const RegistryRow kRows[] = {
#include "registry_rows.inc"
};

constexpr size_t kKeyMax = 512;

// The registry view of a row's scope, as a flag of RegCreateKeyEx. The DLL
// is in the view of its own bitness without one.
REGSAM ViewOf(RegistryScope scope) { return scope == RegistryScope::kOwn ? 0 : KEY_WOW64_64KEY; }

// The other bitness's view, for the question whether it is registered.
REGSAM OtherView() { return sizeof(void*) == 8 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY; }

// "Software\Classes\" or "Software\" with the row's key; false when it
// would not fit.
bool FullKey(const RegistryRow& row, const wchar_t* key, wchar_t* out, size_t capacity) {
  const wchar_t* root = row.root == RegistryRoot::kClasses ? L"Software\\Classes\\" : L"Software\\";
  const int n = _snwprintf(out, capacity, L"%ls%ls", root, key);
  return n > 0 && static_cast<size_t>(n) < capacity;
}

HRESULT FromStatus(LSTATUS status) {
  return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(status));
}

bool KeyExists(const wchar_t* key, REGSAM view) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ | view, &handle) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(handle);
  return true;
}

HRESULT WriteRow(const RegistryRow& row, const wchar_t* module) {
  wchar_t key[kKeyMax];
  if (!FullKey(row, row.key, key, kKeyMax)) {
    return E_UNEXPECTED;
  }
  const REGSAM view = ViewOf(row.scope);
  if (row.scope == RegistryScope::kIfKey && !KeyExists(key, view)) {
    return S_OK;
  }
  HKEY handle = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_SET_VALUE | view, nullptr, &handle, nullptr);
  if (status != ERROR_SUCCESS) {
    return FromStatus(status);
  }
  switch (row.type) {
    case RegistryType::kSz: {
      const wchar_t* text = row.module ? module : row.text;
      const DWORD bytes = static_cast<DWORD>((std::wcslen(text) + 1) * sizeof(wchar_t));
      status = RegSetValueExW(handle, row.name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), bytes);
      break;
    }
    case RegistryType::kDword:
      status = RegSetValueExW(handle, row.name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&row.dword),
                              sizeof row.dword);
      break;
    case RegistryType::kBinary:
      status = RegSetValueExW(handle, row.name, 0, REG_BINARY, row.bytes, row.byteCount);
      break;
  }
  RegCloseKey(handle);
  return FromStatus(status);
}

// Deletes `key` when it holds no value and no subkey.
void DeleteIfEmpty(const wchar_t* key, REGSAM view) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ | view, &handle) != ERROR_SUCCESS) {
    return;
  }
  DWORD subkeys = 0;
  DWORD values = 0;
  const LSTATUS status = RegQueryInfoKeyW(handle, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                                          &values, nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(handle);
  if (status == ERROR_SUCCESS && subkeys == 0 && values == 0) {
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, key, view, 0);
  }
}

// Removes the row's value, then each key from the row's up to where its
// removable part starts, as long as they are empty.
void RemoveRow(const RegistryRow& row) {
  wchar_t key[kKeyMax];
  if (!FullKey(row, row.key, key, kKeyMax)) {
    return;
  }
  const REGSAM view = ViewOf(row.scope);
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_SET_VALUE | view, &handle) == ERROR_SUCCESS) {
    RegDeleteValueW(handle, row.name);
    RegCloseKey(handle);
  }
  if (row.pruneFrom == kNoPruning) {
    return;
  }
  const size_t rootLength = std::wcslen(key) - std::wcslen(row.key);
  for (size_t end = std::wcslen(key); end > rootLength + row.pruneFrom;) {
    key[end] = L'\0';
    DeleteIfEmpty(key, view);
    while (end > rootLength + row.pruneFrom && key[end - 1] != L'\\') {
      --end;
    }
    if (end > 0) {
      --end;  // the backslash
    }
  }
}

void RemoveRows(RegistryScope scope) {
  for (const RegistryRow& row : kRows) {
    if (row.scope == scope) {
      RemoveRow(row);
    }
  }
}

// Whether the DLL of the other bitness is registered.
bool OtherRegistered() {
  wchar_t key[kKeyMax];
  _snwprintf(key, kKeyMax, L"Software\\Classes\\CLSID\\{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}"
             L"\\InprocServer32",
             static_cast<unsigned long>(kDecoderClsid.Data1), kDecoderClsid.Data2, kDecoderClsid.Data3,
             kDecoderClsid.Data4[0], kDecoderClsid.Data4[1], kDecoderClsid.Data4[2], kDecoderClsid.Data4[3],
             kDecoderClsid.Data4[4], kDecoderClsid.Data4[5], kDecoderClsid.Data4[6], kDecoderClsid.Data4[7]);
  key[kKeyMax - 1] = L'\0';
  return KeyExists(key, OtherView());
}

}  // namespace

HRESULT RegisterServer() {
  wchar_t module[MAX_PATH];
  const DWORD length = GetModuleFileNameW(ModuleHandle(), module, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) {
    return E_UNEXPECTED;
  }
  for (const RegistryRow& row : kRows) {
    const HRESULT hr = WriteRow(row, module);
    if (FAILED(hr)) {
      UnregisterServer();
      return hr;
    }
  }
  return S_OK;
}

HRESULT UnregisterServer() {
  RemoveRows(RegistryScope::kOwn);
  if (!OtherRegistered()) {
    RemoveRows(RegistryScope::kShared);
    RemoveRows(RegistryScope::kIfKey);
  }
  return S_OK;
}

}  // namespace wic
