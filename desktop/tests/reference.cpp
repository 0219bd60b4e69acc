// The desktop test's view of the module, for the Python side:
//   desktop_reference write DIR      the emblems made in code, as DIR/<name>.ebm
//   desktop_reference dump FILE...   for each file, one JSON line with what
//       GetPicture gives for its bytes from memory (as a viewer of the
//       module gets it): the result and, for a picture, its size and its
//       pixels as hex RGB, top row first; for a refusal the core's words.
#include <cstdio>
#include <fstream>
#include <string>

#include "desktop/tests/desktop_emblems.h"
#include "tests/support/emblem_builder.h"

namespace {

std::string Json(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "write" && argc == 3) {
    for (const auto& e : desktop_test::DesktopEmblems()) {
      std::ofstream out(std::string(argv[2]) + "/" + e.name + ".ebm", std::ios::binary);
      out.write(reinterpret_cast<const char*>(e.bytes.data()), static_cast<std::streamsize>(e.bytes.size()));
      if (!out) {
        std::fprintf(stderr, "cannot write %s in %s\n", e.name.c_str(), argv[2]);
        return 1;
      }
    }
    return 0;
  }
  if (command == "dump" && argc > 2) {
    static const char kHex[] = "0123456789abcdef";
    for (int i = 2; i < argc; ++i) {
      const fixture::Bytes bytes = fixture::ReadFileBytes(argv[i]);
      const fixture::Picture p = fixture::DecodeMemory(bytes);
      std::string line = "{\"file\": " + Json(argv[i]) + ", \"result\": " + std::to_string(p.result);
      if (p.result == 0) {
        line += ", \"width\": " + std::to_string(p.Width()) + ", \"height\": " + std::to_string(p.Height()) +
                ", \"rgb\": \"";
        for (int y = p.Height() - 1; y >= 0; --y) {
          for (int x = 0; x < p.Width(); ++x) {
            const std::uint32_t c = p.At(x, y);
            for (int shift = 20; shift >= 0; shift -= 4) {
              line += kHex[(c >> shift) & 0xF];
            }
          }
        }
        line += "\"";
      } else {
        line += ", \"words\": " + Json(desktop_test::CoreWords(bytes));
      }
      line += "}\n";
      std::fputs(line.c_str(), stdout);
    }
    return 0;
  }
  std::fprintf(stderr, "usage: desktop_reference write DIR | dump FILE...\n");
  return 2;
}
