// The loader's entries called as gdk-pixbuf calls them, in this process:
// every emblem made in code, every test-data emblem and every sample, fed
// whole and in pieces of 1, 7 and 4096 bytes, and read from a file, against
// GetPicture's own picture of the same bytes (what a Susie viewer shows) and
// the core's words for a refusal; size requests against nearest-neighbour
// sampling of that picture. Runs under the sanitizers too.
#include "desktop/ebm_loader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "desktop/tests/desktop_emblems.h"
#include "plugin/result_codes.h"
#include "tests/support/emblem_builder.h"

namespace {

using fixture::Bytes;

struct Source {
  std::string name;
  Bytes bytes;
};

std::vector<Source> AllSources() {
  std::vector<Source> out;
  for (auto& e : desktop_test::DesktopEmblems()) {
    out.push_back({e.name, e.bytes});
  }
  std::vector<std::filesystem::path> files;
  for (const char* dir : {DADAZAVA_TEST_DATA_DIR, SAMPLES_DIR}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
      if (entry.is_regular_file() && entry.path().extension() == ".ebm") {
        files.push_back(entry.path());
      }
    }
  }
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    out.push_back({path.string(), fixture::ReadFileBytes(path.string())});
  }
  return out;
}

GdkPixbufModule Module() {
  GdkPixbufModule module{};
  fill_vtable(&module);
  return module;
}

// What the callbacks saw, in order.
struct LoadRun {
  gboolean ok = FALSE;
  GError* error = nullptr;
  GdkPixbuf* pixbuf = nullptr;
  std::string calls;  // "s" size, "p" prepared, "u" updated
  int sizeWidth = 0, sizeHeight = 0;
  int area[4] = {0, 0, 0, 0};
  int setWidth = -1;  // the size callback answers these when >= 0
  int setHeight = -1;
  bool blackAtPrepared = true;  // every byte zero when the prepared callback ran

  LoadRun() = default;
  LoadRun(const LoadRun&) = delete;
  LoadRun& operator=(const LoadRun&) = delete;
  ~LoadRun() {
    g_clear_error(&error);
    if (pixbuf != nullptr) g_object_unref(pixbuf);
  }
};

void SizeCb(gint* width, gint* height, gpointer data) {
  auto* run = static_cast<LoadRun*>(data);
  run->calls += "s";
  run->sizeWidth = *width;
  run->sizeHeight = *height;
  if (run->setWidth >= 0) {
    *width = run->setWidth;
    *height = run->setHeight;
  }
}

// As a viewer's handler may: the pixbuf is painted with a background of its
// own here, and the picture's pixels must come after it. Before, nothing is
// written: every byte is zero.
constexpr guint32 kBackground = 0x3366995au;  // RGBA; the pixbuf has no alpha

void PreparedCb(GdkPixbuf* pixbuf, GdkPixbufAnimation* animation, gpointer data) {
  auto* run = static_cast<LoadRun*>(data);
  run->calls += "p";
  EXPECT_EQ(animation, nullptr);
  run->pixbuf = GDK_PIXBUF(g_object_ref(pixbuf));
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  const int rowBytes = 3 * gdk_pixbuf_get_width(pixbuf);
  for (int y = 0; y < gdk_pixbuf_get_height(pixbuf) && run->blackAtPrepared; ++y) {
    const guint8* row = pixels + static_cast<std::ptrdiff_t>(y) * gdk_pixbuf_get_rowstride(pixbuf);
    run->blackAtPrepared = std::all_of(row, row + rowBytes, [](guint8 b) { return b == 0; });
  }
  gdk_pixbuf_fill(pixbuf, kBackground);
}

void UpdatedCb(GdkPixbuf* pixbuf, int x, int y, int width, int height, gpointer data) {
  auto* run = static_cast<LoadRun*>(data);
  run->calls += "u";
  EXPECT_EQ(pixbuf, run->pixbuf);
  run->area[0] = x;
  run->area[1] = y;
  run->area[2] = width;
  run->area[3] = height;
}

