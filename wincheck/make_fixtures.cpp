// The native side of the Windows host-check: writes the emblems that the
// Windows builds decode, and beside each what the native build made of it.
//
//   make_fixtures OUT_DIR [EMBLEM_DIR...]
//
// OUT_DIR/manifest.txt has one line per fixture:
//   NAME RESULT HEADER_BYTES PIXEL_BYTES
// NAME.ebm holds the emblem; for RESULT 0, NAME.out holds the header block
// followed by the pixel block, exactly as the native GetPicture gave them.
// The code-made fixtures are every entry of the builder's named sets that a
// file gives the same result as memory (the host-check decodes both); every
// *.ebm under each EMBLEM_DIR (the corpus, the samples) joins them, named
// after the folder and its path there.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/emblem_builder.h"

namespace fs = std::filesystem;
using fixture::Bytes;
using fixture::NamedEmblem;

namespace {

// The result of an emblem from a folder is whatever the native build gives.
constexpr int kAnyResult = fixture::kNoResult;

std::vector<NamedEmblem> FolderFixtures(const fs::path& dir) {
  std::vector<NamedEmblem> out;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    std::cerr << "make_fixtures: no folder '" << dir.string() << "', its emblems are left out\n";
    return out;
  }
  fs::path named = fs::absolute(dir).lexically_normal();
  if (named.filename().empty()) {
    named = named.parent_path();  // "samples/" is named "samples"
  }
  const std::string prefix = named.filename().string();
  for (const fs::path& file : fixture::EmblemsBelow(dir)) {
    std::string name = prefix + "-" + fs::relative(file, dir).replace_extension().generic_string();
    std::replace(name.begin(), name.end(), '/', '-');
    out.push_back({name, fixture::ReadFileBytes(file.string()), kAnyResult});
  }
  return out;
}

void Write(const fs::path& path, const Bytes& bytes) {
  if (!fixture::WriteFileBytes(path, bytes)) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: make_fixtures OUT_DIR [EMBLEM_DIR...]\n";
    return 2;
  }
  const fs::path outDir = argv[1];
  fs::remove_all(outDir);
  fs::create_directories(outDir);

  std::vector<NamedEmblem> all = fixture::AllEmblems(/*fromFiles=*/true);
  for (int i = 2; i < argc; ++i) {
    for (NamedEmblem& n : FolderFixtures(fs::path(argv[i]))) {
      all.push_back(std::move(n));
    }
  }

  std::ofstream manifest(outDir / "manifest.txt", std::ios::trunc);
  int decoded = 0;
  int unintended = 0;
  for (const NamedEmblem& n : all) {
    if (n.name.find_first_of(" \t\n") != std::string::npos) {
      throw std::runtime_error("fixture name with a space: " + n.name);
    }
    Write(outDir / (n.name + ".ebm"), n.emblem);
    const fixture::Picture p = fixture::DecodeMemory(n.emblem);
    // A fixture that misses its purpose would make the comparison weaker.
    if (n.result != kAnyResult && p.result != n.result) {
      std::cerr << "make_fixtures: " << n.name << " decodes natively with result " << p.result
                << ", made for " << n.result << "\n";
      ++unintended;
    }
    manifest << n.name << ' ' << p.result << ' ' << p.header.size() << ' ' << p.pixels.size() << '\n';
    if (p.result == 0) {
      Bytes both = p.header;
      both.insert(both.end(), p.pixels.begin(), p.pixels.end());
      Write(outDir / (n.name + ".out"), both);
      ++decoded;
    }
  }
  std::cout << "make_fixtures: " << all.size() << " fixtures, " << decoded << " decoded natively\n";
  return manifest && unintended == 0 ? 0 : 1;
}
