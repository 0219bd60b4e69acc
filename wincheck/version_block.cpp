// The version block, read back from the module file node by node.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "dadazava_config.h"
#include "wincheck/host_view.h"

namespace wincheck {

// The project's version (1.2.0 is 1, 2, 0, 0) as the fixed part stores it.
constexpr DWORD kVersionHigh = (DADAZAVA_VERSION_MAJOR << 16) | DADAZAVA_VERSION_MINOR;
// The patch number goes into the upper 16 bits and the fourth version part stays 0: patch 0 gives
// 0, patch 3 would give 0x00030000. The high half is packed alike, so 1.2 gives 0x00010002.
constexpr DWORD kVersionLow = DADAZAVA_VERSION_PATCH << 16;

// ---- The version block -------------------------------------------------

BOOL CALLBACK CountLanguage(HMODULE, LPCSTR, LPCSTR, WORD, LONG_PTR count) {
  // The enumeration passes the caller's int through its pointer-sized parameter. Returning TRUE
  // keeps it going; FALSE would stop after the first language and hide a second one.
  ++*reinterpret_cast<int*>(count);
  return TRUE;
}

// One node of a version resource: wLength, wValueLength, wType, a
// zero-terminated UTF-16 key, padding to 4 bytes, the value, padding, and
// the children up to wLength.
struct VersionNode {
  // The key and the children are copies, but value points into the parsed resource, so a node must
  // not be used after that memory goes away.
  std::wstring key;
  const std::uint8_t* value = nullptr;
  std::size_t valueBytes = 0;
  WORD type = 0;
  std::vector<VersionNode> children;
};

// Rounds up to the next multiple of 4: 6 gives 8, and 8 stays 8. The parser applies it to offsets
// from the start of the resource, not to addresses.
std::size_t Align4(std::size_t n) { return (n + 3) & ~static_cast<std::size_t>(3); }

// Parses the node at `at`; false when it runs outside [base, base + size).
bool ParseVersionNode(const std::uint8_t* base, std::size_t size, std::size_t at, VersionNode* node,
                      std::size_t* next) {
  // The six header bytes must be inside the resource before any of them is read.
  if (at + 6 > size) {
    return false;
  }
  const WORD length = static_cast<WORD>(base[at] | (base[at + 1] << 8));
  const WORD valueLength = static_cast<WORD>(base[at + 2] | (base[at + 3] << 8));
  node->type = static_cast<WORD>(base[at + 4] | (base[at + 5] << 8));
  // wLength counts from the start of the node and includes its header, so a value under 6 is
  // malformed. Refusing it also guarantees that each parsed child moves the loop below forward.
  const std::size_t end = at + length;
  if (length < 6 || end > size) {
    return false;
  }
  std::size_t p = at + 6;
  // The key ends at the first 16-bit zero. Both bytes are tested together because an ASCII
  // character also has a zero high byte.
  while (p + 2 <= end && (base[p] | base[p + 1]) != 0) {
    node->key.push_back(static_cast<wchar_t>(base[p] | (base[p + 1] << 8)));
    p += 2;
  }
  // The + 2 steps over the terminator before aligning. For the key "FileVersion" at offset 0, the
  // 11 characters end at 6 + 22 = 28, the terminator at 30, and the value starts at 32.
  p = Align4(p + 2);
  // Text values count UTF-16 units (the terminator included), binary ones bytes.
  node->valueBytes = node->type == 1 ? 2u * valueLength : valueLength;
  if (p + node->valueBytes > end) {
    return false;
  }
  node->value = base + p;
  p = Align4(p + node->valueBytes);
  // The rest of the node is its children. Each call reports where its node ended, and aligning
  // that offset skips the padding in front of the next sibling.
  while (p < end) {
    VersionNode child;
    std::size_t after = 0;
    if (!ParseVersionNode(base, size, p, &child, &after)) {
      return false;
    }
    node->children.push_back(child);
    p = Align4(after);
  }
  *next = end;
  return true;
}

// Copies each char to one wchar_t without any code page. That matches the stored text because the
// expected keys and values hold ASCII characters only.
std::wstring Widen(const std::string& text) {
  return std::wstring(text.begin(), text.end());  // ASCII only
}

void CheckVersionBlock(const std::string& modulePath, HMODULE module, const char* originalFilename) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(modulePath.c_str(), &ignored);
  if (!Check(size > 0, "GetFileVersionInfoSizeA found no version block")) {
    return;
  }
  // This buffer has to outlive the queries below: VerQueryValueA hands back pointers into it, not
  // copies.
  Bytes block(size);
  if (!Check(GetFileVersionInfoA(modulePath.c_str(), 0, size, block.data()) != 0,
             "GetFileVersionInfoA failed")) {
    return;
  }
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (Check(VerQueryValueA(block.data(), "\\", reinterpret_cast<LPVOID*>(&fixed), &length) != 0 &&
                length == sizeof(VS_FIXEDFILEINFO),
            "no fixed file information")) {
    // The fixed part is compared field by field, so a failure names the field and prints both
    // values.
    struct Field {
      const char* name;
      DWORD got;
      DWORD want;
    };
    const Field fields[] = {
        {"signature", fixed->dwSignature, 0xFEEF04BD},
        {"file version (high)", fixed->dwFileVersionMS, kVersionHigh},
        {"file version (low)", fixed->dwFileVersionLS, kVersionLow},
        {"product version (high)", fixed->dwProductVersionMS, kVersionHigh},
        {"product version (low)", fixed->dwProductVersionLS, kVersionLow},
        {"flags mask", fixed->dwFileFlagsMask, 0x17},
        {"flags", fixed->dwFileFlags, 0},
        {"operating system", fixed->dwFileOS, 0x4},
        {"file type", fixed->dwFileType, 2},
        {"file subtype", fixed->dwFileSubtype, 0},
        {"date (high)", fixed->dwFileDateMS, 0},
        {"date (low)", fixed->dwFileDateLS, 0},
    };
    for (const Field& f : fields) {
      Check(f.got == f.want, "version block: %s is 0x%lx, expected 0x%lx", f.name,
            static_cast<unsigned long>(f.got), static_cast<unsigned long>(f.want));
    }
  }