// Incremental loading, `piece` bytes a call (0: all at once).
void LoadInPieces(const Bytes& bytes, std::size_t piece, LoadRun* run) {
  const GdkPixbufModule module = Module();
  gpointer context = module.begin_load(SizeCb, PreparedCb, UpdatedCb, run, &run->error);
  ASSERT_NE(context, nullptr);
  const std::size_t step = piece == 0 ? std::max<std::size_t>(bytes.size(), 1) : piece;
  for (std::size_t at = 0; at < bytes.size(); at += step) {
    const std::size_t n = std::min(step, bytes.size() - at);
    ASSERT_TRUE(module.load_increment(context, bytes.data() + at, static_cast<guint>(n), &run->error));
  }
  run->ok = module.stop_load(context, &run->error);
}

// The loader's picture against GetPicture's, at `width` x `height` (0: the
// picture's own size): every pixel the same, rows turned top-down and
// blue-green-red read as red-green-blue. At another size each pixel is the
// one under its centre: column (2x + 1) W / 2w of the full picture, and the
// same for rows.
void ExpectSamePicture(GdkPixbuf* pixbuf, const fixture::Picture& want, const std::string& what,
                       int width = 0, int height = 0) {
  const int fullWidth = want.Width();
  const int fullHeight = want.Height();
  if (width == 0) {
    width = fullWidth;
    height = fullHeight;
  }
  ASSERT_NE(pixbuf, nullptr) << what;
  ASSERT_EQ(gdk_pixbuf_get_width(pixbuf), width) << what;
  ASSERT_EQ(gdk_pixbuf_get_height(pixbuf), height) << what;
  ASSERT_EQ(gdk_pixbuf_get_n_channels(pixbuf), 3) << what;
  ASSERT_FALSE(gdk_pixbuf_get_has_alpha(pixbuf)) << what;
  ASSERT_EQ(gdk_pixbuf_get_colorspace(pixbuf), GDK_COLORSPACE_RGB) << what;
  ASSERT_EQ(gdk_pixbuf_get_bits_per_sample(pixbuf), 8) << what;
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  int wrong = 0;
  for (int y = 0; y < height && wrong < 5; ++y) {
    const auto sy = static_cast<int>((2 * static_cast<long long>(y) + 1) * fullHeight / (2LL * height));
    for (int x = 0; x < width && wrong < 5; ++x) {
      const auto sx = static_cast<int>((2 * static_cast<long long>(x) + 1) * fullWidth / (2LL * width));
      const guint8* p = pixels + static_cast<std::ptrdiff_t>(y) * stride + 3 * x;
      const std::uint32_t got = static_cast<std::uint32_t>(p[0] << 16 | p[1] << 8 | p[2]);
      const std::uint32_t expected = want.At(sx, fullHeight - 1 - sy);
      if (got != expected) {
        ADD_FAILURE() << what << ": pixel (" << x << ", " << y << ") from the top is " << std::hex << got
                      << ", GetPicture gives " << expected << " at (" << std::dec << sx << ", " << sy << ")";
        ++wrong;
      }
    }
  }
}

GdkPixbufError CodeFor(int result) {
  switch (result) {
    case kResultUnknownFormat: return GDK_PIXBUF_ERROR_UNKNOWN_TYPE;
    case kResultOutOfMemory: return GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
    default: return GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
  }
}

std::string ReasonFor(int result) {
  switch (result) {
    case kResultUnknownFormat: return "not an emblem: ";
    case kResultBrokenData: return "damaged emblem: ";
    case kResultOutOfMemory: return "out of memory: ";
    default: return "?";
  }
}

