// The decoder: reads an emblem from the stream it is given and hands out
// its one frame.
#include <windows.h>
#include <wincodec.h>

#include <new>

#include "wic/emblem.h"
#include "wic/frame.h"
#include "wic/ids.h"
#include "wic/module.h"

namespace wic {

namespace {

// Implements a COM object that parses its stream once and serves the result from then on.
// Initialize reads the emblem and stores it in emblem_; GetFrameCount and GetFrame fetch it
// through Opened and answer WINCODEC_ERR_NOTINITIALIZED until it is there. Palette, metadata,
// preview, colour contexts and thumbnail are refused, with any output pointer cleared first. A
// slim lock guards emblem_, which is set at most once, and an interlocked count governs the
// decoder's own lifetime. Each live decoder also counts towards the module's use.
class Decoder final : public IWICBitmapDecoder {
 public:
  Decoder() { ModuleAddRef(); }

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) {
      return E_POINTER;
    }
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IWICBitmapDecoder)) {
      *out = static_cast<IWICBitmapDecoder*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    // The decremented value is kept in a local because refs_ is gone once the object has deleted
    // itself.
    const LONG left = InterlockedDecrement(&refs_);
    if (left == 0) {
      delete this;
    }
    return static_cast<ULONG>(left);
  }

  // IWICBitmapDecoder
  HRESULT STDMETHODCALLTYPE QueryCapability(IStream* stream, DWORD* capability) override {
    if (stream == nullptr || capability == nullptr) {
      return E_INVALIDARG;
    }
    *capability = 0;
    bool decodes = false;
    // A source that is refused as an emblem still comes back as success with decodes false, so the
    // caller gets S_OK and capability 0. Only a failed read or seek leaves through the error
    // return.
    const HRESULT hr = CanDecode(stream, &decodes);
    if (FAILED(hr)) {
      return hr;
    }
    if (decodes) {
      *capability = WICBitmapDecoderCapabilityCanDecodeAllImages;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Initialize(IStream* stream, WICDecodeOptions) override {
    if (stream == nullptr) {
      return E_INVALIDARG;
    }
    // An early way out that spares a second call the read. It does not settle a race, since the
    // lock is dropped again before the read; the test under the exclusive lock does that.
    if (Opened() != nullptr) {
      return WINCODEC_ERR_WRONGSTATE;
    }
    Emblem* emblem = nullptr;
    // The stream is read without holding the lock, so a slow stream does not block threads that
    // call GetFrame. A failure leaves emblem_ null, and Initialize may be called again.
    const HRESULT hr = Emblem::Read(stream, &emblem);
    if (FAILED(hr)) {
      return hr;
    }
    AcquireSRWLockExclusive(&lock_);
    const bool first = emblem_ == nullptr;
    if (first) {
      // The reference that Read handed over passes to the decoder here, and the destructor gives
      // it back.
      emblem_ = emblem;
    }
    ReleaseSRWLockExclusive(&lock_);
    if (!first) {  // another thread's Initialize came first
      emblem->Release();
      return WINCODEC_ERR_WRONGSTATE;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetContainerFormat(GUID* format) override {
    if (format == nullptr) {
      return E_INVALIDARG;
    }
    *format = kContainerFormat;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDecoderInfo(IWICBitmapDecoderInfo** info) override {
    if (info == nullptr) {
      return E_INVALIDARG;
    }
    *info = nullptr;
    IWICImagingFactory* factory = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IWICImagingFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) {
      return hr;
    }
    IWICComponentInfo* component = nullptr;
    hr = factory->CreateComponentInfo(kDecoderClsid, &component);
    // The factory is needed only for the one call, so it is released before the result is checked
    // and no path leaks it.
    factory->Release();
    if (FAILED(hr)) {
      return hr;
    }
    hr = component->QueryInterface(IID_IWICBitmapDecoderInfo, reinterpret_cast<void**>(info));
    component->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette*) override { return WINCODEC_ERR_PALETTEUNAVAILABLE; }
  HRESULT STDMETHODCALLTYPE GetMetadataQueryReader(IWICMetadataQueryReader** reader) override {
    if (reader != nullptr) {
      *reader = nullptr;
    }
    return WINCODEC_ERR_UNSUPPORTEDOPERATION;
  }
  HRESULT STDMETHODCALLTYPE GetPreview(IWICBitmapSource** preview) override {
    if (preview != nullptr) {
      *preview = nullptr;
    }
    return WINCODEC_ERR_UNSUPPORTEDOPERATION;
  }
  HRESULT STDMETHODCALLTYPE GetColorContexts(UINT, IWICColorContext**, UINT* actual) override {
    if (actual != nullptr) {
      *actual = 0;
    }
    return WINCODEC_ERR_UNSUPPORTEDOPERATION;
  }
  HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource** thumbnail) override {
    if (thumbnail != nullptr) {
      *thumbnail = nullptr;
    }
    return WINCODEC_ERR_CODECNOTHUMBNAIL;
  }
  HRESULT STDMETHODCALLTYPE GetFrameCount(UINT* count) override {
    if (count == nullptr) {
      return E_INVALIDARG;
    }
    *count = 0;
    if (Opened() == nullptr) {
      return WINCODEC_ERR_NOTINITIALIZED;
    }
    *count = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetFrame(UINT index, IWICBitmapFrameDecode** frame) override {
    if (frame == nullptr) {
      return E_INVALIDARG;
    }
    *frame = nullptr;
    Emblem* emblem = Opened();
    if (emblem == nullptr) {
      return WINCODEC_ERR_NOTINITIALIZED;
    }
    // Checked after the emblem, so an uninitialized decoder reports that state whatever the index.
    if (index != 0) {
      return WINCODEC_ERR_FRAMEMISSING;
    }
    // Opened adds no reference: the pointer passed on is borrowed from the decoder.
    return CreateFrame(emblem, frame);
  }

 private:
  // Private, so that only Release can destroy a decoder. The module count taken in the constructor
  // is given back last.
  ~Decoder() {
    if (emblem_ != nullptr) {
      emblem_->Release();
    }
    ModuleRelease();
  }

  // The emblem once Initialize has succeeded, else null. It stays until the
  // decoder goes, so the pointer may be used after the lock.
  Emblem* Opened() {
    AcquireSRWLockShared(&lock_);
    Emblem* emblem = emblem_;
    ReleaseSRWLockShared(&lock_);
    return emblem;
  }

  // Starts at 1 for the creator, which CreateDecoder drops again.
  volatile LONG refs_ = 1;
  SRWLOCK lock_ = SRWLOCK_INIT;
  Emblem* emblem_ = nullptr;
};

}  // namespace

HRESULT CreateDecoder(REFIID riid, void** out) {
  Decoder* decoder = new (std::nothrow) Decoder;
  if (decoder == nullptr) {
    return E_OUTOFMEMORY;
  }
  // On success the count goes from 1 to 2 and the Release below brings it back to 1, the caller's.
  // For an unsupported interface it stays 1, and that Release deletes the decoder.
  const HRESULT hr = decoder->QueryInterface(riid, out);
  decoder->Release();
  return hr;
}

}  // namespace wic