  WORD* translation = nullptr;
  if (Check(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", reinterpret_cast<LPVOID*>(&translation),
                           &length) != 0,
            "version block: no translation entry")) {
    // The length is tested first, so the two words are read only when exactly 4 bytes are there.
    // They hold the language and then the code page; 1200 is 0x04B0, which gives the table name
    // "041104b0".
    Check(length == 4 && translation[0] == 0x0411 && translation[1] == 1200,
          "version block: the translation entry is not exactly Japanese (0x0411) with code page 1200");
  }

  const std::string productName = "plugin for Graphics Viewer \"Susie\"";
  // This one table drives both the queries through the version API and the walk over the raw
  // resource. A new string in the resource needs a row here, or the walk reports an unexpected
  // entry.
  const struct {
    const char* key;
    std::string value;
  } strings[] = {
      {"Comments", "Susie Plugin"},
      {"CompanyName", "Dadazava developers"},
      {"FileDescription", "Susie plugin for Ragnarok Online Embrem"},
      {"FileVersion", DADAZAVA_VERSION_SHORT},
      {"InternalName", "Dadazava"},
      {"LegalCopyright", "Copyright (C) 2026 Dadazava developers"},
      {"OriginalFilename", originalFilename},
      {"ProductName", productName},
      {"ProductVersion", DADAZAVA_VERSION_SHORT},
  };
  for (const auto& s : strings) {
    const std::string query = std::string("\\StringFileInfo\\041104b0\\") + s.key;
    char* value = nullptr;
    // length still holds the size from an earlier query, so it is cleared before the next one.
    length = 0;
    if (!Check(VerQueryValueA(block.data(), query.c_str(), reinterpret_cast<LPVOID*>(&value), &length) != 0 &&
                   value != nullptr,
               "version block: no %s", s.key)) {
      continue;
    }
    Check(s.value == value, "version block: %s is \"%s\", expected \"%s\"", s.key, value, s.value.c_str());
  }
  // The resource as stored: exactly one string table, "041104b0", holding
  // exactly these entries as zero-terminated UTF-16 text, and exactly one
  // translation entry.
  HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(16));
  // The resource memory belongs to the loaded module and needs no release. The nodes parsed from
  // it stay usable as long as the module is loaded.
  HGLOBAL loaded = resource == nullptr ? nullptr : LoadResource(module, resource);
  const auto* raw = loaded == nullptr ? nullptr : static_cast<const std::uint8_t*>(LockResource(loaded));
  VersionNode root;
  std::size_t end = 0;
  if (Check(raw != nullptr && ParseVersionNode(raw, SizeofResource(module, resource), 0, &root, &end),
            "version block: the resource does not parse")) {
    Check(root.key == L"VS_VERSION_INFO" && root.valueBytes == sizeof(VS_FIXEDFILEINFO) &&
              root.children.size() == 2,
          "version block: the root is not VS_VERSION_INFO with fixed information and two children");
    std::vector<std::wstring> tables;
    std::vector<std::wstring> keys;
    int translations = 0;
    for (const VersionNode& child : root.children) {
      if (child.key == L"StringFileInfo") {
        for (const VersionNode& table : child.children) {
          tables.push_back(table.key);
          for (const VersionNode& entry : table.children) {
            keys.push_back(entry.key);
            bool found = false;
            for (const auto& str : strings) {
              if (entry.key == Widen(str.key)) {
                found = true;
                const std::wstring want = Widen(str.value);
                const auto* units = reinterpret_cast<const wchar_t*>(entry.value);
                // The size is compared first, and only an equal size lets wmemcmp read the value.
                // "1.02" has 4 characters, so it must occupy 2 * (4 + 1) = 10 bytes with its
                // terminator.
                Check(entry.type == 1 && entry.valueBytes == 2 * (want.size() + 1) &&
                          std::wmemcmp(units, want.c_str(), want.size() + 1) == 0,
                      "version block: the stored %s is not \"%s\" as terminated UTF-16 text", str.key,
                      str.value.c_str());
              }
            }
            Check(found, "version block: an entry %ls that should not be there", entry.key.c_str());
          }
        }
      } else if (child.key == L"VarFileInfo") {
        for (const VersionNode& var : child.children) {
          Check(var.key == L"Translation" && var.valueBytes == 4, "version block: a variable %ls of %u bytes",
                var.key.c_str(), static_cast<unsigned>(var.valueBytes));
          ++translations;
        }
      } else {
        Check(false, "version block: an unknown child %ls", child.key.c_str());
      }
    }
    Check(tables.size() == 1 && tables[0] == L"041104b0", "version block: the string tables are not just 041104b0");
    // The queries above look for each expected key, and the loop rejects unknown ones. With the
    // count equal as well, a duplicate entry cannot go unnoticed.
    Check(keys.size() == sizeof strings / sizeof strings[0], "version block: %u string entries, expected %u",
          static_cast<unsigned>(keys.size()), static_cast<unsigned>(sizeof strings / sizeof strings[0]));
    Check(translations == 1, "version block: %d translation variables", translations);
  }

  // The product name carries two real double-quote characters.
  Check(productName.size() == 34 && productName[27] == '"' && productName[33] == '"',
        "the expected product name is mis-spelt in this check");

  // The resource itself is in Japanese, and the module has no other version block.
  Check(FindResourceExA(module, MAKEINTRESOURCEA(16), MAKEINTRESOURCEA(1),
                        MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT)) != nullptr,
        "version block: no Japanese version resource 1");
  // FindResourceExA only proves that the Japanese resource exists. Counting the languages of the
  // same resource shows whether there is another one beside it.
  int languages = 0;
  EnumResourceLanguagesA(module, MAKEINTRESOURCEA(16), MAKEINTRESOURCEA(1), CountLanguage,
                         reinterpret_cast<LONG_PTR>(&languages));
  Check(languages == 1, "version block: resource 1 exists in %d languages", languages);
}

}  // namespace wincheck
