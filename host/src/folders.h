// Folders held open: each folder that spihost reads from or writes into is
// opened once, and every name in it is looked at, read, made or replaced
// through that descriptor, so that renaming a folder (or putting a link in
// its place) while spihost runs changes nothing about where it reads and
// writes.
#ifndef DADAZAVA_HOST_FOLDERS_H
#define DADAZAVA_HOST_FOLDERS_H

#include <memory>
#include <string>

namespace spihost {

// One open folder and the path that messages name it by ("" for the
// current folder, else ending with '/').
struct FolderRef {
  FolderRef(int descriptor, std::string shown) : fd(descriptor), path(std::move(shown)) {}
  ~FolderRef();
  FolderRef(const FolderRef&) = delete;
  FolderRef& operator=(const FolderRef&) = delete;

  int fd;
  std::string path;
};
using Folder = std::shared_ptr<const FolderRef>;

// Why a folder could not be opened: the errno of the step that failed, and
// a sentence that names that step when it is not the folder itself
// ("out is a symbolic link that another user owns (uid 65534); it is not
// followed").
struct FolderFailure {
  int error = 0;
  std::string detail;
  std::string Text() const;
};

// Opens the folder a user named (`path` as written before a name: "" or
// ending with '/', or a plain folder name), step by step from the start of
// the path. A symbolic link on the way is followed only when it belongs to
// the user running spihost or to root: a link that another user owns is
// never followed, wherever it stands and whatever the kernel's own rule
// on links in shared folders. With `make`, missing folders on the way are
// made (with mode 0777 less the umask); `*madeLast` then says whether the
// last one was made by this call and belongs to this user.
Folder OpenFolderPath(const std::string& path, bool make, bool* madeLast, FolderFailure* failure);

// Opens (with `make`, first makes) the folder `name` in `parent`, which
// must be a folder itself and not a symbolic link: a link there is a
// failure, never followed.
Folder OpenSubfolder(const Folder& parent, const std::string& name, bool make, bool* made, FolderFailure* failure);

// Lets the process keep as many folders open as its hard limit allows.
void RaiseOpenFileLimit();

}  // namespace spihost

#endif
