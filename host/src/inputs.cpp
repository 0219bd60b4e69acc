// Folders expanded into the emblems in them, and the folders that fail.
#include "host/src/inputs.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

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

struct Walk {
  bool recursive;
  const std::vector<std::string>& patterns;
  std::vector<Input>* found;
  std::vector<FolderProblem>* problems;
  std::atomic<std::size_t>* count;
  std::size_t base;  // inputs found before this folder

  void Keep(const std::string& path, const std::string& relative) {
    found->push_back({path, path, relative});
    count->store(base + found->size(), std::memory_order_relaxed);
  }

  // The matching files of one folder, and with -r of its subfolders (links
  // to folders are not followed). The type of each entry comes with the
  // listing, so a plain file costs no look of its own. A folder that cannot
  // be read is a problem with its cause, whatever its depth: a path too
  // long to open says so ("File name too long").
  void Folder(const std::string& folder, const std::string& relative) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
      problems->push_back({folder, {"cannot read the folder", std::strerror(errno)}});
      return;
    }
    std::vector<std::string> subfolders;
    int error = 0;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (entry == nullptr) {
        error = errno;
        break;
      }
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      const std::string path = Join(folder, name);
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0) {
          type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_FIFO;
        } else if (MatchesPatterns(name, patterns)) {
          type = DT_REG;  // kept: reading it names the cause
        } else {
          if (recursive) problems->push_back({path, {"cannot read the folder", std::strerror(errno)}});
          continue;
        }
      }
      if (type == DT_DIR) {
        if (recursive) subfolders.push_back(name);
        continue;
      }
      if (!MatchesPatterns(name, patterns)) continue;
      if (type == DT_LNK) {
        // A link to a regular file is kept; one that cannot be followed too,
        // so that reading it names the cause.
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) continue;
      } else if (type != DT_REG) {
        continue;  // a FIFO, a device or a socket found in a folder is not taken
      }
      Keep(path, Join(relative, name));
    }
    ::closedir(dir);
    if (error != 0) {
      problems->push_back({folder, {"cannot read the folder", std::strerror(error)}});
    }
    std::sort(subfolders.begin(), subfolders.end());
    for (const auto& sub : subfolders) {
      Folder(Join(folder, sub), Join(relative, sub));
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
      out.push_back({"-", "standard input", "stdin"});
      found->store(out.size(), std::memory_order_relaxed);
      continue;
    }
    if (arg.kind == Argument::Kind::kFile) {
      const auto slash = arg.text.find_last_of('/');
      out.push_back({arg.text, arg.text, slash == std::string::npos ? arg.text : arg.text.substr(slash + 1)});
      found->store(out.size(), std::memory_order_relaxed);
      continue;
    }
    std::vector<Input> inFolder;
    const std::size_t before = problems->size();
    Walk walk{recursive, patterns, &inFolder, problems, found, out.size()};
    walk.Folder(arg.text, "");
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

void PrintFolderProblems(const std::vector<FolderProblem>& problems) {
  for (const auto& f : problems) {
    std::fprintf(stderr, "spihost: %s: %s\n", Shown(f.display).c_str(), f.problem.Text().c_str());
  }
}

}  // namespace spihost
