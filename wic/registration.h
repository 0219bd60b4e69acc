// The rows of wic/registry.txt as the DLL holds them (written by
// wic/gen_registry.py into registry_rows.inc).
#ifndef DADAZAVA_WIC_REGISTRATION_H
#define DADAZAVA_WIC_REGISTRATION_H

#include <windows.h>

namespace wic {

enum class RegistryScope { kOwn, kShared, kIfKey };
enum class RegistryRoot { kClasses, kSoftware };
enum class RegistryType { kSz, kDword, kBinary };

constexpr unsigned kNoPruning = ~0u;

struct RegistryRow {
  RegistryScope scope;
  RegistryRoot root;
  const wchar_t* key;   // below the root
  unsigned pruneFrom;   // characters of `key` before the keys that may go when empty
  const wchar_t* name;  // L"" for the default value
  RegistryType type;
  const wchar_t* text;  // kSz, unless `module`
  bool module;          // kSz: the DLL's full path
  DWORD dword;
  const BYTE* bytes;    // kBinary
  DWORD byteCount;
};

}  // namespace wic

#endif