TEST(PixbufLoader, EverySourceInPiecesAndFromAFileGivesGetPicturesResult) {
  const std::vector<Source> sources = AllSources();
  ASSERT_GT(sources.size(), 150u);
  int pictures = 0;
  int refused = 0;
  for (const Source& source : sources) {
    const fixture::Picture want = fixture::DecodeMemory(source.bytes);
    std::string firstMessage;
    for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
      const std::string what = source.name + " in pieces of " + std::to_string(piece);
      LoadRun run;
      LoadInPieces(source.bytes, piece, &run);
      if (want.result == kResultSuccess) {
        EXPECT_TRUE(run.ok) << what << ": " << (run.error ? run.error->message : "");
        EXPECT_EQ(run.error, nullptr) << what;
        EXPECT_EQ(run.calls, "spu") << what;
        EXPECT_TRUE(run.blackAtPrepared) << what << ": pixels were written before the prepared callback";
        EXPECT_EQ(run.sizeWidth, want.Width()) << what;
        EXPECT_EQ(run.sizeHeight, want.Height()) << what;
        EXPECT_EQ(std::vector<int>(run.area, run.area + 4),
                  (std::vector<int>{0, 0, want.Width(), want.Height()})) << what;
        ExpectSamePicture(run.pixbuf, want, what);
      } else {
        EXPECT_FALSE(run.ok) << what;
        EXPECT_EQ(run.calls, "") << what << ": no callback for a refused source";
        ASSERT_NE(run.error, nullptr) << what;
        EXPECT_EQ(run.error->domain, GDK_PIXBUF_ERROR) << what;
        EXPECT_EQ(run.error->code, CodeFor(want.result)) << what;
        const std::string message = run.error->message;
        EXPECT_EQ(message.rfind(ReasonFor(want.result), 0), 0u) << what << ": " << message;
        EXPECT_EQ(message, desktop_test::CoreWords(source.bytes)) << what;
        if (firstMessage.empty()) firstMessage = message;
        EXPECT_EQ(message, firstMessage) << what << ": the same words whatever the pieces";
      }
    }

    // The whole file at once, as gdk_pixbuf_new_from_file reads it.
    fixture::TempFile file(source.bytes);
    FILE* f = std::fopen(file.path().c_str(), "rb");
    ASSERT_NE(f, nullptr);
    GError* error = nullptr;
    GdkPixbuf* pixbuf = Module().load(f, &error);
    std::fclose(f);
    // The loader takes a file's bytes as a memory source, as spihost does;
    // the two sources differ only for one under 3 bytes, which from memory
    // is not an emblem at all.
    const fixture::Picture fromFile = fixture::DecodeFile(file.path());
    if (source.bytes.size() >= 3) {
      ASSERT_EQ(fromFile.result, want.result) << source.name;
    }
    if (want.result == kResultSuccess) {
      EXPECT_EQ(error, nullptr) << source.name;
      ExpectSamePicture(pixbuf, fromFile, source.name + " from a file");
      ++pictures;
    } else {
      EXPECT_EQ(pixbuf, nullptr) << source.name;
      ASSERT_NE(error, nullptr) << source.name;
      EXPECT_EQ(error->code, CodeFor(want.result)) << source.name;
      EXPECT_EQ(std::string(error->message), firstMessage) << source.name << " from a file";
      ++refused;
    }
    g_clear_error(&error);
    if (pixbuf != nullptr) g_object_unref(pixbuf);
  }
  // Both kinds are among the sources.
  EXPECT_GT(pictures, 50);
  EXPECT_GT(refused, 20);
}

