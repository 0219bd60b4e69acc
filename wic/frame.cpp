/*
 * Serves an emblem's pixels through two WIC interfaces that share one object and one reference
 * count. A request is first fitted to the picture, then an empty rectangle succeeds at once, and
 * only after that is the caller's buffer measured. Whole pictures, at full or reduced size, are
 * decoded straight into the caller's rows. A part of the full-size picture is cut from a copy
 * decoded on first need and kept under a lock; a part of a reduced one is cut from a temporary
 * decode. The emblem itself is only read, so the kept copy is the one thing besides the count that
 * changes after construction.
 */
#include "wic/frame.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "wic/module.h"
#include "wic/source_transform.h"

namespace wic {

namespace {

constexpr double kDotsPerInch = 96.0;

// The rectangle asked for within a picture of width x height: the whole
// picture for none. E_INVALIDARG when it does not lie inside.
HRESULT Within(const WICRect* asked, std::int32_t width, std::int32_t height, WICRect* rect) {
  if (asked == nullptr) {
    *rect = {0, 0, width, height};
    return S_OK;
  }
  *rect = *asked;
  // Signs are tested first, as later code casts these fields to unsigned. The sums are made in 64
  // bits: X = 1 with Width = 2147483647 would overflow 32 and might seem to fit. An empty
  // rectangle passes, even one on the far edge.
  if (rect->X < 0 || rect->Y < 0 || rect->Width < 0 || rect->Height < 0 ||
      static_cast<std::int64_t>(rect->X) + rect->Width > width ||
      static_cast<std::int64_t>(rect->Y) + rect->Height > height) {
    return E_INVALIDARG;
  }
  return S_OK;
}

// Whether `bytes` at `buffer`, rows `stride` apart, hold the rectangle's
// pixels. Reckoned in 64 bits: a stride times a height overflows 32.
HRESULT Holds(const WICRect& rect, UINT stride, UINT bytes, const BYTE* buffer) {
  if (buffer == nullptr) {
    return E_INVALIDARG;
  }
  const std::uint64_t rowBytes = std::uint64_t{ebm::kPixelBytes} * static_cast<std::uint32_t>(rect.Width);
  if (stride < rowBytes) {
    return E_INVALIDARG;
  }
  // The last row needs its pixels but not its padding: 10 x 4 at a stride of 32 takes 32 * 3 + 30
  // = 126 bytes, not 128. A height of 0 would wrap to a huge number here, so callers must deal
  // with empty rectangles beforehand.
  const std::uint64_t needed =
      std::uint64_t{stride} * (static_cast<std::uint32_t>(rect.Height) - 1u) + rowBytes;
  return bytes < needed ? WINCODEC_ERR_INSUFFICIENTBUFFER : S_OK;
}

// Copies the rectangle out of a whole picture, top row first, `from` bytes
// a row.
void CopyRect(const BYTE* picture, std::size_t from, const WICRect& rect, UINT stride, BYTE* buffer) {
  const std::size_t rowBytes = std::size_t{ebm::kPixelBytes} * static_cast<std::uint32_t>(rect.Width);
  for (std::int32_t y = 0; y < rect.Height; ++y) {
    // Rows in the source are found from the rectangle's origin, rows in the buffer from 0, each
    // with its own stride. Padding in the caller's rows is left untouched.
    const BYTE* row = picture + static_cast<std::size_t>(rect.Y + y) * from +
                      std::size_t{ebm::kPixelBytes} * static_cast<std::uint32_t>(rect.X);
    std::memcpy(buffer + static_cast<std::size_t>(y) * stride, row, rowBytes);
  }
}

bool IsWhole(const WICRect& rect, std::int32_t width, std::int32_t height) {
  return rect.X == 0 && rect.Y == 0 && rect.Width == width && rect.Height == height;
}

// Memory for a whole picture of width x height, rows of RowStride bytes;
// null when it cannot be had (or would not fit in an address).
BYTE* PictureMemory(std::int32_t width, std::int32_t height) {
  const std::uint64_t bytes = ebm::PictureBytes(ebm::PixelFormat::kBgr24, width, height);
  // The size is compared before it is narrowed: in a 32-bit build a larger one would be cut down
  // and yield too small a block. The caller releases the block with std::free.
  if (bytes == 0 || bytes > SIZE_MAX) {
    return nullptr;
  }
  return static_cast<BYTE*>(std::malloc(static_cast<std::size_t>(bytes)));
}

// Both bases derive from IUnknown, and the one set of overrides here serves them both. The
// destructor is private, so an object can go only through Release.
class Frame final : public IWICBitmapFrameDecode, public IWICBitmapSourceTransform {
 public:
  explicit Frame(Emblem* emblem) : emblem_(emblem) {
    emblem_->AddRef();
    ModuleAddRef();
  }

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) {
      return E_POINTER;
    }
    // IUnknown is answered through the same base as the frame interface, since COM tells objects
    // apart by comparing that pointer; a direct cast to IUnknown would be ambiguous.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IWICBitmapSource) ||
        IsEqualIID(riid, IID_IWICBitmapFrameDecode)) {
      *out = static_cast<IWICBitmapFrameDecode*>(this);
    } else if (IsEqualIID(riid, kIidSourceTransform)) {
      *out = static_cast<IWICBitmapSourceTransform*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because refs_ no longer exists once the object is deleted.
    const LONG left = InterlockedDecrement(&refs_);
    if (left == 0) {
      delete this;
    }
    return static_cast<ULONG>(left);
  }

