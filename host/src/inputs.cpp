// Folders expanded into the emblems in them, and the folders that fail.
#include "host/src/inputs.h"

#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "host/src/text.h"

namespace fs = std::filesystem;

namespace spihost {

namespace {

bool MatchesPatterns(const std::string& name, const std::vector<std::string>& patterns) {
  for (const auto& pattern : patterns) {
    if (::fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0) {
      return true;
    }
  }
  return false;
}

std::string PatternList(const std::vector<std::string>& patterns) {
  std::string list;
  for (const auto& p : patterns) list += (list.empty() ? "" : ";") + p;
  return list;
}

// The matching files of one folder, and with -r of its subfolders (not
// following links to folders). A folder that cannot be read, or an entry
// that cannot be looked at, is a problem with its cause.
void Walk(const fs::path& folder, const fs::path& top, bool recursive, const std::vector<std::string>& patterns,
          std::vector<Input>* found, std::vector<FolderProblem>* problems) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  std::vector<fs::path> subfolders;
  for (fs::directory_iterator end; !error && it != end; it.increment(error)) {
    const fs::directory_entry& entry = *it;
    std::error_code statusError;
    const fs::file_status own = entry.symlink_status(statusError);
    if (!statusError && fs::is_directory(own)) {
      if (recursive) subfolders.push_back(entry.path());
      continue;
    }
    const std::string name = entry.path().filename().string();
    if (!MatchesPatterns(name, patterns)) continue;
    const fs::file_status target = entry.status(statusError);
    // A file that cannot be looked at is kept: reading it names the cause.
    if (statusError || fs::is_regular_file(target)) {
      const std::string path = entry.path().string();
      found->push_back({path, path, entry.path().lexically_relative(top).string()});
    }
  }
  if (error) {
    problems->push_back({folder.string(), {"cannot read the folder", error.message()}});
  }
  std::sort(subfolders.begin(), subfolders.end());
  for (const auto& sub : subfolders) {
    Walk(sub, top, recursive, patterns, found, problems);
  }
}

}  // namespace

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return path != "-" && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<Input> ExpandInputs(const std::vector<std::string>& args, bool recursive,
                                const std::vector<std::string>& patterns, std::vector<FolderProblem>* problems) {
  std::vector<Input> out;
  for (const auto& arg : args) {
    if (arg == "-") {
      out.push_back({"-", "standard input", "stdin"});
      continue;
    }
    if (!IsDirectory(arg)) {
      out.push_back({arg, arg, fs::path(arg).filename().string()});
      continue;
    }
    std::vector<Input> found;
    const std::size_t before = problems->size();
    Walk(arg, arg, recursive, patterns, &found, problems);
    if (found.empty() && problems->size() == before) {
      problems->push_back({arg, {"no emblems in the folder",
                                 "no files matching " + PatternList(patterns) +
                                     (recursive ? "" : " (use -r to look in its subfolders too)")}});
    }
    std::sort(found.begin(), found.end(), [](const Input& a, const Input& b) { return a.path < b.path; });
    out.insert(out.end(), found.begin(), found.end());
  }
  return out;
}

void PrintFolderProblems(const std::vector<FolderProblem>& problems) {
  for (const auto& f : problems) {
    std::fprintf(stderr, "spihost: %s: %s\n", Shown(f.display).c_str(), f.problem.Text().c_str());
  }
}

}  // namespace spihost
