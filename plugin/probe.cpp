// Recognising an emblem and describing it without decoding: IsSupported
// and GetPictureInfo.
#include <cstdint>
#include <cstring>

#include "plugin/plugin_api.h"
#include "plugin/result_codes.h"
#include "plugin/source_window.h"

namespace {

// IsSupported looks at the first 2000 bytes of a source, which hold the
// signature of any emblem; a viewer hands it at least that many.
constexpr DWORD kProbeSize = 2000;

// A source word whose bits from 16 up are all zero is a file handle.
bool IsFileHandle(UINT_PTR source) { return (source >> 16) == 0; }

// Every emblem is reported at this size and depth, whatever its BMP says.
constexpr std::int32_t kReportedWidth = 24;
constexpr std::int32_t kReportedHeight = 24;
constexpr std::int16_t kReportedDepth = 24;

}  // namespace

extern "C" {

// The name is never read: only the source word counts.
DADAZAVA_EXPORT int WINAPI IsSupported(LPCSTR, UINT_PTR source) {
  std::uint8_t probe[kProbeSize];
  if (!IsFileHandle(source)) {
    // The viewer's interface gives no length: the address holds the file's
    // first 2000 bytes.
    std::memcpy(probe, reinterpret_cast<const void*>(source), kProbeSize);
  } else {
    // A failed or short read leaves zeros. The handle stays where the read
    // leaves it; it is not moved back.
    std::memset(probe, 0, sizeof probe);
    DWORD read = 0;
    ReadFile(reinterpret_cast<HANDLE>(source), probe, kProbeSize, &read, nullptr);
  }
  return ebm::HasEmblemSignature(probe) ? 1 : 0;
}

DADAZAVA_EXPORT int WINAPI GetPictureInfo(LPCSTR source, LONG_PTR lengthOrOffset, UINT flags,
                                          PictureInfo* info) {
  SourceWindow window;
  const int status = FillSourceWindow(source, lengthOrOffset, flags, &window);
  if (status != kResultSuccess) {
    return status;
  }
  // The stream is neither inflated nor its BMP read.
  if (!ebm::HasEmblemSignature(window.data)) {
    return kResultUnknownFormat;
  }
  PictureInfo result;
  std::memset(&result, 0, sizeof result);  // padding of a 64-bit build included
  result.width = kReportedWidth;
  result.height = kReportedHeight;
  result.colorDepth = kReportedDepth;
  result.hInfo = nullptr;  // no text information
  // The record is written once, whole, and only now.
  std::memcpy(info, &result, sizeof result);
  return kResultSuccess;
}

}  // extern "C"
