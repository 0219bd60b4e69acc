// GetPicture on every fixture, from memory and from files, compared byte
// for byte with the native build's result; then the same decodes from
// several threads at once.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "wincheck/host_view.h"

namespace wincheck {

// ---- GetPicture on every fixture ---------------------------------------

struct Expected {
  std::string name;
  int result = 0;
  // These two sizes split `blocks`: the pixels begin at offset headerBytes.
  std::size_t headerBytes = 0;
  std::size_t pixelBytes = 0;
  Bytes blocks;  // header, then pixels
};


// Compares one decode with the native build's; releases the blocks.
void CompareDecode(const char* how, const Expected& e, int result, HLOCAL header, HLOCAL pixels,
                   HLOCAL sentinel) {
  if (!Check(result == e.result, "%s: GetPicture %s returned %d, the native build %d", e.name.c_str(), how,
             result, e.result)) {
    // The module decoded something the native build refused, so there is nothing to compare, but
    // the two blocks still belong to the caller and are released.
    if (result == 0) {
      LocalFree(header);
      LocalFree(pixels);
    }
    return;
  }
  // Both builds refused the emblem, and a refused call must leave the output handles exactly as
  // they were passed in.
  if (result != 0) {
    Check(header == sentinel && pixels == sentinel, "%s: GetPicture %s (result %d) wrote its outputs",
          e.name.c_str(), how, result);
    return;
  }
  // Ruling out null and the sentinel first keeps LocalSize and LocalLock from being handed a value
  // that is no handle.
  if (!Check(header != nullptr && pixels != nullptr && header != sentinel && pixels != sentinel,
             "%s: GetPicture %s gave no blocks", e.name.c_str(), how)) {
    return;
  }
  const SIZE_T headerSize = LocalSize(header);
  const SIZE_T pixelSize = LocalSize(pixels);
  Check(headerSize == e.headerBytes && pixelSize == e.pixelBytes,
        "%s: %s: LocalSize gives %lu and %lu bytes, the native blocks are %u and %u", e.name.c_str(), how,
        static_cast<unsigned long>(headerSize), static_cast<unsigned long>(pixelSize),
        static_cast<unsigned>(e.headerBytes), static_cast<unsigned>(e.pixelBytes));
  // For a fixed block LocalLock returns the handle itself as the address. The check below
  // therefore fails for movable blocks, whose handles a caller could not read through directly.
  const auto* h = static_cast<const std::uint8_t*>(LocalLock(header));
  const auto* p = static_cast<const std::uint8_t*>(LocalLock(pixels));
  Check(h == header && p == pixels, "%s: %s: a block's address is not its handle", e.name.c_str(), how);
  // Both sizes must match before the bytes are compared, otherwise memcmp could run past the
  // module's block or past the native copy.
  if (h != nullptr && p != nullptr && headerSize == e.headerBytes && pixelSize == e.pixelBytes) {
    Check(std::memcmp(h, e.blocks.data(), e.headerBytes) == 0, "%s: %s: the header differs from the native one",
          e.name.c_str(), how);
    Check(std::memcmp(p, e.blocks.data() + e.headerBytes, e.pixelBytes) == 0,
          "%s: %s: the pixels differ from the native ones", e.name.c_str(), how);
    // Ties the header to the pixels by BITMAPINFOHEADER offsets: the size field at 0, the low byte
    // of the bit count at 14 and the image size at 20. The test of headerBytes comes first, so no
    // field is read from a shorter block.
    Check(e.headerBytes == 40 && U32(h) == 40 && h[14] == 24 && U32(h + 20) == e.pixelBytes,
          "%s: %s: not a 40-byte 24-bit header describing the pixel block", e.name.c_str(), how);
  }
  LocalUnlock(header);
  LocalUnlock(pixels);
  Check(LocalFree(header) == nullptr && LocalFree(pixels) == nullptr,
        "%s: %s: LocalFree did not release a block", e.name.c_str(), how);
}

// Reads one fixture per line until a line does not yield four fields, which is also how the end of
// the file shows. An empty manifest gives true, so callers also test that `out` is not empty.
// After false, `out` may already hold the earlier entries.
bool ReadManifest(const std::string& fixtureDir, std::vector<Expected>* out) {
  std::FILE* f = std::fopen((fixtureDir + "\\manifest.txt").c_str(), "r");
  if (f == nullptr) {
    return false;
  }
  char name[512];
  int result;
  unsigned long headerBytes;
  unsigned long pixelBytes;
  // %s stops at white space, which works because make_fixtures refuses names with spaces, tabs or
  // newlines; the width 511 leaves room for the terminator in `name`.
  while (std::fscanf(f, "%511s %d %lu %lu", name, &result, &headerBytes, &pixelBytes) == 4) {
    Expected e;
    e.name = name;
    e.result = result;
    e.headerBytes = headerBytes;
    e.pixelBytes = pixelBytes;
    // Only fixtures with result 0 have an .out file; for the others `blocks` stays empty.
    if (result == 0 && !ReadWhole(fixtureDir + "\\" + e.name + ".out", &e.blocks)) {
      std::fclose(f);
      return false;
    }
    // The .out file must hold exactly both blocks. A line ending in "0 40 1728" needs 1768 bytes,
    // and this is what lets the comparisons index `blocks` by the two sizes.
    if (e.blocks.size() != (result == 0 ? headerBytes + pixelBytes : 0)) {
      std::fclose(f);
      return false;
    }
    out->push_back(e);
  }
  std::fclose(f);
  return true;
}

// Adds to the caller's counters without resetting them. `decoded` counts the fixtures that the
// native build decoded, whatever the module then returns for them.
void CheckPictures(const Module& m, const std::string& fixtureDir, const std::string& scratch,
                   int* fixtures, int* decoded) {
  std::vector<Expected> all;
  if (!Check(ReadManifest(fixtureDir, &all) && !all.empty(), "cannot read the fixtures in %s",
             fixtureDir.c_str())) {
    return;
  }
  // Put into both outputs before each call, so that an output the module did not write can be told
  // from one it set, even to null.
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
    HLOCAL header = sentinel;
    HLOCAL pixels = sentinel;

    // From memory, with a callback that must never be called.
    int r = m.getPicture(reinterpret_cast<LPCSTR>(emblem.data()), static_cast<LONG_PTR>(emblem.size()), 1,
                         &header, &pixels, Progress, 12345);
    CompareDecode("from memory", e, r, header, pixels, sentinel);

    // From the file at offset 0, and with offset -5, which seeks nowhere.
    header = pixels = sentinel;
    // With flags 0 the source is a path and the second argument an offset; with flags 1 they are
    // an address and a length.
    r = m.getPicture(path.c_str(), 0, 0, &header, &pixels, Progress, 0);
    CompareDecode("from a file", e, r, header, pixels, sentinel);
    // The previous comparison may have freed the handles in these variables, so they are set again
    // before each call.
    header = pixels = sentinel;
    // Flags 0x100 must be taken as a file source just like 0, although the values 2 to 7 are
    // refused further down.
    r = m.getPicture(path.c_str(), -5, 0x100, &header, &pixels, nullptr, 0);
    CompareDecode("from a file at offset -5, flags 0x100", e, r, header, pixels, sentinel);

    // Inside a larger file: after 1000 other bytes, with bytes behind it.
    Bytes big = lead;
    // The emblem occupies offsets 1000 to 1000 + n - 1 of a file of 1300 + n bytes. The expected
    // result stays the same, so the 300 bytes behind it must not change the outcome even for an
    // emblem that fails natively.
    big.insert(big.end(), emblem.begin(), emblem.end());
    big.insert(big.end(), 300, 0x22);
    const std::string bigPath = scratch + "\\" + e.name + "-at1000.bin";
    if (Check(WriteWhole(bigPath, big), "%s: cannot write %s", e.name.c_str(), bigPath.c_str())) {
      header = pixels = sentinel;
      r = m.getPicture(bigPath.c_str(), 1000, 0, &header, &pixels, nullptr, 0);
      CompareDecode("from a file at offset 1000", e, r, header, pixels, sentinel);
      header = pixels = sentinel;
      // The same file from offset 0 starts with the filler bytes, so it must give 2 whatever the
      // emblem inside is worth.
      r = m.getPicture(bigPath.c_str(), 0, 0, &header, &pixels, nullptr, 0);
      Check(r == 2 && header == sentinel && pixels == sentinel,
            "%s: GetPicture of the larger file at offset 0 returned %d, expected 2", e.name.c_str(), r);
      DeleteFileA(bigPath.c_str());
    }
  }
  Check(ProgressCalls() == 0, "the progress callback was called %d times", ProgressCalls());

