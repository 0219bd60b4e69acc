// IWICBitmapSourceTransform, which mingw-w64's <wincodec.h> does not
// declare: a source that can give itself scaled (and, in general, flipped,
// rotated or converted), so that a consumer need not take the whole picture.
// The methods in the order of the interface's vtable.
#ifndef DADAZAVA_WIC_SOURCE_TRANSFORM_H
#define DADAZAVA_WIC_SOURCE_TRANSFORM_H

#include <windows.h>
#include <wincodec.h>

#ifndef __IWICBitmapSourceTransform_INTERFACE_DEFINED__
#define __IWICBitmapSourceTransform_INTERFACE_DEFINED__
struct IWICBitmapSourceTransform : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* prc, UINT uiWidth, UINT uiHeight,
                                               WICPixelFormatGUID* pguidDstFormat,
                                               WICBitmapTransformOptions dstTransform, UINT nStride,
                                               UINT cbBufferSize, BYTE* pbBuffer) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetClosestSize(UINT* puiWidth, UINT* puiHeight) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetClosestPixelFormat(WICPixelFormatGUID* pguidDstFormat) = 0;
  virtual HRESULT STDMETHODCALLTYPE DoesSupportTransform(WICBitmapTransformOptions dstTransform,
                                                         BOOL* pfIsSupported) = 0;
};
#endif

namespace wic {
// {3B16811B-6A43-4EC9-B713-3D5A0C13B940}
constexpr IID kIidSourceTransform = {0x3b16811b, 0x6a43, 0x4ec9, {0xb7, 0x13, 0x3d, 0x5a, 0x0c, 0x13, 0xb9, 0x40}};
}  // namespace wic

#endif
