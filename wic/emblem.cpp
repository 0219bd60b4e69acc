#include "wic/emblem.h"

#include <wincodec.h>

#include <cstdlib>
#include <new>

namespace wic {

namespace {

// The core reads no more than its window; one byte past it tells a stream
// that does not end within it from one cut short at its end.
constexpr ULONG kReadCap = ebm::kEmblemWindow + 1;

HRESULT SeekTo(IStream* stream, LONGLONG offset, DWORD origin, ULARGE_INTEGER* position) {
  LARGE_INTEGER move;
  move.QuadPart = offset;
  return stream->Seek(move, origin, position);
}

// The source's first bytes, read from its start: S_OK with `*count` bytes.
HRESULT ReadSource(IStream* stream, BYTE* buffer, ULONG* count) {
  *count = 0;
  const HRESULT hr = SeekTo(stream, 0, STREAM_SEEK_SET, nullptr);
  if (FAILED(hr)) {
    return hr;
  }
  return ReadUpTo(stream, buffer, kReadCap, count);
}

// Memory for a source read, from the heap: 10 KiB is too much for a stack
// that belongs to somebody else's thread.
struct SourceBuffer {
  BYTE* bytes = static_cast<BYTE*>(std::malloc(kReadCap));
  ~SourceBuffer() { std::free(bytes); }
};

}  // namespace

HRESULT ReadUpTo(IStream* stream, BYTE* buffer, ULONG capacity, ULONG* count) {
  *count = 0;
  while (*count < capacity) {
    const ULONG asked = capacity - *count;
    ULONG got = 0;
    const HRESULT hr = stream->Read(buffer + *count, asked, &got);
    if (FAILED(hr)) {
      return hr;
    }
    if (got > asked) {
      // A stream that says it wrote past what it was given: nothing it
      // said can be believed.
      return WINCODEC_ERR_STREAMREAD;
    }
    if (got == 0) {
      break;
    }
    *count += got;
  }
  return S_OK;
}

HRESULT RefusalResult(ebm::RefusalKind kind) {
  switch (kind) {
    case ebm::RefusalKind::kNone:
      return S_OK;
    // Not an emblem, or not the BMP header an emblem holds.
    case ebm::RefusalKind::kEmpty:
    case ebm::RefusalKind::kTooShort:
    case ebm::RefusalKind::kNoSignature:
    case ebm::RefusalKind::kHeaderCut:
    case ebm::RefusalKind::kHeaderSize:
    case ebm::RefusalKind::kPlanes:
    case ebm::RefusalKind::kBitCount:
      return WINCODEC_ERR_BADHEADER;
    // Larger than an emblem may be: the picture, or the stream and what it
    // inflates to.
    case ebm::RefusalKind::kWidth:
    case ebm::RefusalKind::kHeight:
    case ebm::RefusalKind::kStreamPastWindow:
    case ebm::RefusalKind::kInflatesPastWindow:
      return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
    // A damaged stream, or data that do not hold what the header says.
    case ebm::RefusalKind::kStreamCorrupt:
    case ebm::RefusalKind::kStreamChecksum:
    case ebm::RefusalKind::kStreamCutShort:
    case ebm::RefusalKind::kPaletteOrMasksBeyondData:
    case ebm::RefusalKind::kPixelsBeyondData:
      return WINCODEC_ERR_BADIMAGE;
    case ebm::RefusalKind::kOutOfMemory:
      return E_OUTOFMEMORY;
  }
  return WINCODEC_ERR_BADIMAGE;
}

HRESULT Emblem::Read(IStream* stream, Emblem** out) {
  *out = nullptr;
  SourceBuffer source;
  Emblem* emblem = new (std::nothrow) Emblem;
  if (source.bytes == nullptr || emblem == nullptr) {
    delete emblem;
    return E_OUTOFMEMORY;
  }
  ULONG count = 0;
  HRESULT hr = ReadSource(stream, source.bytes, &count);
  if (SUCCEEDED(hr)) {
    hr = RefusalResult(ebm::OpenEmblem(source.bytes, count, &emblem->window_, &emblem->dib_).kind);
  }
  if (FAILED(hr)) {
    delete emblem;
    return hr;
  }
  *out = emblem;
  return S_OK;
}

void Emblem::AddRef() { InterlockedIncrement(&refs_); }

void Emblem::Release() {
  if (InterlockedDecrement(&refs_) == 0) {
    delete this;
  }
}

HRESULT Emblem::Decode(std::int32_t width, std::int32_t height, BYTE* rows, std::size_t stride) const {
  const ebm::PixelTarget target{rows, stride, ebm::RowOrder::kTopDown, width, height,
                                ebm::PixelFormat::kBgr24};
  const std::size_t workBytes = ebm::WorkBytes(dib_, target);
  std::uint8_t* work = nullptr;
  if (workBytes > 0) {
    work = static_cast<std::uint8_t*>(std::malloc(workBytes));
    if (work == nullptr) {
      return E_OUTOFMEMORY;
    }
  }
  const bool decoded = ebm::NormalizeDib(dib_, target, work, workBytes);
  std::free(work);
  // The callers check the target before, so this is a fault of ours.
  return decoded ? S_OK : E_UNEXPECTED;
}

HRESULT CanDecode(IStream* stream, bool* decodes) {
  *decodes = false;
  ULARGE_INTEGER position;
  HRESULT hr = SeekTo(stream, 0, STREAM_SEEK_CUR, &position);
  if (FAILED(hr)) {
    return hr;
  }
  Emblem* emblem = nullptr;
  hr = Emblem::Read(stream, &emblem);
  if (emblem != nullptr) {
    emblem->Release();
  }
  *decodes = SUCCEEDED(hr);
  // A source that is no emblem is an answer, not a failure; one that
  // cannot be read is both.
  const bool refused = hr == WINCODEC_ERR_BADHEADER || hr == WINCODEC_ERR_BADIMAGE ||
                       hr == WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
  const bool readFailed = FAILED(hr) && !refused;
  const HRESULT restored = SeekTo(stream, static_cast<LONGLONG>(position.QuadPart), STREAM_SEEK_SET,
                                  nullptr);
  if (readFailed) {
    return hr;
  }
  return restored;
}

}  // namespace wic
