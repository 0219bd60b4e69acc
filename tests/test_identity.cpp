// The identity exports: the information strings, the preview and settings
// exports and the module entry.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "plugin/dll_main.h"
#include "plugin/plugin_api.h"
#include "plugin/result_codes.h"
#include "winapi/portable_seam.h"

namespace {

constexpr char kGuard = '\x5A';
constexpr std::size_t kBufferSize = 300;

const std::string kInfo0 = "00IN";
const std::string kInfo1 = "RAGNAROK Online Embrem loader Ver 1.00";
const std::string kInfo2 = "*.ebm";
const std::string kInfo3 = "RAGNAROK Online Embrem (*.ebm)";

std::string WithTerminator(const std::string& s) { return s + std::string(1, '\0'); }

struct InfoCase {
  int index;
  int bufLen;
  int expectedResult;
  std::string expectedStored;  // exactly the bytes stored, terminator included if any
};

void PrintTo(const InfoCase& c, std::ostream* os) {
  *os << "index " << c.index << ", length " << c.bufLen;
}

class PluginInfoCases : public ::testing::TestWithParam<InfoCase> {};

// The stored bytes are exactly the expected ones, and every byte after them
// keeps the guard, so nothing beyond the returned count (and never beyond
// bufLen) is written.
TEST_P(PluginInfoCases, StoresExactlyTheReturnedBytes) {
  const InfoCase& c = GetParam();
  std::vector<char> buffer(kBufferSize, kGuard);
  const int result = GetPluginInfo(c.index, buffer.data(), c.bufLen);
  EXPECT_EQ(result, c.expectedResult);
  ASSERT_EQ(static_cast<int>(c.expectedStored.size()), c.expectedResult);
  EXPECT_EQ(std::string(buffer.data(), c.expectedStored.size()), c.expectedStored);
  for (std::size_t i = c.expectedStored.size(); i < buffer.size(); ++i) {
    ASSERT_EQ(buffer[i], kGuard) << "byte " << i << " written";
  }
}

INSTANTIATE_TEST_SUITE_P(
    WholeStrings, PluginInfoCases,
    ::testing::Values(InfoCase{0, 256, 5, WithTerminator(kInfo0)},
                      InfoCase{1, 256, 39, WithTerminator(kInfo1)},
                      InfoCase{2, 256, 6, WithTerminator(kInfo2)},
                      InfoCase{3, 256, 31, WithTerminator(kInfo3)},
                      InfoCase{0, 6, 5, WithTerminator(kInfo0)},
                      InfoCase{3, 32, 31, WithTerminator(kInfo3)},
                      // A buffer exactly as long as string and terminator:
                      // the terminator is the last byte stored.
                      InfoCase{0, 5, 5, WithTerminator(kInfo0)},
                      InfoCase{1, 39, 39, WithTerminator(kInfo1)}));

INSTANTIATE_TEST_SUITE_P(
    CutStrings, PluginInfoCases,
    ::testing::Values(InfoCase{0, 3, 3, "00I"}, InfoCase{0, 4, 4, "00IN"},
                      InfoCase{0, 1, 1, "0"}, InfoCase{1, 38, 38, kInfo1},
                      InfoCase{1, 10, 10, "RAGNAROK O"}, InfoCase{2, 5, 5, kInfo2},
                      InfoCase{3, 30, 30, kInfo3}));

INSTANTIATE_TEST_SUITE_P(
    NothingStored, PluginInfoCases,
    ::testing::Values(InfoCase{0, 0, 0, ""}, InfoCase{3, 0, 0, ""},
                      // Negative lengths store nothing and return 0.
                      InfoCase{0, -1, 0, ""}, InfoCase{1, -39, 0, ""},
                      InfoCase{2, INT_MIN, 0, ""},
                      // Indexes above 3, compared unsigned.
                      InfoCase{4, 256, 0, ""}, InfoCase{-1, 256, 0, ""},
                      InfoCase{INT_MIN, 256, 0, ""}, InfoCase{INT_MAX, 256, 0, ""},
                      InfoCase{5, INT_MAX, 0, ""}));

TEST(PluginInfo, NoBufferIsTouchedWhenNothingIsStored) {
  // A viewer may pass no buffer at all with a length of 0, or an index out
  // of range; neither reaches the buffer.
  EXPECT_EQ(GetPluginInfo(0, nullptr, 0), 0);
  EXPECT_EQ(GetPluginInfo(1, nullptr, -5), 0);
  EXPECT_EQ(GetPluginInfo(4, nullptr, 256), 0);
  EXPECT_EQ(GetPluginInfo(-1, nullptr, 256), 0);
}

TEST(PluginInfo, ExactSizedHeapBuffersAreNotOverrun) {
  // Under the address sanitizer a write past these heap blocks is caught.
  const std::string strings[] = {kInfo0, kInfo1, kInfo2, kInfo3};
  for (int index = 0; index < 4; ++index) {
    const std::string& s = strings[index];
    for (std::size_t size = 1; size <= s.size() + 1; ++size) {
      std::vector<char> buffer(size, kGuard);
      EXPECT_EQ(GetPluginInfo(index, buffer.data(), static_cast<int>(size)),
                static_cast<int>(size));
      EXPECT_EQ(std::string(buffer.data(), size), WithTerminator(s).substr(0, size));
    }
  }
}

TEST(Preview, DeclinesEveryRequestAndTouchesNoOutput) {
  char name[] = "emblem.ebm";
  const std::uint8_t bytes[4] = {0x78, 0x9C, 0, 0};
  struct Call {
    LPCSTR source;
    LONG_PTR lengthOrOffset;
    UINT flags;
  };
  const Call calls[] = {{name, 0, 0},
                        {reinterpret_cast<LPCSTR>(bytes), sizeof bytes, 1},
                        {nullptr, -1, 7},
                        {nullptr, 0, 0xFFFFFFFFu}};
  for (const Call& c : calls) {
    HLOCAL header = reinterpret_cast<HLOCAL>(0x1111);
    HLOCAL pixels = reinterpret_cast<HLOCAL>(0x2222);
    EXPECT_EQ(GetPreview(c.source, c.lengthOrOffset, c.flags, &header, &pixels, nullptr, 0), kResultNotSupported);
    EXPECT_EQ(header, reinterpret_cast<HLOCAL>(0x1111));
    EXPECT_EQ(pixels, reinterpret_cast<HLOCAL>(0x2222));
  }
  EXPECT_EQ(GetPreview(nullptr, 0, 0, nullptr, nullptr, nullptr, 0), kResultNotSupported);
}

TEST(Configuration, FunctionCodeOneShowsTheMessageOwnedByTheParent) {
  PortableResetMessageBox();
  const HWND parent = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x00C0FFEE));
  EXPECT_EQ(ConfigurationDlg(parent, 1), kResultSuccess);
  const PortableMessageBoxRecord box = PortableLastMessageBox();
  EXPECT_EQ(box.calls, 1);
  EXPECT_EQ(box.owner, parent);
  // 18 Shift_JIS bytes; the record holds them up to the terminator.
  const std::string expectedText = {
      '\x90', '\xDD', '\x92', '\xE8', '\x82', '\xCD', '\x82', '\xA0', '\x82',
      '\xE8', '\x82', '\xDC', '\x82', '\xB9', '\x82', '\xF1', '\x81', '\x42'};
  ASSERT_EQ(expectedText.size(), 18u);
  EXPECT_EQ(box.text, expectedText);
  EXPECT_EQ(box.caption, "ZIR Overuz");
  EXPECT_EQ(box.type, MB_OK);

  // A second request shows it again; nothing is kept between calls.
  EXPECT_EQ(ConfigurationDlg(nullptr, 1), kResultSuccess);
  EXPECT_EQ(PortableLastMessageBox().calls, 2);
  EXPECT_EQ(PortableLastMessageBox().owner, nullptr);
  EXPECT_EQ(PortableLastMessageBox().text, expectedText);
}

TEST(Configuration, OtherFunctionCodesShowNothing) {
  PortableResetMessageBox();
  const HWND parent = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x1234));
  for (const int code : {0, 2, 3, -1, 0x101, INT_MIN, INT_MAX}) {
    EXPECT_EQ(ConfigurationDlg(parent, code), kResultNotSupported) << "function code " << code;
  }
  EXPECT_EQ(PortableLastMessageBox().calls, 0);
}

TEST(ModuleEntry, AnswersTrueForEveryReason) {
  int reserved = 0;
  // Process detach, attach, thread attach, thread detach, and one unknown.
  for (const DWORD reason : {0u, 1u, 2u, 3u, 99u}) {
    EXPECT_EQ(DllMain(nullptr, reason, nullptr), 1) << "reason " << reason;
    EXPECT_EQ(DllMain(reinterpret_cast<HINSTANCE>(&reserved), reason, &reserved), 1);
  }
  EXPECT_EQ(reserved, 0);
}

}  // namespace
