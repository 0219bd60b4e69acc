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

// Puts the source's first bytes at the start of the window and their number
// in window->count (left 0 when nothing is read); the status as for
// FillSourceWindow.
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
      std::memcpy(window->bytes, source, count);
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
  const int status = ReadSource(source, lengthOrOffset, flags, window);
  if (window->count < 2) {
    std::memset(window->bytes + window->count, 0, 2 - window->count);
  }
  return status;
}
