// The built Dadazava.spi, loaded by dlopen as a viewer loads it: each of
// the six exports answers through its own symbol, with the module's own
// copy of the code. Which symbols the module exports is checked once, from
// its dynamic symbol table, by check_exports.cmake.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "plugin/plugin_api.h"
#include "plugin/result_codes.h"
#include "tests/support/emblem_builder.h"

namespace {

class LoadedModule : public ::testing::Test {
 protected:
  void SetUp() override {
    handle_ = ::dlopen(DADAZAVA_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << ::dlerror();
  }
  void TearDown() override {
    if (handle_ != nullptr) ::dlclose(handle_);
  }
  template <typename F>
  F* Find(const char* name) {
    return reinterpret_cast<F*>(::dlsym(handle_, name));
  }
  void* handle_ = nullptr;
};

TEST_F(LoadedModule, DecodesThroughItsOwnGetPicture) {
  auto* get = Find<decltype(GetPicture)>("GetPicture");
  ASSERT_NE(get, nullptr);

  fixture::Bmp bmp;
  bmp.width = 3;
  bmp.height = -2;
  bmp.pixels = fixture::PlainRows(3, 2, 24, [](int x, int r) { return static_cast<std::uint32_t>(0x111111 * (x + 3 * r + 1)); });
  const fixture::Bytes emblem = fixture::Emblem(bmp);
  HLOCAL header = nullptr;
  HLOCAL pixels = nullptr;
  ASSERT_EQ(get(reinterpret_cast<LPCSTR>(emblem.data()), static_cast<LONG_PTR>(emblem.size()), 1,
                &header, &pixels, nullptr, 0),
            kResultSuccess);
  const fixture::Picture linked = fixture::DecodeMemory(emblem);
  ASSERT_EQ(linked.result, kResultSuccess);
  EXPECT_EQ(std::memcmp(header, linked.header.data(), 40), 0);
  EXPECT_EQ(std::memcmp(pixels, linked.pixels.data(), linked.pixels.size()), 0);
  // The viewer owns both blocks; off Windows they are released with free().
  std::free(header);
  std::free(pixels);
}

TEST_F(LoadedModule, TheOtherExportsAnswerThroughTheirSymbols) {
  auto* getPluginInfo = Find<decltype(GetPluginInfo)>("GetPluginInfo");
  auto* isSupported = Find<decltype(IsSupported)>("IsSupported");
  auto* getPictureInfo = Find<decltype(GetPictureInfo)>("GetPictureInfo");
  auto* getPreview = Find<decltype(GetPreview)>("GetPreview");
  auto* configurationDlg = Find<decltype(ConfigurationDlg)>("ConfigurationDlg");
  ASSERT_TRUE(getPluginInfo && isSupported && getPictureInfo && getPreview && configurationDlg);

  char buffer[64];
  EXPECT_EQ(getPluginInfo(0, buffer, sizeof buffer), 5);
  EXPECT_STREQ(buffer, "00IN");
  EXPECT_EQ(getPluginInfo(1, buffer, sizeof buffer), 39);
  EXPECT_STREQ(buffer, "RAGNAROK Online Embrem loader Ver 1.00");
  EXPECT_EQ(getPluginInfo(2, buffer, sizeof buffer), 6);
  EXPECT_STREQ(buffer, "*.ebm");
  EXPECT_EQ(getPluginInfo(3, buffer, sizeof buffer), 31);
  EXPECT_STREQ(buffer, "RAGNAROK Online Embrem (*.ebm)");
  EXPECT_EQ(getPluginInfo(4, buffer, sizeof buffer), 0);

  const fixture::Bytes emblem = fixture::Emblem(fixture::Bmp{});
  std::vector<std::uint8_t> probe(2000, 0);
  std::memcpy(probe.data(), emblem.data(), std::min(emblem.size(), probe.size()));
  EXPECT_EQ(isSupported(nullptr, reinterpret_cast<UINT_PTR>(probe.data())), 1);

  PictureInfo info;
  std::memset(&info, 0xA5, sizeof info);
  EXPECT_EQ(getPictureInfo(reinterpret_cast<LPCSTR>(emblem.data()),
                           static_cast<LONG_PTR>(emblem.size()), 1, &info),
            kResultSuccess);
  EXPECT_EQ(info.width, 24);
  EXPECT_EQ(info.height, 24);
  EXPECT_EQ(info.colorDepth, 24);
  EXPECT_EQ(info.hInfo, nullptr);

  EXPECT_EQ(getPreview(nullptr, 0, 0, nullptr, nullptr, nullptr, 0), kResultNotSupported);
  // Code 1 shows the module's own message box, which the portable seam of
  // this test program cannot see; the codes that show nothing are checked.
  EXPECT_EQ(configurationDlg(nullptr, 0), kResultNotSupported);
  EXPECT_EQ(configurationDlg(nullptr, 2), kResultNotSupported);
}

}  // namespace
