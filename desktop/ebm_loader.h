// The gdk-pixbuf loader for guild emblems (*.ebm), libpixbufloader-ebm.so.
//
// gdk-pixbuf finds the loader through its two exported functions,
// fill_info and fill_vtable. The loader keeps the first 10000 bytes it is
// given (all that an emblem may use of a source), opens them with the core
// when the bytes end and decodes the picture straight into the pixbuf's
// rows: RGB, top row first, at the emblem's size or at the size the caller
// asks for through the size callback (gdk_pixbuf_loader_set_size,
// gdk_pixbuf_new_from_file_at_size), sampled nearest-neighbour. A source
// the core refuses gives a GError in GDK_PIXBUF_ERROR with the core's words:
// "damaged emblem: the width 0 is out of range (1 to 9999)".
//
// A program that links this loader's code (the thumbnailer) calls it as
// gdk-pixbuf does: fill_vtable, then begin_load with a size callback that
// names the size it wants, load_increment with the bytes, stop_load.
#ifndef DADAZAVA_DESKTOP_EBM_LOADER_H
#define DADAZAVA_DESKTOP_EBM_LOADER_H

#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk-pixbuf/gdk-pixbuf-io.h>

#include <cstddef>

#include "ebm/ebm.h"

extern "C" {
G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module);
G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info);
}

namespace ebm_loader {

// The most bytes of a source that can matter: an emblem reads no further.
constexpr std::size_t kKeptBytes = ebm::kEmblemWindow;

// The GDK_PIXBUF_ERROR code for a refusal: not an emblem is an unknown
// type, memory is memory, everything else a corrupt image.
GdkPixbufError ErrorCodeFor(ebm::RefusalKind kind);

// Sets `error` (when it is not null) to the refusal in the core's words,
// its heading first: "not an emblem: it does not start with the bytes 78 9C".
void SetRefusal(GError** error, const ebm::Refusal& refusal);

}  // namespace ebm_loader

#endif
