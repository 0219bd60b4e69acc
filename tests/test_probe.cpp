// Probing: IsSupported on file descriptors and addresses, and GetPictureInfo
// on files and memory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "plugin/plugin_api.h"
#include "plugin/result_codes.h"
#include "tests/support/emblem_builder.h"

namespace {

using fixture::Bmp;
using fixture::Bytes;
using fixture::TempFile;

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bmp Indexed8(int width, int height) {
  Bmp bmp;
  bmp.width = width;
  bmp.height = height;
  bmp.bitCount = 8;
  bmp.clrUsed = 4;
  bmp.palette = fixture::Palette({0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF});
  bmp.pixels = fixture::PlainRows(width, height, 8, [](int x, int y) {
    return static_cast<std::uint32_t>((x + y) & 3);
  });
  return bmp;
}

Bmp Rgb24(int width, int height) {
  Bmp bmp;
  bmp.width = width;
  bmp.height = height;
  bmp.bitCount = 24;
  bmp.pixels = fixture::PlainRows(width, height, 24, [](int x, int y) {
    return static_cast<std::uint32_t>(x * 0x010203 + y * 0x30201);
  });
  return bmp;
}

// ---------------------------------------------------------------- IsSupported

// A descriptor open for reading, closed with the object.
struct Fd {
  int fd;
  explicit Fd(const std::string& path) : fd(::open(path.c_str(), O_RDONLY)) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  UINT_PTR word() const { return static_cast<UINT_PTR>(fd); }
  off_t position() const { return ::lseek(fd, 0, SEEK_CUR); }
};

struct DescriptorCase {
  const char* what;
  Bytes content;
  off_t startAt;
  int expected;
  off_t expectedPosition;  // where the read leaves the descriptor
};

void PrintTo(const DescriptorCase& c, std::ostream* os) { *os << c.what; }

class IsSupportedOnDescriptor : public ::testing::TestWithParam<DescriptorCase> {};

TEST_P(IsSupportedOnDescriptor, ReadsUpTo2000BytesFromTheCurrentPosition) {
  const DescriptorCase& c = GetParam();
  const TempFile file(c.content);
  const Fd fd(file.path());
  ASSERT_GE(fd.fd, 0);
  ASSERT_EQ(::lseek(fd.fd, c.startAt, SEEK_SET), c.startAt);
  ASSERT_EQ(fd.word() >> 16, 0u);  // a small descriptor is taken as a handle
  EXPECT_EQ(IsSupported("ignored.ebm", fd.word()), c.expected);
  // The position is not moved back.
  EXPECT_EQ(fd.position(), c.expectedPosition);
}

const Bytes kEmblem = fixture::Emblem(Indexed8(32, 32));
const Bytes kFiller(5000, 0xAB);

INSTANTIATE_TEST_SUITE_P(
    Files, IsSupportedOnDescriptor,
    ::testing::Values(
        DescriptorCase{"emblem at the start of a long file", Concat(kEmblem, kFiller), 0, 1, 2000},
        DescriptorCase{"emblem 1000 bytes in, descriptor there",
                       Concat(Concat(Bytes(1000, 0x11), kEmblem), kFiller), 1000, 1, 3000},
        DescriptorCase{"emblem 1000 bytes in, descriptor at 0",
                       Concat(Concat(Bytes(1000, 0x11), kEmblem), kFiller), 0, 0, 2000},
        DescriptorCase{"descriptor one byte into an emblem", Concat(kEmblem, kFiller), 1, 0, 2001},
        DescriptorCase{"emblem shorter than the window", kEmblem, 0, 1,
                       static_cast<off_t>(kEmblem.size())},
        DescriptorCase{"just the two signature bytes", Bytes{0x78, 0x9C}, 0, 1, 2},
        DescriptorCase{"a lone 0x78", Bytes{0x78}, 0, 0, 1},
        DescriptorCase{"another zlib header", Concat(Bytes{0x78, 0xDA}, kFiller), 0, 0, 2000},
        DescriptorCase{"bytes reversed", Concat(Bytes{0x9C, 0x78}, kFiller), 0, 0, 2000},
        DescriptorCase{"empty file", Bytes{}, 0, 0, 0},
        DescriptorCase{"descriptor at the end of an emblem", kEmblem,
                       static_cast<off_t>(kEmblem.size()), 0,
                       static_cast<off_t>(kEmblem.size())}));

TEST(IsSupported, SuccessiveCallsWalkThroughTheFile) {
  // Two emblems 2000 bytes apart: the second call reads where the first
  // one stopped.
  Bytes content = kEmblem;
  content.resize(2000, 0x00);
  content = Concat(Concat(content, kEmblem), kFiller);
  const TempFile file(content);
  const Fd fd(file.path());
  ASSERT_GE(fd.fd, 0);
  EXPECT_EQ(IsSupported(nullptr, fd.word()), 1);
  EXPECT_EQ(fd.position(), 2000);
  EXPECT_EQ(IsSupported(nullptr, fd.word()), 1);
  EXPECT_EQ(fd.position(), 4000);
  EXPECT_EQ(IsSupported(nullptr, fd.word()), 0);  // filler
}

TEST(IsSupported, ADescriptorThatCannotBeReadGivesZero) {
  // Not open at all, and open for writing only: the read fails and the
  // window keeps its zeros.
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  ::close(pipeEnds[0]);
  const int closed = pipeEnds[0];
  EXPECT_EQ(IsSupported(nullptr, static_cast<UINT_PTR>(closed)), 0);

  const TempFile file(kEmblem);
  const int writeOnly = ::open(file.path().c_str(), O_WRONLY);
  ASSERT_GE(writeOnly, 0);
  EXPECT_EQ(IsSupported(nullptr, static_cast<UINT_PTR>(writeOnly)), 0);
  ::close(writeOnly);
  ::close(pipeEnds[1]);
}

TEST(IsSupported, SourceWord0xFFFFIsAHandle) {
  // As an address 0xFFFF would fault; as a handle it is descriptor 65535.
  // Where the descriptor limit allows, put an emblem there to see it read.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit raised = saved;
  bool placed = false;
  const TempFile file(Concat(kEmblem, kFiller));
  const Fd fd(file.path());
  ASSERT_GE(fd.fd, 0);
  if (saved.rlim_max == RLIM_INFINITY || saved.rlim_max >= 0x10000) {
    raised.rlim_cur = 0x10000;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
      placed = ::dup2(fd.fd, 0xFFFF) == 0xFFFF;
    }
  }
  if (placed) {
    EXPECT_EQ(IsSupported(nullptr, 0xFFFF), 1);
    EXPECT_EQ(fd.position(), 2000);  // a duplicate shares the position
    ::close(0xFFFF);
  } else {
    EXPECT_EQ(IsSupported(nullptr, 0xFFFF), 0);
  }
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(IsSupported(nullptr, 0xFFFF), 0);  // now closed, or never open
}

