// The calling convention: in the 32-bit build every export removes its own
// arguments (stdcall); in the 64-bit build the pointer-sized arguments are
// read whole.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "wincheck/host_view.h"

namespace wincheck {

// ---- The calling convention (32-bit only) ------------------------------

#if defined(__i386__)
// Pushes `count` 32-bit arguments (the last first), calls `fn`, and stores
// how many bytes of them were still on the stack afterwards: 0 exactly when
// the callee removed its own arguments, as a stdcall function does.
extern "C" int StdcallProbe(const void* fn, const std::uint32_t* args, int count, int* leftover);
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

std::uint32_t Word(const void* p) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p)); }

void CheckStdcall(const Module& m, const Bytes& emblem) {
  char text[64];
  HostPictureInfo record;
  HLOCAL header = nullptr;
  HLOCAL pixels = nullptr;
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
  if (header != nullptr) {
    LocalFree(header);
  }
  if (pixels != nullptr) {
    LocalFree(pixels);
  }
}
#endif

// ---- The pointer-sized arguments (64-bit only) -------------------------

#if defined(_WIN64)
// Argument 2 of GetPicture and GetPictureInfo and IsSupported's source word
// are 64 bits wide here: each case below gives a different answer when a
// module keeps only their low 32 bits.
void CheckWideArguments(const Module& m, const std::string& fixtureDir) {
  const std::string path = fixtureDir + "\\plain24-24x24.ebm";
  Bytes emblem;
  if (!Check(ReadWhole(path, &emblem), "wide arguments: no fixture")) {
    return;
  }
  HLOCAL sentinel = reinterpret_cast<HLOCAL>(static_cast<std::uintptr_t>(0x5A5A5A5A));
  Bytes padded = emblem;  // 10000 readable bytes
  padded.resize(10000, 0);
  struct Case {
    const char* what;
    LPCSTR source;
    LONG_PTR arg;
    UINT flags;
    int result;
  };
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
  std::memcpy(window.data(), emblem.data(), emblem.size() < 2000 ? emblem.size() : 2000);
  void* low16 = nullptr;
  for (std::uintptr_t k = 2; k < 256 && low16 == nullptr; ++k) {
    low16 = VirtualAlloc(reinterpret_cast<void*>(k << 32), 65536, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  }
  void* top = VirtualAlloc(nullptr, 65536, MEM_RESERVE | MEM_COMMIT | MEM_TOP_DOWN, PAGE_READWRITE);
  for (void* block : {low16, top}) {
    const auto word = reinterpret_cast<UINT_PTR>(block);
    if (!Check(block != nullptr && word > 0xFFFFFFFFu, "no memory above 4 GiB for the source-word check (%p)",
               block)) {
      continue;
    }
    std::memcpy(block, window.data(), window.size());
    Check(m.isSupported(nullptr, word) == 1, "IsSupported on an emblem at %p did not return 1", block);
    static_cast<std::uint8_t*>(block)[1] = 0xDA;
    Check(m.isSupported(nullptr, word) == 0, "IsSupported on other bytes at %p did not return 0", block);
    VirtualFree(block, 0, MEM_RELEASE);
  }
}
#endif

}  // namespace wincheck
