// Where an emblem's bytes come from: a file from an offset, read into a
// window of its first 10000 bytes, or the first 10000 bytes of the host's
// memory, read where they lie.
#ifndef DADAZAVA_PLUGIN_SOURCE_WINDOW_H
#define DADAZAVA_PLUGIN_SOURCE_WINDOW_H

#include <cstdint>

#include "ebm/ebm.h"
#include "winapi/win_api.h"

// The inflated bytes go into an ebm::EmblemWindow of the same size.
struct SourceWindow {
  std::uint8_t bytes[ebm::kEmblemWindow];
  std::uint32_t count;  // how many bytes came from the source
  // The source's first `count` bytes (at least two): `bytes` for a file; for
  // a memory source the host's own block, which is read where it lies
  // rather than copied, and `bytes` is not written.
  const std::uint8_t* data;
};

// Source kind: flags bits 0-2. Returns 0, or the result code to return at once.
int FillSourceWindow(LPCSTR source, LONG_PTR lengthOrOffset, UINT flags, SourceWindow* window);

#endif
