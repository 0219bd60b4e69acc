// The inputs of a command: files as given, standard input, and folders
// expanded into the files in them that match the module's patterns.
#ifndef DADAZAVA_HOST_INPUTS_H
#define DADAZAVA_HOST_INPUTS_H

#include <string>
#include <vector>

#include "host/src/io.h"

namespace spihost {

struct Input {
  std::string path;     // "-" for standard input
  std::string display;  // how messages name it
  std::string relative; // its name below an output folder, extension not yet replaced
};

// A folder that cannot be read, or holds no emblems: a failure of its own.
struct FolderProblem {
  std::string display;
  Problem problem;
};

bool IsDirectory(const std::string& path);

// Expands folders into the files in them that match the module's patterns
// (recursively with -r), in name order; a folder that cannot be read, or
// holds no emblems, goes to `problems`.
std::vector<Input> ExpandInputs(const std::vector<std::string>& args, bool recursive,
                                const std::vector<std::string>& patterns, std::vector<FolderProblem>* problems);

// One line on standard error for each.
void PrintFolderProblems(const std::vector<FolderProblem>& problems);

}  // namespace spihost

#endif
