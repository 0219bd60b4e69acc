// What each fuzz target does with one input, and the rules it checks on the
// result. A small library (harness.cpp) that the fuzz targets and the
// regression tests (tests/test_crashers.cpp) link, so that a kept input is
// replayed through exactly the code the fuzzer ran.
//
// Every Run* function returns "" when the input was handled by the rules,
// else a description of the first broken rule. Memory faults are left to the
// sanitizers: each input is copied into a heap block of exactly its length,
// so a read at or past the available count lands in AddressSanitizer's red
// zone.
#ifndef DADAZAVA_FUZZ_HARNESS_H
#define DADAZAVA_FUZZ_HARNESS_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace harness {

// fuzz_dib: the input is a DIB from its information header on, given to
// NormalizeDib with exactly its length available, then to ExpandTo24.
std::string RunDib(const std::uint8_t* data, std::size_t size);
// fuzz_picture: the input is a BMP file, compressed into an emblem and
// decoded by GetPicture, compared with NormalizeDib and ExpandTo24 on their own.
std::string RunPicture(const std::uint8_t* data, std::size_t size);
// fuzz_exports: the input is an emblem, given to every export from memory,
// from a file and through a handle.
std::string RunExports(const std::uint8_t* data, std::size_t size);
// fuzz_plugin_info: the input chooses the arguments of GetPluginInfo.
std::string RunPluginInfo(const std::uint8_t* data, std::size_t size);
// fuzz_pixbuf_loader: the input is a source fed to the gdk-pixbuf loader's
// incremental entry in pieces, against GetPicture from memory (built with
// the desktop files: desktop/harness_pixbuf.cpp).
std::string RunPixbufLoader(const std::uint8_t* data, std::size_t size);

// The Run* function of the fuzz target named (fuzz/targets.txt), or null.
using Runner = std::string (*)(const std::uint8_t* data, std::size_t size);
Runner RunnerFor(const std::string& target);

// For the fuzz targets: a broken rule is a crash, with its description.
void AbortOn(const std::string& problem);

}  // namespace harness

#endif
