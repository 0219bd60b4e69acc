// spihost gallery: a folder of emblems as one page to look at, with the
// pictures packed into a few sprite sheets beside it.
#ifndef DADAZAVA_HOST_GALLERY_H
#define DADAZAVA_HOST_GALLERY_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/src/plugin.h"

namespace spihost {

struct GalleryOptions {
  std::vector<std::string> inputs;
  std::string output;  // the page; its sheets go into the folder beside it (SheetFolderOf)
  bool recursive = false;
  unsigned jobs = 1;
  bool quiet = false;
  std::uint64_t memoryBudget = 0;  // bytes; 0: the default share of the machine's memory
};

// The folder of a page's sheets: "out/gallery.html" keeps them in
// "out/gallery.files/".
std::string SheetFolderOf(const std::string& page);

int RunGallery(Plugin& plugin, const GalleryOptions& options);

}  // namespace spihost

#endif