  // IWICBitmapSource
  HRESULT STDMETHODCALLTYPE GetSize(UINT* width, UINT* height) override {
    if (width == nullptr || height == nullptr) {
      return E_INVALIDARG;
    }
    *width = static_cast<UINT>(emblem_->Width());
    *height = static_cast<UINT>(emblem_->Height());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPixelFormat(WICPixelFormatGUID* format) override {
    if (format == nullptr) {
      return E_INVALIDARG;
    }
    *format = GUID_WICPixelFormat24bppBGR;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetResolution(double* dpiX, double* dpiY) override {
    if (dpiX == nullptr || dpiY == nullptr) {
      return E_INVALIDARG;
    }
    *dpiX = kDotsPerInch;
    *dpiY = kDotsPerInch;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette*) override { return WINCODEC_ERR_PALETTEUNAVAILABLE; }
  HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* asked, UINT stride, UINT bytes, BYTE* buffer) override {
    const std::int32_t width = emblem_->Width();
    const std::int32_t height = emblem_->Height();
    WICRect rect;
    HRESULT hr = Within(asked, width, height, &rect);
    if (FAILED(hr)) {
      return hr;
    }
    // This must come before Holds, whose arithmetic needs at least one row. It also lets an empty
    // request succeed with a null buffer.
    if (rect.Width == 0 || rect.Height == 0) {
      return S_OK;
    }
    hr = Holds(rect, stride, bytes, buffer);
    if (FAILED(hr)) {
      return hr;
    }
    // A whole request is decoded afresh each time, even when a kept picture exists, and never
    // causes one to be made.
    if (IsWhole(rect, width, height)) {
      return emblem_->Decode(width, height, buffer, stride);  // straight into the caller's rows
    }
    const BYTE* picture = nullptr;
    hr = WholePicture(&picture);
    if (FAILED(hr)) {
      return hr;
    }
    // The lock is already released here; reading on is sound because the kept picture is neither
    // altered nor replaced while the frame lives.
    CopyRect(picture, ebm::RowStride(ebm::PixelFormat::kBgr24, width), rect, stride, buffer);
    return S_OK;
  }

  // IWICBitmapFrameDecode
  HRESULT STDMETHODCALLTYPE GetMetadataQueryReader(IWICMetadataQueryReader** reader) override {
    if (reader != nullptr) {
      *reader = nullptr;
    }
    return WINCODEC_ERR_UNSUPPORTEDOPERATION;
  }
  // An emblem carries no colour profile: there are none to give.
  HRESULT STDMETHODCALLTYPE GetColorContexts(UINT, IWICColorContext**, UINT* actual) override {
    if (actual == nullptr) {
      return E_INVALIDARG;
    }
    *actual = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource** thumbnail) override {
    if (thumbnail != nullptr) {
      *thumbnail = nullptr;
    }
    return WINCODEC_ERR_CODECNOTHUMBNAIL;
  }

  // IWICBitmapSourceTransform: any size from 1 x 1 to the picture's own,
  // by the core's sampled decode, in the one pixel format, unturned.
  HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* asked, UINT width, UINT height,
                                       WICPixelFormatGUID* format, WICBitmapTransformOptions transform,
                                       UINT stride, UINT bytes, BYTE* buffer) override {
    if (format == nullptr) {
      return E_INVALIDARG;
    }
    if (!IsEqualGUID(*format, GUID_WICPixelFormat24bppBGR)) {
      return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    }
    if (transform != WICBitmapTransformRotate0) {
      return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    }
    // The limits are checked while the values are unsigned, so the casts below cannot turn a large
    // size negative. Enlarging is refused.
    if (width < 1 || height < 1 || width > static_cast<UINT>(emblem_->Width()) ||
        height > static_cast<UINT>(emblem_->Height())) {
      return E_INVALIDARG;
    }
    const auto w = static_cast<std::int32_t>(width);
    const auto h = static_cast<std::int32_t>(height);
    // At the picture's own size the plain CopyPixels takes over, so partial requests benefit from
    // the kept picture.
    if (w == emblem_->Width() && h == emblem_->Height()) {
      return CopyPixels(asked, stride, bytes, buffer);
    }
    WICRect rect;
    // The rectangle is in the scaled picture's coordinates: with a 400-wide emblem asked for at
    // 100, X = 80 and Width = 20 fits, while Width = 21 is refused.
    HRESULT hr = Within(asked, w, h, &rect);
    if (FAILED(hr)) {
      return hr;
    }
    if (rect.Width == 0 || rect.Height == 0) {
      return S_OK;
    }
    hr = Holds(rect, stride, bytes, buffer);
    if (FAILED(hr)) {
      return hr;
    }
    if (IsWhole(rect, w, h)) {
      return emblem_->Decode(w, h, buffer, stride);
    }
    // Part of a scaled picture: the scaled picture, then the part.
    BYTE* scaled = PictureMemory(w, h);
    if (scaled == nullptr) {
      return E_OUTOFMEMORY;
    }
    // This must be the stride PictureMemory sized the block for; Decode and CopyRect both step by
    // it. The scaled picture is not kept, so each partial request decodes again.
    const std::size_t from = ebm::RowStride(ebm::PixelFormat::kBgr24, w);
    hr = emblem_->Decode(w, h, scaled, from);
    if (SUCCEEDED(hr)) {
      CopyRect(scaled, from, rect, stride, buffer);
    }
    std::free(scaled);
    return hr;
  }
  // Each side is clamped on its own, without keeping proportions: 0 x 500 asked of a 400 x 300
  // emblem gives 1 x 300. The answer is a size the scaled CopyPixels accepts.
  HRESULT STDMETHODCALLTYPE GetClosestSize(UINT* width, UINT* height) override {
    if (width == nullptr || height == nullptr) {
      return E_INVALIDARG;
    }
    *width = Clamp(*width, static_cast<UINT>(emblem_->Width()));
    *height = Clamp(*height, static_cast<UINT>(emblem_->Height()));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetClosestPixelFormat(WICPixelFormatGUID* format) override {
    if (format == nullptr) {
      return E_INVALIDARG;
    }
    *format = GUID_WICPixelFormat24bppBGR;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DoesSupportTransform(WICBitmapTransformOptions transform,
                                                 BOOL* supported) override {
    if (supported == nullptr) {
      return E_INVALIDARG;
    }
    *supported = transform == WICBitmapTransformRotate0 ? TRUE : FALSE;
    return S_OK;
  }

 private:
  // Undoes the constructor's two references. The module's goes last, since until then it keeps the
  // DLL counted as in use while the emblem is released.
  ~Frame() {
    std::free(picture_);
    emblem_->Release();
    ModuleRelease();
  }

  static UINT Clamp(UINT asked, UINT most) { return asked < 1 ? 1 : asked > most ? most : asked; }

  // The whole picture, decoded once for the rectangles asked of this frame
  // (a scaler asks for one row at a time) and kept until the frame goes.
  HRESULT WholePicture(const BYTE** picture) {
    // The lock is held through the decode, so a second thread waits and then finds the picture
    // instead of making its own. A failure leaves picture_ null, and the next call tries again.
    AcquireSRWLockExclusive(&lock_);
    HRESULT hr = S_OK;
    if (picture_ == nullptr) {
      const std::int32_t width = emblem_->Width();
      const std::int32_t height = emblem_->Height();
      BYTE* memory = PictureMemory(width, height);
      hr = memory == nullptr
               ? E_OUTOFMEMORY
               : emblem_->Decode(width, height, memory, ebm::RowStride(ebm::PixelFormat::kBgr24, width));
      if (SUCCEEDED(hr)) {
        picture_ = memory;
      } else {
        std::free(memory);
      }
    }
    *picture = picture_;
    ReleaseSRWLockExclusive(&lock_);
    return hr;
  }

  // Starts at the creator's reference, which CreateFrame passes to its caller without a further
  // AddRef.
  volatile LONG refs_ = 1;
  Emblem* emblem_;
  SRWLOCK lock_ = SRWLOCK_INIT;
  BYTE* picture_ = nullptr;  // once made, never changed until the frame goes
};

}  // namespace

HRESULT CreateFrame(Emblem* emblem, IWICBitmapFrameDecode** out) {
  // The non-throwing new turns a lack of memory into an HRESULT, as COM callers expect no C++
  // exception.
  Frame* frame = new (std::nothrow) Frame(emblem);
  if (frame == nullptr) {
    *out = nullptr;
    return E_OUTOFMEMORY;
  }
  *out = frame;
  return S_OK;
}

}  // namespace wic
