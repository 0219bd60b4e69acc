// Emblems made in code for the desktop tests: every entry of the builder's
// named sets (names led by "set-"), and beside them the sources whose
// refusals the loader explains, one for each explanation.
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

}  // namespace desktop_test

#endif
