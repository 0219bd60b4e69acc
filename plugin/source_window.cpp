#include "plugin/source_window.h"

#include <cstdio>
#include <cstring>

#include "plugin/result_codes.h"

namespace {

constexpr UINT kSourceFile = 0;
constexpr UINT kSourceMemory = 1;
constexpr LONG_PTR kLeastMemorySource = ebm::kLeastSource;

// A seek that cannot be made leaves the stream where it is: an offset before
// the start reads from the start, one past the end reads nothing.
void SeekFromStart(std::FILE* file, LONG_PTR offset) {
#if defined(_WIN32)
  _fseeki64(file, static_cast<long long>(offset), SEEK_SET);
#else
  fseeko(file, static_cast<off_t>(offset), SEEK_SET);
#endif
}

// Reads a file's first bytes into the window, or points window->data at the
// host's memory, and puts their number in window->count (left 0 when
// nothing is read); the status as for FillSourceWindow.
int ReadSource(LPCSTR source, LONG_PTR lengthOrOffset, UINT flags, SourceWindow* window) {
  switch (flags & 7) {
    case kSourceFile: {
      std::FILE* file = source == nullptr ? nullptr : std::fopen(source, "rb");
      if (file == nullptr) {
        return kResultFileReadError;
      }
      SeekFromStart(file, lengthOrOffset);
      window->count = static_cast<std::uint32_t>(std::fread(window->bytes, 1, sizeof window->bytes, file));
      std::fclose(file);
      return kResultSuccess;
    }
    case kSourceMemory: {
      if (lengthOrOffset < kLeastMemorySource) {
        return kResultUnknownFormat;  // nothing is read from the host's memory
      }
      const std::uint32_t count = static_cast<std::uint64_t>(lengthOrOffset) < ebm::kEmblemWindow
                                      ? static_cast<std::uint32_t>(lengthOrOffset)
                                      : ebm::kEmblemWindow;
      window->data = reinterpret_cast<const std::uint8_t*>(source);
      window->count = count;
      return kResultSuccess;
    }
    default:
      return kResultNotSupported;
  }
}

}  // namespace

// Only the source's bytes are read from the window, and the two signature
// bytes whatever the count: a source shorter than two bytes leaves zeros
// there. Nothing behind them is ever read, so nothing else is cleared.
int FillSourceWindow(LPCSTR source, LONG_PTR lengthOrOffset, UINT flags, SourceWindow* window) {
  window->count = 0;
  window->data = window->bytes;
  const int status = ReadSource(source, lengthOrOffset, flags, window);
  if (window->count < 2) {
    // Only a file (or a failed read) gives fewer than two bytes: a memory
    // source shorter than three is refused before it is looked at.
    window->data = window->bytes;
    std::memset(window->bytes + window->count, 0, 2 - window->count);
  }
  return status;
}