// The words of each refusal, the core's: the loader must hand the core the
// bytes it needs and the source's length (a source that goes on past the
// 10000 bytes read, a source that ends).
TEST(PixbufLoader, RefusalsAreExplainedInTheCoresWords) {
  const struct {
    const char* name;
    const char* words;
  } cases[] = {
      {"empty", "not an emblem: it is empty"},
      {"two-bytes", "not an emblem: it is only 2 bytes long"},
      {"text", "not an emblem: it does not start with the bytes 78 9C"},
      {"other-zlib-header", "not an emblem: it does not start with the bytes 78 9C"},
      {"cut-short", "damaged emblem: the data do not inflate: the stream is cut short (it ends after "},
      {"bad-adler", "damaged emblem: the data do not inflate: the stream's Adler-32 check does not match "
                    "(the data are corrupt)"},
      {"inflates-past-window", "damaged emblem: it inflates to more than 10000 bytes, the most an emblem may hold"},
      {"stream-past-window", "damaged emblem: the data do not inflate: the stream does not end within the "
                             "first 10000 bytes, all that the plug-in reads"},
      {"v4-header", "damaged emblem: the BMP header is 108 bytes where 40 are read (a V4 header)"},
      {"zero-width", "damaged emblem: the width 0 is out of range (1 to 9999)"},
      {"too-wide", "damaged emblem: the width 10000 is out of range (1 to 9999)"},
      {"two-planes", "damaged emblem: biPlanes is 2 where 1 is read"},
  };
  const auto emblems = desktop_test::DesktopEmblems();
  for (const auto& c : cases) {
    const auto it = std::find_if(emblems.begin(), emblems.end(), [&](const auto& e) { return e.name == c.name; });
    ASSERT_NE(it, emblems.end()) << c.name;
    for (std::size_t piece : {std::size_t{1}, std::size_t{4096}}) {
      LoadRun run;
      LoadInPieces(it->bytes, piece, &run);
      ASSERT_NE(run.error, nullptr) << c.name;
      const std::string message = run.error->message;
      EXPECT_EQ(message.rfind(c.words, 0), 0u) << c.name << ": " << message;
    }
  }
}

// A size request (gdk_pixbuf_loader_set_size, new_from_file_at_size) is
// answered by the loader itself: a picture of exactly that size, each pixel
// the full picture's pixel under its centre, smaller and larger, square or
// not; the size callback sees the emblem's own size first.
TEST(PixbufLoader, SizeRequestsGiveNearestSamplingOfTheFullPicture) {
  int checked = 0;
  for (const Source& source : AllSources()) {
    const fixture::Picture want = fixture::DecodeMemory(source.bytes);
    if (want.result != kResultSuccess) continue;
    const int w = want.Width();
    const int h = want.Height();
    const std::pair<int, int> sizes[] = {
        {1, 1}, {7, 5}, {w / 2 + 1, h / 3 + 1}, {w + 1, h}, {std::min(2 * w, 300), std::min(3 * h, 300)}, {128, 128}};
    for (const auto& [tw, th] : sizes) {
      const std::string what = source.name + " at " + std::to_string(tw) + " x " + std::to_string(th);
      LoadRun run;
      run.setWidth = tw;
      run.setHeight = th;
      LoadInPieces(source.bytes, 4096, &run);
      ASSERT_TRUE(run.ok) << what << ": " << (run.error ? run.error->message : "");
      EXPECT_EQ(run.calls, "spu") << what;
      EXPECT_EQ(run.sizeWidth, w) << what;
      EXPECT_EQ(run.sizeHeight, h) << what;
      EXPECT_EQ(std::vector<int>(run.area, run.area + 4), (std::vector<int>{0, 0, tw, th})) << what;
      ExpectSamePicture(run.pixbuf, want, what, tw, th);
    }
    ++checked;
  }
  EXPECT_GT(checked, 50);
}

// A request for a size no pixbuf can hold is out of memory, in the core's
// words, after the size callback and before any picture; the 10000 kept
// bytes and the context go back (the sanitizers see a leak).
TEST(PixbufLoader, ASizeNoPixbufCanHoldIsOutOfMemory) {
  struct Case {
    int width;
    int height;
    const char* bytes;  // the picture's, in the message
  };
  const Case cases[] = {
      {G_MAXINT / 2, 3, "9663676416"},  // three rows of 3 x 1073741823 bytes, each padded to 3221225472
      {G_MAXINT, 1, "6442450944"},      // one row whose size does not fit in 32 bits
  };
  const Bytes emblem = desktop_test::DesktopEmblems().front().bytes;
  for (const Case& c : cases) {
    LoadRun run;
    run.setWidth = c.width;
    run.setHeight = c.height;
    LoadInPieces(emblem, 0, &run);
    EXPECT_FALSE(run.ok) << c.width;
    EXPECT_EQ(run.calls, "s") << c.width;
    ASSERT_NE(run.error, nullptr) << c.width;
    EXPECT_EQ(run.error->domain, GDK_PIXBUF_ERROR);
    EXPECT_EQ(run.error->code, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY);
    EXPECT_EQ(std::string(run.error->message),
              std::string("out of memory: there is not enough memory for the picture (") + c.bytes + " bytes)");
  }
}

