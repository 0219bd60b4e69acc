// The inputs of a command: files as given, standard input, and folders
// expanded into the files in them that match the module's patterns.
#ifndef DADAZAVA_HOST_INPUTS_H
#define DADAZAVA_HOST_INPUTS_H

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "host/src/io.h"

namespace spihost {

struct Input {
  std::string path;     // "-" for standard input
  std::string display;  // how messages name it
  std::string relative; // its name below an output folder, extension not yet replaced
  // An input found in a folder: that folder, and its name in it. It is
  // read through the folder (OpenAgain), never by its path again.
  const FolderNode* folder = nullptr;
  std::string name;
  bool link = false;    // the listing showed a symbolic link (to a regular file) there
};

// Reads an input once: one given by name by that name, one found in a
// folder through that folder.
Problem ReadInput(const Input& input, InputData* data);
// The file an input is, as IdentityOf tells it.
bool IdentityOf(const Input& input, Identity* identity);
// The inputs by the files they are, for the checks made as outputs are
// named; looked at only when first asked (only an output that exists can
// be an input). `inputs` must outlive it.
InputFiles FilesOf(const std::vector<Input>& inputs);

// A folder that cannot be read, or holds no emblems: a failure of its own.
struct FolderProblem {
  std::string display;
  Problem problem;
};

// An input as given on the command line, looked at once.
struct Argument {
  enum class Kind { kStandardInput, kFolder, kFile };
  std::string text;
  Kind kind = Kind::kFile;  // kFile also for a name that cannot be looked at: reading it says why
};
std::vector<Argument> ClassifyArguments(const std::vector<std::string>& args);

bool IsDirectory(const std::string& path);

// Whether a file name matches one of the module's patterns, in any letter case.
bool MatchesPatterns(const std::string& name, const std::vector<std::string>& patterns);

// Expands folders into the files in them that match the module's patterns
// (recursively with -r), in name order; a folder that cannot be read, or
// holds no emblems, goes to `problems`. `found` counts the inputs found so
// far, for a report of an interrupt while a large folder is listed. The
// walk goes from folder to folder without recursion, its memory growing
// with the depth alone, and keeps only a few folders open at once,
// whatever the tree's depth and width.
std::vector<Input> ExpandInputs(const std::vector<Argument>& args, bool recursive,
                                const std::vector<std::string>& patterns, std::vector<FolderProblem>* problems,
                                std::atomic<std::size_t>* found);

// One line on standard error for each.
void PrintFolderProblems(const std::vector<FolderProblem>& problems);

}  // namespace spihost

#endif
