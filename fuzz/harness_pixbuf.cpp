// fuzz_pixbuf_loader: the input is a source given to the gdk-pixbuf
// loader's incremental entry (begin_load, load_increment, stop_load), fed
// whole, one byte at a time, and in pieces whose sizes the input's own bytes
// choose, and once more whole with a size request the input chooses. Each
// feed must give GetPicture's result for the same bytes from memory: the
// same picture (nearest-neighbour sampled for the size request) top row
// first in RGB with the callbacks once each, or a GError in
// GDK_PIXBUF_ERROR in the core's words for those bytes, and no callback.
#include "desktop/ebm_loader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "ebm/ebm.h"
#include "ebm/internal/bmp.h"
#include "ebm/internal/sampling.h"
#include "fuzz/harness.h"
#include "plugin/plugin_api.h"
#include "plugin/result_codes.h"

namespace harness {

using namespace ebm;

namespace {

struct Seen {
  std::string calls;
  GdkPixbuf* pixbuf = nullptr;
  int size[2] = {0, 0};
  int area[4] = {0, 0, 0, 0};
  int ask[2] = {0, 0};  // the size to answer; 0 x 0: none
};

void OnSize(gint* width, gint* height, gpointer data) {
  auto* seen = static_cast<Seen*>(data);
  seen->calls += 's';
  seen->size[0] = *width;
  seen->size[1] = *height;
  if (seen->ask[0] != 0) {
    *width = seen->ask[0];
    *height = seen->ask[1];
  }
}

void OnPrepared(GdkPixbuf* pixbuf, GdkPixbufAnimation*, gpointer data) {
  auto* seen = static_cast<Seen*>(data);
  seen->calls += 'p';
  if (seen->pixbuf == nullptr) {
    seen->pixbuf = GDK_PIXBUF(g_object_ref(pixbuf));
  }
}

void OnUpdated(GdkPixbuf*, int x, int y, int width, int height, gpointer data) {
  auto* seen = static_cast<Seen*>(data);
  seen->calls += 'u';
  seen->area[0] = x;
  seen->area[1] = y;
  seen->area[2] = width;
  seen->area[3] = height;
}

constexpr int kFeeds = 4;

// The piece sizes of one feed: 0 and 3 all at once, 1 byte by byte, 2 as
// the input's bytes say (1 to 256 each).
std::size_t PieceAt(int feed, const std::uint8_t* data, std::size_t size, std::size_t at) {
  if (feed == 1) return 1;
  if (feed == 2) return std::size_t{data[at % size]} + 1;
  return size - at;
}

// The core's words for the source: what every refusal must say.
std::string CoreWords(const std::uint8_t* data, std::size_t size) {
  EmblemWindow window;
  DibHeader dib;
  const Refusal refusal = OpenEmblem(data, size, &window, &dib);
  char words[kRefusalWordsMax];
  RefusalWords(refusal, words, sizeof words);
  return std::string(RefusalHeading(refusal.kind)) + ": " + words;
}

std::string Compare(const Seen& seen, int result, HLOCAL header, HLOCAL pixels, const GError* error,
                    gboolean ok, const std::string& words) {
  if (result != kResultSuccess) {
    if (ok) return "stop_load succeeded where GetPicture gives " + std::to_string(result);
    if (!seen.calls.empty()) return "callbacks '" + seen.calls + "' for a refused source";
    if (error == nullptr) return "no GError for result " + std::to_string(result);
    if (error->domain != GDK_PIXBUF_ERROR) return "the GError is not in GDK_PIXBUF_ERROR";
    const GdkPixbufError code = result == kResultUnknownFormat ? GDK_PIXBUF_ERROR_UNKNOWN_TYPE
                                : result == kResultOutOfMemory ? GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY
                                                               : GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
    if (error->code != code) return "the GError's code does not fit the result";
    if (error->message == nullptr || words != error->message) {
      return "the GError's words are not the core's: " +
             std::string(error->message != nullptr ? error->message : "(null)") + " / " + words;
    }
    return "";
  }
  if (!ok || error != nullptr) {
    return std::string("stop_load failed on a picture: ") + (error != nullptr ? error->message : "no error");
  }
  if (seen.calls != "spu") return "callbacks '" + seen.calls + "' where size, prepared, updated were due";
  const auto* h = static_cast<const std::uint8_t*>(header);
  const std::int32_t width = ReadI32(h + kOffWidth);
  const std::int32_t height = ReadI32(h + kOffHeight);
  if (seen.size[0] != width || seen.size[1] != height) return "the size callback got another size";
  const int tw = seen.ask[0] != 0 ? seen.ask[0] : width;
  const int th = seen.ask[0] != 0 ? seen.ask[1] : height;
  if (seen.area[0] != 0 || seen.area[1] != 0 || seen.area[2] != tw || seen.area[3] != th) {
    return "the updated area is not the whole picture";
  }
  GdkPixbuf* p = seen.pixbuf;
  if (gdk_pixbuf_get_width(p) != tw || gdk_pixbuf_get_height(p) != th || gdk_pixbuf_get_n_channels(p) != 3 ||
      gdk_pixbuf_get_has_alpha(p)) {
    return "the pixbuf is not an RGB picture of the size asked for";
  }
  const std::size_t stride = RowStride(PixelFormat::kBgr24, width);
  const auto* rows = static_cast<const std::uint8_t*>(pixels);
  const guint8* out = gdk_pixbuf_read_pixels(p);
  const auto outStride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(p));
  for (int y = 0; y < th; ++y) {
    const auto sy = static_cast<std::size_t>(SampledIndex(y, th, height));
    const std::uint8_t* src = rows + (static_cast<std::size_t>(height) - 1 - sy) * stride;
    const guint8* dst = out + static_cast<std::size_t>(y) * outStride;
    for (int x = 0; x < tw; ++x) {
      const guint8* d = dst + kPixelBytes * static_cast<std::size_t>(x);
      const std::uint8_t* s = src + kPixelBytes * static_cast<std::size_t>(SampledIndex(x, tw, width));
      if (d[0] != s[2] || d[1] != s[1] || d[2] != s[0]) {
        return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") of " + std::to_string(tw) + " x " +
               std::to_string(th) + " differs from GetPicture's";
      }
    }
  }
  return "";
}

}  // namespace

