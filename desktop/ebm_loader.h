// The gdk-pixbuf loader for guild emblems (*.ebm), libpixbufloader-ebm.so.
//
// gdk-pixbuf finds the loader through its two exported functions,
// fill_info and fill_vtable. The loader keeps the first 10000 bytes it is
// given (all that the module reads of a source), decodes them with the
// module's own GetPicture when the bytes end, and hands gdk-pixbuf an RGB
// picture of the emblem's size, top row first. A source the module refuses
// gives a GError in GDK_PIXBUF_ERROR with the same words spihost uses.
#ifndef DADAZAVA_DESKTOP_EBM_LOADER_H
#define DADAZAVA_DESKTOP_EBM_LOADER_H

#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk-pixbuf/gdk-pixbuf-io.h>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" {
G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module);
G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info);
}

namespace ebm_loader {

// The most bytes of a source that can matter: the module reads no further.
constexpr std::size_t kKeptBytes = 10000;

// What a failed GetPicture means for these bytes, as spihost words it:
// "damaged emblem: the data do not inflate: ...". `kept` holds the first
// `keptCount` bytes of a source of `received` bytes in all.
std::string FailureText(int result, const std::uint8_t* kept, std::size_t keptCount,
                        std::uint64_t received);
// The first words of it alone, for when there is no memory for the rest.
const char* ShortText(int result);

// The GDK_PIXBUF_ERROR code for a result of GetPicture.
GdkPixbufError ErrorCodeFor(int result);

}  // namespace ebm_loader

#endif
