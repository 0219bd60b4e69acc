// The Windows host-check: loads the real module as a viewer would and
// calls every export on the fixtures that make_fixtures wrote, comparing
// the decoded blocks with what the native build made of the same emblems.
//
//   wincheck MODULE FIXTURE_DIR [--dialog]
//
// --dialog also shows the settings message box (a display is needed) and
// has a helper thread read it back and press OK.
//
// This is a test program, not the module: it uses the system's own
// headers, and its view of the viewer's interface is written out here
// independently of the module's headers.
#include <windows.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// ---- The viewer's interface, as a viewer declares it -------------------

#pragma pack(push, 1)
struct HostPictureInfo {
  // The record is packed to single bytes, so the offsets are the plain sums of the field sizes:
  // four 32-bit fields take 16 bytes and three 16-bit fields bring that to 22. The 32-bit handle
  // follows directly and ends at 26. The 64-bit layout adds 2 bytes, which puts its 8-byte handle
  // at 24 and the end at 32.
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
// These assertions pin the layout at compile time. The checks compare records byte by byte and
// pass them to the module, so a changed field or packing has to fail here and not as a puzzling
// mismatch at run time.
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

// Load fills this in and the checks call the module through it. The pointers are valid only while
// handle stays loaded, so main frees the library after the last check. getPreview shares the type
// of getPicture because the two exports take the same arguments.
struct Module {
  HMODULE handle = nullptr;
  GetPluginInfoFn getPluginInfo = nullptr;
  IsSupportedFn isSupported = nullptr;
  GetPictureInfoFn getPictureInfo = nullptr;
  GetPictureFn getPicture = nullptr;
  GetPictureFn getPreview = nullptr;
  ConfigurationDlgFn configurationDlg = nullptr;
};

// ---- Checks ------------------------------------------------------------

int gPassed = 0;
// Plain ints without locking: code that runs on several threads must not call Check. The decoding
// threads therefore keep their findings in their own OverlapWork, and the main thread checks them
// after the wait.
int gFailed = 0;

// Returns ok unchanged, which lets a caller record a failure and skip the steps that depend on it
// in one expression. A pass prints nothing. The arguments follow printf rules and are evaluated in
// both cases.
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

using Bytes = std::vector<std::uint8_t>;

// "/work/x" (as ctest passes it) to "Z:\work\x", Wine's view of the root.
std::string WindowsPath(std::string path) {
  // The drive is added first, while the leading character is still '/'. A path without a leading
  // slash gets no drive and only has its separators changed.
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

// Replaces the content of *out, but only once the file is open; after a failed open the old
// content remains. An empty file is a success with an empty vector, which is why main tests the
// bytes and not this result.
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

// An empty vector makes an empty file and succeeds, which the empty-file cases rely on. The close
// comes first in the return expression, so it happens after a short write too, and a failure to
// flush counts as a failed write.
bool WriteWhole(const std::string& path, const Bytes& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    return false;
  }
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// Assembles the value byte by byte, so neither alignment nor the host's byte order matters. The
// bytes 28 00 00 00 give 40, the header size that CompareDecode looks for.
std::uint32_t U32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// ---- The calling convention (32-bit only) ------------------------------

#if defined(__i386__)
// Pushes `count` 32-bit arguments (the last first), calls `fn`, and stores
// how many bytes of them were still on the stack afterwards: 0 exactly when
// the callee removed its own arguments, as a stdcall function does.
extern "C" int StdcallProbe(const void* fn, const std::uint32_t* args, int count, int* leftover);
// %edi keeps the stack pointer from before the pushes. After the call, %edi minus %esp is what the
// callee left behind: a stdcall function with two arguments gives 0, while one that leaves the
// cleaning to its caller gives 8. Restoring %esp from %edi then repairs the stack in either case,
// so the saved registers pop correctly. The counter runs down from count, which puts args[0] on
// top of the stack, as the first parameter.
asm(R"(
  .text
  .globl _StdcallProbe
_StdcallProbe:
  pushl %ebp
  movl %esp, %ebp
  pushl %esi
  pushl %edi
  pushl %ebx
  movl 12(%ebp), %esi
  movl 16(%ebp), %ecx
  movl %esp, %edi
1:
  testl %ecx, %ecx
  jz 2f
  decl %ecx
  pushl (%esi,%ecx,4)
  jmp 1b
2:
  call *8(%ebp)
  movl %edi, %ecx
  subl %esp, %ecx
  movl 20(%ebp), %edx
  movl %ecx, (%edx)
  movl %edi, %esp
  popl %ebx
  popl %edi
  popl %esi
  popl %ebp
  ret
)");

// Turns an address into an argument word for StdcallProbe. No bits are lost, because this part is
// built only for 32-bit targets.
std::uint32_t Word(const void* p) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p)); }

// Calls each of the six exports once through StdcallProbe with arguments whose answer is known. A
// module with the wrong convention might still seem to work through the ordinary function
// pointers, where the compiler may hide a stack that is off by some bytes.
void CheckStdcall(const Module& m, const Bytes& emblem) {
  char text[64];
  HostPictureInfo record;
  HLOCAL header = nullptr;
  HLOCAL pixels = nullptr;
  // The shortest input that counts as an emblem for IsSupported: 0x78 0x9C followed by zeros. The
  // vector is 2000 bytes long because that many are read from an address.
  std::vector<std::uint8_t> probe(2000, 0);
  probe[0] = 0x78;
  probe[1] = 0x9C;
  struct Probe {
    const char* name;
    const void* fn;
    std::vector<std::uint32_t> args;
    int result;
  };
  const std::uint32_t length = static_cast<std::uint32_t>(emblem.size());
  // Each row lists the arguments in declaration order. GetPluginInfo with index 0 must return 5,
  // the four characters of "00IN" and their terminator. GetPreview and ConfigurationDlg get zeros
  // throughout and must answer -1. The length of args also tells the probe how much to push, so a
  // missing argument would spoil the measurement.
  const Probe probes[] = {
      {"GetPluginInfo", reinterpret_cast<const void*>(m.getPluginInfo), {0, Word(text), sizeof text}, 5},
      {"IsSupported", reinterpret_cast<const void*>(m.isSupported), {0, Word(probe.data())}, 1},
      {"GetPictureInfo", reinterpret_cast<const void*>(m.getPictureInfo),
       {Word(emblem.data()), length, 1, Word(&record)}, 0},
      {"GetPicture", reinterpret_cast<const void*>(m.getPicture),
       {Word(emblem.data()), length, 1, Word(&header), Word(&pixels), 0, 0}, 0},
      {"GetPreview", reinterpret_cast<const void*>(m.getPreview), {0, 0, 0, 0, 0, 0, 0}, -1},
      {"ConfigurationDlg", reinterpret_cast<const void*>(m.configurationDlg), {0, 0}, -1},
  };
  for (const Probe& p : probes) {
    int leftover = -1;
    const int result = StdcallProbe(p.fn, p.args.data(), static_cast<int>(p.args.size()), &leftover);
    Check(leftover == 0, "%s: %d bytes of its %u-byte arguments left on the stack (not stdcall)",
          p.name, leftover, static_cast<unsigned>(4 * p.args.size()));
    Check(result == p.result, "%s through the stdcall probe returned %d, expected %d", p.name, result,
          p.result);
  }
  // GetPicture is the row that fills these two. On success the blocks belong to the caller, and on
  // failure the handles stay null.
  if (header != nullptr) {
    LocalFree(header);
  }
  if (pixels != nullptr) {
    LocalFree(pixels);
  }
}
#endif

// ---- Loading -----------------------------------------------------------

