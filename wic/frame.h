// The decoder's one frame: the emblem's picture as 24bppBGR, whole, in any
// rectangle, or scaled by the core's sampled decode.
#ifndef DADAZAVA_WIC_FRAME_H
#define DADAZAVA_WIC_FRAME_H

#include <windows.h>
#include <wincodec.h>

#include "wic/emblem.h"

namespace wic {

// A new frame of `emblem` (which it keeps a reference to), with one
// reference, in *out.
HRESULT CreateFrame(Emblem* emblem, IWICBitmapFrameDecode** out);

}  // namespace wic

#endif
