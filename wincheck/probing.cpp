// The exports that look at an emblem without decoding it: GetPreview,
// GetPictureInfo and IsSupported.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "wincheck/host_view.h"

namespace wincheck {

// ---- GetPreview --------------------------------------------------------

void CheckPreview(const Module& m, const Bytes& emblem, const std::string& file) {
  // The sentinel is a recognisable value that GetPreview is not expected to store, so a write to
  // either output shows up in the comparison at the end. Neither variable is reset between the
  // calls, so that one comparison covers both the memory and the file call. The value is never
  // locked or freed.
  HLOCAL sentinel = reinterpret_cast<HLOCAL>(static_cast<std::uintptr_t>(0x5A5A5A5A));
  HLOCAL header = sentinel;
  HLOCAL pixels = sentinel;
  Check(m.getPreview(reinterpret_cast<LPCSTR>(emblem.data()), static_cast<LONG_PTR>(emblem.size()), 1,
                     &header, &pixels, nullptr, 0) == -1,
        "GetPreview of memory did not return -1");
  Check(m.getPreview(file.c_str(), 0, 0, &header, &pixels, nullptr, 0) == -1,
        "GetPreview of a file did not return -1");
  // With null for both output slots, the call has to answer -1 without storing through them; a
  // module that cleared its outputs first would fault here.
  Check(m.getPreview(nullptr, 0, 0, nullptr, nullptr, nullptr, 0) == -1,
        "GetPreview with null arguments did not return -1");
  Check(header == sentinel && pixels == sentinel, "GetPreview wrote its outputs");
}

// ---- GetPictureInfo ----------------------------------------------------


void CheckPictureInfo(const Module& m, const std::string& fixtureDir, const std::string& scratch) {
  // What a successful call writes, byte by byte: 24 x 24 at 24 bits, no
  // text information, zeros elsewhere (the two bytes before a 64-bit hInfo
  // included).
  Bytes expected(kRecordSize, 0);
  // Bytes 8, 12 and 20 are the low bytes of the width, height and colour depth. The fields are
  // little-endian and 24 fits in one byte, so each assignment sets its whole field and the bytes
  // after it stay zero.
  expected[8] = 24;
  expected[12] = 24;
  expected[20] = 24;

  // One call and its expected answer. The result also picks the check on the record: 0 demands the
  // exact expected bytes, and any other value demands that no byte of the record was touched.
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
  // Every row with result 0 is compared with the same 24 x 24, 24-bit record, even the 7 x 9 8-bit
  // emblem and the stream that does not inflate. A successful answer is therefore fixed and does
  // not come from decoding. The rows with 0x100 and 0x101 must behave like flags 0 and 1, while 2
  // and 7 are refused with -1.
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
    // Declared inside the loop body so that the bytes outlive the call that receives a pointer to
    // them.
    Bytes data;
    LPCSTR source = c.source.c_str();
    LONG_PTR arg = c.offsetOrLength;
    if (c.memory) {
      if (!Check(ReadWhole(c.source, &data), "GetPictureInfo: cannot read %s", c.source.c_str())) {
        continue;
      }
      source = reinterpret_cast<LPCSTR>(data.data());
      // Only -1 stands for the real length; other values go through as they are. The -5 row thus
      // hands the module a negative length, and the 2-byte row offers just the first 2 bytes of a
      // longer buffer.
      if (arg == -1) {
        arg = static_cast<LONG_PTR>(data.size());
      }
    }
    // A fresh record for each case, so bytes written by an earlier call cannot hide or fake a
    // write by this one.
    GuardedRecord g;
    const int got = m.getPictureInfo(source, arg, c.flags, g.record());
    Check(got == c.result, "GetPictureInfo on %s returned %d, expected %d", c.what, got, c.result);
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
  // The emblem is padded with 0x33 to 5000 bytes, which puts the end of the file well beyond the
  // 2000 bytes that one call reads.
  Bytes longFile = emblem;
  longFile.resize(5000, 0x33);
  Bytes shortFile = emblem;  // well under 2000 bytes
  Bytes plain(3000, 0x42);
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
    const std::string path = scratch + "\\probe" + std::to_string(n++) + ".bin";
    if (!Check(WriteWhole(path, c.content), "IsSupported: cannot write %s", path.c_str())) {
      continue;
    }
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (!Check(h != INVALID_HANDLE_VALUE, "CreateFileA(%s) failed", path.c_str())) {
      continue;
    }
    // The start position is part of the case: the same 100-byte-shifted content must give 1 with
    // the handle at 100 and 0 with the handle at 0, which shows that the module reads from where
    // the handle stands and does not rewind.
    SetFilePointer(h, static_cast<LONG>(c.start), nullptr, FILE_BEGIN);
    // IsSupported takes a handle and an address through the same argument and tells them apart by
    // the bits above the low 16. The check below confirms that this handle falls on the handle
    // side; otherwise the case would test the wrong path.
    const UINT_PTR word = reinterpret_cast<UINT_PTR>(h);
    Check((word >> 16) == 0, "the file handle %p does not look like a handle to the module",
          static_cast<void*>(h));
    const int got = m.isSupported(path.c_str(), word);
    // Asking for the current position also shows that the module left the handle open, since a
    // closed handle would not report the wanted offset.
    const DWORD at = SetFilePointer(h, 0, nullptr, FILE_CURRENT);
    const std::size_t size = c.content.size();
    // The read takes up to 2000 bytes and stops at the end of the file. The 5000-byte file gives 0
    // + 2000 = 2000; a 300-byte file read from its start would give 300.
    const std::size_t want = c.start + 2000 < size ? c.start + 2000 : size;
    Check(got == c.result, "IsSupported on %s returned %d, expected %d", c.what, got, c.result);
    Check(at == want, "IsSupported on %s left the handle at %lu, expected %u", c.what,
          static_cast<unsigned long>(at), static_cast<unsigned>(want));
    // The name is never read: a null name gives the same answer.
    SetFilePointer(h, static_cast<LONG>(c.start), nullptr, FILE_BEGIN);
    Check(m.isSupported(nullptr, word) == c.result, "IsSupported on %s with a null name differs", c.what);
    CloseHandle(h);
  }