  // Sources that never reach the decoder.
  Bytes emblem;
  ReadWhole(fixtureDir + "\\plain24-24x24.ebm", &emblem);
  // A file that exists but has no bytes must give 2, whereas a file that cannot be found gives 6.
  const std::string emptyPath = scratch + "\\empty.ebm";
  WriteWhole(emptyPath, Bytes());
  struct Case {
    // The cases hold bare pointers into the path strings and `emblem`, so those must stay alive
    // and unchanged until the loop below has finished.
    const char* what;
    LPCSTR source;
    LONG_PTR arg;
    UINT flags;
    int result;
  };
  const std::string missing = scratch + "\\missing.ebm";
  const std::string plainPath = fixtureDir + "\\plain24-24x24.ebm";
  // An offset equal to the file's length leaves nothing to read. The two null sources demand that
  // a length of 0 or -5 is turned down before the address is used.
  std::vector<Case> cases = {
      {"a missing file", missing.c_str(), 0, 0, 6},
      {"an empty file", emptyPath.c_str(), 0, 0, 2},
      {"an offset at the end", plainPath.c_str(), static_cast<LONG_PTR>(emblem.size()), 0, 2},
      {"memory of 2 bytes", reinterpret_cast<LPCSTR>(emblem.data()), 2, 1, 2},
      {"memory of 0 bytes", nullptr, 0, 1, 2},
      {"memory of -5 bytes", nullptr, -5, 1, 2},
  };
  // The path is a valid fixture, so -1 can only come from the flags.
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
  // The three pointers are borrowed and shared by all threads, which only read through them.
  // `calls` and `fault` are written by the one thread that owns the entry and read by the main
  // thread after the wait, so no lock is used.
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
  // The difference is returned as text instead of being passed to Check, which leaves the counting
  // and printing to the main thread.
  std::string why;
  if (result != e.result) {
    why = "result " + std::to_string(result) + " instead of " + std::to_string(e.result);
  } else if (result == 0) {
    // Sizes come first so that memcmp stays inside both blocks. The handles are then read as
    // addresses, which works for fixed blocks, the kind CompareDecode demands.
    if (LocalSize(header) != e.headerBytes || LocalSize(pixels) != e.pixelBytes) {
      why = "blocks of other sizes";
    } else if (std::memcmp(header, e.blocks.data(), e.headerBytes) != 0 ||
               std::memcmp(pixels, e.blocks.data() + e.headerBytes, e.pixelBytes) != 0) {
      why = "other bytes";
    }
  }
  // Depends on the module's result alone, so blocks are released even when the native build
  // expected a failure.
  if (result == 0) {
    LocalFree(header);
    LocalFree(pixels);
  }
  return why;
}

