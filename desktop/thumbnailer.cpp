// dadazava-thumbnailer -s SIZE IN OUT: the desktop's thumbnail of an emblem.
//
// IN is a path or a URI (the file managers give %u), OUT the PNG to write.
// The emblem goes through the loader's own code (begin, increments, stop),
// so the picture is the one every gdk-pixbuf viewer shows, whatever loader
// cache the sandbox it runs in holds. Emblems are pixel art: a picture that
// fits SIZE is enlarged by the largest whole factor that still fits (a
// 24 x 24 emblem gives 120 x 120 for 128, 240 x 240 for 256), so that every
// pixel becomes a square of the same size, with no blending
// (gdk-pixbuf-thumbnailer smooths them, and a factor such as 5 1/3 repeats
// pixels unevenly). A picture larger than SIZE is sampled down until its
// longer side is SIZE. Either way the loader is asked for the thumbnail's
// size through its size callback and decodes straight to it, sampling
// nearest-neighbour: a 9999 x 9999 emblem costs the memory of its
// thumbnail, not of its picture.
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
                       "  OUTPUT  the PNG to write, no larger than SIZE x SIZE (SIZE 1 to %d): the\n"
                       "          emblem enlarged by the largest whole factor that fits, or a\n"
                       "          larger emblem made smaller, its longer side SIZE\n",
               kMaxSize);
  return 2;
}

int Fail(const char* input, const char* what) {
  std::fprintf(stderr, "dadazava-thumbnailer: %s: %s\n", input, what);
  return 1;
}

// What the loader is asked for, and what it gives.
struct Load {
  long size;                   // the thumbnail's longer side at most
  GdkPixbuf* pixbuf = nullptr;
};

// The thumbnail's size for an emblem of width x height.
void ThumbnailSize(long size, int* width, int* height) {
  const long longer = *width > *height ? *width : *height;
  const long factor = size / longer;
  if (factor >= 1) {
    *width = static_cast<int>(*width * factor);
    *height = static_cast<int>(*height * factor);
    return;
  }
  const auto Scaled = [&](int side) {
    const long scaled = (static_cast<long>(side) * size + longer / 2) / longer;
    return static_cast<int>(scaled < 1 ? 1 : scaled);
  };
  *width = Scaled(*width);
  *height = Scaled(*height);
}

void SizeWanted(gint* width, gint* height, gpointer data) {
  if (*width > 0 && *height > 0) {
    ThumbnailSize(static_cast<Load*>(data)->size, width, height);
  }
}

void Prepared(GdkPixbuf* pixbuf, GdkPixbufAnimation*, gpointer data) {
  static_cast<Load*>(data)->pixbuf = GDK_PIXBUF(g_object_ref(pixbuf));
}

// The emblem through the loader, at its thumbnail's size: its first 10000
// bytes, and whether more follow.
GdkPixbuf* LoadThumbnail(GFile* file, long size, GError** error) {
  GFileInputStream* stream = g_file_read(file, nullptr, error);
  if (stream == nullptr) {
    return nullptr;
  }
  GdkPixbufModule module;
  std::memset(&module, 0, sizeof module);
  fill_vtable(&module);
  Load load;
  load.size = size;
  GdkPixbuf*& pixbuf = load.pixbuf;
  gpointer context = module.begin_load(SizeWanted, Prepared, nullptr, &load, error);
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
  GdkPixbuf* thumbnail = LoadThumbnail(file, size, &error);
  g_object_unref(file);
  if (thumbnail == nullptr) {
    const int rc = Fail(input, error != nullptr ? error->message : "no picture");
    g_clear_error(&error);
    return rc;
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
