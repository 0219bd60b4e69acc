// Named sets of emblems made in code, each entry with the result code
// GetPicture gives for it from memory. The unit tests check every entry
// against its result; the fuzz seed writer takes every entry of every set,
// and the host-check's fixture writer every entry that a file gives the
// same result as memory (all but SourceEdges), so that an emblem added to a
// set reaches all of them.
#ifndef DADAZAVA_TESTS_SUPPORT_FIXTURE_SETS_H
#define DADAZAVA_TESTS_SUPPORT_FIXTURE_SETS_H

#include <string>
#include <vector>

#include "tests/support/bytes.h"

namespace fixture {

struct NamedEmblem {
  std::string name;  // letters, digits, '-' and '_', unique among all sets
  Bytes emblem;
  int result;        // kResult* of plugin/result_codes.h
};

// Every depth in both row orders at the usual emblem size and at odd
// widths, the bit-field masks and the 5-6-5 layout, and a run-length
// picture of each stream; all decode.
std::vector<NamedEmblem> EveryLayout();
// The container around the BMP: the inflate window to the byte, damaged and
// cut streams, another zlib header, trailing bytes, a BMP refused inside.
std::vector<NamedEmblem> ContainerEdges();
// Where the decoders meet their limits: every depth at three shapes,
// palettes shorter and longer than the depth, every run-length code,
// pictures 9999 pixels long, masks of every shape, compressions that a
// depth does not handle, sizes that do not cover the rows, and headers just
// outside what is accepted.
std::vector<NamedEmblem> DecoderEdges();
// Sources that stop short of a picture: the bare signature, nothing at all,
// and a small emblem damaged in each of the ways the container rules name.
std::vector<NamedEmblem> SourceEdges();

struct FixtureSet {
  const char* name;
  std::vector<NamedEmblem> (*make)();
  // Whether each entry, written to a file, gives GetPicture from that file
  // the result it gives from memory. Not so for SourceEdges: a memory source
  // of two bytes is too short to look at, a file of the same two bytes is a
  // stream that does not inflate.
  bool sameFromAFile;
};

// The sets above, in this order.
const std::vector<FixtureSet>& AllSets();
// Every entry of every set; with `fromFiles`, of the sets whose entries a
// file gives the same result as memory.
std::vector<NamedEmblem> AllEmblems(bool fromFiles = false);

}  // namespace fixture

#endif
