// Where an emblem's bytes come from, and their inflation.
//
// An emblem is one zlib stream, 0x78 0x9C first, that lies within the
// first 10000 bytes of its source and inflates to at most 10000 bytes of
// BMP file.
#ifndef DADAZAVA_PLUGIN_SOURCE_WINDOW_H
#define DADAZAVA_PLUGIN_SOURCE_WINDOW_H

#include <cstdint>

#include "winapi/win_api.h"

constexpr std::uint32_t kWindowSize = 10000;

struct SourceWindow {
  std::uint8_t bytes[kWindowSize];
  std::uint32_t count;  // how many bytes came from the source
};

struct InflateWindow {
  std::uint8_t bytes[kWindowSize];
  std::uint32_t count;  // inflated bytes; those after it are never used
};

// Source kind: flags bits 0-2. Returns 0, or the result code to return at once.
int FillSourceWindow(LPCSTR source, LONG_PTR lengthOrOffset, UINT flags, SourceWindow* window);

// True when the window starts with the only signature accepted, 0x78 0x9C.
bool HasEmblemSignature(const std::uint8_t* bytes);

// One-step inflation of `count` source bytes; true when the stream inflated
// completely into at most `capacity` bytes, whose number goes to *inflated.
bool InflateEbm(const std::uint8_t* source, std::uint32_t count, std::uint8_t* destination,
                std::uint32_t capacity, std::uint32_t* inflated);

#endif