TEST(IsSupported, AddressesCopyTheFirst2000Bytes) {
  struct Case {
    Bytes start;
    int expected;
  };
  const Case cases[] = {
      {kEmblem, 1}, {Bytes{0x78, 0x9C}, 1}, {Bytes{0x78, 0xDA}, 0},
      {Bytes{0x78, 0x01}, 0}, {Bytes{0x9C, 0x78}, 0}, {Bytes{}, 0},
  };
  for (const Case& c : cases) {
    // Exactly 2000 bytes on the heap: a read past them is caught by the
    // address sanitizer.
    Bytes block(2000, 0x00);
    std::copy(c.start.begin(), c.start.end(), block.begin());
    const Bytes before = block;
    const auto word = reinterpret_cast<UINT_PTR>(block.data());
    ASSERT_NE(word >> 16, 0u);
    EXPECT_EQ(IsSupported(nullptr, word), c.expected);
    // The name argument is never read, not even a pointer that cannot be.
    EXPECT_EQ(IsSupported(reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(1)), word),
              c.expected);
    EXPECT_EQ(block, before);
  }
}

TEST(IsSupported, SourceWord0x10000IsAnAddress) {
  // The lowest value whose bits from 16 up are not all zero. Map a page
  // there when the system lets us.
  void* want = reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x10000));
  void* page = ::mmap(want, 4096, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (page != want) {
    if (page != MAP_FAILED) ::munmap(page, 4096);
    GTEST_SKIP() << "cannot map a page at 0x10000";
  }
  auto* bytes = static_cast<std::uint8_t*>(page);
  EXPECT_EQ(IsSupported(nullptr, 0x10000), 0);
  bytes[0] = 0x78;
  bytes[1] = 0x9C;
  EXPECT_EQ(IsSupported(nullptr, 0x10000), 1);
  ::munmap(page, 4096);
}

