// The built Dadazava.spi loaded as a viewer would load it, by dlopen.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "plugin/plugin_api.h"
#include "tests/support/emblem_builder.h"

namespace {

// Loads the built module afresh for each test and asks two things of it: whether the exported
// GetPicture gives the same header and pixels as the fixture's own decode, and whether a list of
// internal names stays out of reach. The handle is closed when the test's scope ends, so a pointer
// found through it may be called only while the Module object lives.
struct Module {
  Module() : handle(dlopen(DADAZAVA_MODULE_PATH, RTLD_NOW | RTLD_LOCAL)) {}
  ~Module() {
    if (handle != nullptr) {
      dlclose(handle);
    }
  }
  // A copy would hold the same handle and close it a second time.
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  void* handle;
};

TEST(ModuleFile, DecodesThroughItsOwnGetPicture) {
  Module module;
  ASSERT_NE(module.handle, nullptr) << dlerror();
  using GetPictureFn = decltype(&GetPicture);
  auto get = reinterpret_cast<GetPictureFn>(dlsym(module.handle, "GetPicture"));
  ASSERT_NE(get, nullptr);

  fixture::Bmp bmp;
  bmp.width = 3;
  // A negative height marks a top-down source, so the comparison covers the turning of rows too.
  bmp.height = -2;
  bmp.pixels = fixture::PlainRows(3, 2, 24, [](int x, int r) { return static_cast<std::uint32_t>(0x111111 * (x + 3 * r + 1)); });
  const fixture::Bytes emblem = fixture::Emblem(bmp);
  HLOCAL header = nullptr;
  HLOCAL pixels = nullptr;
  ASSERT_EQ(get(reinterpret_cast<LPCSTR>(emblem.data()), static_cast<LONG_PTR>(emblem.size()), 1,
                &header, &pixels, nullptr, 0),
            0);
  const fixture::Picture linked = fixture::DecodeMemory(emblem);
  ASSERT_EQ(linked.result, 0);
  EXPECT_EQ(std::memcmp(header, linked.header.data(), 40), 0);
  EXPECT_EQ(std::memcmp(pixels, linked.pixels.data(), linked.pixels.size()), 0);
  // The viewer owns both blocks; off Windows they are released with free().
  std::free(header);
  std::free(pixels);
}

TEST(ModuleFile, HidesEverythingButTheExports) {
  Module module;
  ASSERT_NE(module.handle, nullptr) << dlerror();
  for (const char* internal : {"NormalizeDib", "ExpandTo24", "gDecodeState", "GlobalAlloc",
                               "LocalAlloc", "MessageBoxA", "FillSourceWindow"}) {
    EXPECT_EQ(dlsym(module.handle, internal), nullptr) << internal;
  }
}

}  // namespace
