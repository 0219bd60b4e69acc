// Emblems made in code for the desktop tests: pictures of each kind the
// loader hands over, and the sources the module refuses, one for each
// explanation a refusal gets.
#ifndef DADAZAVA_DESKTOP_TESTS_DESKTOP_EMBLEMS_H
#define DADAZAVA_DESKTOP_TESTS_DESKTOP_EMBLEMS_H

#include <string>
#include <vector>

#include "tests/support/emblem_builder.h"

namespace desktop_test {

struct NamedSource {
  std::string name;  // letters, digits and '-', a file name without its extension
  fixture::Bytes bytes;
};

std::vector<NamedSource> DesktopEmblems();

}  // namespace desktop_test

#endif
