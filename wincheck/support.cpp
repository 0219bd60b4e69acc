// What every check uses: the pass and fail counters, files in Wine's view
// of the paths, the counting progress callback, and loading the module.
#include <windows.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "wincheck/host_view.h"

namespace wincheck {

namespace {
// The counters are plain ints without locking, so Check and Progress count correctly only when
// calls to them do not overlap.
int gPassed = 0;
int gFailed = 0;
int gProgressCalls = 0;
}  // namespace

// Returns ok unchanged, so callers can both record a result and branch on it. The format and its
// arguments follow printf rules: a std::string has to be passed as c_str(). Arguments are
// evaluated even when the check passes.
bool Check(bool ok, const char* format, ...) {
  if (ok) {
    ++gPassed;
    return true;
  }
  ++gFailed;
  std::va_list args;
  va_start(args, format);
  std::fputs("FAIL: ", stdout);
  std::vprintf(format, args);
  std::fputc('\n', stdout);
  va_end(args);
  return false;
}

// Takes the path by value and edits the copy. The drive is added while the leading slash is still
// '/': "/work/x" becomes "Z:/work/x" and then "Z:\work\x". A relative "a/b" becomes "a\b" without
// a drive.
std::string WindowsPath(std::string path) {
  if (!path.empty() && path[0] == '/') {
    path = "Z:" + path;
  }
  for (char& c : path) {
    if (c == '/') {
      c = '\\';
    }
  }
  return path;
}

// False means the file could not be opened, and *out then keeps its old content. An empty file
// gives true and an empty vector. Binary mode keeps the C runtime from translating line ends.
bool ReadWhole(const std::string& path, Bytes* out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    return false;
  }
  out->clear();
  std::uint8_t chunk[4096];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
    out->insert(out->end(), chunk, chunk + n);
  }
  std::fclose(f);
  return true;
}

// The file is closed even after a short write, because fclose stands first in the return
// expression. Its result counts too, since buffered bytes may be written only then.
bool WriteWhole(const std::string& path, const Bytes& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    return false;
  }
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// Reads a little-endian value at any alignment: 28 00 00 00 gives 40. The casts come before the
// shifts so that a top byte of 0x80 or more does not shift into the sign bit of an int.
std::uint32_t U32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

int PassedChecks() { return gPassed; }
int FailedChecks() { return gFailed; }

int WINAPI Progress(int, int, LONG_PTR) {
  ++gProgressCalls;
  return 0;
}

int ProgressCalls() { return gProgressCalls; }

bool Load(const std::string& path, Module* m) {
  m->handle = LoadLibraryA(path.c_str());
  if (!Check(m->handle != nullptr, "LoadLibraryA(%s) failed, error %lu", path.c_str(), GetLastError())) {
    return false;
  }
  struct Entry {
    const char* name;
    FARPROC* slot;
  };
  const Entry entries[] = {
      {"GetPluginInfo", reinterpret_cast<FARPROC*>(&m->getPluginInfo)},
      {"IsSupported", reinterpret_cast<FARPROC*>(&m->isSupported)},
      {"GetPictureInfo", reinterpret_cast<FARPROC*>(&m->getPictureInfo)},
      {"GetPicture", reinterpret_cast<FARPROC*>(&m->getPicture)},
      {"GetPreview", reinterpret_cast<FARPROC*>(&m->getPreview)},
      {"ConfigurationDlg", reinterpret_cast<FARPROC*>(&m->configurationDlg)},
  };
  bool all = true;
  for (const Entry& e : entries) {
    *e.slot = GetProcAddress(m->handle, e.name);
    // Check stands before "&& all" so that a missing export does not stop the later ones from
    // being looked up and reported.
    all = Check(*e.slot != nullptr, "GetProcAddress(%s): no such export", e.name) && all;
  }
  // The entry point and decorated names are not exports.
  const char* absent[] = {"DllMain", "DllMain@12", "_DllMain@12", "GetPicture@28", "_GetPicture@28",
                          "_GetPluginInfo@12", "IsSupported@8"};
  for (const char* name : absent) {
    Check(GetProcAddress(m->handle, name) == nullptr, "GetProcAddress(%s) found an export", name);
  }
  return all;
}

}  // namespace wincheck
