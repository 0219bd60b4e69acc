// libpixbufloader-ebm.so: guild emblems for every program that reads
// pictures through gdk-pixbuf.
//
// An emblem is decided only once its bytes end: the zlib stream is
// inflated in one step, as the module does. So load_increment only keeps
// bytes (the first 10000; the module reads no more of a source) and
// stop_load decodes them with GetPicture from memory. Then, and only for a
// picture the module made, the size-prepared, area-prepared and
// area-updated callbacks run, once each; a refused source gives no
// callback and no picture, only the GError.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "desktop/ebm_loader.h"
#include "ebm/bmp_format.h"
#include "plugin/plugin_api.h"
#include "plugin/result_codes.h"

namespace ebm_loader {

namespace {

constexpr UINT kMemorySource = 1;

struct EbmLoad {
  GdkPixbufModuleSizeFunc sizeFunc;
  GdkPixbufModulePreparedFunc preparedFunc;
  GdkPixbufModuleUpdatedFunc updatedFunc;
  gpointer userData;
  std::uint64_t received;  // every byte given, kept or not
  std::size_t kept;
  std::uint8_t bytes[kKeptBytes];
};

// The module's two blocks, released with the object.
struct Blocks {
  HLOCAL header = nullptr;
  HLOCAL pixels = nullptr;
  Blocks() = default;
  Blocks(const Blocks&) = delete;
  Blocks& operator=(const Blocks&) = delete;
  ~Blocks() {
    LocalFree(header);
    LocalFree(pixels);
  }
};

struct Decoded {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::size_t stride = 0;
  const std::uint8_t* rows = nullptr;  // bottom row first, blue, green, red
};

void Fail(GError** error, GdkPixbufError code, const char* text) {
  g_set_error_literal(error, GDK_PIXBUF_ERROR, code, text);
}

void FailWithResult(GError** error, int result, const EbmLoad& load) {
  try {
    const std::string text = FailureText(result, load.bytes, load.kept, load.received);
    Fail(error, ErrorCodeFor(result), text.c_str());
  } catch (...) {
    Fail(error, ErrorCodeFor(result), ShortText(result));
  }
}

// GetPicture on the kept bytes. False, with the error set, when the module
// refuses them.
bool Decode(const EbmLoad& load, Blocks* blocks, Decoded* out, GError** error) {
  const int result = GetPicture(reinterpret_cast<LPCSTR>(load.bytes), static_cast<LONG_PTR>(load.kept),
                                kMemorySource, &blocks->header, &blocks->pixels, nullptr, 0);
  if (result != kResultSuccess) {
    blocks->header = nullptr;  // not the module's to give back after a failure
    blocks->pixels = nullptr;
    FailWithResult(error, result, load);
    return false;
  }
  const auto* header = static_cast<const std::uint8_t*>(blocks->header);
  out->width = ReadI32(header + kOffWidth);
  out->height = ReadI32(header + kOffHeight);
  const std::uint32_t sizeImage = ReadU32(header + kOffSizeImage);
  // The module hands over 24-bit rows, bottom row first; anything else
  // would be a fault of the build, and is not read.
  if (out->width < 1 || out->height < 1 || ReadU16(header + kOffBitCount) != 24 ||
      blocks->pixels == nullptr) {
    Fail(error, GDK_PIXBUF_ERROR_FAILED, "the plug-in handed over a picture it does not describe");
    return false;
  }
  out->stride = (3 * static_cast<std::size_t>(out->width) + 3) & ~std::size_t{3};
  if (static_cast<std::uint64_t>(out->stride) * static_cast<std::uint64_t>(out->height) > sizeImage) {
    Fail(error, GDK_PIXBUF_ERROR_FAILED, "the plug-in handed over fewer pixel rows than its picture holds");
    return false;
  }
  out->rows = static_cast<const std::uint8_t*>(blocks->pixels);
  return true;
}

// An RGB pixbuf of the picture, top row first.
GdkPixbuf* ToPixbuf(const Decoded& picture, GError** error) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, picture.width, picture.height);
  if (pixbuf == nullptr) {
    try {
      const std::string text = "out of memory: no memory for a picture of " + std::to_string(picture.width) +
                               " x " + std::to_string(picture.height) + " pixels";
      Fail(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, text.c_str());
    } catch (...) {
      Fail(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "out of memory");
    }
    return nullptr;
  }
  const auto rowstride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
  guint8* dst = gdk_pixbuf_get_pixels(pixbuf);
  const auto width = static_cast<std::size_t>(picture.width);
  const auto height = static_cast<std::size_t>(picture.height);
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* src = picture.rows + (height - 1 - y) * picture.stride;
    guint8* row = dst + y * rowstride;
    for (std::size_t x = 0; x < width; ++x) {
      row[3 * x] = src[3 * x + 2];
      row[3 * x + 1] = src[3 * x + 1];
      row[3 * x + 2] = src[3 * x];
    }
  }
  return pixbuf;
}

