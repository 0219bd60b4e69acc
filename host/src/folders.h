// Folders held by what they are: each folder that spihost reads from or
// writes into is known by its device and inode, and by how to reach it
// again (its parent and its name, or the path the user gave), so that its
// descriptor may be closed once its entries are read and opened again
// when needed. A folder opened again must be the very folder first seen;
// every name in it is looked at, read, made or replaced through its
// descriptor, so that renaming a folder (or putting a link in its place)
// while spihost runs never sends a read or a write elsewhere. Only a small
// number of folders stay open at once, whatever the depth or the width of
// a tree.
#ifndef DADAZAVA_HOST_FOLDERS_H
#define DADAZAVA_HOST_FOLDERS_H

#include <cstdint>
#include <memory>
#include <string>

namespace spihost {

// A file by what it is, whatever the path that reaches it.
struct Identity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator<(const Identity& o) const { return device != o.device ? device < o.device : inode < o.inode; }
  bool operator==(const Identity& o) const { return device == o.device && inode == o.inode; }
};

// A folder as spihost found or made it. Nodes live as long as the process
// and are never copied: a tree of any depth costs one node a folder, each
// holding its own name alone.
struct FolderNode;

// One open folder: a descriptor, held while this lasts.
struct FolderRef {
  FolderRef(int descriptor, const FolderNode* of) : fd(descriptor), node(of) {}
  ~FolderRef();
  FolderRef(const FolderRef&) = delete;
  FolderRef& operator=(const FolderRef&) = delete;

  int fd;
  const FolderNode* node;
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

// The path that messages name a folder by: "" for the current folder, else
// ending with '/'. It is made when asked, from the folder's parents.
std::string PathOf(const FolderNode* node);
// Its parent, or null for a folder the user named.
const FolderNode* ParentOf(const FolderNode* node);
// Its name in its parent.
const std::string& NameOf(const FolderNode* node);
// What it is.
Identity IdentityOf(const FolderNode* node);

// Opens the folder a user named (`path` as written before a name: "" or
// ending with '/', or a plain folder name), step by step from the start of
// the path. A symbolic link on the way is followed only when it belongs to
// the user running spihost or to root: a link that another user owns is
// never followed, wherever it stands and whatever the kernel's own rule
// on links in shared folders. A magic link of /proc (/proc/self/fd/N,
// /proc/PID/root, reached through /dev/fd too) is never followed: it names
// an open file or another process's root, not a path. With `make`,
// missing folders on the way are made (with mode 0777 less the umask);
// `*madeLast` then says whether the last one was made by this call and
// belongs to this user. A `pinned` folder stays open until the process
// ends (an output folder that a whole run writes into); any other may be
// closed and is opened again by the same path, and must then be the same.
Folder OpenFolderPath(const std::string& path, bool make, bool* madeLast, FolderFailure* failure,
                      bool pinned = false);

// Opens (with `make`, first makes) the folder `name` in `parent`, which
// must be a folder itself and not a symbolic link: a link there is a
// failure, never followed.
Folder OpenSubfolder(const Folder& parent, const std::string& name, bool make, bool* made, FolderFailure* failure);

// The folder open again: from the cache of open folders, else from its
// parent (opened again itself where needed) without following a link, or
// for a folder the user named by its path. It must be the folder first
// seen (by device and inode): "tree/sub was replaced after it was first
// opened; it is not used".
Folder OpenAgain(const FolderNode* node, FolderFailure* failure);

// Opens a file by `path` from the open folder `folder`, with `flags`
// (O_RDONLY ...), following every symbolic link on the way and at its end
// by the link's text, and each only when it belongs to the user or to
// root; never a magic link of /proc. `shown` goes before the steps in
// messages. -1 with `failure` filled when it cannot be opened.
int OpenThroughLinks(int folder, const std::string& path, int flags, const std::string& shown, FolderFailure* failure);

// Opens a file given by name on the command line, as any program opens
// it, except through a magic link of /proc: with openat2 and
// RESOLVE_NO_MAGICLINKS where the kernel has it, else by looking at every
// link on the way and refusing those of /proc. -1 with `failure` filled.
int OpenNamedFile(const std::string& path, int flags, FolderFailure* failure);

// Lets the process keep as many files open as its hard limit allows.
void RaiseOpenFileLimit();

}  // namespace spihost

#endif
