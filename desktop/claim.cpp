#include "desktop/claim.h"

#include <cstring>

#include "desktop/ebm_loader.h"

namespace ebm_claim {

namespace {

void SizeAlone(gint* width, gint* height, gpointer) {
  *width = 0;
  *height = 0;
}

}  // namespace

bool HasEmblemName(const char* name) {
  const std::size_t length = name == nullptr ? 0 : std::strlen(name);
  return length >= 4 && g_ascii_strcasecmp(name + length - 4, ".ebm") == 0;
}

std::string RefusalWords(const char* name, const GError* error) {
  const std::string words = error != nullptr ? error->message : "no picture";
  if (HasEmblemName(name) || words.rfind("not an emblem", 0) == 0) return words;
  return "not an emblem: it starts as a zlib stream does, but what it holds is no emblem (" + words + ")";
}

bool HoldsAnEmblem(GFile* file, GError** error) {
  GFileInputStream* stream = g_file_read(file, nullptr, error);
  if (stream == nullptr) return false;
  GdkPixbufModule module;
  std::memset(&module, 0, sizeof module);
  fill_vtable(&module);
  gpointer context = module.begin_load(SizeAlone, nullptr, nullptr, nullptr, error);
  if (context == nullptr) {
    g_object_unref(stream);
    return false;
  }
  // One byte past what is kept tells the loader the source goes on.
  guchar buffer[4096];
  gsize left = ebm_loader::kKeptBytes + 1;
  bool read = true;
  while (left > 0) {
    const gssize n = g_input_stream_read(G_INPUT_STREAM(stream), buffer, left < sizeof buffer ? left : sizeof buffer,
                                         nullptr, error);
    if (n <= 0) {
      read = n == 0;
      break;
    }
    module.load_increment(context, buffer, static_cast<guint>(n), nullptr);
    left -= static_cast<gsize>(n);
  }
  g_object_unref(stream);
  if (!read) {
    GError* ignored = nullptr;
    module.stop_load(context, &ignored);
    g_clear_error(&ignored);
    return false;
  }
  return module.stop_load(context, error) != FALSE;
}

}  // namespace ebm_claim
