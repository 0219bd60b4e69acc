// dadazava-thumbnailer -s SIZE IN OUT: the desktop's thumbnail of an emblem.
//
// IN is a path or a URI (the file managers give %u), OUT the PNG to write.
// The emblem goes through the loader's own code (begin, increments, stop),
// so the picture is the one every gdk-pixbuf viewer shows, whatever loader
// cache the sandbox it runs in holds. Its longer side becomes SIZE pixels.
// Emblems are pixel art: a picture scaled up repeats each pixel, with no
// blending (gdk-pixbuf-thumbnailer smooths them); one scaled down is
// filtered as the desktop's own thumbnails are.
// First: it asks gdk-pixbuf for the loaders' interface.
#include "desktop/ebm_loader.h"

#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kMaxSize = 4096;

int Usage() {
  std::fprintf(stderr, "usage: dadazava-thumbnailer -s SIZE INPUT OUTPUT\n"
                       "  INPUT   an emblem (*.ebm), a path or a URI\n"
                       "  OUTPUT  the PNG to write; its longer side is SIZE pixels (1 to %d)\n",
               kMaxSize);
  return 2;
}

int Fail(const char* input, const char* what) {
  std::fprintf(stderr, "dadazava-thumbnailer: %s: %s\n", input, what);
  return 1;
}

void Prepared(GdkPixbuf* pixbuf, GdkPixbufAnimation*, gpointer data) {
  *static_cast<GdkPixbuf**>(data) = GDK_PIXBUF(g_object_ref(pixbuf));
}

// The emblem through the loader: its first 10000 bytes, and whether more follow.
GdkPixbuf* LoadEmblem(GFile* file, GError** error) {
  GFileInputStream* stream = g_file_read(file, nullptr, error);
  if (stream == nullptr) {
    return nullptr;
  }
  GdkPixbufModule module;
  std::memset(&module, 0, sizeof module);
  fill_vtable(&module);
  GdkPixbuf* pixbuf = nullptr;
  gpointer context = module.begin_load(nullptr, Prepared, nullptr, &pixbuf, error);
  if (context == nullptr) {
    g_object_unref(stream);
    return nullptr;
  }
  // One byte past what is kept tells the loader the source goes on.
  guchar buffer[4096];
  gsize left = ebm_loader::kKeptBytes + 1;
  bool ok = true;
  while (left > 0) {
    const gssize n = g_input_stream_read(G_INPUT_STREAM(stream), buffer,
                                         left < sizeof buffer ? left : sizeof buffer, nullptr, error);
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) {
      break;
    }
    module.load_increment(context, buffer, static_cast<guint>(n), nullptr);
    left -= static_cast<gsize>(n);
  }
  g_object_unref(stream);
  if (!ok) {
    GError* ignored = nullptr;
    module.stop_load(context, &ignored);
    g_clear_error(&ignored);
    if (pixbuf != nullptr) {
      g_object_unref(pixbuf);
    }
    return nullptr;
  }
  if (!module.stop_load(context, error) && pixbuf != nullptr) {
    g_object_unref(pixbuf);
    pixbuf = nullptr;
  }
  return pixbuf;
}

// Each target pixel takes the source pixel under its centre.
GdkPixbuf* ScaleNearest(GdkPixbuf* source, int width, int height) {
  GdkPixbuf* out = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  if (out == nullptr) {
    return nullptr;
  }
  const int sw = gdk_pixbuf_get_width(source);
  const int sh = gdk_pixbuf_get_height(source);
  const auto srcStride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(source));
  const auto dstStride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(out));
  const guint8* src = gdk_pixbuf_read_pixels(source);
  guint8* dst = gdk_pixbuf_get_pixels(out);
  for (int y = 0; y < height; ++y) {
    const auto sy = static_cast<std::size_t>((2 * static_cast<long long>(y) + 1) * sh / (2LL * height));
    for (int x = 0; x < width; ++x) {
      const auto sx = static_cast<std::size_t>((2 * static_cast<long long>(x) + 1) * sw / (2LL * width));
      std::memcpy(dst + static_cast<std::size_t>(y) * dstStride + 3 * static_cast<std::size_t>(x),
                  src + sy * srcStride + 3 * sx, 3);
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 || std::strcmp(argv[1], "-s") != 0) {
    return Usage();
  }
  char* end = nullptr;
  const long size = std::strtol(argv[2], &end, 10);
  if (end == argv[2] || *end != '\0' || size < 1 || size > kMaxSize) {
    return Usage();
  }
  const char* input = argv[3];
  const char* output = argv[4];

  GFile* file = g_file_new_for_commandline_arg(input);
  GError* error = nullptr;
  GdkPixbuf* emblem = LoadEmblem(file, &error);
  g_object_unref(file);
  if (emblem == nullptr) {
    const int rc = Fail(input, error != nullptr ? error->message : "no picture");
    g_clear_error(&error);
    return rc;
  }

  const int sw = gdk_pixbuf_get_width(emblem);
  const int sh = gdk_pixbuf_get_height(emblem);
  const long longer = sw > sh ? sw : sh;
  const auto Scaled = [&](int side) {
    const long scaled = (static_cast<long>(side) * size + longer / 2) / longer;
    return static_cast<int>(scaled < 1 ? 1 : scaled);
  };
  const int width = Scaled(sw);
  const int height = Scaled(sh);
  GdkPixbuf* thumbnail = nullptr;
  if (width >= sw && height >= sh) {
    thumbnail = ScaleNearest(emblem, width, height);
  } else {
    thumbnail = gdk_pixbuf_scale_simple(emblem, width, height, GDK_INTERP_BILINEAR);
  }
  g_object_unref(emblem);
  if (thumbnail == nullptr) {
    return Fail(input, "out of memory: no memory for the thumbnail");
  }
  const gboolean saved = gdk_pixbuf_save(thumbnail, output, "png", &error, nullptr);
  g_object_unref(thumbnail);
  if (!saved) {
    const std::string what = std::string("cannot write ") + output + ": " +
                             (error != nullptr ? error->message : "no reason given");
    g_clear_error(&error);
    return Fail(input, what.c_str());
  }
  return 0;
}