// Bytes past the 10000 the module reads change nothing, however they come.
TEST(PixbufLoader, BytesPastTheWindowAreNotKept) {
  const auto emblems = desktop_test::DesktopEmblems();
  const Bytes& emblem = emblems.front().bytes;
  Bytes longer = emblem;
  longer.resize(3 * 1024 * 1024, 0x5A);
  const fixture::Picture want = fixture::DecodeMemory(emblem);
  ASSERT_EQ(want.result, kResultSuccess);
  for (std::size_t piece : {std::size_t{0}, std::size_t{9999}, std::size_t{65536}}) {
    LoadRun run;
    LoadInPieces(longer, piece, &run);
    EXPECT_TRUE(run.ok);
    ExpectSamePicture(run.pixbuf, want, "3 MiB in pieces of " + std::to_string(piece));
  }
}

// gdk_pixbuf_get_file_info answers the size callback with 0 x 0: it wants
// the size alone, and gets no picture and no error. A size below 0 in
// either side asks for nothing: the picture's own size.
TEST(PixbufLoader, ASizeOfZeroStopsAfterTheSizeAndANegativeOneKeepsThePictures) {
  const Bytes emblem = desktop_test::DesktopEmblems().front().bytes;
  const fixture::Picture want = fixture::DecodeMemory(emblem);
  for (const auto& [w, h] : {std::pair<int, int>{0, 0}, {0, 24}, {24, 0}}) {
    LoadRun run;
    run.setWidth = w;
    run.setHeight = h;
    LoadInPieces(emblem, 0, &run);
    EXPECT_TRUE(run.ok);
    EXPECT_EQ(run.error, nullptr);
    EXPECT_EQ(run.calls, "s");
    EXPECT_EQ(run.sizeWidth, 24);
    EXPECT_EQ(run.sizeHeight, 24);
  }
  LoadRun run;
  run.setWidth = 12;
  run.setHeight = -5;
  LoadInPieces(emblem, 0, &run);
  EXPECT_TRUE(run.ok);
  EXPECT_EQ(run.calls, "spu");
  ExpectSamePicture(run.pixbuf, want, "a size of 12 x -5");
}

TEST(PixbufLoader, RegistersTheFormatEbmReadOnly) {
  GdkPixbufFormat info{};
  fill_info(&info);
  EXPECT_STREQ(info.name, "ebm");
  ASSERT_NE(info.mime_types, nullptr);
  EXPECT_STREQ(info.mime_types[0], "image/x-ebm");
  EXPECT_EQ(info.mime_types[1], nullptr);
  ASSERT_NE(info.extensions, nullptr);
  EXPECT_STREQ(info.extensions[0], "ebm");
  EXPECT_EQ(info.extensions[1], nullptr);
  EXPECT_EQ(info.flags & GDK_PIXBUF_FORMAT_WRITABLE, 0u);
  EXPECT_NE(info.flags & GDK_PIXBUF_FORMAT_THREADSAFE, 0u);
  ASSERT_NE(info.signature, nullptr);
  EXPECT_EQ(info.signature[0].prefix, nullptr);  // the name decides, not 78 9C
  GdkPixbufModule module{};
  fill_vtable(&module);
  EXPECT_EQ(module.save, nullptr);
  EXPECT_EQ(module.save_to_callback, nullptr);
  EXPECT_NE(module.begin_load, nullptr);
  EXPECT_NE(module.load_increment, nullptr);
  EXPECT_NE(module.stop_load, nullptr);
}

}  // namespace
