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
//
// The thumbnail is written to a new file in OUT's folder and renamed over
// OUT once complete, so that a symbolic link at OUT is replaced, never
// written through, and OUT is never the input itself.
#include "desktop/ebm_loader.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "desktop/claim.h"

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

// Where the thumbnail goes: the output's folder, opened once, and its name
// there.
struct Output {
  int folder = -1;
  std::string name;
  ~Output() {
    if (folder >= 0) ::close(folder);
  }
};

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether the name `output` in its folder is the input itself (another
// name of it, a hard link, counts too; a symbolic link does not: it is
// replaced, never written through).
bool IsTheInput(const Output& output, const struct stat* input) {
  struct stat st {};
  return input != nullptr && ::fstatat(output.folder, output.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         SameFile(st, *input);
}

// Writes the thumbnail whole into a new file beside the output, with a
// name nobody can guess, and renames it over the output's name: what
// stood there (a file, or a symbolic link, which is replaced and never
// followed) is replaced only by a complete thumbnail. False with `why`.
bool WriteBeside(const Output& output, const gchar* bytes, gsize size, const struct stat* input, std::string* why) {
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    char random[13];
    for (int i = 0; i < 12; ++i) random[i] = "abcdefghijklmnopqrstuvwxyz0123456789"[g_random_int_range(0, 36)];
    random[12] = '\0';
    temporary = "." + output.name.substr(0, 200) + "." + random;
    fd = ::openat(output.folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    *why = std::string("cannot make a temporary file beside it: ") + std::strerror(errno);
    return false;
  }
  bool written = true;
  for (gsize done = 0; done < size && written;) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) done += static_cast<gsize>(n);
  }
  const int error = written ? 0 : errno;
  if (::close(fd) != 0 && written) {
    written = false;
    *why = std::strerror(errno);
  } else if (!written) {
    *why = std::strerror(error);
  }
  // Looked at again just before the rename: the input may not have been
  // put in the output's place meanwhile.
  if (written && IsTheInput(output, input)) {
    written = false;
    *why = "it is the input itself; the thumbnail is not written over it";
  }
  if (written && ::renameat(output.folder, temporary.c_str(), output.folder, output.name.c_str()) != 0) {
    written = false;
    *why = std::strerror(errno);
  }
  if (!written) ::unlinkat(output.folder, temporary.c_str(), 0);
  return written;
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
  const char* outputPath = argv[4];

  // The output's folder, and the input as the file it is: the thumbnail is
  // never written over the emblem it is made from.
  Output output;
  {
    gchar* folder = g_path_get_dirname(outputPath);
    gchar* name = g_path_get_basename(outputPath);
    output.folder = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    output.name = name;
    g_free(folder);
    g_free(name);
    if (output.folder < 0 || output.name.empty() || output.name == "/" || output.name == "." || output.name == "..") {
      const std::string what = std::string("cannot write ") + outputPath + ": " +
                               (output.folder < 0 ? std::strerror(errno) : "it names a folder, not a file");
      return Fail(input, what.c_str());
    }
  }
  GFile* file = g_file_new_for_commandline_arg(input);
  struct stat inputStat {};
  gchar* inputPath = g_file_get_path(file);
  const bool inputKnown = inputPath != nullptr && ::stat(inputPath, &inputStat) == 0;
  g_free(inputPath);
  GFile* outputFile = g_file_new_for_commandline_arg(outputPath);
  const bool sameByName = g_file_equal(file, outputFile);
  g_object_unref(outputFile);
  if (sameByName || IsTheInput(output, inputKnown ? &inputStat : nullptr)) {
    g_object_unref(file);
    const std::string what = std::string(outputPath) + " is the input itself; the thumbnail is not written over it";
    return Fail(input, what.c_str());
  }

  GError* error = nullptr;
  GdkPixbuf* thumbnail = LoadThumbnail(file, size, &error);
  gchar* shownName = g_file_get_basename(file);
  g_object_unref(file);
  if (thumbnail == nullptr) {
    const std::string words = ebm_claim::RefusalWords(shownName, error);
    g_free(shownName);
    g_clear_error(&error);
    return Fail(input, words.c_str());
  }
  g_free(shownName);
  gchar* png = nullptr;
  gsize pngSize = 0;
  const gboolean encoded = gdk_pixbuf_save_to_buffer(thumbnail, &png, &pngSize, "png", &error, nullptr);
  g_object_unref(thumbnail);
  std::string why;
  if (!encoded) {
    why = error != nullptr ? error->message : "no reason given";
    g_clear_error(&error);
  }
  const bool written = encoded && WriteBeside(output, png, pngSize, inputKnown ? &inputStat : nullptr, &why);
  g_free(png);
  if (!written) {
    const std::string what = std::string("cannot write ") + outputPath + ": " + why;
    return Fail(input, what.c_str());
  }
  return 0;
}
