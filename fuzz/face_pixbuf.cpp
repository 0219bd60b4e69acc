// The gdk-pixbuf loader as a face of the core (see properties.h): the
// whole source to its incremental entry, the picture it prepares read back
// as blue, green, red, or its error's code as a verdict. Only gdk-pixbuf's
// module table is used (fill_vtable), so this holds whatever the loader
// does inside.
#include <cstring>
#include <memory>
#include <string>

#include "desktop/ebm_loader.h"
#include "fuzz/properties.h"

namespace harness {

namespace {

// Drives the loader through one whole load and turns the outcome into a FacePicture that can be
// compared with the core's. The order is begin_load, at most one load_increment, then stop_load;
// meanwhile OnPrepared stores the picture in a Prepared that travels as the callbacks' user data.
// Success yields packed blue, green, red rows, failure a verdict drawn from the GError.
struct Prepared {
  GdkPixbuf* pixbuf = nullptr;
  int calls = 0;
};

// Leaving both dimensions untouched asks for no scaling.
void OnSize(gint*, gint*, gpointer) {}

void OnPrepared(GdkPixbuf* pixbuf, GdkPixbufAnimation*, gpointer data) {
  auto* prepared = static_cast<Prepared*>(data);
  if (prepared->calls++ == 0) {
    // Only the first picture is kept, with a reference of our own so that it outlives the loader's
    // context; later calls are just counted.
    prepared->pixbuf = GDK_PIXBUF(g_object_ref(pixbuf));
  }
}

void OnUpdated(GdkPixbuf*, int, int, int, int, gpointer) {}

Verdict VerdictOfError(const GError* error) {
  // Codes are numbered per domain, so the same number from another domain would mean something
  // else.
  if (error == nullptr || error->domain != GDK_PIXBUF_ERROR) {
    return Verdict::kOther;
  }
  switch (error->code) {
    case GDK_PIXBUF_ERROR_UNKNOWN_TYPE: return Verdict::kNotAnEmblem;
    case GDK_PIXBUF_ERROR_CORRUPT_IMAGE: return Verdict::kDamaged;
    case GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY: return Verdict::kOutOfMemory;
    default: return Verdict::kOther;
  }
}

}  // namespace

FacePicture PixbufLoaderFace(const std::uint8_t* emblem, std::size_t size) {
  FacePicture face;
  GdkPixbufModule module;
  // Entries that fill_vtable does not set stay null.
  std::memset(&module, 0, sizeof module);
  fill_vtable(&module);
  Prepared prepared;
  GError* error = nullptr;
  gpointer context = module.begin_load(OnSize, OnPrepared, OnUpdated, &prepared, &error);
  if (context == nullptr) {
    face.problem = "begin_load gave no context";
    g_clear_error(&error);
    return face;
  }
  bool fed = true;
  if (size != 0) {
    // A heap copy of exactly `size` bytes, so that a read past the end leaves the block and a
    // memory checker can catch it.
    std::unique_ptr<guchar[]> bytes(new guchar[size]);
    std::memcpy(bytes.get(), emblem, size);
    fed = module.load_increment(context, bytes.get(), static_cast<guint>(size), &error) != FALSE;
  }
  // stop_load stands before `fed` so that it runs after a failed feed too; the other way round, &&
  // would skip it.
  const bool ok = module.stop_load(context, &error) != FALSE && fed;
  if (ok) {
    GdkPixbuf* p = prepared.pixbuf;
    if (p == nullptr || prepared.calls != 1) {
      face.problem = "stop_load succeeded with " + std::to_string(prepared.calls) + " prepared pictures";
    } else if (gdk_pixbuf_get_n_channels(p) != 3 || gdk_pixbuf_get_has_alpha(p) ||
               gdk_pixbuf_get_bits_per_sample(p) != 8) {
      face.problem = "the pixbuf is not 8-bit RGB";
    } else {
      face.verdict = Verdict::kPicture;
      face.width = gdk_pixbuf_get_width(p);
      face.height = gdk_pixbuf_get_height(p);
      const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(p));
      const guint8* rows = gdk_pixbuf_read_pixels(p);
      // Only 3 x width bytes of each row are copied, as the pixbuf's stride may include padding.
      const std::size_t row = 3 * static_cast<std::size_t>(face.width);
      face.pixels.resize(row * static_cast<std::size_t>(face.height));
      for (std::size_t y = 0; y < static_cast<std::size_t>(face.height); ++y) {
        const guint8* from = rows + y * stride;
        std::uint8_t* to = face.pixels.data() + y * row;
        for (std::size_t i = 0; i < row; i += 3) {
          // Red and blue change places: 10, 20, 30 in the pixbuf becomes 30, 20, 10.
          to[i] = from[i + 2];
          to[i + 1] = from[i + 1];
          to[i + 2] = from[i];
        }
      }
    }
  } else {
    face.verdict = VerdictOfError(error);
    // -1 marks a failure for which the loader set no error.
    face.code = error != nullptr ? error->code : -1;
    if (prepared.calls != 0) {
      face.problem = "a picture was prepared for a source that fails";
    }
  }
  g_clear_error(&error);
  if (prepared.pixbuf != nullptr) {
    g_object_unref(prepared.pixbuf);
  }
  return face;
}

}  // namespace harness