EbmLoad* NewLoad(GError** error) {
  auto* load = new (std::nothrow) EbmLoad();  // value-initialised: all zero
  if (load == nullptr) {
    Fail(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "out of memory: no memory to read an emblem");
  }
  return load;
}

void Keep(EbmLoad* load, const guchar* buf, std::size_t size) {
  const std::size_t room = kKeptBytes - load->kept;
  const std::size_t take = size < room ? size : room;
  if (take != 0 && buf != nullptr) {
    std::memcpy(load->bytes + load->kept, buf, take);
    load->kept += take;
  }
  load->received = size > UINT64_MAX - load->received ? UINT64_MAX : load->received + size;
}

gpointer BeginLoad(GdkPixbufModuleSizeFunc sizeFunc, GdkPixbufModulePreparedFunc preparedFunc,
                   GdkPixbufModuleUpdatedFunc updatedFunc, gpointer userData, GError** error) {
  EbmLoad* load = NewLoad(error);
  if (load != nullptr) {
    load->sizeFunc = sizeFunc;
    load->preparedFunc = preparedFunc;
    load->updatedFunc = updatedFunc;
    load->userData = userData;
  }
  return load;
}

gboolean LoadIncrement(gpointer context, const guchar* buf, guint size, GError** error) {
  if (context == nullptr) {
    Fail(error, GDK_PIXBUF_ERROR_FAILED, "no emblem is being read");
    return FALSE;
  }
  Keep(static_cast<EbmLoad*>(context), buf, size);
  return TRUE;
}

gboolean StopLoad(gpointer context, GError** error) {
  if (context == nullptr) {
    Fail(error, GDK_PIXBUF_ERROR_FAILED, "no emblem is being read");
    return FALSE;
  }
  EbmLoad* load = static_cast<EbmLoad*>(context);
  gboolean ok = FALSE;
  {
    Blocks blocks;
    Decoded picture;
    if (Decode(*load, &blocks, &picture, error)) {
      gint width = picture.width;
      gint height = picture.height;
      if (load->sizeFunc != nullptr) {
        load->sizeFunc(&width, &height, load->userData);
      }
      if (width == 0 || height == 0) {
        ok = TRUE;  // the caller wanted the size alone
      } else if (GdkPixbuf* pixbuf = ToPixbuf(picture, error)) {
        if (load->preparedFunc != nullptr) {
          load->preparedFunc(pixbuf, nullptr, load->userData);
        }
        if (load->updatedFunc != nullptr) {
          load->updatedFunc(pixbuf, 0, 0, picture.width, picture.height, load->userData);
        }
        g_object_unref(pixbuf);
        ok = TRUE;
      }
    }
  }
  delete load;
  return ok;
}

// The whole file at once: only as much of it is read as the module would.
GdkPixbuf* Load(FILE* file, GError** error) {
  EbmLoad* load = NewLoad(error);
  if (load == nullptr) {
    return nullptr;
  }
  load->kept = std::fread(load->bytes, 1, kKeptBytes, file);
  load->received = load->kept;
  std::uint8_t more = 0;
  if (load->kept == kKeptBytes && std::fread(&more, 1, 1, file) == 1) {
    ++load->received;  // only to tell a stream cut short from one too long
  }
  GdkPixbuf* pixbuf = nullptr;
  {
    Blocks blocks;
    Decoded picture;
    if (Decode(*load, &blocks, &picture, error)) {
      pixbuf = ToPixbuf(picture, error);
    }
  }
  delete load;
  return pixbuf;
}

}  // namespace

}  // namespace ebm_loader

extern "C" {

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module) {
  module->load = ebm_loader::Load;
  module->begin_load = ebm_loader::BeginLoad;
  module->stop_load = ebm_loader::StopLoad;
  module->load_increment = ebm_loader::LoadIncrement;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info) {
  // No signature: 78 9C starts every zlib stream at the default level, so
  // the name (*.ebm) decides, through the MIME type.
  static GdkPixbufModulePattern signature[] = {{nullptr, nullptr, 0}};
  static const gchar* mimeTypes[] = {"image/x-ebm", nullptr};
  static const gchar* extensions[] = {"ebm", nullptr};
  info->name = const_cast<gchar*>("ebm");
  info->signature = signature;
  info->description = const_cast<gchar*>("Guild emblem");
  info->mime_types = const_cast<gchar**>(mimeTypes);
  info->extensions = const_cast<gchar**>(extensions);
  // Each decode stands alone, so any number may run at once. Not writable.
  info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
  info->license = const_cast<gchar*>("MIT");
}

}  // extern "C"
