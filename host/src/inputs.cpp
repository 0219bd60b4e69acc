// Folders expanded into the emblems in them, and the folders that fail.
#include "host/src/inputs.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/src/text.h"

namespace spihost {

namespace {

std::string PatternList(const std::vector<std::string>& patterns) {
  std::string list;
  for (const auto& p : patterns) list += (list.empty() ? "" : ";") + p;
  return list;
}

std::string Join(const std::string& folder, const std::string& name) {
  return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Join in place.
void Extend(std::string* folder, const std::string& name) {
  if (!folder->empty() && folder->back() != '/') *folder += '/';
  *folder += name;
}

struct Walk {
  bool recursive;
  const std::vector<std::string>& patterns;
  std::vector<Input>* found;
  std::vector<FolderProblem>* problems;
  std::atomic<std::size_t>* count;
  std::size_t base;  // inputs found before this folder

  void Keep(const FolderNode* dir, const std::string& path, const std::string& name, const std::string& relative,
            bool link) {
    found->push_back({path, path, relative, dir, name, link});
    count->store(base + found->size(), std::memory_order_relaxed);
  }

  // The matching files of one folder (`dir`, open), and with -r its
  // subfolders' names, in name order. The type of each entry comes with
  // the listing, so a plain file costs no look of its own. A link to a
  // file is kept when it leads to a regular file, or when it belongs to
  // another user (reading it then says that it is not followed). False
  // when the folder cannot be read.
  bool List(const Folder& dir, const std::string& folder, const std::string& relative,
            std::vector<std::string>* subfolders) {
    subfolders->clear();
    const int listed = ::openat(dir->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* list = listed < 0 ? nullptr : ::fdopendir(listed);
    if (list == nullptr) {
      if (listed >= 0) ::close(listed);
      problems->push_back({folder, {"cannot read the folder", std::strerror(errno)}});
      return false;
    }
    int error = 0;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(list);
      if (entry == nullptr) {
        error = errno;
        break;
      }
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(dir->fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
          type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_FIFO;
        } else if (MatchesPatterns(name, patterns)) {
          type = DT_REG;  // kept: reading it names the cause
        } else {
          if (recursive) problems->push_back({Join(folder, name), {"cannot read the folder", std::strerror(errno)}});
          continue;
        }
      }
      if (type == DT_DIR) {
        if (recursive) subfolders->push_back(name);
        continue;
      }
      if (!MatchesPatterns(name, patterns)) continue;
      if (type == DT_LNK) {
        // A link to a regular file is kept; one that cannot be followed too,
        // so that reading it names the cause.
        struct stat st {};
        const bool foreign = ::fstatat(dir->fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                             S_ISLNK(st.st_mode) && st.st_uid != ::geteuid() && st.st_uid != 0;
        if (!foreign && ::fstatat(dir->fd, name.c_str(), &st, 0) == 0 && !S_ISREG(st.st_mode)) continue;
      } else if (type != DT_REG) {
        continue;  // a FIFO, a device or a socket found in a folder is not taken
      }
      Keep(dir->node, Join(folder, name), name, Join(relative, name), type == DT_LNK);
    }
    ::closedir(list);
    if (error != 0) {
      problems->push_back({folder, {"cannot read the folder", std::strerror(error)}});
    }
    std::sort(subfolders->begin(), subfolders->end());
    return true;
  }

  // A folder and, with -r, every folder below it, depth first in name
  // order, without recursion: each level keeps the names of the
  // subfolders it has yet to walk, and the path of the folder being
  // listed is one string that grows and shrinks along the way. Each
  // subfolder is opened from its parent without following a link, so that
  // links to folders are not followed, and a subfolder that is swapped for
  // a link while the walk goes on is a failure, not a way out of the tree.
  // A folder is closed once its entries are read (a few are kept open for
  // the way back); one opened again must be the same folder. A folder that
  // cannot be read is a problem with its cause, whatever its depth.
  void Tree(const Folder& top, const std::string& topPath) {
    struct Level {
      const FolderNode* node;
      std::vector<std::string> subfolders;
      std::size_t next;
      std::size_t pathLength;
      std::size_t relativeLength;
    };
    std::string path = topPath;
    std::string relative;
    std::vector<std::string> subfolders;
    if (!List(top, path, relative, &subfolders)) return;
    std::vector<Level> levels;
    levels.push_back({top->node, std::move(subfolders), 0, path.size(), 0});
    while (!levels.empty()) {
      Level& level = levels.back();
      if (level.next == level.subfolders.size()) {
        levels.pop_back();
        continue;
      }
      const std::string sub = std::move(level.subfolders[level.next++]);
      path.resize(level.pathLength);
      relative.resize(level.relativeLength);
      Extend(&path, sub);
      Extend(&relative, sub);
      FolderFailure failure;
      Folder child;
      if (const Folder parent = OpenAgain(level.node, &failure)) {
        child = OpenSubfolder(parent, sub, false, nullptr, &failure);
      }
      if (!child) {
        problems->push_back({path, {"cannot read the folder", failure.Text()}});
        continue;
      }
      subfolders.clear();
      if (!List(child, path, relative, &subfolders)) continue;
      levels.push_back({child->node, std::move(subfolders), 0, path.size(), relative.size()});
    }
  }
};

}  // namespace

bool MatchesPatterns(const std::string& name, const std::vector<std::string>& patterns) {
  for (const auto& pattern : patterns) {
    if (::fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0) {
      return true;
    }
  }
  return false;
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return path != "-" && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<Argument> ClassifyArguments(const std::vector<std::string>& args) {
  std::vector<Argument> out;
  for (const auto& arg : args) {
    Argument a{arg, Argument::Kind::kFile};
    if (arg == "-") {
      a.kind = Argument::Kind::kStandardInput;
    } else if (IsDirectory(arg)) {
      a.kind = Argument::Kind::kFolder;
    }
    out.push_back(a);
  }
  return out;
}

std::vector<Input> ExpandInputs(const std::vector<Argument>& args, bool recursive,
                                const std::vector<std::string>& patterns, std::vector<FolderProblem>* problems,
                                std::atomic<std::size_t>* found) {
  std::vector<Input> out;
  for (const auto& arg : args) {
    if (arg.kind == Argument::Kind::kStandardInput) {
      out.push_back({"-", "standard input", "stdin", nullptr, {}, false});
      found->store(out.size(), std::memory_order_relaxed);
      continue;
    }
    if (arg.kind == Argument::Kind::kFile) {
      const auto slash = arg.text.find_last_of('/');
      out.push_back({arg.text, arg.text, slash == std::string::npos ? arg.text : arg.text.substr(slash + 1), nullptr, {}, false});
      found->store(out.size(), std::memory_order_relaxed);
      continue;
    }
    std::vector<Input> inFolder;
    const std::size_t before = problems->size();
    Walk walk{recursive, patterns, &inFolder, problems, found, out.size()};
    FolderFailure failure;
    if (const Folder top = OpenFolderPath(arg.text, false, nullptr, &failure)) {
      walk.Tree(top, arg.text);
    } else {
      problems->push_back({arg.text, {"cannot read the folder", failure.Text()}});
    }
    if (inFolder.empty() && problems->size() == before) {
      problems->push_back({arg.text, {"no emblems in the folder",
                                      "no files matching " + PatternList(patterns) +
                                          (recursive ? "" : " (use -r to look in its subfolders too)")}});
    }
    std::sort(inFolder.begin(), inFolder.end(), [](const Input& a, const Input& b) { return a.path < b.path; });
    out.insert(out.end(), inFolder.begin(), inFolder.end());
    found->store(out.size(), std::memory_order_relaxed);
  }
  return out;
}

Problem ReadInput(const Input& input, InputData* data) {
  if (input.folder == nullptr) return ReadInput(input.path, data);
  FolderFailure failure;
  const Folder folder = OpenAgain(input.folder, &failure);
  if (!folder) return {"cannot open the file", failure.Text()};
  return ReadInputAt(folder->fd, input.name, input.link, data);
}

bool IdentityOf(const Input& input, Identity* identity) {
  if (input.folder == nullptr) return input.path != "-" && IdentityOf(input.path, identity);
  const Folder folder = OpenAgain(input.folder, nullptr);
  return folder && IdentityAt(folder->fd, input.name, input.link, identity);
}

InputFiles FilesOf(const std::vector<Input>& inputs) {
  return InputFiles([&inputs] {
    std::map<Identity, std::string> files;
    for (const auto& input : inputs) {
      Identity id;
      if (IdentityOf(input, &id)) files.emplace(id, input.display);
    }
    return files;
  });
}

void PrintFolderProblems(const std::vector<FolderProblem>& problems) {
  for (const auto& f : problems) {
    std::fprintf(stderr, "spihost: %s: %s\n", Shown(f.display).c_str(), f.problem.Text().c_str());
  }
}

}  // namespace spihost