  // Addresses: 2000 bytes are read from them.
  Bytes window(2000, 0);
  // A shorter emblem leaves zeros behind it, so the window has 2000 bytes whatever the fixture's
  // size.
  std::memcpy(window.data(), emblem.data(), emblem.size() < 2000 ? emblem.size() : 2000);
  Bytes other = window;
  // Changing only the second byte shows that the signature test covers both bytes and does not
  // accept every stream starting with 0x78.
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
    VirtualProtect(page + 65536, 65536, PAGE_NOACCESS, &old);
    // The block is two 64 KiB halves with the second one barred. Starting at 65536 - 2000 = 63536
    // puts the last of the 2000 bytes directly before the barrier.
    std::uint8_t* at = page + 65536 - 2000;
    std::memcpy(at, c.bytes->data(), 2000);
    const UINT_PTR word = reinterpret_cast<UINT_PTR>(at);
    Check(m.isSupported("name.ebm", word) == c.result, "IsSupported on %s did not return %d", c.what,
          c.result);
    Check(m.isSupported(nullptr, word) == c.result, "IsSupported on %s with a null name differs", c.what);
    // MEM_RELEASE needs size 0 and the address that VirtualAlloc returned, hence page and not at.
    VirtualFree(page, 0, MEM_RELEASE);
  }
  // 0x0000FFFF has no bits above 16: it is taken as a handle, not read as
  // an address, and a handle that does not exist gives 0.
  Check(m.isSupported(nullptr, 0x0000FFFF) == 0, "IsSupported(0x0000FFFF) did not return 0");
}

}  // namespace wincheck