DWORD WINAPI DecodeAllOverlapping(LPVOID argument) {
  auto* work = static_cast<OverlapWork*>(argument);
  const std::size_t count = work->expected->size();
  constexpr int kRounds = 3;
  // After a fault the inner break leaves the pass and this condition ends the rounds, so the first
  // difference is the one reported.
  for (int round = 0; round < kRounds && work->fault.empty(); ++round) {
    for (std::size_t k = 0; k < count; ++k) {
      // Wraps round so that each pass covers every fixture once. With 20 fixtures and start 7, k =
      // 12 gives 19 and k = 13 gives 0.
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
  // All emblems are read before the first thread starts, so the threads do no file work and share
  // buffers that no longer change.
  std::vector<Bytes> emblems(all.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (!Check(ReadWhole(fixtureDir + "\\" + all[i].name + ".ebm", &emblems[i]), "%s: cannot read the emblem",
               all[i].name.c_str())) {
      return;
    }
  }
  constexpr std::size_t kThreads = 8;
  // Sized once, before any thread gets the address of its entry; growing the vector later would
  // move the entries under running threads.
  std::vector<OverlapWork> work(kThreads);
  std::vector<HANDLE> threads;
  for (std::size_t t = 0; t < kThreads; ++t) {
    // Spreads the starting points evenly so that different emblems are decoded at the same moment.
    // With 20 fixtures the eight threads start at 0, 2, 5, 7, 10, 12, 15 and 17.
    work[t] = OverlapWork{&m, &all, &emblems, t * all.size() / kThreads, 0, {}};
    HANDLE h = CreateThread(nullptr, 0, DecodeAllOverlapping, &work[t], 0, nullptr);
    // A failed start ends the loop, but the threads already running are still waited for and
    // judged below.
    if (!Check(h != nullptr, "CreateThread failed for decoding thread %u", static_cast<unsigned>(t))) {
      break;
    }
    threads.push_back(h);
  }
  // WaitForMultipleObjects does not accept a count of zero, so the wait is skipped when no thread
  // was started.
  if (!threads.empty()) {
    const DWORD waited =
        WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, 5 * 60 * 1000);
    // TRUE waits for all threads together. Success is a value below WAIT_OBJECT_0 plus the count;
    // a timeout after five minutes or a failed wait gives a larger one.
    Check(waited < WAIT_OBJECT_0 + threads.size(), "the decoding threads did not end (wait gave %lu)",
          static_cast<unsigned long>(waited));
    for (HANDLE h : threads) {
      CloseHandle(h);
    }
  }
  int calls = 0;
  // Thread t uses work[t] and creation stops at the first failure, so the first threads.size()
  // entries are exactly those that ran.
  for (std::size_t t = 0; t < threads.size(); ++t) {
    Check(work[t].fault.empty(), "decoding thread %u, overlapping the others: %s", static_cast<unsigned>(t),
          work[t].fault.c_str());
    // Without faults the sum is threads times 3 rounds times fixtures: 8 threads and 20 fixtures
    // make 480.
    calls += work[t].calls;
  }
  std::printf("wincheck: %d overlapping decodes on %u threads\n", calls, static_cast<unsigned>(threads.size()));
}

}  // namespace wincheck
