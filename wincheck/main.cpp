// The Windows host-check: loads the real module as a viewer would and
// calls every export on the fixtures that make_fixtures wrote, comparing
// the decoded blocks with what the native build made of the same emblems.
//
//   wincheck MODULE FIXTURE_DIR [--dialog]
//
// --dialog also shows the settings message box (a display is needed) and
// has a helper thread read it back and press OK. Each kind of check has a
// file of its own (host_view.h lists them).
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "wincheck/host_view.h"

using namespace wincheck;

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::puts("usage: wincheck MODULE FIXTURE_DIR [--dialog]");
    return 2;
  }
  const std::string modulePath = WindowsPath(argv[1]);
  const std::string fixtureDir = WindowsPath(argv[2]);
  const bool dialog = argc == 4 && std::strcmp(argv[3], "--dialog") == 0;
#if defined(_WIN64)
  const char* originalFilename = "Dadazava.sph";
  std::puts("wincheck: 64-bit host");
#else
  const char* originalFilename = "Dadazava.spi";
  std::puts("wincheck: 32-bit host");
#endif
  const std::string scratch = fixtureDir + "\\scratch-" + std::to_string(8 * sizeof(void*));
  CreateDirectoryA(scratch.c_str(), nullptr);

  Module m;
  if (!Load(modulePath, &m)) {
    std::printf("%d passed, %d failed\n", PassedChecks(), FailedChecks());
    return 1;
  }
  Bytes emblem;
  ReadWhole(fixtureDir + "\\plain24-24x24.ebm", &emblem);
  Check(!emblem.empty(), "no fixture plain24-24x24 in %s", fixtureDir.c_str());
#if defined(__i386__)
  CheckStdcall(m, emblem);
#endif
  CheckPluginInfo(m);
  CheckPreview(m, emblem, fixtureDir + "\\plain24-24x24.ebm");
  CheckPictureInfo(m, fixtureDir, scratch);
  CheckIsSupported(m, fixtureDir, scratch);
  int fixtures = 0;
  int decoded = 0;
  CheckPictures(m, fixtureDir, scratch, &fixtures, &decoded);
  CheckOverlappingDecodes(m, fixtureDir);
#if defined(_WIN64)
  CheckWideArguments(m, fixtureDir);
#endif
  CheckVersionBlock(modulePath, m.handle, originalFilename);
  CheckConfiguration(m, dialog);
  FreeLibrary(m.handle);

  std::printf("wincheck: %d fixtures, %d decoded pixel for pixel as the native build\n", fixtures, decoded);
  std::printf("%d passed, %d failed\n", PassedChecks(), FailedChecks());
  return FailedChecks() == 0 ? 0 : 1;
}
