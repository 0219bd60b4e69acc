// The core's one header in a translation unit that has <windows.h> before
// it: under mingw-w64 the real one, natively a shim (shim/windows.h) that
// defines the macros of the real one that could clash with a C++ name.
// Compiling is the check; the program only says so.
#include <windows.h>

#include <cstdio>

#include "ebm/ebm.h"

static_assert(ebm::kBiRgb == BI_RGB && ebm::kBiRle8 == BI_RLE8 && ebm::kBiRle4 == BI_RLE4 &&
                  ebm::kBiBitFields == BI_BITFIELDS,
              "the core's compression values are the BMP format's");

// Every kind of name the header declares, used once.
int CoreBesideWindowsH() {
  ebm::DibHeader dib{};
  dib.layout = ebm::Layout::kRows24;
  const ebm::PixelTarget target{nullptr, 0, ebm::RowOrder::kTopDown, 1, 1, ebm::PixelFormat::kBgr24};
  const ebm::Refusal refusal = ebm::OutOfMemory(ebm::PictureBytes(target.format, 24, 24));
  return ebm::IsNotAnEmblem(refusal.kind) ? 1 : static_cast<int>(ebm::WorkBytes(dib, target));
}

#if !defined(_WIN32)
int main() {
  std::printf("ebm/ebm.h compiles beside <windows.h>: %d\n", CoreBesideWindowsH());
  return 0;
}
#endif
