// Emblems made in code for the desktop tests: every entry of the builder's
// named sets (names led by "set-"), and beside them the sources whose
// refusals the loader explains, one for each explanation; and the core's
// words for a refused source.
#ifndef DADAZAVA_DESKTOP_TESTS_DESKTOP_EMBLEMS_H
#define DADAZAVA_DESKTOP_TESTS_DESKTOP_EMBLEMS_H

#include <string>
#include <vector>

#include "tests/support/emblem_builder.h"

namespace desktop_test {

struct NamedSource {
  std::string name;  // letters, digits, '-' and '_', a file name without its extension
  fixture::Bytes bytes;
};

std::vector<NamedSource> DesktopEmblems();

// The words every face shows for a source the core refuses, its heading
// first ("damaged emblem: the width 0 is out of range (1 to 9999)"); "" for
// a source that makes a picture.
std::string CoreWords(const fixture::Bytes& source);

}  // namespace desktop_test

#endif
