// The host-check's view of a module as a viewer sees it, and the helpers
// every check uses. The viewer's interface is written out here from the
// viewer's side, independently of the module's own headers; this is a test
// program, not the module, so it uses the system's headers.
#ifndef DADAZAVA_WINCHECK_HOST_VIEW_H
#define DADAZAVA_WINCHECK_HOST_VIEW_H

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace wincheck {

// The viewer's interface, as a viewer declares it.
#pragma pack(push, 1)
struct HostPictureInfo {
  std::int32_t left;
  std::int32_t top;
  std::int32_t width;
  std::int32_t height;
  std::uint16_t xDensity;
  std::uint16_t yDensity;
  std::int16_t colorDepth;
#if defined(_WIN64)
  std::uint8_t padding[2];
#endif
  HLOCAL hInfo;
};
#pragma pack(pop)
#if defined(_WIN64)
static_assert(sizeof(HostPictureInfo) == 32, "the 64-bit record is 32 bytes");
static_assert(offsetof(HostPictureInfo, hInfo) == 24, "64-bit hInfo at offset 24");
#else
static_assert(sizeof(HostPictureInfo) == 26, "the 32-bit record is 26 bytes");
static_assert(offsetof(HostPictureInfo, hInfo) == 22, "32-bit hInfo at offset 22");
#endif
constexpr std::size_t kRecordSize = sizeof(HostPictureInfo);

using ProgressFn = int(WINAPI*)(int, int, LONG_PTR);
using GetPluginInfoFn = int(WINAPI*)(int, LPSTR, int);
using IsSupportedFn = int(WINAPI*)(LPCSTR, UINT_PTR);
using GetPictureInfoFn = int(WINAPI*)(LPCSTR, LONG_PTR, UINT, HostPictureInfo*);
using GetPictureFn = int(WINAPI*)(LPCSTR, LONG_PTR, UINT, HLOCAL*, HLOCAL*, ProgressFn, LONG_PTR);
using ConfigurationDlgFn = int(WINAPI*)(HWND, int);

struct Module {
  HMODULE handle = nullptr;
  GetPluginInfoFn getPluginInfo = nullptr;
  IsSupportedFn isSupported = nullptr;
  GetPictureInfoFn getPictureInfo = nullptr;
  GetPictureFn getPicture = nullptr;
  GetPictureFn getPreview = nullptr;
  ConfigurationDlgFn configurationDlg = nullptr;
};

using Bytes = std::vector<std::uint8_t>;

// Counts a check; prints the message (printf-style) when it fails.
bool Check(bool ok, const char* format, ...);
int PassedChecks();
int FailedChecks();

// "/work/x" (as ctest passes it) to "Z:\\work\\x", Wine's view of the root.
std::string WindowsPath(std::string path);
bool ReadWhole(const std::string& path, Bytes* out);
bool WriteWhole(const std::string& path, const Bytes& bytes);
std::uint32_t U32(const std::uint8_t* p);

// A progress callback that counts its calls; the module must never call it.
int WINAPI Progress(int, int, LONG_PTR);
int ProgressCalls();

// The record between guard bytes; every byte outside it must stay 0xA5.
struct GuardedRecord {
  static constexpr std::size_t kGuard = 16;
  std::uint8_t bytes[kGuard + kRecordSize + kGuard];
  GuardedRecord() { std::memset(bytes, 0xA5, sizeof bytes); }
  HostPictureInfo* record() { return reinterpret_cast<HostPictureInfo*>(bytes + kGuard); }
  bool GuardsIntact() const {
    for (std::size_t i = 0; i < sizeof bytes; ++i) {
      if ((i < kGuard || i >= kGuard + kRecordSize) && bytes[i] != 0xA5) {
        return false;
      }
    }
    return true;
  }
  bool AllUntouched() const {
    for (std::uint8_t b : bytes) {
      if (b != 0xA5) {
        return false;
      }
    }
    return true;
  }
};

// Loads the module with LoadLibraryA and finds the six exports by name.
bool Load(const std::string& path, Module* m);

// The checks, one file each.
#if defined(__i386__)
void CheckStdcall(const Module& m, const Bytes& emblem);  // calling_convention.cpp
#endif
#if defined(_WIN64)
void CheckWideArguments(const Module& m, const std::string& fixtureDir);  // calling_convention.cpp
#endif
void CheckPluginInfo(const Module& m);                                                 // identity.cpp
void CheckConfiguration(const Module& m, bool dialog);                                 // identity.cpp
void CheckPreview(const Module& m, const Bytes& emblem, const std::string& file);      // probing.cpp
void CheckPictureInfo(const Module& m, const std::string& fixtureDir, const std::string& scratch);  // probing.cpp
void CheckIsSupported(const Module& m, const std::string& fixtureDir, const std::string& scratch);  // probing.cpp
void CheckPictures(const Module& m, const std::string& fixtureDir, const std::string& scratch,
                   int* fixtures, int* decoded);                                       // pictures.cpp
void CheckOverlappingDecodes(const Module& m, const std::string& fixtureDir);          // pictures.cpp
void CheckVersionBlock(const std::string& modulePath, HMODULE module, const char* originalFilename);  // version_block.cpp

}  // namespace wincheck

#endif
