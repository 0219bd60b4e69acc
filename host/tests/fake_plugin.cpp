// Modules that spihost must refuse. Built twice:
//   FAKE_NOT_A_FILTER    all six exports, but it calls itself "00AM"
//   FAKE_MISSING_EXPORT  an import filter without IsSupported
#include <cstring>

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
FAKE_EXPORT int GetPicture(const char*, long, unsigned, void**, void**, void*, long) { return 2; }
FAKE_EXPORT int GetPreview(const char*, long, unsigned, void**, void**, void*, long) { return -1; }
FAKE_EXPORT int ConfigurationDlg(void*, int) { return -1; }
}