// ------------------------------------------------------------- GetPictureInfo

constexpr std::size_t kGuardSize = 16;
constexpr std::uint8_t kGuard = 0xA5;

// The record stands at the start of a guarded block; `bytes` is the whole
// block after the call.
struct InfoCall {
  int result;
  Bytes bytes;
};

InfoCall CallInfo(LPCSTR source, LONG_PTR lengthOrOffset, UINT flags) {
  InfoCall call{0, Bytes(sizeof(PictureInfo) + kGuardSize, kGuard)};
  call.result = GetPictureInfo(source, lengthOrOffset, flags,
                               reinterpret_cast<PictureInfo*>(call.bytes.data()));
  return call;
}

InfoCall CallInfo(const Bytes& memory, UINT flags = 1) {
  const fixture::ExactBlock exact(memory);
  return CallInfo(memory.empty() ? nullptr : reinterpret_cast<LPCSTR>(exact.data()),
                  static_cast<LONG_PTR>(memory.size()), flags);
}

// left 0, top 0, width 24, height 24, densities 0, depth 24, then zeros:
// the padding of a 64-bit build and the null hInfo. Then the guard.
Bytes ExpectedBlock() {
  Bytes out;
  fixture::PutU32(out, 0);
  fixture::PutU32(out, 0);
  fixture::PutU32(out, 24);
  fixture::PutU32(out, 24);
  fixture::PutU16(out, 0);
  fixture::PutU16(out, 0);
  fixture::PutU16(out, 24);
  out.resize(sizeof(PictureInfo), 0x00);
  out.resize(sizeof(PictureInfo) + kGuardSize, kGuard);
  return out;
}

const Bytes kUntouched(sizeof(PictureInfo) + kGuardSize, kGuard);

TEST(PictureInfoReport, EveryEmblemIs24By24At24BitsFromMemoryAndFile) {
  const Bytes emblems[] = {
      fixture::Emblem(Indexed8(32, 32)),
      fixture::Emblem(Rgb24(24, 24)),
      fixture::Emblem(Rgb24(1, 1)),
      fixture::Emblem(Rgb24(300, 2)),
      // Signature and nothing that would inflate.
      Concat(Bytes{0x78, 0x9C}, Bytes(40, 0xFF)),
      Bytes{0x78, 0x9C, 0x00},
  };
  for (const Bytes& emblem : emblems) {
    const InfoCall memory = CallInfo(emblem);
    EXPECT_EQ(memory.result, kResultSuccess);
    EXPECT_EQ(memory.bytes, ExpectedBlock());

    const TempFile file(emblem);
    const InfoCall fromFile = CallInfo(file.path().c_str(), 0, 0);
    EXPECT_EQ(fromFile.result, kResultSuccess);
    EXPECT_EQ(fromFile.bytes, ExpectedBlock());
  }
}

TEST(PictureInfoReport, DoesNotInflate) {
  // Only GetPicture finds that this stream is broken.
  const Bytes broken = Concat(Bytes{0x78, 0x9C}, Bytes(100, 0x5E));
  EXPECT_EQ(CallInfo(broken).result, kResultSuccess);
  EXPECT_EQ(fixture::DecodeMemory(broken).result, kResultBrokenData);

  // A damaged 32 x 32 emblem: its deflate data is cut short.
  Bytes cut = fixture::Emblem(Indexed8(32, 32));
  cut.resize(cut.size() / 2);
  EXPECT_EQ(CallInfo(cut).result, kResultSuccess);
  EXPECT_EQ(fixture::DecodeMemory(cut).result, kResultBrokenData);
}

