// The built module Dadazava.spi, loaded as a viewer loads it: the six
// exports are found by their plain names, and nothing else is.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "plugin/plugin_api.h"
#include "tests/support/emblem_builder.h"

namespace {

// Each test gets its own dlopen of the module and a matching dlclose, so the tests reach the
// exports through dlsym alone. Find gives a symbol the type its caller names; dlsym checks no
// signature, so that type must come from the plugin's own header.
class LoadedModule : public ::testing::Test {
 protected:
  void SetUp() override {
    // RTLD_NOW resolves every undefined function here, so a missing dependency fails in SetUp with
    // dlerror's text instead of at a later call.
    handle_ = ::dlopen(DADAZAVA_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << ::dlerror();
  }
  void TearDown() override {
    // TearDown runs even when the assertion in SetUp has failed, and handle_ is then still null.
    if (handle_ != nullptr) ::dlclose(handle_);
  }
  template <typename F>
  F* Find(const char* name) {
    return reinterpret_cast<F*>(::dlsym(handle_, name));
  }
  void* handle_ = nullptr;
};

TEST_F(LoadedModule, FindsTheSixExportsAndNoInternalName) {
  for (const char* name : {"ConfigurationDlg", "GetPicture", "GetPictureInfo", "GetPluginInfo",
                           "GetPreview", "IsSupported"}) {
    EXPECT_NE(::dlsym(handle_, name), nullptr) << name;
  }
  // dlsym on a handle also searches the libraries the module depends on, so these names must be
  // absent there too.
  for (const char* name : {"DllMain", "FillSourceWindow", "HasEmblemSignature", "InflateEbm",
                           "NormalizeDib", "MessageBoxA", "ReadFile", "LocalAlloc"}) {
    EXPECT_EQ(::dlsym(handle_, name), nullptr) << name << " is visible";
  }
}

TEST_F(LoadedModule, ExportsAnswerThroughTheirSymbols) {
  auto* getPluginInfo = Find<decltype(GetPluginInfo)>("GetPluginInfo");
  auto* isSupported = Find<decltype(IsSupported)>("IsSupported");
  auto* getPictureInfo = Find<decltype(GetPictureInfo)>("GetPictureInfo");
  auto* getPreview = Find<decltype(GetPreview)>("GetPreview");
  auto* configurationDlg = Find<decltype(ConfigurationDlg)>("ConfigurationDlg");
  // A fatal check, because calling through a null pointer below would crash the test program.
  ASSERT_TRUE(getPluginInfo && isSupported && getPictureInfo && getPreview && configurationDlg);

  char buffer[64];
  // The count includes the terminator: four characters and the zero byte give 5.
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
  // The copy is capped at 2000 bytes; a shorter emblem leaves zeros behind it.
  std::memcpy(probe.data(), emblem.data(), std::min(emblem.size(), probe.size()));
  EXPECT_EQ(isSupported(nullptr, reinterpret_cast<UINT_PTR>(probe.data())), 1);

  PictureInfo info;
  // Filling the struct with nonzero bytes first means hInfo compares equal to null only if the
  // call stored it.
  std::memset(&info, 0xA5, sizeof info);
  EXPECT_EQ(getPictureInfo(reinterpret_cast<LPCSTR>(emblem.data()),
                           static_cast<LONG_PTR>(emblem.size()), 1, &info),
            0);
  EXPECT_EQ(info.width, 24);
  EXPECT_EQ(info.height, 24);
  EXPECT_EQ(info.colorDepth, 24);
  EXPECT_EQ(info.hInfo, nullptr);

  EXPECT_EQ(getPreview(nullptr, 0, 0, nullptr, nullptr, nullptr, 0), -1);
  // Code 1 would show the module's own message box, which this test's
  // seam cannot see; codes that show nothing are checked here.
  EXPECT_EQ(configurationDlg(nullptr, 0), -1);
  EXPECT_EQ(configurationDlg(nullptr, 2), -1);
}

}  // namespace