bool Load(const std::string& path, Module* m) {
  // The error code is read as an argument of Check, before Check prints anything that could change
  // it. A false result makes main stop, since the later checks would call through null pointers.
  m->handle = LoadLibraryA(path.c_str());
  if (!Check(m->handle != nullptr, "LoadLibraryA(%s) failed, error %lu", path.c_str(), GetLastError())) {
    return false;
  }
  struct Entry {
    const char* name;
    FARPROC* slot;
  };
  // Pairs each export name with the address of its pointer in Module, so one loop can fill
  // pointers of different types. An entry in the wrong row would be called with the wrong
  // signature, and the compiler would not notice because of the casts.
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
    // The check runs before "&& all", so each missing export is reported and not just the first.
    // The names that must be absent are counted as checks too, but they do not change the value
    // returned.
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

// ---- GetPluginInfo -----------------------------------------------------

void CheckPluginInfo(const Module& m) {
  const char* strings[] = {"00IN", "RAGNAROK Online Embrem loader Ver 1.00", "*.ebm",
                           "RAGNAROK Online Embrem (*.ebm)"};
  struct Case {
    int index;
    int bufLen;
  };
  // Lengths around each string's full size, terminator included, probe the limits of the copy. For
  // "00IN" the full size is 5, and the lengths 256, 6, 5, 4, 3, 1 and 0 must return 5, 5, 5, 4, 3,
  // 1 and 0.
  std::vector<Case> cases;
  for (int i = 0; i < 4; ++i) {
    const int full = static_cast<int>(std::strlen(strings[i])) + 1;
    for (int len : {256, full + 1, full, full - 1, 3, 1, 0}) {
      cases.push_back({i, len});
    }
  }
  for (const Case& c : cases) {
    // The buffer is larger than the longest length passed, 256, so there are always pattern bytes
    // behind the permitted area in which an overrun shows.
    char buf[300];
    std::memset(buf, 0xCC, sizeof buf);
    const int full = static_cast<int>(std::strlen(strings[c.index])) + 1;
    // The smaller of the full size and the buffer length. A cut copy gets no terminator: with
    // length 4 the module must store the four characters "00IN" and return 4.
    const int expected = full < c.bufLen ? full : c.bufLen;
    const int got = m.getPluginInfo(c.index, buf, c.bufLen);
    Check(got == expected, "GetPluginInfo(%d, buf, %d) returned %d, expected %d", c.index, c.bufLen, got,
          expected);
    Check(std::memcmp(buf, strings[c.index], static_cast<std::size_t>(expected)) == 0,
          "GetPluginInfo(%d, buf, %d) stored other bytes", c.index, c.bufLen);
    bool untouched = true;
    // Starts at expected and not at bufLen, so a module that pads the rest of the buffer with
    // zeros fails as well.
    for (std::size_t i = static_cast<std::size_t>(expected); i < sizeof buf; ++i) {
      untouched = untouched && static_cast<unsigned char>(buf[i]) == 0xCC;
    }
    Check(untouched, "GetPluginInfo(%d, buf, %d) wrote past its %d bytes", c.index, c.bufLen, expected);
  }
  // Valid indexes are 0 to 3. These are the first two beyond the end, a negative one and the
  // largest int, which would catch an index check that tests one side only.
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
  // The pattern byte differs from '0', the first character of string 0, so a stored string would
  // change buf[0].
  std::memset(buf, 0xCC, sizeof buf);
  m.getPluginInfo(0, buf, -1);
  Check(static_cast<unsigned char>(buf[0]) == 0xCC, "GetPluginInfo with length -1 stored bytes");
}

// ---- GetPreview --------------------------------------------------------

void CheckPreview(const Module& m, const Bytes& emblem, const std::string& file) {
  // Both outputs start with a value that is neither null nor an expected handle, so clearing them
  // would be noticed as well as filling them. They are not reset between the two calls that
  // receive them, and the last check covers both.
  HLOCAL sentinel = reinterpret_cast<HLOCAL>(static_cast<std::uintptr_t>(0x5A5A5A5A));
  HLOCAL header = sentinel;
  HLOCAL pixels = sentinel;
  Check(m.getPreview(reinterpret_cast<LPCSTR>(emblem.data()), static_cast<LONG_PTR>(emblem.size()), 1,
                     &header, &pixels, nullptr, 0) == -1,
        "GetPreview of memory did not return -1");
  Check(m.getPreview(file.c_str(), 0, 0, &header, &pixels, nullptr, 0) == -1,
        "GetPreview of a file did not return -1");
  // Neither a source nor any place for the results is given, so the refusal must come before any
  // pointer is used.
  Check(m.getPreview(nullptr, 0, 0, nullptr, nullptr, nullptr, 0) == -1,
        "GetPreview with null arguments did not return -1");
  Check(header == sentinel && pixels == sentinel, "GetPreview wrote its outputs");
}

// ---- GetPictureInfo ----------------------------------------------------

// The record between guard bytes; every byte outside it must stay 0xA5.
struct GuardedRecord {
  // Sixteen guard bytes lie on each side of the record. A module that wrote the 32-byte layout
  // into a 26-byte record would change the first 6 bytes of the rear guard.
  static constexpr std::size_t kGuard = 16;
  std::uint8_t bytes[kGuard + kRecordSize + kGuard];
  GuardedRecord() { std::memset(bytes, 0xA5, sizeof bytes); }
  HostPictureInfo* record() { return reinterpret_cast<HostPictureInfo*>(bytes + kGuard); }
  // For calls that succeed: the record itself may hold anything and is skipped, so its content
  // needs a separate comparison.
  bool GuardsIntact() const {
    for (std::size_t i = 0; i < sizeof bytes; ++i) {
      if ((i < kGuard || i >= kGuard + kRecordSize) && bytes[i] != 0xA5) {
        return false;
      }
    }
    return true;
  }
  // For calls that fail: the record must keep the pattern too, so storing zeros before returning
  // an error counts as a write.
  bool AllUntouched() const {
    for (std::uint8_t b : bytes) {
      if (b != 0xA5) {
        return false;
      }
    }
    return true;
  }
};

void CheckPictureInfo(const Module& m, const std::string& fixtureDir, const std::string& scratch) {
  // What a successful call writes, byte by byte: 24 x 24 at 24 bits, no
  // text information, zeros elsewhere (the two bytes before a 64-bit hInfo
  // included).
  Bytes expected(kRecordSize, 0);
  // These offsets are width, height and colorDepth in HostPictureInfo. The fields are
  // little-endian and 24 fits in the lowest byte, so one byte sets each of them; both densities,
  // the position and hInfo stay zero.
  expected[8] = 24;
  expected[12] = 24;
  expected[20] = 24;

  // A single GetPictureInfo call. offsetOrLength has two meanings, as in the interface: a file
  // offset for a file and a byte count for memory.
  struct Case {
    const char* what;
    std::string source;  // a file name, or the fixture whose bytes are given
    bool memory;
    LONG_PTR offsetOrLength;  // -1: the fixture's length
    UINT flags;
    int result;
  };
  const std::string emblem = fixtureDir + "\\plain24-24x24.ebm";
  const std::string big8 = fixtureDir + "\\plain8-7x9-topdown.ebm";
  const std::string cut = fixtureDir + "\\cut-stream.ebm";
  const std::string notZlib = fixtureDir + "\\not-zlib.ebm";
  // The successful rows include a 7 x 9 8-bit emblem and a stream that does not inflate, yet they
  // all expect the same 24 x 24 record. The call thus reports fixed values and does not decode.
  // Result 2 is for sources too short or without the signature, 6 for a file that cannot be found,
  // and -1 for an unknown source kind.
  const Case cases[] = {
      {"an emblem file", emblem, false, 0, 0, 0},
      {"an emblem in memory", emblem, true, -1, 1, 0},
      {"flags 0x100 (a file)", emblem, false, 0, 0x100, 0},
      {"flags 0x101 (memory)", emblem, true, -1, 0x101, 0},
      {"a 7 x 9 8-bit emblem", big8, true, -1, 1, 0},
      {"a stream that does not inflate", cut, true, -1, 1, 0},
      {"a file that is no zlib stream", notZlib, false, 0, 0, 2},
      {"a missing file", scratch + "\\missing.ebm", false, 0, 0, 6},
      {"flags 2", emblem, true, -1, 2, -1},
      {"flags 7", emblem, false, 0, 7, -1},
      {"memory of 2 bytes", emblem, true, 2, 1, 2},
      {"memory of 0 bytes", emblem, true, 0, 1, 2},
      {"memory of -5 bytes", emblem, true, -5, 1, 2},
      {"an offset past the end", emblem, false, 1 << 20, 0, 2},
  };
  for (const Case& c : cases) {
    Bytes data;
    LPCSTR source = c.source.c_str();
    LONG_PTR arg = c.offsetOrLength;
    // For a file the path itself is passed. For memory the fixture is loaded first, and source
    // then points into data, which lives until the end of this round.
    if (c.memory) {
      if (!Check(ReadWhole(c.source, &data), "GetPictureInfo: cannot read %s", c.source.c_str())) {
        continue;
      }
      source = reinterpret_cast<LPCSTR>(data.data());
      // Only -1 is replaced. The -5 row keeps its negative length, so the module must test the
      // sign before it treats the number as a size.
      if (arg == -1) {
        arg = static_cast<LONG_PTR>(data.size());
      }
    }
    GuardedRecord g;
    const int got = m.getPictureInfo(source, arg, c.flags, g.record());
    Check(got == c.result, "GetPictureInfo on %s returned %d, expected %d", c.what, got, c.result);
    // After a success the record must match in full and the bytes around it must be unchanged.
    // After a failure nothing at all may have been written.
    if (c.result == 0) {
      Check(std::memcmp(g.record(), expected.data(), kRecordSize) == 0,
            "GetPictureInfo on %s wrote another record", c.what);
      Check(g.GuardsIntact(), "GetPictureInfo on %s wrote outside its %u-byte record", c.what,
            static_cast<unsigned>(kRecordSize));
    } else {
      Check(g.AllUntouched(), "GetPictureInfo on %s (result %d) touched the record", c.what, got);
    }
  }
}

// ---- IsSupported -------------------------------------------------------

void CheckIsSupported(const Module& m, const std::string& fixtureDir, const std::string& scratch) {
  Bytes emblem;
  if (!Check(ReadWhole(fixtureDir + "\\plain24-24x24.ebm", &emblem), "IsSupported: no fixture")) {
    return;
  }
  // File handles: the answer, and where the read leaves the handle.
  struct FileCase {
    const char* what;
    Bytes content;
    std::size_t start;  // where the handle stands before the call
    int result;
  };
  // Brings the emblem up to 5000 bytes with filler, so a read that ran to the end of the file
  // would leave the handle at 5000 and not at 2000.
  Bytes longFile = emblem;
  longFile.resize(5000, 0x33);
  Bytes shortFile = emblem;  // well under 2000 bytes
  Bytes plain(3000, 0x42);
  // The emblem begins at offset 100 behind filler that is no signature. The two rows that use this
  // content differ only in where the handle stands, and they expect opposite answers.
  Bytes late(100, 0x11);
  late.insert(late.end(), emblem.begin(), emblem.end());
  const FileCase fileCases[] = {
      {"a 5000-byte file from its start", longFile, 0, 1},
      {"a short emblem file", shortFile, 0, 1},
      {"a file that is no emblem", plain, 0, 0},
      {"an emblem after 100 bytes, handle at 100", late, 100, 1},
      {"an emblem after 100 bytes, handle at 0", late, 0, 0},
      {"an empty file", Bytes(), 0, 0},
  };
  int n = 0;
  for (const FileCase& c : fileCases) {
    // Each case gets its own numbered file, so one that cannot be written or opened does not
    // disturb the next.
    const std::string path = scratch + "\\probe" + std::to_string(n++) + ".bin";
    if (!Check(WriteWhole(path, c.content), "IsSupported: cannot write %s", path.c_str())) {
      continue;
    }
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (!Check(h != INVALID_HANDLE_VALUE, "CreateFileA(%s) failed", path.c_str())) {
      continue;
    }
    SetFilePointer(h, static_cast<LONG>(c.start), nullptr, FILE_BEGIN);
    const UINT_PTR word = reinterpret_cast<UINT_PTR>(h);
    // The module takes the word for a handle when no bit above the low 16 is set. If the system
    // returned a larger handle value, the case would test the address path by mistake, so that is
    // reported separately.
    Check((word >> 16) == 0, "the file handle %p does not look like a handle to the module",
          static_cast<void*>(h));
    const int got = m.isSupported(path.c_str(), word);
    // Moving by 0 from the current position only reads the position. It also proves that the
    // handle is still open: IsSupported must not close a handle that its caller owns.
    const DWORD at = SetFilePointer(h, 0, nullptr, FILE_CURRENT);
    const std::size_t size = c.content.size();
    // The smaller of start + 2000 and the file size. The 5000-byte file ends at 2000, the
    // 3000-byte one too, and the empty one at 0.
    const std::size_t want = c.start + 2000 < size ? c.start + 2000 : size;
    Check(got == c.result, "IsSupported on %s returned %d, expected %d", c.what, got, c.result);
    Check(at == want, "IsSupported on %s left the handle at %lu, expected %u", c.what,
          static_cast<unsigned long>(at), static_cast<unsigned>(want));
    // The name is never read: a null name gives the same answer.
    SetFilePointer(h, static_cast<LONG>(c.start), nullptr, FILE_BEGIN);
    Check(m.isSupported(nullptr, word) == c.result, "IsSupported on %s with a null name differs", c.what);
    // The handle is closed here by the side that opened it, after the second call has used it as
    // well.
    CloseHandle(h);
  }

  // Addresses: 2000 bytes are read from them.
  Bytes window(2000, 0);
  // Copies at most 2000 bytes and leaves zeros behind a shorter emblem, so each address case has
  // the same length.
  std::memcpy(window.data(), emblem.data(), emblem.size() < 2000 ? emblem.size() : 2000);
  Bytes other = window;
  // Only the second byte differs from the accepted window, so this case fails if the module tests
  // the first byte alone.
  other[1] = 0xDA;
  Bytes zeros(2000, 0);
  struct MemCase {
    const char* what;
    const Bytes* bytes;
    int result;
  };
  const MemCase memCases[] = {
      {"an emblem's first bytes", &window, 1},
      {"bytes starting 0x78 0xDA", &other, 0},
      {"zeros", &zeros, 0},
  };
  for (const MemCase& c : memCases) {
    // The 2000 bytes end at a page without access, so a read past them faults.
    auto* page = static_cast<std::uint8_t*>(
        VirtualAlloc(nullptr, 2 * 65536, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (!Check(page != nullptr, "VirtualAlloc failed")) {
      continue;
    }
    DWORD old = 0;
    // The allocation spans two 64 KiB halves and the second loses its access rights. The tested
    // bytes start at offset 65536 - 2000 = 63536 and end exactly where the barred half begins.
    VirtualProtect(page + 65536, 65536, PAGE_NOACCESS, &old);
    std::uint8_t* at = page + 65536 - 2000;
    std::memcpy(at, c.bytes->data(), 2000);
    const UINT_PTR word = reinterpret_cast<UINT_PTR>(at);
    // A name that belongs to no file must not matter when the bytes come from memory; the next
    // call repeats the question with a null name.
    Check(m.isSupported("name.ebm", word) == c.result, "IsSupported on %s did not return %d", c.what,
          c.result);
    Check(m.isSupported(nullptr, word) == c.result, "IsSupported on %s with a null name differs", c.what);
    VirtualFree(page, 0, MEM_RELEASE);
  }
  // 0x0000FFFF has no bits above 16: it is taken as a handle, not read as
  // an address, and a handle that does not exist gives 0.
  Check(m.isSupported(nullptr, 0x0000FFFF) == 0, "IsSupported(0x0000FFFF) did not return 0");
}

// ---- GetPicture on every fixture ---------------------------------------

struct Expected {
  // One line of the manifest, with the native output read from NAME.out. For a result other than
  // 0, blocks is empty. For 0 its size is headerBytes + pixelBytes, so the pixels start at offset
  // headerBytes; ReadManifest enforces both.
  std::string name;
  int result = 0;
  std::size_t headerBytes = 0;
  std::size_t pixelBytes = 0;
  Bytes blocks;  // header, then pixels
};

// Counts calls to the callback given to GetPicture. It is never reset, and CheckPictures requires
// it still to be 0 after its loop over the fixtures.
int gProgressCalls = 0;
int WINAPI Progress(int, int, LONG_PTR) {
  ++gProgressCalls;
  return 0;
}

// Compares one decode with the native build's; releases the blocks.
void CompareDecode(const char* how, const Expected& e, int result, HLOCAL header, HLOCAL pixels,
                   HLOCAL sentinel) {
  // When the results differ there is nothing to compare, but a success that was not expected has
  // still handed over two blocks, which are released here.
  if (!Check(result == e.result, "%s: GetPicture %s returned %d, the native build %d", e.name.c_str(), how,
             result, e.result)) {
    if (result == 0) {
      LocalFree(header);
      LocalFree(pixels);
    }
    return;
  }
  if (result != 0) {
    Check(header == sentinel && pixels == sentinel, "%s: GetPicture %s (result %d) wrote its outputs",
          e.name.c_str(), how, result);
    return;
  }
  // A success must replace both sentinels with real handles. Returning here keeps the Local
  // functions below from being given a null or sentinel value.
  if (!Check(header != nullptr && pixels != nullptr && header != sentinel && pixels != sentinel,
             "%s: GetPicture %s gave no blocks", e.name.c_str(), how)) {
    return;
  }
  // LocalSize reports the size the block was allocated with, so the module must request exactly as
  // many bytes as the native build produces; rounding up would fail.
  const SIZE_T headerSize = LocalSize(header);
  const SIZE_T pixelSize = LocalSize(pixels);
  Check(headerSize == e.headerBytes && pixelSize == e.pixelBytes,
        "%s: %s: LocalSize gives %lu and %lu bytes, the native blocks are %u and %u", e.name.c_str(), how,
        static_cast<unsigned long>(headerSize), static_cast<unsigned long>(pixelSize),
        static_cast<unsigned>(e.headerBytes), static_cast<unsigned>(e.pixelBytes));
  const auto* h = static_cast<const std::uint8_t*>(LocalLock(header));
  const auto* p = static_cast<const std::uint8_t*>(LocalLock(pixels));
  // The address of a fixed block equals its handle, while a movable one would need locking.
  // DecodeDiffers relies on this property when it reads through the handles directly.
  Check(h == header && p == pixels, "%s: %s: a block's address is not its handle", e.name.c_str(), how);
  // The contents are compared only when both sizes match; otherwise memcmp could read beyond the
  // smaller block.
  if (h != nullptr && p != nullptr && headerSize == e.headerBytes && pixelSize == e.pixelBytes) {
    Check(std::memcmp(h, e.blocks.data(), e.headerBytes) == 0, "%s: %s: the header differs from the native one",
          e.name.c_str(), how);
    Check(std::memcmp(p, e.blocks.data() + e.headerBytes, e.pixelBytes) == 0,
          "%s: %s: the pixels differ from the native ones", e.name.c_str(), how);
    // Checks the header on its own terms, as a BITMAPINFOHEADER: size 40 at offset 0, 24 bits per
    // pixel at offset 14, image size at offset 20. A 24 x 24 picture has rows of 72 bytes and so
    // an image size of 1728. This would catch an error that the native build shares.
    Check(e.headerBytes == 40 && U32(h) == 40 && h[14] == 24 && U32(h + 20) == e.pixelBytes,
          "%s: %s: not a 40-byte 24-bit header describing the pixel block", e.name.c_str(), how);
  }
  LocalUnlock(header);
  LocalUnlock(pixels);
  // LocalFree returns null on success. The unlock calls above come first, so no lock is held when
  // the blocks are released.
  Check(LocalFree(header) == nullptr && LocalFree(pixels) == nullptr,
        "%s: %s: LocalFree did not release a block", e.name.c_str(), how);
}

// Each entry is a name without spaces, a result and two sizes. The loop ends where four fields can
// no longer be read, so an empty manifest gives true with nothing in *out; callers test for that
// as well. The field width of 511 leaves room for the terminator in name.
bool ReadManifest(const std::string& fixtureDir, std::vector<Expected>* out) {
  std::FILE* f = std::fopen((fixtureDir + "\\manifest.txt").c_str(), "r");
  if (f == nullptr) {
    return false;
  }
  char name[512];
  int result;
  unsigned long headerBytes;
  unsigned long pixelBytes;
  while (std::fscanf(f, "%511s %d %lu %lu", name, &result, &headerBytes, &pixelBytes) == 4) {
    Expected e;
    e.name = name;
    e.result = result;
    e.headerBytes = headerBytes;
    e.pixelBytes = pixelBytes;
    // Only a successful decode has a .out file. A missing one, or one whose size is not the sum of
    // the two numbers, makes the whole manifest fail, so the comparisons can rely on the sizes.
    if (result == 0 && !ReadWhole(fixtureDir + "\\" + e.name + ".out", &e.blocks)) {
      std::fclose(f);
      return false;
    }
    if (e.blocks.size() != (result == 0 ? headerBytes + pixelBytes : 0)) {
      std::fclose(f);
      return false;
    }
    out->push_back(e);
  }
  std::fclose(f);
  return true;
}

// Decodes each fixture in several ways and compares each result with the native one. *fixtures
// counts the emblems that could be read, *decoded those that the native build decodes; the caller
// sets both to 0 first.
void CheckPictures(const Module& m, const std::string& fixtureDir, const std::string& scratch,
                   int* fixtures, int* decoded) {
  std::vector<Expected> all;
  if (!Check(ReadManifest(fixtureDir, &all) && !all.empty(), "cannot read the fixtures in %s",
             fixtureDir.c_str())) {
    return;
  }
  HLOCAL sentinel = reinterpret_cast<HLOCAL>(static_cast<std::uintptr_t>(0x5A5A5A5A));
  const Bytes lead(1000, 0x11);  // no signature at offset 0
  for (const Expected& e : all) {
    const std::string path = fixtureDir + "\\" + e.name + ".ebm";
    Bytes emblem;
    if (!Check(ReadWhole(path, &emblem), "%s: cannot read the emblem", e.name.c_str())) {
      continue;
    }
    ++*fixtures;
    if (e.result == 0) {
      ++*decoded;
    }
    // The outputs are set back to the sentinel before each call. After a success CompareDecode has
    // released the blocks, and the old handles must not be mistaken for new ones.
    HLOCAL header = sentinel;
    HLOCAL pixels = sentinel;

    // From memory, with a callback that must never be called.
    int r = m.getPicture(reinterpret_cast<LPCSTR>(emblem.data()), static_cast<LONG_PTR>(emblem.size()), 1,
                         &header, &pixels, Progress, 12345);
    CompareDecode("from memory", e, r, header, pixels, sentinel);

    // From the file at offset 0, and with offset -5, which seeks nowhere.
    header = pixels = sentinel;
    // Offset 0 reads the emblem from the start. The next call repeats this with a negative offset,
    // a null callback and an extra flag bit, and it must give the very same blocks.
    r = m.getPicture(path.c_str(), 0, 0, &header, &pixels, Progress, 0);
    CompareDecode("from a file", e, r, header, pixels, sentinel);
    header = pixels = sentinel;
    r = m.getPicture(path.c_str(), -5, 0x100, &header, &pixels, nullptr, 0);
    CompareDecode("from a file at offset -5, flags 0x100", e, r, header, pixels, sentinel);

    // Inside a larger file: after 1000 other bytes, with bytes behind it.
    Bytes big = lead;
    // The larger file is 1000 filler bytes, the emblem, then 300 more bytes. Reading from 1000
    // must still match the native result, so bytes behind the emblem must not change the answer.
    big.insert(big.end(), emblem.begin(), emblem.end());
    big.insert(big.end(), 300, 0x22);
    const std::string bigPath = scratch + "\\" + e.name + "-at1000.bin";
    if (Check(WriteWhole(bigPath, big), "%s: cannot write %s", e.name.c_str(), bigPath.c_str())) {
      header = pixels = sentinel;
      r = m.getPicture(bigPath.c_str(), 1000, 0, &header, &pixels, nullptr, 0);
      CompareDecode("from a file at offset 1000", e, r, header, pixels, sentinel);
      header = pixels = sentinel;
      // From offset 0 the source starts with 0x11, which is no signature, so the answer must be 2
      // whatever the emblem's own result is.
      r = m.getPicture(bigPath.c_str(), 0, 0, &header, &pixels, nullptr, 0);
      Check(r == 2 && header == sentinel && pixels == sentinel,
            "%s: GetPicture of the larger file at offset 0 returned %d, expected 2", e.name.c_str(), r);
      DeleteFileA(bigPath.c_str());
    }
  }
  Check(gProgressCalls == 0, "the progress callback was called %d times", gProgressCalls);

  // Sources that never reach the decoder.
  Bytes emblem;
  ReadWhole(fixtureDir + "\\plain24-24x24.ebm", &emblem);
  // The empty file is created in the scratch directory because the fixtures have none by this name
  // that the code could rely on.
  const std::string emptyPath = scratch + "\\empty.ebm";
  WriteWhole(emptyPath, Bytes());
  struct Case {
    const char* what;
    LPCSTR source;
    LONG_PTR arg;
    UINT flags;
    int result;
  };
  // These strings are named variables because the cases below keep only their c_str() pointers,
  // which have to stay valid until the last call.
  const std::string missing = scratch + "\\missing.ebm";
  const std::string plainPath = fixtureDir + "\\plain24-24x24.ebm";
  // The offset at the end equals the file's size and leaves no bytes to read. Two memory rows pass
  // a null pointer with a length of 0 or -5, so the module must decide by the length before it
  // touches the source.
  std::vector<Case> cases = {
      {"a missing file", missing.c_str(), 0, 0, 6},
      {"an empty file", emptyPath.c_str(), 0, 0, 2},
      {"an offset at the end", plainPath.c_str(), static_cast<LONG_PTR>(emblem.size()), 0, 2},
      {"memory of 2 bytes", reinterpret_cast<LPCSTR>(emblem.data()), 2, 1, 2},
      {"memory of 0 bytes", nullptr, 0, 1, 2},
      {"memory of -5 bytes", nullptr, -5, 1, 2},
  };
  // Flags 0 and 1 name a file and memory; the remaining values of the low three bits, 2 to 7, must
  // each be refused. The path is a valid emblem, so the flags are the only reason for the refusal.
  for (UINT flags = 2; flags <= 7; ++flags) {
    cases.push_back({"an unknown source kind", plainPath.c_str(), 0, flags, -1});
  }
  for (const Case& c : cases) {
    HLOCAL header = sentinel;
    HLOCAL pixels = sentinel;
    const int r = m.getPicture(c.source, c.arg, c.flags, &header, &pixels, nullptr, 0);
    Check(r == c.result && header == sentinel && pixels == sentinel,
          "GetPicture on %s (flags %u) returned %d, expected %d with the outputs untouched", c.what, c.flags, r,
          c.result);
  }
}

// ---- Overlapping calls -------------------------------------------------

// A viewer may decode on several threads at once (thumbnails on workers):
// every thread decodes every fixture from memory, each starting at another
// one, and each call must give exactly the native result.
struct OverlapWork {
  // The three pointers refer to data that the threads share and only read. start, calls and fault
  // belong to one thread each, so no lock is needed; the main thread reads them after waiting.
  const Module* m;
  const std::vector<Expected>* expected;
  const std::vector<Bytes>* emblems;
  std::size_t start;
  int calls;
  std::string fault;  // the first difference seen, empty when none
};

// What differs between a decode and the native one; empty when nothing.
// Releases the blocks.
std::string DecodeDiffers(const Expected& e, int result, HLOCAL header, HLOCAL pixels) {
  // A version of CompareDecode for the worker threads: it returns a text where the other calls
  // Check, because the pass and fail counters have no lock.
  std::string why;
  if (result != e.result) {
    why = "result " + std::to_string(result) + " instead of " + std::to_string(e.result);
  } else if (result == 0) {
    // The sizes are compared before the bytes, so memcmp stays inside both blocks. The handles are
    // used as addresses, which is right for the fixed blocks that CompareDecode requires.
    if (LocalSize(header) != e.headerBytes || LocalSize(pixels) != e.pixelBytes) {
      why = "blocks of other sizes";
    } else if (std::memcmp(header, e.blocks.data(), e.headerBytes) != 0 ||
               std::memcmp(pixels, e.blocks.data() + e.headerBytes, e.pixelBytes) != 0) {
      why = "other bytes";
    }
  }
  // Runs after the comparison and for each success, also an unexpected one, so repeated rounds do
  // not pile up memory.
  if (result == 0) {
    LocalFree(header);
    LocalFree(pixels);
  }
  return why;
}

// The thread body. It goes three times round all fixtures unless a difference appears, and it
// counts its calls. The first fault ends both loops: break leaves the inner one, and the test for
// an empty fault stops the outer one.
DWORD WINAPI DecodeAllOverlapping(LPVOID argument) {
  auto* work = static_cast<OverlapWork*>(argument);
  const std::size_t count = work->expected->size();
  constexpr int kRounds = 3;
  for (int round = 0; round < kRounds && work->fault.empty(); ++round) {
    for (std::size_t k = 0; k < count; ++k) {
      // Wraps round at the end of the list: with 20 fixtures and start 17, the order is 17, 18,
      // 19, 0, 1 and so on up to 16.
      const std::size_t i = (work->start + k) % count;
      const Expected& e = (*work->expected)[i];
      const Bytes& emblem = (*work->emblems)[i];
      HLOCAL header = nullptr;
      HLOCAL pixels = nullptr;
      const int r = work->m->getPicture(reinterpret_cast<LPCSTR>(emblem.data()),
                                        static_cast<LONG_PTR>(emblem.size()), 1, &header, &pixels, nullptr, 0);
      ++work->calls;
      const std::string why = DecodeDiffers(e, r, header, pixels);
      if (!why.empty()) {
        work->fault = e.name + ": " + why;
        break;
      }
    }
  }
  return 0;
}

void CheckOverlappingDecodes(const Module& m, const std::string& fixtureDir) {
  std::vector<Expected> all;
  if (!Check(ReadManifest(fixtureDir, &all) && !all.empty(), "cannot read the fixtures in %s",
             fixtureDir.c_str())) {
    return;
  }
  // The emblems are loaded before any thread starts, so the threads spend their time decoding and
  // none of them writes to shared data. all and emblems use the same index.
  std::vector<Bytes> emblems(all.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (!Check(ReadWhole(fixtureDir + "\\" + all[i].name + ".ebm", &emblems[i]), "%s: cannot read the emblem",
               all[i].name.c_str())) {
      return;
    }
  }
  constexpr std::size_t kThreads = 8;
  // Sized once, before the threads exist: each thread holds a pointer to its element, and a vector
  // that grew would move them.
  std::vector<OverlapWork> work(kThreads);
  std::vector<HANDLE> threads;
  for (std::size_t t = 0; t < kThreads; ++t) {
    // Spreads the starting points evenly. With 20 fixtures and 8 threads they are 0, 2, 5, 7, 10,
    // 12, 15 and 17, so different emblems are being decoded at the same time.
    work[t] = OverlapWork{&m, &all, &emblems, t * all.size() / kThreads, 0, {}};
    HANDLE h = CreateThread(nullptr, 0, DecodeAllOverlapping, &work[t], 0, nullptr);
    // A thread that cannot be created ends the loop, but those already running are still waited
    // for. The code below therefore counts threads.size() and not kThreads.
    if (!Check(h != nullptr, "CreateThread failed for decoding thread %u", static_cast<unsigned>(t))) {
      break;
    }
    threads.push_back(h);
  }
  if (!threads.empty()) {
    // Waits for all threads together, up to five minutes. A finished wait gives a value below
    // WAIT_OBJECT_0 plus the thread count; a timeout or a failure gives a larger one and fails the
    // check.
    const DWORD waited =
        WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, 5 * 60 * 1000);
    Check(waited < WAIT_OBJECT_0 + threads.size(), "the decoding threads did not end (wait gave %lu)",
          static_cast<unsigned long>(waited));
    for (HANDLE h : threads) {
      CloseHandle(h);
    }
  }
  int calls = 0;
  for (std::size_t t = 0; t < threads.size(); ++t) {
    // The faults collected by the workers enter the counters here, on the main thread.
    Check(work[t].fault.empty(), "decoding thread %u, overlapping the others: %s", static_cast<unsigned>(t),
          work[t].fault.c_str());
    calls += work[t].calls;
  }
  std::printf("wincheck: %d overlapping decodes on %u threads\n", calls, static_cast<unsigned>(threads.size()));
}

// ---- The pointer-sized arguments (64-bit only) -------------------------

#if defined(_WIN64)
// Argument 2 of GetPicture and GetPictureInfo and IsSupported's source word
// are 64 bits wide here: each case below gives a different answer when a
// module keeps only their low 32 bits.
void CheckWideArguments(const Module& m, const std::string& fixtureDir) {
  // The same emblem serves as a file for the offset case and as memory for the length cases, so
  // the expected answers differ only through the wide argument.
  const std::string path = fixtureDir + "\\plain24-24x24.ebm";
  Bytes emblem;
  if (!Check(ReadWhole(path, &emblem), "wide arguments: no fixture")) {
    return;
  }
  HLOCAL sentinel = reinterpret_cast<HLOCAL>(static_cast<std::uintptr_t>(0x5A5A5A5A));
  // The zeros behind the emblem make sure that a good deal of memory past the stream can be read,
  // since the last case claims a length far beyond the real buffer.
  Bytes padded = emblem;  // 10000 readable bytes
  padded.resize(10000, 0);
  struct Case {
    const char* what;
    LPCSTR source;
    LONG_PTR arg;
    UINT flags;
    int result;
  };
  // What a module that keeps 32 bits would answer: offset 0 would decode the file and give 0 where
  // 2 is due; the emblem's own length would also give 0 where 2 is due; and a length of 2 is too
  // short and would give 2 where 0 is due.
  const Case cases[] = {
      // 4 GiB lies past the end of the file; cut to 32 bits it would be 0.
      {"a file offset of 4 GiB", path.c_str(), static_cast<LONG_PTR>(0x100000000LL), 0, 2},
      // Negative, although its low 32 bits are the emblem's length.
      {"a length of -(4 GiB) + n", reinterpret_cast<LPCSTR>(emblem.data()),
       static_cast<LONG_PTR>(0xFFFFFFFF00000000ULL | emblem.size()), 1, 2},
      // Above 10000, although its low 32 bits are 2.
      {"a length of 4 GiB + 2", reinterpret_cast<LPCSTR>(padded.data()), static_cast<LONG_PTR>(0x100000002LL),
       1, 0},
  };
  // An ordinary decode of the same emblem is the reference, so this check needs neither the
  // manifest nor the native output.
  HLOCAL refHeader = nullptr;
  HLOCAL refPixels = nullptr;
  Check(m.getPicture(reinterpret_cast<LPCSTR>(emblem.data()), static_cast<LONG_PTR>(emblem.size()), 1,
                     &refHeader, &refPixels, nullptr, 0) == 0,
        "wide arguments: the plain decode failed");
  for (const Case& c : cases) {
    HLOCAL header = sentinel;
    HLOCAL pixels = sentinel;
    // A callback value that needs all 64 bits; it is never used.
    const int r = m.getPicture(c.source, c.arg, c.flags, &header, &pixels, Progress,
                               static_cast<LONG_PTR>(0x123456789ABCDEF0LL));
    Check(r == c.result, "GetPicture with %s returned %d, expected %d", c.what, r, c.result);
    if (r == 0 && refHeader != nullptr) {
      // The pixel blocks must have equal sizes before their bytes are compared. The header
      // comparison covers the 40 bytes that CompareDecode requires of each header.
      Check(LocalSize(pixels) == LocalSize(refPixels) &&
                std::memcmp(pixels, refPixels, LocalSize(refPixels)) == 0 &&
                std::memcmp(header, refHeader, 40) == 0,
            "GetPicture with %s decoded other blocks", c.what);
      LocalFree(header);
      LocalFree(pixels);
    } else if (r != 0) {
      Check(header == sentinel && pixels == sentinel, "GetPicture with %s wrote its outputs", c.what);
    }
    GuardedRecord g;
    const int info = m.getPictureInfo(c.source, c.arg, c.flags, g.record());
    Check(info == c.result, "GetPictureInfo with %s returned %d, expected %d", c.what, info, c.result);
    // The permitted writes depend on the answer: after a success only the guards must be intact,
    // after a failure the record must be untouched as well.
    Check(info == 0 ? g.GuardsIntact() : g.AllUntouched(), "GetPictureInfo with %s wrote outside its record",
          c.what);
  }
  if (refHeader != nullptr) {
    LocalFree(refHeader);
  }
  if (refPixels != nullptr) {
    LocalFree(refPixels);
  }

  // Source words above 4 GiB are addresses; one whose bits 16 to 31 are
  // zero would pass for a handle if only the low 32 bits counted.
  Bytes window(2000, 0);
  // The same zero-padded window of 2000 bytes as in CheckIsSupported, here copied to addresses
  // chosen for their bits.
  std::memcpy(window.data(), emblem.data(), emblem.size() < 2000 ? emblem.size() : 2000);
  void* low16 = nullptr;
  // Tries the addresses k * 4 GiB until one is free. Such an address, for example 0x200000000, has
  // a low half of zero, so a module that looks at 32 bits would take it for a handle and not read
  // the emblem there.
  for (std::uintptr_t k = 2; k < 256 && low16 == nullptr; ++k) {
    low16 = VirtualAlloc(reinterpret_cast<void*>(k << 32), 65536, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  }
  // The second block is requested from the top of the address space, which gives a word with other
  // high bits than the first.
  void* top = VirtualAlloc(nullptr, 65536, MEM_RESERVE | MEM_COMMIT | MEM_TOP_DOWN, PAGE_READWRITE);
  for (void* block : {low16, top}) {
    const auto word = reinterpret_cast<UINT_PTR>(block);
    if (!Check(block != nullptr && word > 0xFFFFFFFFu, "no memory above 4 GiB for the source-word check (%p)",
               block)) {
      continue;
    }
    std::memcpy(block, window.data(), window.size());
    Check(m.isSupported(nullptr, word) == 1, "IsSupported on an emblem at %p did not return 1", block);
    // Spoils the second signature byte in place. The answer must change from 1 to 0 at the same
    // address, which proves that the module reads the memory there.
    static_cast<std::uint8_t*>(block)[1] = 0xDA;
    Check(m.isSupported(nullptr, word) == 0, "IsSupported on other bytes at %p did not return 0", block);
    VirtualFree(block, 0, MEM_RELEASE);
  }
}
#endif

// ---- The version block -------------------------------------------------

BOOL CALLBACK CountLanguage(HMODULE, LPCSTR, LPCSTR, WORD, LONG_PTR count) {
  // Gets the caller's int through the pointer-sized parameter. TRUE asks for the next language;
  // ending early would make a second version block invisible.
  ++*reinterpret_cast<int*>(count);
  return TRUE;
}

// One node of a version resource: wLength, wValueLength, wType, a
// zero-terminated UTF-16 key, padding to 4 bytes, the value, padding, and
// the children up to wLength.
struct VersionNode {
  // Nodes own their key and children, while value points into the resource itself. They are
  // therefore usable only as long as the module stays loaded.
  std::wstring key;
  const std::uint8_t* value = nullptr;
  std::size_t valueBytes = 0;
  WORD type = 0;
  std::vector<VersionNode> children;
};

// The next multiple of 4 at or above n: 30 gives 32, and 32 stays 32. It is used on offsets from
// base, which is where the padding of the resource is counted from.
std::size_t Align4(std::size_t n) { return (n + 3) & ~static_cast<std::size_t>(3); }

// Parses the node at `at`; false when it runs outside [base, base + size).
bool ParseVersionNode(const std::uint8_t* base, std::size_t size, std::size_t at, VersionNode* node,
                      std::size_t* next) {
  // Makes sure that the header can be read at all, before the two lengths in it are looked at.
  if (at + 6 > size) {
    return false;
  }
  const WORD length = static_cast<WORD>(base[at] | (base[at + 1] << 8));
  const WORD valueLength = static_cast<WORD>(base[at + 2] | (base[at + 3] << 8));
  node->type = static_cast<WORD>(base[at + 4] | (base[at + 5] << 8));
  const std::size_t end = at + length;
  // A length under 6 could not even hold the header. Rejecting it also keeps the child loop from
  // standing still on a node of length 0.
  if (length < 6 || end > size) {
    return false;
  }
  std::size_t p = at + 6;
  // Reads 16-bit units up to the zero unit or the end of the node. A key without a terminator
  // leaves p at the end, and stepping past it then makes the value check below fail.
  while (p + 2 <= end && (base[p] | base[p + 1]) != 0) {
    node->key.push_back(static_cast<wchar_t>(base[p] | (base[p + 1] << 8)));
    p += 2;
  }
  p = Align4(p + 2);
  // Text values count UTF-16 units (the terminator included), binary ones bytes.
  node->valueBytes = node->type == 1 ? 2u * valueLength : valueLength;
  // For a text value the doubled length is tested: a wValueLength of 5 means 10 bytes, which must
  // lie inside this node.
  if (p + node->valueBytes > end) {
    return false;
  }
  node->value = base + p;
  p = Align4(p + node->valueBytes);
  // Whatever follows the value is read as children, one after the other. One bad child makes the
  // whole parse fail, and *next is set only on success.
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

// Suits the ASCII keys and values of the table in CheckVersionBlock, where a character has the
// same number in both encodings.
std::wstring Widen(const std::string& text) {
  return std::wstring(text.begin(), text.end());  // ASCII only
}

// Looks at the version block in two ways. The version API shows what other programs will see; the
// walk over the raw resource finds what the API would not reveal, such as extra strings, extra
// tables or a missing terminator. originalFilename differs between the 32-bit and the 64-bit
// module.
void CheckVersionBlock(const std::string& modulePath, HMODULE module, const char* originalFilename) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(modulePath.c_str(), &ignored);
  if (!Check(size > 0, "GetFileVersionInfoSizeA found no version block")) {
    return;
  }
  // The pointers that VerQueryValueA returns point into this buffer, so it stays alive to the end
  // of the function.
  Bytes block(size);
  if (!Check(GetFileVersionInfoA(modulePath.c_str(), 0, size, block.data()) != 0,
             "GetFileVersionInfoA failed")) {
    return;
  }
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The length is checked together with the call, so the fields are read only from a structure of
  // the expected size.
  if (Check(VerQueryValueA(block.data(), "\\", reinterpret_cast<LPVOID*>(&fixed), &length) != 0 &&
                length == sizeof(VS_FIXEDFILEINFO),
            "no fixed file information")) {
    struct Field {
      const char* name;
      DWORD got;
      DWORD want;
    };
    // The version is packed as two 16-bit halves: major 1 and minor 2 give 0x00010002. A new
    // version has to be entered in these four rows and in the two "1.02" strings below.
    const Field fields[] = {
        {"signature", fixed->dwSignature, 0xFEEF04BD},
        {"file version (high)", fixed->dwFileVersionMS, 0x00010002},
        {"file version (low)", fixed->dwFileVersionLS, 0x00000000},
        {"product version (high)", fixed->dwProductVersionMS, 0x00010002},
        {"product version (low)", fixed->dwProductVersionLS, 0x00000000},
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
    // Exactly one pair of words is allowed: 4 bytes, language first, code page second. In
    // hexadecimal 1200 is 04b0, so the pair matches the string table name "041104b0" used in the
    // queries.
    Check(length == 4 && translation[0] == 0x0411 && translation[1] == 1200,
          "version block: the translation entry is not exactly Japanese (0x0411) with code page 1200");
  }

  const std::string productName = "plugin for Graphics Viewer \"Susie\"";
  // Used twice: to query each string by name and to recognise the entries of the raw resource. An
  // entry in the resource without a row here is reported as one that should not be there.
  const struct {
    const char* key;
    std::string value;
  } strings[] = {
      {"Comments", "Susie Plugin"},
      {"CompanyName", "Dadazava developers"},
      {"FileDescription", "Susie plugin for Ragnarok Online Embrem"},
      {"FileVersion", "1.02"},
      {"InternalName", "Dadazava"},
      {"LegalCopyright", "Copyright (C) 2026 Dadazava developers"},
      {"OriginalFilename", originalFilename},
      {"ProductName", productName},
      {"ProductVersion", "1.02"},
  };
  for (const auto& s : strings) {
    const std::string query = std::string("\\StringFileInfo\\041104b0\\") + s.key;
    char* value = nullptr;
    length = 0;
    if (!Check(VerQueryValueA(block.data(), query.c_str(), reinterpret_cast<LPVOID*>(&value), &length) != 0 &&
                   value != nullptr,
               "version block: no %s", s.key)) {
      continue;
    }
    // The API returns the text in the ANSI code page. The expected strings are ASCII, so the
    // comparison does not depend on which code page is active.
    Check(s.value == value, "version block: %s is \"%s\", expected \"%s\"", s.key, value, s.value.c_str());
  }
  // The resource as stored: exactly one string table, "041104b0", holding
  // exactly these entries as zero-terminated UTF-16 text, and exactly one
  // translation entry.
  HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(16));
  // Each step is attempted only when the one before gave something, so a missing resource ends as
  // a null raw and one failed check. The memory belongs to the module and is not released here.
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
                // The size condition stands first and stops the comparison from reading past a
                // shorter value. It also proves the terminator is counted: "Dadazava" needs 2 * (8
                // + 1) = 18 bytes.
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
    // Together with the queries, which need each key to exist, and the test for unknown keys, an
    // equal count rules out an entry that occurs twice.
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
  // The find call above shows that a Japanese resource is present; the count of 1 shows that no
  // other language has one under the same number.
  int languages = 0;
  EnumResourceLanguagesA(module, MAKEINTRESOURCEA(16), MAKEINTRESOURCEA(1), CountLanguage,
                         reinterpret_cast<LONG_PTR>(&languages));
  Check(languages == 1, "version block: resource 1 exists in %d languages", languages);
}

// ---- ConfigurationDlg --------------------------------------------------

const wchar_t kCaption[] = L"ZIR Overuz";
// "There are no settings": the module's Shift_JIS bytes, read as UTF-16.
const wchar_t kNoSettings[] = L"\u8A2D\u5B9A\u306F\u3042\u308A\u307E\u305B\u3093\u3002";

// Filled by the watcher thread and read by CheckConfiguration after it has waited for that thread.
// The initial values describe a box that was never seen.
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

// Called for each child window of the box. It counts the buttons and remembers the text of a
// static control; one without text, such as an icon, is passed over so that it does not replace
// the message.
BOOL CALLBACK CollectChild(HWND child, LPARAM param) {
  auto* w = reinterpret_cast<DialogWatch*>(param);
  wchar_t cls[64] = {};
  GetClassNameW(child, cls, 64);
  wchar_t text[256] = {};
  GetWindowTextW(child, text, 256);
  if (lstrcmpiW(cls, L"Button") == 0) {
    ++w->buttons;
    // Once an OK button has been seen the flag stays set. The number of buttons is checked
    // separately, so OK next to Cancel still fails.
    w->okButton = w->okButton || GetDlgCtrlID(child) == IDOK;
  } else if (lstrcmpiW(cls, L"Static") == 0 && text[0] != L'\0') {
    w->text = text;
  }
  return TRUE;
}

// Runs beside the main thread, which is blocked inside ConfigurationDlg while the box is open. It
// polls for the box, notes what it shows and then presses OK, without which the call would not
// return.
DWORD WINAPI WatchDialog(LPVOID param) {
  auto* w = static_cast<DialogWatch*>(param);
  for (int tries = 0; tries < 600 && !w->found; ++tries) {  // up to 30 s
    // #32770 is the window class of system dialogs, message boxes included. The box must also be
    // visible, since one that is still being built might not have all its controls.
    HWND box = FindWindowW(L"#32770", kCaption);
    if (box == nullptr || !IsWindowVisible(box)) {
      Sleep(50);
      continue;
    }
    w->found = true;
    wchar_t caption[64] = {};
    GetWindowTextW(box, caption, 64);
    w->caption = caption;
    // The owner and the texts have to be collected before OK is pressed, because the windows are
    // gone afterwards.
    w->boxOwner = GetWindow(box, GW_OWNER);
    EnumChildWindows(box, CollectChild, reinterpret_cast<LPARAM>(w));
    w->pressed = true;
    // Posting puts the click in the queue of the box's thread and returns at once, so this thread
    // does not depend on how the box closes.
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
  }
  return 0;
}

void CheckConfiguration(const Module& m, bool dialog) {
  // Codes other than 1 must be refused without a window. This part needs no display interaction,
  // so it runs without --dialog too.
  for (int code : {0, 2, -1, 3}) {
    Check(m.configurationDlg(nullptr, code) == -1, "ConfigurationDlg(code %d) did not return -1", code);
    Check(FindWindowW(nullptr, kCaption) == nullptr, "ConfigurationDlg(code %d) left a window", code);
  }
  if (!dialog) {
    std::puts("note: the message box itself was not shown (no --dialog)");
    return;
  }
  // The module's message is Shift_JIS text, and it turns into the expected UTF-16 characters only
  // under code page 932. This check explains a later text mismatch that is due to the locale.
  Check(GetACP() == 932, "the ANSI code page is %u, not Shift_JIS (932): the locale is not Japanese", GetACP());
  // The viewer's main window, which owns the box.
  HWND owner = CreateWindowExW(0, L"STATIC", L"viewer", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
  if (!Check(owner != nullptr, "cannot create the owner window (no display?), error %lu", GetLastError())) {
    return;
  }
  DialogWatch w;
  w.owner = owner;
  // The watcher must be running before the call, because ConfigurationDlg returns only after the
  // box is closed.
  HANDLE thread = CreateThread(nullptr, 0, WatchDialog, &w, 0, nullptr);
  const int result = m.configurationDlg(owner, 1);
  // The watcher sleeps for at most 600 * 50 ms = 30 s, so 35 s leaves it time to give up by itself
  // when no box appears. The results in w are read after this.
  WaitForSingleObject(thread, 35000);
  CloseHandle(thread);
  Check(result == 0, "ConfigurationDlg(code 1) returned %d, expected 0", result);
  // The details are checked only when a box was seen; otherwise the empty fields would add
  // failures with the same cause.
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

}  // namespace

int main(int argc, char** argv) {
  // Exit code 2 marks a wrong call, 1 a failed check or a module that does not load, and 0 a run
  // without failures.
  if (argc < 3 || argc > 4) {
    std::puts("usage: wincheck MODULE FIXTURE_DIR [--dialog]");
    return 2;
  }
  const std::string modulePath = WindowsPath(argv[1]);
  const std::string fixtureDir = WindowsPath(argv[2]);
  // Any other third argument is ignored and runs the checks without the message box.
  const bool dialog = argc == 4 && std::strcmp(argv[3], "--dialog") == 0;
#if defined(_WIN64)
  const char* originalFilename = "Dadazava.sph";
  std::puts("wincheck: 64-bit host");
#else
  const char* originalFilename = "Dadazava.spi";
  std::puts("wincheck: 32-bit host");
#endif
  // The pointer size is part of the name, giving scratch-32 or scratch-64, so runs of the two
  // builds on the same fixtures do not overwrite each other's files. The directory may already
  // exist from an earlier run, so the result of creating it is not checked.
  const std::string scratch = fixtureDir + "\\scratch-" + std::to_string(8 * sizeof(void*));
  CreateDirectoryA(scratch.c_str(), nullptr);

  Module m;
  if (!Load(modulePath, &m)) {
    std::printf("%d passed, %d failed\n", gPassed, gFailed);
    return 1;
  }
  Bytes emblem;
  ReadWhole(fixtureDir + "\\plain24-24x24.ebm", &emblem);
  // Reports a missing fixture once, here. The checks that follow still run, and those that read
  // files report their own failures.
  Check(!emblem.empty(), "no fixture plain24-24x24 in %s", fixtureDir.c_str());
#if defined(__i386__)
  CheckStdcall(m, emblem);
#endif
  CheckPluginInfo(m);
  CheckPreview(m, emblem, fixtureDir + "\\plain24-24x24.ebm");
  CheckPictureInfo(m, fixtureDir, scratch);
  CheckIsSupported(m, fixtureDir, scratch);
  // CheckPictures adds to these two, so they must start at 0. They appear only in the summary; the
  // pass and fail counters decide the exit code.
  int fixtures = 0;
  int decoded = 0;
  CheckPictures(m, fixtureDir, scratch, &fixtures, &decoded);
  CheckOverlappingDecodes(m, fixtureDir);
#if defined(_WIN64)
  CheckWideArguments(m, fixtureDir);
#endif
  CheckVersionBlock(modulePath, m.handle, originalFilename);
  CheckConfiguration(m, dialog);
  // Comes after the last check because the function pointers in m and the version resource belong
  // to the loaded module.
  FreeLibrary(m.handle);

  std::printf("wincheck: %d fixtures, %d decoded pixel for pixel as the native build\n", fixtures, decoded);
  std::printf("%d passed, %d failed\n", gPassed, gFailed);
  return gFailed == 0 ? 0 : 1;
}
