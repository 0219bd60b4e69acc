// dadazava-view FILE...: opens guild emblems in the desktop's image viewer.
//
// The desktop entry dadazava-view.desktop names this program for
// image/x-ebm, so that a double-click on an emblem (or `gio open`,
// `xdg-open`) comes here. The viewer is the one the desktop opens PNG
// pictures with, when it is a viewer that shows emblems through the
// gdk-pixbuf loader; otherwise the first of those that is installed. It is
// started through its own desktop entry, as the file manager would start
// it, and this program ends. FILE may be a path or a URI (%U).
//
// The desktop's type takes a file for an emblem by its first two bytes
// alone when its name says nothing (78 9C, as most zlib streams start):
// such a file that holds no emblem is not handed to the viewer, and this
// program says it is not an emblem. A file named *.ebm goes to the viewer
// whatever it holds: the viewer says what is wrong with it.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "desktop/claim.h"

namespace {

// The viewers seen showing emblems through the loader, the one to fall back
// on first.
constexpr const char* kViewers[] = {"org.gnome.eog.desktop", "org.gnome.gThumb.desktop"};

bool IsViewer(const char* id) {
  for (const char* viewer : kViewers) {
    if (id != nullptr && std::strcmp(id, viewer) == 0) {
      return true;
    }
  }
  return false;
}

GAppInfo* ChooseViewer() {
  GAppInfo* preferred = g_app_info_get_default_for_type("image/png", FALSE);
  if (preferred != nullptr) {
    if (IsViewer(g_app_info_get_id(preferred))) {
      return preferred;
    }
    g_object_unref(preferred);
  }
  for (const char* viewer : kViewers) {
    GDesktopAppInfo* app = g_desktop_app_info_new(viewer);  // null when absent or its TryExec fails
    if (app != nullptr) {
      return G_APP_INFO(app);
    }
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0) {
    std::fprintf(argc < 2 ? stderr : stdout,
                 "usage: dadazava-view FILE...\n"
                 "  opens guild emblems (*.ebm, paths or URIs) in the desktop's image viewer\n");
    return argc < 2 ? 2 : 0;
  }
  GList* files = nullptr;
  bool refused = false;
  for (int i = argc - 1; i >= 1; --i) {
    GFile* file = g_file_new_for_commandline_arg(argv[i]);
    gchar* name = g_file_get_basename(file);
    GError* error = nullptr;
    if (ebm_claim::HasEmblemName(name) || ebm_claim::HoldsAnEmblem(file, &error)) {
      files = g_list_prepend(files, file);
    } else {
      std::fprintf(stderr, "dadazava-view: %s: %s; it is not opened\n", argv[i],
                   ebm_claim::RefusalWords(name, error).c_str());
      g_object_unref(file);
      refused = true;
    }
    g_clear_error(&error);
    g_free(name);
  }
  if (files == nullptr) return 1;
  GAppInfo* viewer = ChooseViewer();
  if (viewer == nullptr) {
    std::fprintf(stderr, "dadazava-view: no image viewer that shows guild emblems is installed "
                         "(Eye of GNOME or gThumb)\n");
    g_list_free_full(files, g_object_unref);
    return 1;
  }
  GError* error = nullptr;
  const gboolean launched = g_app_info_launch(viewer, files, nullptr, &error);
  if (!launched) {
    std::fprintf(stderr, "dadazava-view: cannot start %s: %s\n", g_app_info_get_name(viewer),
                 error != nullptr ? error->message : "no reason given");
    g_clear_error(&error);
  }
  g_list_free_full(files, g_object_unref);
  g_object_unref(viewer);
  return launched && !refused ? 0 : 1;
}