std::string RunPixbufLoader(const std::uint8_t* data, std::size_t size) {
  // GetPicture on the same bytes from memory: what every feed must give.
  std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[size == 0 ? 1 : size]);
  if (size != 0) std::memcpy(copy.get(), data, size);
  HLOCAL header = nullptr;
  HLOCAL pixels = nullptr;
  const int result = GetPicture(reinterpret_cast<LPCSTR>(copy.get()), static_cast<LONG_PTR>(size), 1, &header,
                                &pixels, nullptr, 0);
  const std::string words = result == kResultSuccess ? "" : CoreWords(copy.get(), size);
  GdkPixbufModule module;
  std::memset(&module, 0, sizeof module);
  fill_vtable(&module);

  std::string problem;
  for (int feed = 0; feed < kFeeds && problem.empty(); ++feed) {
    Seen seen;
    if (feed == 3) {
      // A size from the input's last two bytes: 1 to 64 pixels each way.
      seen.ask[0] = size == 0 ? 1 : data[size - 1] % 64 + 1;
      seen.ask[1] = size < 2 ? 1 : data[size - 2] % 64 + 1;
    }
    GError* error = nullptr;
    gpointer context = module.begin_load(OnSize, OnPrepared, OnUpdated, &seen, &error);
    if (context == nullptr) {
      problem = "begin_load gave no context";
      g_clear_error(&error);
      break;
    }
    for (std::size_t at = 0; at < size && problem.empty();) {
      const std::size_t n = std::min(PieceAt(feed, data, size, at), size - at);
      // Each piece in a block of exactly its size, so that a read past it shows.
      std::unique_ptr<guchar[]> piece(new guchar[n]);
      std::memcpy(piece.get(), data + at, n);
      if (!module.load_increment(context, piece.get(), static_cast<guint>(n), &error)) {
        problem = "load_increment refused a piece";
      }
      at += n;
    }
    const gboolean ok = module.stop_load(context, &error);
    if (problem.empty()) {
      problem = Compare(seen, result, header, pixels, error, ok, words);
    }
    g_clear_error(&error);
    if (seen.pixbuf != nullptr) g_object_unref(seen.pixbuf);
    if (!problem.empty()) problem = "feed " + std::to_string(feed) + ": " + problem;
  }
  LocalFree(header);
  LocalFree(pixels);
  return problem;
}

}  // namespace harness
