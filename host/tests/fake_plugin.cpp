// Modules that spihost must refuse or not trust. Built three times:
//   FAKE_NOT_A_FILTER    all six exports, but it calls itself "00AM"
//   FAKE_MISSING_EXPORT  an import filter without IsSupported
//   FAKE_BAD_PICTURE     an import filter whose GetPicture succeeds with the
//                        blocks that SPIHOST_FAKE_PICTURE names (see below)
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#define FAKE_EXPORT __attribute__((visibility("default")))

extern "C" {

FAKE_EXPORT int GetPluginInfo(int index, char* buf, int len) {
#if defined(FAKE_NOT_A_FILTER)
  const char* const strings[] = {"00AM", "fake archive", "*.ebm", "fake (*.ebm)"};
#else
  const char* const strings[] = {"00IN", "fake filter", "*.ebm", "fake (*.ebm)"};
#endif
  if (index < 0 || index > 3 || len <= 0) return 0;
  const int n = static_cast<int>(std::strlen(strings[index])) + 1;
  const int stored = n < len ? n : len;
  std::memcpy(buf, strings[index], static_cast<std::size_t>(stored));
  return stored;
}

#if !defined(FAKE_MISSING_EXPORT)
FAKE_EXPORT int IsSupported(const char*, unsigned long) { return 0; }
#endif
FAKE_EXPORT int GetPictureInfo(const char*, long, unsigned, void*) { return 2; }
#if defined(FAKE_BAD_PICTURE)
namespace {

void Put32(unsigned char* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

// Heap blocks, as the real module hands over off Windows:
//   good          a 2 x 2 picture, all as it should be
//   short-pixels  1000 x 1000 x 24 with biSizeImage 0 and a 16-byte pixel block
//   lying-size    the same with biSizeImage 3000000
//   short-header  a header block of 20 bytes
//   header-size   biSize 400 in a 40-byte block
//   bits          32 bits per pixel
//   width         a width of 100000
FAKE_EXPORT int GetPicture(const char*, long, unsigned, void** header, void** pixels, void*, long) {
  const char* kind = std::getenv("SPIHOST_FAKE_PICTURE");
  const std::string_view k = kind != nullptr ? kind : "good";
  std::size_t headerBytes = 40;
  std::uint32_t size = 40, width = 2, height = 2, bits = 24, sizeImage = 16;
  std::size_t pixelBytes = 16;
  if (k == "short-pixels" || k == "lying-size") {
    width = height = 1000;
    sizeImage = k == "lying-size" ? 3000000 : 0;
  } else if (k == "short-header") {
    headerBytes = 20;
  } else if (k == "header-size") {
    size = 400;
  } else if (k == "bits") {
    bits = 32;
  } else if (k == "width") {
    width = 100000;
  }
  auto* h = static_cast<unsigned char*>(std::calloc(1, headerBytes));
  auto* p = static_cast<unsigned char*>(std::calloc(1, pixelBytes));
  if (headerBytes >= 40) {
    Put32(h, size);
    Put32(h + 4, width);
    Put32(h + 8, height);
    h[12] = 1;
    h[14] = static_cast<unsigned char>(bits);
    Put32(h + 20, sizeImage);
  } else {
    Put32(h, 40);
  }
  std::memset(p, 0x7F, pixelBytes);
  *header = h;
  *pixels = p;
  return 0;
}
#else
FAKE_EXPORT int GetPicture(const char*, long, unsigned, void**, void**, void*, long) { return 2; }
#endif
FAKE_EXPORT int GetPreview(const char*, long, unsigned, void**, void**, void*, long) { return -1; }
FAKE_EXPORT int ConfigurationDlg(void*, int) { return -1; }
}
