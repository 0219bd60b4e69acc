// dadazava-view FILE...: opens guild emblems in the desktop's image viewer.
//
// The desktop entry dadazava-view.desktop names this program for
// image/x-ebm, so that a double-click on an emblem (or `gio open`,
// `xdg-open`) comes here. The viewer is one of those seen to show emblems
// (through the gdk-pixbuf loader, or through the Qt image plug-in when it
// is installed): the one of the running desktop (XDG_CURRENT_DESKTOP) when
// there is one, else the one the desktop opens PNG pictures with, else the
// first installed. It is started through its own desktop entry, as the file
// manager would start it, and this program ends. FILE may be a path or a
// URI (%U). `--with ID` names the viewer (the entries that list each viewer
// in Open With run it so): one of the viewers below, by its desktop entry's
// name, taken when it is installed and can show emblems, else chosen as
// without it. When no such viewer is installed, a notification says so (the
// user double-clicked and sees no terminal), and standard error too.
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

// How a viewer reads pictures: through gdk-pixbuf (the loader comes with
// this program) or through Qt 5's image plug-ins (ours is another package).
enum class Reads { kPixbuf, kQt5 };

struct Viewer {
  const char* id;        // its desktop entry
  Reads reads;
  const char* desktops;  // the desktops it is the viewer of, as XDG_CURRENT_DESKTOP names them
};

// The viewers seen showing emblems, in the order to fall back on them.
constexpr Viewer kViewers[] = {
    {"org.gnome.eog.desktop", Reads::kPixbuf, "GNOME;Unity;"},
    {"org.gnome.gThumb.desktop", Reads::kPixbuf, ""},
    {"org.kde.gwenview.desktop", Reads::kQt5, "KDE;"},
    {"lximage-qt.desktop", Reads::kQt5, "LXQt;"},
    {"eom.desktop", Reads::kPixbuf, "MATE;"},
    {"gpicview.desktop", Reads::kPixbuf, "LXDE;"},
    {"geeqie.desktop", Reads::kPixbuf, ""},
    {"viewnior.desktop", Reads::kPixbuf, ""},
    {"qimgv.desktop", Reads::kQt5, ""},
    {"phototonic.desktop", Reads::kQt5, ""},
    {"mirage.desktop", Reads::kPixbuf, ""},
};

// Whether Qt 5 programs find the emblem plug-in: in a folder of
// QT_PLUGIN_PATH or in Qt's own plugin folder.
bool QtReadsEmblems() {
  std::string folders = DADAZAVA_QT5_PLUGIN_DIR;
  if (const char* path = g_getenv("QT_PLUGIN_PATH")) {
    folders = std::string(path) + ":" + folders;
  }
  gchar** each = g_strsplit(folders.c_str(), ":", -1);
  bool found = false;
  for (gchar** folder = each; *folder != nullptr && !found; ++folder) {
    if (**folder != '\0') {
      gchar* plugin = g_build_filename(*folder, "imageformats", "dadazava_ebm.so", nullptr);
      found = g_file_test(plugin, G_FILE_TEST_IS_REGULAR);
      g_free(plugin);
    }
  }
  g_strfreev(each);
  return found;
}

// The viewer of `id`, installed and able to show emblems; null otherwise.
GAppInfo* Installed(const Viewer& viewer) {
  if (viewer.reads == Reads::kQt5 && !QtReadsEmblems()) {
    return nullptr;
  }
  GDesktopAppInfo* app = g_desktop_app_info_new(viewer.id);  // null when absent or its TryExec fails
  return app != nullptr ? G_APP_INFO(app) : nullptr;
}

bool OfDesktop(const Viewer& viewer, const char* desktop) {
  const std::string name = std::string(desktop) + ";";
  for (const char* at = viewer.desktops; *at != '\0'; at = std::strchr(at, ';') + 1) {
    if (std::strncmp(at, name.c_str(), name.size()) == 0) {
      return true;
    }
  }
  return false;
}

GAppInfo* ChooseViewer(const char* asked) {
  // The viewer the user picked in Open With: only one of those above.
  if (asked != nullptr) {
    for (const Viewer& viewer : kViewers) {
      if (std::strcmp(asked, viewer.id) == 0) {
        if (GAppInfo* app = Installed(viewer)) {
          return app;
        }
        break;
      }
    }
  }
  // The running desktop's own, its names in the order given.
  if (const char* current = g_getenv("XDG_CURRENT_DESKTOP")) {
    gchar** desktops = g_strsplit(current, ":", -1);
    GAppInfo* chosen = nullptr;
    for (gchar** desktop = desktops; *desktop != nullptr && chosen == nullptr; ++desktop) {
      for (const Viewer& viewer : kViewers) {
        if (**desktop != '\0' && OfDesktop(viewer, *desktop) && (chosen = Installed(viewer)) != nullptr) {
          break;
        }
      }
    }
    g_strfreev(desktops);
    if (chosen != nullptr) {
      return chosen;
    }
  }
  // The user's viewer of PNG pictures.
  if (GAppInfo* png = g_app_info_get_default_for_type("image/png", FALSE)) {
    const char* id = g_app_info_get_id(png);
    GAppInfo* chosen = nullptr;
    for (const Viewer& viewer : kViewers) {
      if (id != nullptr && std::strcmp(id, viewer.id) == 0) {
        chosen = Installed(viewer);
        break;
      }
    }
    g_object_unref(png);
    if (chosen != nullptr) {
      return chosen;
    }
  }
  for (const Viewer& viewer : kViewers) {
    if (GAppInfo* app = Installed(viewer)) {
      return app;
    }
  }
  return nullptr;
}

// A notification through the desktop's notification service on the session
// bus; false when there is none to take it.
bool Notify(const char* summary, const char* body) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return false;
  }
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
      "Notify",
      g_variant_new("(susssasa{sv}i)", "Emblem Viewer", 0u, "dialog-error", summary, body, &actions, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  g_clear_error(&error);
  g_object_unref(bus);
  if (reply == nullptr) {
    return false;
  }
  g_variant_unref(reply);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* asked = nullptr;
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "--with") == 0) {
    asked = argv[2];
    first = 3;
  }
  if (argc <= first || std::strcmp(argv[first], "--help") == 0) {
    std::fprintf(argc <= first ? stderr : stdout,
                 "usage: dadazava-view [--with VIEWER.desktop] FILE...\n"
                 "  opens guild emblems (*.ebm, paths or URIs) in the desktop's image viewer,\n"
                 "  or in VIEWER when it is installed and shows emblems\n");
    return argc <= first ? 2 : 0;
  }
  GList* files = nullptr;
  bool refused = false;
  for (int i = argc - 1; i >= first; --i) {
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
  GAppInfo* viewer = ChooseViewer(asked);
  if (viewer == nullptr) {
    const char* summary = "No image viewer that shows guild emblems is installed";
    const char* body =
        "Install one of Eye of GNOME, gThumb, Gwenview, LXImage-Qt, Eye of MATE, GPicView, Geeqie, "
        "Viewnior, qimgv, Phototonic or Mirage (the Qt ones with the package dadazava-qt-imageformat).";
    std::fprintf(stderr, "dadazava-view: no image viewer that shows guild emblems is installed: %s\n", body);
    Notify(summary, body);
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
