// libpixbufloader-ebm.so: guild emblems for every program that reads
// pictures through gdk-pixbuf.
//
// An emblem is decided only once its bytes end: the zlib stream is
// inflated in one step. So load_increment only keeps bytes (the first
// 10000; an emblem uses no more of a source) and stop_load opens them with
// the core. Then, and only for a picture the core accepts, the size
// callback names the size wanted, the prepared callback gets a black pixbuf
// of that size, the core decodes into the pixbuf's own rows, and the
// updated callback names the whole picture, once each; a refused source
// gives no callback and no picture, only the GError.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "desktop/ebm_loader.h"

namespace ebm_loader {

namespace {

struct EbmLoad {
  GdkPixbufModuleSizeFunc sizeFunc;
  GdkPixbufModulePreparedFunc preparedFunc;
  GdkPixbufModuleUpdatedFunc updatedFunc;
  gpointer userData;
  std::uint64_t received;  // every byte given, kept or not
  std::size_t kept;
  std::uint8_t bytes[kKeptBytes];
  ebm::EmblemWindow window;  // the inflated emblem, which the header record points into
};

EbmLoad* NewLoad(GError** error) {
  auto* load = new (std::nothrow) EbmLoad();  // value-initialised: all zero
  if (load == nullptr) {
    SetRefusal(error, ebm::OutOfMemory(sizeof(EbmLoad)));
  }
  return load;
}

// The kept bytes opened as a memory source of `received` bytes: the core
// reads only the first 10000 of them, and the count tells it whether the
// source went on past them. False, with the error set, when it refuses.
bool Open(EbmLoad* load, ebm::DibHeader* dib, GError** error) {
  const ebm::Refusal refusal = ebm::OpenEmblem(load->bytes, load->received, &load->window, dib);
  if (refusal.kind != ebm::RefusalKind::kNone) {
    SetRefusal(error, refusal);
    return false;
  }
  return true;
}

// An RGB pixbuf of width x height, every byte zero (black), as the
// program first sees it; null, with the error set, when there is no memory
// for it.
GdkPixbuf* NewPixbuf(gint width, gint height, GError** error) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  if (pixbuf == nullptr) {
    SetRefusal(error, ebm::OutOfMemory(ebm::PictureBytes(ebm::PixelFormat::kRgb24, width, height)));
    return nullptr;
  }
  gdk_pixbuf_fill(pixbuf, 0);
  return pixbuf;
}

// The picture decoded into the pixbuf's own rows, sampled when the pixbuf
// is not the picture's own size. The core writes red, green, blue, top row
// first: the pixbuf's rows as they are.
//
// The decode's work memory is taken for it alone, as much as it needs: none
// for a direct-colour picture at its own size (most emblems), a row of
// indices for a palette picture, a row of colours for a sampled one.
class Drawing {
 public:
  Drawing(const ebm::DibHeader& dib, GdkPixbuf* pixbuf)
      : dib_(dib),
        target_{gdk_pixbuf_get_pixels(pixbuf),
                static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf)),
                ebm::RowOrder::kTopDown,
                gdk_pixbuf_get_width(pixbuf),
                gdk_pixbuf_get_height(pixbuf),
                ebm::PixelFormat::kRgb24},
        workBytes_(ebm::WorkBytes(dib, target_)) {}

  // The work memory, before anything is shown: false, with the error set,
  // when there is none.
  bool Reserve(GError** error) {
    if (workBytes_ != 0) {
      work_.reset(new (std::nothrow) std::uint8_t[workBytes_]());
      if (work_ == nullptr) {
        SetRefusal(error, ebm::OutOfMemory(workBytes_));
        return false;
      }
    }
    return true;
  }

  bool Decode(GError** error) {
    if (!ebm::NormalizeDib(dib_, target_, work_.get(), workBytes_)) {
      g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, "the picture could not be drawn");
      return false;
    }
    return true;
  }

 private:
  const ebm::DibHeader& dib_;
  const ebm::PixelTarget target_;
  const std::size_t workBytes_;
  std::unique_ptr<std::uint8_t[]> work_;
};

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
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, "no emblem is being read");
    return FALSE;
  }
  Keep(static_cast<EbmLoad*>(context), buf, size);
  return TRUE;
}

// The size callback may ask for another size: 0 in either side asks for the
// size alone (gdk_pixbuf_get_file_info), a size that is not positive keeps
// the picture's own.
gboolean StopLoad(gpointer context, GError** error) {
  if (context == nullptr) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, "no emblem is being read");
    return FALSE;
  }
  EbmLoad* load = static_cast<EbmLoad*>(context);
  gboolean ok = FALSE;
  ebm::DibHeader dib;
  if (Open(load, &dib, error)) {
    gint width = dib.width;
    gint height = dib.height;
    if (load->sizeFunc != nullptr) {
      load->sizeFunc(&width, &height, load->userData);
    }
    if (width < 0 || height < 0) {
      width = dib.width;
      height = dib.height;
    }
    if (width == 0 || height == 0) {
      ok = TRUE;  // the caller wanted the size alone
    } else if (GdkPixbuf* pixbuf = NewPixbuf(width, height, error)) {
      // The prepared callback may clear or fill the pixbuf (a viewer
      // paints its background there), so it runs before any pixel is
      // written; the updated callback then names what the decode wrote.
      Drawing drawing(dib, pixbuf);
      if (drawing.Reserve(error)) {
        if (load->preparedFunc != nullptr) {
          load->preparedFunc(pixbuf, nullptr, load->userData);
        }
        if (drawing.Decode(error)) {
          if (load->updatedFunc != nullptr) {
            load->updatedFunc(pixbuf, 0, 0, width, height, load->userData);
          }
          ok = TRUE;
        }
      }
      g_object_unref(pixbuf);
    }
  }
  delete load;
  return ok;
}

// The whole file at once, at the picture's size: only as much of it is read
// as an emblem uses, and one byte more to tell a stream cut short from one
// that goes on.
GdkPixbuf* Load(FILE* file, GError** error) {
  EbmLoad* load = NewLoad(error);
  if (load == nullptr) {
    return nullptr;
  }
  load->kept = std::fread(load->bytes, 1, kKeptBytes, file);
  load->received = load->kept;
  std::uint8_t more = 0;
  if (load->kept == kKeptBytes && std::fread(&more, 1, 1, file) == 1) {
    ++load->received;
  }
  GdkPixbuf* pixbuf = nullptr;
  ebm::DibHeader dib;
  if (Open(load, &dib, error)) {
    pixbuf = NewPixbuf(dib.width, dib.height, error);
    if (pixbuf != nullptr) {
      Drawing drawing(dib, pixbuf);
      if (!drawing.Reserve(error) || !drawing.Decode(error)) {
        g_clear_object(&pixbuf);
      }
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
