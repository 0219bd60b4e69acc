// What each fuzz target does with one input, and the rules it checks on the
// result. A small library (harness.cpp) that the fuzz targets and the
// regression tests (tests/test_crashers.cpp) link, so that a kept input is
// replayed through exactly the code the fuzzer ran.
//
// Every Run* function returns "" when the input was handled by the rules,
// else a description of the first broken rule. Memory faults are left to the
// sanitizers: each input is copied into a heap block of exactly its length,
// so a read at or past the available count lands in AddressSanitizer's red
// zone, and so is each decode's work memory (DecodeExact). The rules
// between decodes are in properties.h.
//
// Each target that decodes holds its pictures within a memory bound of its
// own: a header whose width and height would make a larger picture has its
// height lowered in the input before decoding (BoundExtent), so that no
// input costs hundreds of megabytes of pixels.
#ifndef DADAZAVA_FUZZ_HARNESS_H
#define DADAZAVA_FUZZ_HARNESS_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace harness {

// fuzz_header: the input is the inflated BMP from its information header
// on, in a block of exactly its length. ReadDibHeader's verdict and record
// follow from the fields and the length alone; the refusal's words fit any
// buffer; the same bytes behind a file header and compressed give the same
// refusal from OpenEmblem, and that stream cut short or with a broken check
// the stream refusals.
std::string RunHeader(const std::uint8_t* data, std::size_t size);
// fuzz_dib: the input is the inflated BMP from its information header on,
// decoded into caller memory at its own size: the same pixels bottom-up in
// padded rows as top-down in tight ones, and red first the same with red
// and blue swapped; no padding byte written, palette pictures only in their
// palette's colours, undecoded layouts blank, unusable targets and work
// memory a byte short of WorkBytes refused with nothing written.
std::string RunDib(const std::uint8_t* data, std::size_t size);
// fuzz_sampled: the first four bytes choose a target (width, height, row
// order, extra stride), the rest is the inflated BMP from its information
// header on: the decode into that target is the nearest sampling of the
// full decode, red first the same with red and blue swapped, and writes no
// padding byte.
std::string RunSampled(const std::uint8_t* data, std::size_t size);
// fuzz_picture: the input is a BMP file, compressed into an emblem and
// decoded by GetPicture from memory, against the core's own decode.
std::string RunPicture(const std::uint8_t* data, std::size_t size);
// fuzz_exports: the input is an emblem, given to every export from memory,
// from a file and through a handle; GetPicture against the core's own decode.
std::string RunExports(const std::uint8_t* data, std::size_t size);
// fuzz_plugin_info: the input chooses the arguments of GetPluginInfo.
std::string RunPluginInfo(const std::uint8_t* data, std::size_t size);
// fuzz_pixbuf_loader: the input is a source fed to the gdk-pixbuf loader's
// incremental entry in pieces, against GetPicture from memory (built with
// the desktop loader: fuzz/harness_pixbuf.cpp).
std::string RunPixbufLoader(const std::uint8_t* data, std::size_t size);
// fuzz_pixbuf_loader's whole run: the emblem kept within the target's
// memory bound, RunPixbufLoader, then the loader's pixels against the core's.
std::string RunDesktopLoader(const std::uint8_t* data, std::size_t size);
// fuzz_qt_plugin: the input is an emblem read through the Qt image
// plugin's entries, whole and scaled, from a random-access and from a
// sequential device, against the core's pixels and words (built with the Qt
// plugin: fuzz/harness_qt.cpp).
std::string RunQtPlugin(const std::uint8_t* data, std::size_t size);

// The Run* function of the fuzz target named (fuzz/targets.txt), or null.
using Runner = std::string (*)(const std::uint8_t* data, std::size_t size);
Runner RunnerFor(const std::string& target);

// For the fuzz targets: a broken rule is a crash, with its description.
void AbortOn(const std::string& problem);

}  // namespace harness

#endif