TEST(PictureInfoReport, FileOffsetsAndFlags) {
  const Bytes emblem = fixture::Emblem(Indexed8(32, 32));
  const TempFile inside(Concat(Concat(Bytes(1000, 0x11), emblem), Bytes(300, 0x22)));
  EXPECT_EQ(CallInfo(inside.path().c_str(), 1000, 0).bytes, ExpectedBlock());
  // Bits above the source kind are ignored.
  EXPECT_EQ(CallInfo(inside.path().c_str(), 1000, 0x100).result, kResultSuccess);
  EXPECT_EQ(CallInfo(emblem, 0x101).result, kResultSuccess);
  // Trailing bytes in memory are ignored, and a source longer than the
  // 10000-byte window is read only as far as the window.
  EXPECT_EQ(CallInfo(Concat(emblem, Bytes(20000, 0x33))).result, kResultSuccess);
}

struct FailureCase {
  const char* what;
  int expected;
  std::function<InfoCall()> call;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.what; }

class PictureInfoFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(PictureInfoFailures, LeaveTheRecordUntouched) {
  const InfoCall call = GetParam().call();
  EXPECT_EQ(call.result, GetParam().expected);
  EXPECT_EQ(call.bytes, kUntouched);
}

const Bytes kSmallEmblem = fixture::Emblem(Rgb24(2, 2));

INSTANTIATE_TEST_SUITE_P(
    Sources, PictureInfoFailures,
    ::testing::Values(
        FailureCase{"missing file", kResultFileReadError,
                    [] { return CallInfo("/nonexistent-dadazava/emblem.ebm", 0, 0); }},
        FailureCase{"no file name", kResultFileReadError, [] { return CallInfo(nullptr, 0, 0); }},
        FailureCase{"flags 2", kResultNotSupported, [] { return CallInfo(kSmallEmblem, 2); }},
        FailureCase{"flags 7", kResultNotSupported, [] { return CallInfo(kSmallEmblem, 7); }},
        FailureCase{"flags 0x102", kResultNotSupported, [] { return CallInfo(kSmallEmblem, 0x102); }},
        // Too short to be looked at: the memory is not read at all.
        FailureCase{"memory length 2", kResultUnknownFormat, [] { return CallInfo(nullptr, 2, 1); }},
        FailureCase{"memory length 0", kResultUnknownFormat, [] { return CallInfo(nullptr, 0, 1); }},
        FailureCase{"memory length -5", kResultUnknownFormat, [] { return CallInfo(nullptr, -5, 1); }},
        FailureCase{"memory of two signature bytes", kResultUnknownFormat,
                    [] { return CallInfo(Bytes{0x78, 0x9C}); }},
        FailureCase{"memory 0x78 0xDA", kResultUnknownFormat,
                    [] { return CallInfo(Bytes{0x78, 0xDA, 0x01, 0x02}); }},
        FailureCase{"memory 0x78 0x01", kResultUnknownFormat,
                    [] { return CallInfo(Bytes{0x78, 0x01, 0x01, 0x02}); }},
        FailureCase{"file that is no zlib stream", kResultUnknownFormat,
                    [] {
                      const TempFile f(Bytes(500, 0x42));
                      return CallInfo(f.path().c_str(), 0, 0);
                    }},
        FailureCase{"uncompressed BMP file", kResultUnknownFormat,
                    [] {
                      const TempFile f(fixture::BmpFile(Rgb24(24, 24)));
                      return CallInfo(f.path().c_str(), 0, 0);
                    }},
        FailureCase{"empty file", kResultUnknownFormat,
                    [] {
                      const TempFile f(Bytes{});
                      return CallInfo(f.path().c_str(), 0, 0);
                    }},
        FailureCase{"one-byte file", kResultUnknownFormat,
                    [] {
                      const TempFile f(Bytes{0x78});
                      return CallInfo(f.path().c_str(), 0, 0);
                    }},
        FailureCase{"offset at the end of the file", kResultUnknownFormat,
                    [] {
                      const TempFile f(kSmallEmblem);
                      return CallInfo(f.path().c_str(),
                                      static_cast<LONG_PTR>(kSmallEmblem.size()), 0);
                    }},
        FailureCase{"offset beyond the end of the file", kResultUnknownFormat,
                    [] {
                      const TempFile f(kSmallEmblem);
                      return CallInfo(f.path().c_str(), 1 << 20, 0);
                    }},
        FailureCase{"emblem later in the file, offset 0", kResultUnknownFormat, [] {
                      const TempFile f(Concat(Bytes(1000, 0x11), kSmallEmblem));
                      return CallInfo(f.path().c_str(), 0, 0);
                    }}));

}  // namespace
